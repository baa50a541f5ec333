// The companion tools' shared command line: the option scanner item by
// item; what each real program answers to --version, --help, "--" and a
// wrong option, and to a standard output that cannot be written; tq-check's
// outputs refused before it measures; and what tq-link and tq-check leave
// on a port: no lock file after Ctrl+C, and a stale one of another user
// named with the file to remove.

#include "Capture.h"
#include "Commands.h"
#include "FileName.h"
#include "ModulePort.h"
#include "PtyPair.h"
#include "ToolCommandLine.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A guard against a program that hangs; every wait ends on the program's
// own exit or output first.
constexpr int TimeoutMs = 30000;

// The version text of a program, as --version prints it.
QString VersionLine(const QString& name)
{
    return name + QLatin1Char(' ') + QLatin1String(toolcli::Version()) + QLatin1Char('\n');
}

// The process id of a process that has ended (reaped, so it is free).
qint64 DeadPid()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

QStringList Files(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden);
}

// The lock file of the device in the system's lock folders, or "".
QString LockFileOf(const QString& device)
{
    for (const QString& folder : DeviceLockFolders()) {
        const QString file = folder + u'/' + DeviceLockName(device);
        if (QFileInfo::exists(file))
            return file;
    }
    return QString();
}

// Runs program with args given as bytes (QProcess would pass them through
// UTF-8 and lose a byte that is none) in folder: the exit status (-1 when it
// did not end by itself), and its stderr.
int RunWithByteArgs(const QByteArray& program, const std::vector<QByteArray>& args, const QString& folder,
                    QByteArray* err)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return -1;
    const QByteArray dir = QFile::encodeName(folder);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.constData()));
    for (const QByteArray& a : args)
        argv.push_back(const_cast<char*>(a.constData()));
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipeFds[1], 2);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        if (::chdir(dir.constData()) == 0)
            ::execv(program.constData(), argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0)
        err->append(buf, n);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The names in folder as bytes (QDir shows a name that is no UTF-8 with a
// replacement character, or not at all).
QList<QByteArray> ByteNames(const QString& folder)
{
    QList<QByteArray> names;
    if (DIR* d = ::opendir(QFile::encodeName(folder).constData())) {
        while (const dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names << QByteArray(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Removes the files of folder by their bytes, which QTemporaryDir cannot.
void RemoveFiles(const QString& folder)
{
    for (const QByteArray& name : ByteNames(folder))
        ::unlink((QFile::encodeName(folder) + '/' + name).constData());
}

// A recording's .dat: the header record, then samples at 100 per second
// from 12:00:00 with channel I counting up.
bool WriteDat(const QString& folder, const QByteArray& name, int samples)
{
    QByteArray bytes(16, '\0');
    bytes[8] = 5;  // the data file's mark
    for (int i = 0; i < samples; ++i) {
        const double timeOfDay = (12.0 * 3600000.0 + i * 10.0) / 86400000.0;
        char record[16] = {};
        std::memcpy(record, &timeOfDay, 8);
        record[8] = char(100 + i % 50);
        bytes.append(record, 16);
    }
    const int fd = ::open((QFile::encodeName(folder) + '/' + name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    const bool ok = fd >= 0 && ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    return fd >= 0 && ::close(fd) == 0 && ok;
}

} // namespace

class TestToolCli : public QObject {
    Q_OBJECT

private slots:
    void scanner_data();
    void scanner();
    void programs_data();
    void programs();
    void monitorAnswersWithoutWindow_data();
    void monitorAnswersWithoutWindow();
    void checkRefusesOutputBeforeMeasuring_data();
    void checkRefusesOutputBeforeMeasuring();
    void staleLockText_data();
    void staleLockText();
    void portReleasedOnSignal_data();
    void portReleasedOnSignal();
    void staleLockOfAnotherUser_data();
    void staleLockOfAnotherUser();
    void fileNameBytesKept_data();
    void fileNameBytesKept();
    void fileNamesAreBytes_data();
    void fileNamesAreBytes();
};

void TestToolCli::scanner_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("items");  // "O name=value", "O name", "A operand", "E error"

    QTest::newRow("value as the next argument") << QStringList{"--rate", "50", "in.dat"}
                                                << QStringList{"O --rate=50", "A in.dat"};
    QTest::newRow("value after =") << QStringList{"--rate=50"} << QStringList{"O --rate=50"};
    QTest::newRow("empty value after =") << QStringList{"--rate="} << QStringList{"O --rate="};
    QTest::newRow("value with =") << QStringList{"--log=a=b.log"} << QStringList{"O --log=a=b.log"};
    QTest::newRow("value that looks like an option") << QStringList{"--log", "--x"} << QStringList{"O --log=--x"};
    QTest::newRow("short option with its value") << QStringList{"-o", "out.edf"} << QStringList{"O -o=out.edf"};
    QTest::newRow("flag") << QStringList{"--force", "a"} << QStringList{"O --force", "A a"};
    QTest::newRow("-- ends the options") << QStringList{"--force", "--", "--rate", "-x", "-"}
                                         << QStringList{"O --force", "A --rate", "A -x", "A -"};
    QTest::newRow("a lone - is an operand") << QStringList{"-"} << QStringList{"A -"};
    QTest::newRow("a second -- is an operand") << QStringList{"--", "--"} << QStringList{"A --"};
    QTest::newRow("unknown option") << QStringList{"--frob", "a"} << QStringList{"E unknown option: --frob", "A a"};
    QTest::newRow("unknown with a value") << QStringList{"--frob=1"} << QStringList{"E unknown option: --frob=1"};
    QTest::newRow("value missing at the end") << QStringList{"a", "--rate"}
                                              << QStringList{"A a", "E --rate needs a value"};
    QTest::newRow("flag given a value") << QStringList{"--force=yes"} << QStringList{"E --force takes no value"};
    QTest::newRow("a prefix is no match") << QStringList{"--forc"} << QStringList{"E unknown option: --forc"};
}

void TestToolCli::scanner()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, items);
    std::vector<std::string> raw;
    for (const QString& a : args)
        raw.push_back(a.toStdString());
    toolcli::OptionScanner scan(raw, {{"--rate", true}, {"--log", true}, {"-o", true}, {"--force"}});
    QStringList got;
    toolcli::Scanned item;
    while (scan.Next(item)) {
        switch (item.kind) {
        case toolcli::Scanned::Option:
            got << QStringLiteral("O %1").arg(QString::fromStdString(item.name))
                       + (item.name == "--force" ? QString() : QLatin1Char('=') + QString::fromStdString(item.value));
            break;
        case toolcli::Scanned::Operand:
            got << QStringLiteral("A %1").arg(QString::fromStdString(item.value));
            break;
        case toolcli::Scanned::Error:
            got << QStringLiteral("E %1").arg(QString::fromStdString(item.error));
            break;
        }
    }
    QCOMPARE(got, items);
}

// What each tool answers, in a working folder of its own that must stay
// empty. Expected texts: "=TEXT" exactly, "~TEXT" contains, "!TEXT" does not
// contain; %N stands for the program's name, %V for its version line.
void TestToolCli::programs_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("stdoutFull");  // stdout is /dev/full
    QTest::addColumn<int>("exitCode");     // -1: any failure status
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    const QString noSpace = QStringLiteral("=%N: write error on standard output: No space left on device\n");
    for (const QString& path : QStringLiteral(TQ_TOOLS).split(u'|', Qt::SkipEmptyParts)) {
        const QString name = QFileInfo(path).fileName();
        auto row = [&](const char* what) -> QTestData& { return QTest::newRow(qPrintable(name + QStringLiteral(": ") + QLatin1String(what))); };
        row("--version") << path << QStringList{"--version"} << false << 0 << QStringLiteral("=%V") << QStringLiteral("=");
        row("--help") << path << QStringList{"--help"} << false << 0 << QStringLiteral("~Usage: ") + name << QStringLiteral("=");
        row("--version to a full disk") << path << QStringList{"--version"} << true << -1 << QStringLiteral("=") << noSpace;
        row("--help to a full disk") << path << QStringList{"--help"} << true << -1 << QStringLiteral("=") << noSpace;
        row("-- ends the options") << path << QStringList{"--version", "--"} << false << 0 << QStringLiteral("=%V") << QStringLiteral("=");
        row("an option after -- is an operand") << path << QStringList{"--", "--version"} << false << -1 << QStringLiteral("!%V")
                                                << QStringLiteral("!unknown option");
        row("unknown option") << path << QStringList{"--no-such-option"} << false << 2 << QStringLiteral("=")
                              << QStringLiteral("=%N: unknown option: --no-such-option\nTry '%N --help'.\n");
        row("a flag given a value") << path << QStringList{"--version=x"} << false << 2 << QStringLiteral("=")
                                    << QStringLiteral("=%N: --version takes no value\nTry '%N --help'.\n");
    }
}

void TestToolCli::programs()
{
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(bool, stdoutFull);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    const QString name = QFileInfo(program).fileName();
    QTemporaryDir work;
    QVERIFY(work.isValid());
    QProcess p;
    p.setWorkingDirectory(work.path());
    if (stdoutFull) {
        if (!QFileInfo::exists(QStringLiteral("/dev/full")))
            QSKIP("this system has no /dev/full");
        p.setStandardOutputFile(QStringLiteral("/dev/full"), QIODevice::Append);
    }
    p.start(program, args);
    QVERIFY(p.waitForFinished(TimeoutMs));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    if (exitCode < 0)
        QVERIFY2(p.exitCode() != 0, "a failure must not end with status 0");
    else
        QCOMPARE(p.exitCode(), exitCode);
    auto check = [&](const QByteArray& got, QString expectation) {
        expectation.replace(QLatin1String("%N"), name).replace(QLatin1String("%V"), VersionLine(name));
        const QString text = QString::fromUtf8(got);
        const QString want = expectation.mid(1);
        if (expectation.startsWith(u'='))
            QCOMPARE(text, want);
        else if (expectation.startsWith(u'~'))
            QVERIFY2(text.contains(want), qPrintable(text));
        else
            QVERIFY2(!text.contains(want), qPrintable(text));
    };
    check(p.readAllStandardOutput(), out);
    check(p.readAllStandardError(), err);
    QCOMPARE(Files(work.path()), QStringList());
}

void TestToolCli::monitorAnswersWithoutWindow_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("stdoutFull");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("outStart");
    QTest::addColumn<QString>("err");
    QTest::newRow("--version") << QStringList{"--version"} << false << 0 << VersionLine(QStringLiteral("Monitor")) << QString();
    QTest::newRow("--help") << QStringList{"--help"} << false << 0 << QStringLiteral("Usage: Monitor\n") << QString();
    QTest::newRow("--help to a full disk") << QStringList{"--help"} << true << 1 << QString()
                                           << QStringLiteral("Monitor: write error on standard output: No space left on device\n");
}

// The window program answers --help and --version before it makes its
// window: with no display at all (the X11 plugin asked for, and nowhere to
// connect) it still answers, where making the window would abort.
void TestToolCli::monitorAnswersWithoutWindow()
{
    QFETCH(QStringList, args);
    QFETCH(bool, stdoutFull);
    QFETCH(int, exitCode);
    QFETCH(QString, outStart);
    QFETCH(QString, err);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    p.setProcessEnvironment(env);
    if (stdoutFull) {
        if (!QFileInfo::exists(QStringLiteral("/dev/full")))
            QSKIP("this system has no /dev/full");
        p.setStandardOutputFile(QStringLiteral("/dev/full"), QIODevice::Append);
    }
    p.start(QStringLiteral(TQ_MONITOR), args);
    QVERIFY(p.waitForFinished(TimeoutMs));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), exitCode);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    QVERIFY2(out.startsWith(outStart), qPrintable(out));
    QCOMPARE(QString::fromUtf8(p.readAllStandardError()), err);
}

void TestToolCli::checkRefusesOutputBeforeMeasuring_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("target");  // in the working folder, or absolute
    QTest::newRow("--json in a folder that does not exist") << QStringLiteral("--json") << QStringLiteral("missing/x.json");
    QTest::newRow("--junit at a device") << QStringLiteral("--junit") << QStringLiteral("/dev/full");
    QTest::newRow("--report at a FIFO") << QStringLiteral("--report") << QStringLiteral("fifo.pdf");
    QTest::newRow("--json at a symbolic link") << QStringLiteral("--json") << QStringLiteral("link.json");
    QTest::newRow("--junit at a folder") << QStringLiteral("--junit") << QStringLiteral("folder.xml");
}

// tq-check looks at every output before it touches the port: an output it
// cannot write ends the run at once with status 4 (a record not written),
// before the port is even looked up (a port that is not there would be
// status 3), and nothing is written, through a link or into a FIFO.
void TestToolCli::checkRefusesOutputBeforeMeasuring()
{
    QFETCH(QString, option);
    QFETCH(QString, target);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString dir = work.path();
    QVERIFY(::mkfifo(QFile::encodeName(dir + "/fifo.pdf").constData(), 0600) == 0);
    QFile victim(dir + "/victim.json");
    QVERIFY(victim.open(QIODevice::WriteOnly) && victim.write("theirs") == 6);
    victim.close();
    QVERIFY(QFile::link(dir + "/victim.json", dir + "/link.json"));
    QVERIFY(QDir(dir).mkdir("folder.xml"));
    const QStringList before = Files(dir);

    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(QStringLiteral(TQ_CHECK), {"ttyNoSuchPortHere", option, target});
    QVERIFY(p.waitForFinished(TimeoutMs));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    QCOMPARE(p.exitCode(), 4);
    QVERIFY2(err.startsWith(QStringLiteral("tq-check: ")) && err.contains(target), qPrintable(err));
    QVERIFY2(!err.contains(QLatin1String("step")), qPrintable(err));
    QCOMPARE(p.readAllStandardOutput(), QByteArray());
    QCOMPARE(Files(dir), before);
    QVERIFY(victim.open(QIODevice::ReadOnly));
    QCOMPARE(victim.readAll(), QByteArray("theirs"));
    QVERIFY(QFileInfo(dir + "/folder.xml").isDir());
}

void TestToolCli::staleLockText_data()
{
    QTest::addColumn<QString>("content");  // %P: a process id
    QTest::addColumn<bool>("alive");       // the process runs (this test)
    QTest::addColumn<bool>("stale");
    QTest::newRow("Qt's lock of a process that ended") << QStringLiteral("%P\ntq-check\nhost\n") << false << true;
    QTest::newRow("a UUCP lock of a process that ended") << QStringLiteral("%P\n") << false << true;
    QTest::newRow("a lock of a running process") << QStringLiteral("%P\ntq-link\nhost\n") << true << false;
    QTest::newRow("no process id in it") << QStringLiteral("garbage\n") << false << false;
}

// A lock file whose process has ended is named with its owner and the
// command that removes it; a live one or one without a process is not stale.
void TestToolCli::staleLockText()
{
    QFETCH(QString, content);
    QFETCH(bool, alive);
    QFETCH(bool, stale);
    QTemporaryDir locks;
    QVERIFY(locks.isValid());
    const qint64 pid = alive ? qint64(::getpid()) : DeadPid();
    const QString file = locks.path() + "/LCK..pts_77";
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QString(content).replace(QLatin1String("%P"), QString::number(pid)).toUtf8());
    f.close();
    QCOMPARE(DeviceLockName(QStringLiteral("/dev/pts/77")), QStringLiteral("LCK..pts_77"));
    const QString text = StaleLockText(QStringLiteral("/dev/pts/77"), {locks.path() + "/none", locks.path()});
    if (!stale) {
        QCOMPARE(text, QString());
        return;
    }
    QVERIFY2(text.contains(QStringLiteral("the lock file %1 is stale").arg(file)), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("(PID %1) has ended").arg(pid)), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("rm %1").arg(file)), qPrintable(text));
}

void TestToolCli::portReleasedOnSignal_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("tq-check, Ctrl+C") << QStringLiteral(TQ_CHECK) << QStringList{} << SIGINT << 128 + SIGINT;
    QTest::newRow("tq-check, SIGTERM") << QStringLiteral(TQ_CHECK) << QStringList{} << SIGTERM << 128 + SIGTERM;
    QTest::newRow("tq-link, Ctrl+C") << QStringLiteral(TQ_LINK) << QStringList{"--config", "channels=I"} << SIGINT << 0;
}

// A tool ended by a signal while it holds the port closes it: its lock file
// is gone when the program has exited, so the next program can open it.
void TestToolCli::portReleasedOnSignal()
{
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(int, signal);
    QFETCH(int, exitCode);
    PtyPair pty;
    QVERIFY(pty.IsValid());
    QProcess p;
    p.start(program, QStringList{pty.SlavePath()} + args);
    QVERIFY(p.waitForStarted(TimeoutMs));
    // The first command reaches the module's end once the port is open.
    QVERIFY2(!pty.Receive(1, TimeoutMs).isEmpty(), p.readAllStandardError().constData());
    const QString lock = LockFileOf(pty.SlavePath());
    QVERIFY2(!lock.isEmpty(), "the open port has a lock file");
    ::kill(pid_t(p.processId()), signal);
    QVERIFY(p.waitForFinished(TimeoutMs));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), exitCode);
    QVERIFY2(!QFileInfo::exists(lock), qPrintable(lock + QStringLiteral(" was left behind")));
}

void TestToolCli::staleLockOfAnotherUser_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("tq-link") << QStringLiteral(TQ_LINK) << 1;
    QTest::newRow("tq-check") << QStringLiteral(TQ_CHECK) << 3;
}

// A lock file left by a process of another user that has ended: the tool
// says that the lock is stale, whose it is, and the file to remove. Staged
// as root: the lock is root's, the tool runs as the user nobody.
void TestToolCli::staleLockOfAnotherUser()
{
    QFETCH(QString, program);
    QFETCH(int, exitCode);
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (::getuid() != 0 || setpriv.isEmpty())
        QSKIP("a lock of another user is staged as root, with setpriv");
    PtyPair pty;
    QVERIFY(pty.IsValid());
    QVERIFY(::chmod(QFile::encodeName(pty.SlavePath()).constData(), 0666) == 0);
    const QString lock = DeviceLockFolders().first() + u'/' + DeviceLockName(pty.SlavePath());
    QVERIFY(!QFileInfo::exists(lock));
    const qint64 pid = DeadPid();
    {
        QFile f(lock);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::number(pid) + "\ntq-link\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    }
    struct Remove {
        QString file;
        ~Remove() { QFile::remove(file); }
    } removeLock{lock};

    QProcess p;
    p.start(setpriv, {"--reuid=65534", "--regid=65534", "--clear-groups", program, pty.SlavePath()});
    QVERIFY(p.waitForFinished(TimeoutMs));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    QCOMPARE(p.exitCode(), exitCode);
    QVERIFY2(err.contains(QStringLiteral("the lock file %1 is stale").arg(lock)), qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("(PID %1) has ended").arg(pid)), qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("It belongs to root")), qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("sudo rm %1").arg(lock)), qPrintable(err));
    QVERIFY(QFileInfo::exists(lock));
}

void TestToolCli::fileNameBytesKept_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("ASCII") << QByteArray("rec.dat");
    QTest::newRow("UTF-8") << QByteArray("Messung-\xc3\xa4\xe2\x82\xac.dat");
    QTest::newRow("a byte that is no UTF-8") << QByteArray("rec\xff.dat");
    QTest::newRow("Latin-1") << QByteArray("M\xe4rz.dat");
    QTest::newRow("a cut sequence at the end") << QByteArray("rec\xe2\x82");
    QTest::newRow("an overlong form") << QByteArray("\xc0\xaf.dat");
    QTest::newRow("an encoded surrogate") << QByteArray("\xed\xb2\x80.dat");
    QTest::newRow("a four-byte sequence") << QByteArray("\xf0\x9f\x92\x93.dat");
}

// Every name survives the way into a QString and back, byte for byte; one
// that is UTF-8 reads as Qt reads it.
void TestToolCli::fileNameBytesKept()
{
    QFETCH(QByteArray, bytes);
    const QString name = FileNameFromBytes(bytes);
    QCOMPARE(FileNameBytes(name), bytes);
    if (QString::fromUtf8(bytes).toUtf8() == bytes)
        QCOMPARE(name, QString::fromUtf8(bytes));
}

void TestToolCli::fileNamesAreBytes_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QList<QByteArray>>("args");  // before the input
    QTest::addColumn<QByteArray>("output");       // expected, or empty
    const QByteArray dat("rec\xff.dat");
    const QByteArray cap("cap\xff.tqcap");
    const QString convert = QFileInfo(QStringLiteral(TQ_LINK)).path() + QStringLiteral("/tq-convert");
    QTest::newRow("tq-convert, -o a CSV") << convert << dat << QList<QByteArray>{"-o", "out\xfe.csv"}
                                          << QByteArray("out\xfe.csv");
    QTest::newRow("tq-convert, EDF+ beside the recording") << convert << dat << QList<QByteArray>{}
                                                           << QByteArray("rec\xff.edf");
    QTest::newRow("tq-convert, a capture") << convert << cap << QList<QByteArray>{"-o", "\xe4.csv"}
                                           << QByteArray("\xe4.csv");
    QTest::newRow("tq-link --replay") << QStringLiteral(TQ_LINK) << cap << QList<QByteArray>{"--stats", "--replay"} << QByteArray();
}

// A file name that is no UTF-8 (the byte 0xFF) is found, and an output is
// written under the very bytes given, not with a replacement character.
void TestToolCli::fileNamesAreBytes()
{
    QFETCH(QString, program);
    QFETCH(QByteArray, input);
    QFETCH(QList<QByteArray>, args);
    QFETCH(QByteArray, output);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    struct Clean {
        QString folder;
        ~Clean() { RemoveFiles(folder); }
    } clean{work.path()};
    if (input.endsWith(".dat")) {
        QVERIFY(WriteDat(work.path(), input, 300));
    } else {
        // A capture: the configuration command (channel I, 100 per second)
        // and a second of data packets.
        CaptureWriter writer;
        QVERIFY2(writer.Create((QFile::encodeName(work.path()) + '/' + input).toStdString(), 1767268800000000),
                 qPrintable(writer.Error()));
        ModuleSettings settings;
        settings.TransIndex = 1;
        settings.Channels = 0x01;
        QVERIFY(writer.Write(0, CaptureDirection::Sent, BuildConfigCommand(settings)));
        for (int i = 0; i < 100; ++i) {
            QByteArray packet;
            packet += char(0xF8);
            packet += char(i % 64);
            packet += char(100 + i % 50);
            QVERIFY(writer.Write(20000 + i * 10000, CaptureDirection::Received, packet));
        }
        QVERIFY(writer.Finish());
    }
    const QList<QByteArray> before = ByteNames(work.path());
    std::vector<QByteArray> argv(args.begin(), args.end());
    argv.push_back(input);
    QByteArray err;
    const int status = RunWithByteArgs(QFile::encodeName(program), argv, work.path(), &err);
    QVERIFY2(status == 0, err.constData());
    QList<QByteArray> after = before;
    if (!output.isEmpty()) {
        after << output;
        std::sort(after.begin(), after.end());
    }
    QCOMPARE(ByteNames(work.path()), after);
}

QTEST_GUILESS_MAIN(TestToolCli)
#include "tst_toolcli.moc"

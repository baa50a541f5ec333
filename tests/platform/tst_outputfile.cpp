// Output files: written beside their name and put in place whole or not at
// all, never through a link, into a device or over a file that was not to
// be replaced; a group of files all or none; temporary files gone when a
// signal ends the program.

#include "OutputFile.h"
#include "OutputScenes.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

using outscene::Kind;
Q_DECLARE_METATYPE(outscene::Kind)

namespace {

QByteArray Payload()
{
    // More than the full tmpfs's 64 KiB, in several writes.
    QByteArray b;
    for (int i = 0; i < 5000; ++i)
        b += QByteArray::number(i).rightJustified(20, '0');
    return b;
}

mode_t Umask()
{
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
}

QStringList HiddenEntries(const QString& dir)
{
    return QDir(dir).entryList({QStringLiteral(".*")}, QDir::Hidden | QDir::Files | QDir::System | QDir::NoDotAndDotDot);
}

// The child: opens two outputs in the folder it is given and one in place,
// says "ready", and waits for a signal. With "own", the program has
// a handler of its own that ends the wait, and it leaves by its normal path.
volatile sig_atomic_t signalled = 0;
void NoteSignal(int) { signalled = 1; }

int ChildMain(const char* dir, bool ownHandler)
{
    if (ownHandler) {
        struct sigaction sa {};
        sa.sa_handler = NoteSignal;
        sigemptyset(&sa.sa_mask);
        for (int sig : {SIGTERM, SIGINT, SIGHUP})
            ::sigaction(sig, &sa, nullptr);
    }
    OutputFile a, b, c;
    const std::string base(dir);
    if (!a.Open(base + "/a.dat", false) || !b.Open(base + "/b.dat", false) || !a.Write("some bytes", 10)
        || !c.OpenInPlace(base + "/c.dat") || !c.Write("growing", 7))
        return 3;
    // The signals wait until the child waits, so none comes between the
    // look at the flag and the wait.
    sigset_t block, old;
    sigemptyset(&block);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&block, sig);
    ::sigprocmask(SIG_BLOCK, &block, &old);
    std::printf("ready\n");
    std::fflush(stdout);
    while (!signalled)
        ::sigsuspend(&old);
    return 0;  // destructors remove the temporary files
}

} // namespace

class TstOutputFile : public QObject {
    Q_OBJECT

private slots:
    void scenes_data();
    void scenes();
    void modes_data();
    void modes();
    void group_data();
    void group();
    void device();
    void removedOnSignal_data();
    void removedOnSignal();
};

void TstOutputFile::scenes_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<bool>("replace");
    QTest::addColumn<QString>("reason");  // in the error, when refused
    QTest::addColumn<bool>("inPlace");    // written at its name, read while it grows

    const struct {
        Kind kind;
        const char* reason;
    } rows[] = {
        {Kind::NewName, ""},
        {Kind::LongName, ""},
        {Kind::FullDisk, "no space left on device"},
        {Kind::DevFull, "is not a regular file"},
        {Kind::ReadOnly, "read-only file system"},
        {Kind::Fifo, "is not a regular file"},
        {Kind::Symlink, "is a symbolic link"},
        {Kind::Existing, "already exists"},
        {Kind::OthersFile, "already exists"},
        {Kind::Raced, "already exists"},
    };
    for (const auto& r : rows) {
        QTest::newRow(outscene::Name(r.kind)) << r.kind << false << QString::fromLatin1(r.reason) << false;
        // In place, the name is the writer's from the start: another program
        // cannot take it.
        QTest::newRow(qPrintable(QStringLiteral("%1, in place").arg(QLatin1String(outscene::Name(r.kind)))))
            << r.kind << false << (r.kind == Kind::Raced ? QString() : QString::fromLatin1(r.reason)) << true;
        if (r.kind == Kind::Raced)
            continue;  // with replace, a file of the user's own there is what is replaced
        // Replacing changes only what an existing regular file of the user's own meets.
        QString withReplace = QString::fromLatin1(r.reason);
        if (r.kind == Kind::Existing)
            withReplace.clear();
        if (r.kind == Kind::OthersFile)
            withReplace = QStringLiteral("belongs to another user");
        QTest::newRow(qPrintable(QStringLiteral("%1, replace").arg(QLatin1String(outscene::Name(r.kind)))))
            << r.kind << true << withReplace << false;
    }
}

void TstOutputFile::scenes()
{
    QFETCH(Kind, kind);
    QFETCH(bool, replace);
    QFETCH(QString, reason);
    QFETCH(bool, inPlace);

    outscene::Scene scene;
    const QString skip = scene.Prepare(kind);
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
    const std::string target = scene.Target().toStdString();

    // The check before any work says the same as the write.
    const std::string checked = CheckOutputTarget(target, replace);
    const bool checkable = kind != Kind::FullDisk && kind != Kind::Raced;
    if (checkable)
        QCOMPARE(QString::fromStdString(checked), reason);
    else
        QCOMPARE(QString::fromStdString(checked), QString());

    const QByteArray payload = Payload();
    OutputFile f;
    bool ok = inPlace ? f.OpenInPlace(target) : f.Open(target, replace);
    for (int i = 0; ok && i < payload.size(); i += 10000) {
        ok = f.Write(payload.mid(i, 10000));
        if (ok && inPlace && i == 0)  // read while it grows
            QCOMPARE(outscene::Take(scene.Target()).bytes, payload.left(10000));
    }
    if (ok && kind == Kind::Raced)
        QCOMPARE(scene.Race(), !inPlace);
    ok = ok && f.Commit();

    if (reason.isEmpty()) {
        QVERIFY2(ok, f.Error().c_str());
        QCOMPARE(outscene::Take(scene.Target()).bytes, payload);
    } else {
        QVERIFY(!ok);
        QVERIFY2(QString::fromStdString(f.Error()).contains(reason), f.Error().c_str());
        // The system's number where the system said it; 0 for the unit's own refusals.
        const int number = kind == Kind::FullDisk ? ENOSPC
                           : kind == Kind::ReadOnly ? EROFS
                           : reason == QLatin1String("already exists") ? EEXIST
                                                                       : 0;
        QCOMPARE(f.ErrorNumber(), number);
    }
    const QString wrong = scene.Check(ok, replace);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

void TstOutputFile::modes_data()
{
    QTest::addColumn<int>("before");  // the permissions of the file there, -1 for none
    QTest::addColumn<int>("after");
    const int fresh = int(0666 & ~Umask());
    QTest::newRow("new file: as the umask gives") << -1 << fresh;
    QTest::newRow("replaced: as the file replaced") << 0640 << 0640;
    QTest::newRow("replaced, private: as the file replaced") << 0600 << 0600;
}

void TstOutputFile::modes()
{
    QFETCH(int, before);
    QFETCH(int, after);
    QTemporaryDir dir;
    const QByteArray name = QFile::encodeName(dir.filePath(QStringLiteral("out.txt")));
    if (before >= 0)
        QVERIFY(outscene::Scene::WriteFile(name, "old", mode_t(before)));
    std::string error;
    QVERIFY2(WriteWholeFile(name.toStdString(), "new", before >= 0, &error), error.c_str());
    struct stat st;
    QCOMPARE(::stat(name.constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 07777), after);
    QCOMPARE(outscene::Take(name).bytes, QByteArray("new"));
    QCOMPARE(HiddenEntries(dir.path()), QStringList());
}

void TstOutputFile::group_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("there");     // a file there before the group is checked
    QTest::addColumn<QString>("raced");     // a name another program takes before the commit
    QTest::addColumn<QString>("refused");   // the group's error; empty when written
    const QString longName = QString(251, u'n') + QStringLiteral(".edf");  // 255 bytes
    const QString tooLong = QString(251, u'n') + QStringLiteral("-2.edf"); // 257 bytes

    QTest::newRow("all new") << QStringList{"a.edf", "a-2.edf", "a-3.edf"} << QString() << QString() << QString();
    QTest::newRow("second name too long") << QStringList{longName, tooLong} << QString() << QString()
                                          << tooLong + QStringLiteral(": file name too long");
    QTest::newRow("second name taken") << QStringList{"a.edf", "a-2.edf"} << QStringLiteral("a-2.edf") << QString()
                                       << QStringLiteral("a-2.edf: already exists");
    QTest::newRow("named twice") << QStringList{"a.edf", "a.edf"} << QString() << QString()
                                 << QStringLiteral("a.edf: named twice");
    QTest::newRow("last taken meanwhile") << QStringList{"a.edf", "a-2.edf", "a-3.edf"} << QString()
                                          << QStringLiteral("a-3.edf") << QStringLiteral("a-3.edf: already exists");
}

void TstOutputFile::group()
{
    QFETCH(QStringList, names);
    QFETCH(QString, there);
    QFETCH(QString, raced);
    QFETCH(QString, refused);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QDir::setCurrent(dir.path());  // the names are relative, as an operator gives them
    if (!there.isEmpty())
        QVERIFY(outscene::Scene::WriteFile(QFile::encodeName(there), "there before", 0644));
    QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    std::vector<std::string> paths;
    for (const QString& n : names)
        paths.push_back(QFile::encodeName(n).toStdString());
    OutputGroup group;
    std::string error = group.Check(paths, false);
    if (error.empty()) {
        for (const std::string& p : paths) {
            OutputFile* f = group.Add(p, false, &error);
            QVERIFY2(f, error.c_str());
            QVERIFY(f->Write(QByteArray::fromStdString(p)));
        }
        if (!raced.isEmpty()) {
            QVERIFY(outscene::Scene::WriteFile(QFile::encodeName(raced), "another program's", 0644));
            before << raced;
        }
        if (group.Commit(&error))
            error.clear();
    }
    QCOMPARE(QString::fromStdString(error), refused);

    QStringList expected = before;
    if (refused.isEmpty())
        expected << names;
    expected.sort();
    QStringList after = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    after.sort();
    QCOMPARE(after, expected);
    if (!there.isEmpty())
        QCOMPARE(outscene::Take(QFile::encodeName(there)).bytes, QByteArray("there before"));
    if (!raced.isEmpty())
        QCOMPARE(outscene::Take(QFile::encodeName(raced)).bytes, QByteArray("another program's"));
    for (const QString& n : refused.isEmpty() ? names : QStringList())
        QCOMPARE(outscene::Take(QFile::encodeName(n)).bytes, QFile::encodeName(n));
    QDir::setCurrent(QDir::tempPath());
}

void TstOutputFile::device()
{
    // A writer that takes a QIODevice (a PDF writer, a text stream) meets
    // the full disk as a failed write.
    outscene::Scene scene;
    const QString skip = scene.Prepare(Kind::FullDisk);
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
    OutputFile f;
    QVERIFY(f.Open(scene.Target().toStdString(), false));
    OutputFileDevice dev(f);
    QVERIFY(dev.open(QIODevice::WriteOnly));
    const QByteArray payload = Payload();
    QCOMPARE(dev.write(payload), qint64(-1));
    QVERIFY(dev.Failed());
    QVERIFY2(dev.errorString().contains(QLatin1String("no space left")), qPrintable(dev.errorString()));
    QVERIFY(!f.Commit());
    const QString wrong = scene.Check(false, false);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

void TstOutputFile::removedOnSignal_data()
{
    QTest::addColumn<int>("sig");
    QTest::addColumn<bool>("ownHandler");
    QTest::newRow("SIGTERM") << int(SIGTERM) << false;
    QTest::newRow("SIGINT") << int(SIGINT) << false;
    QTest::newRow("SIGHUP") << int(SIGHUP) << false;
    QTest::newRow("SIGTERM, the program's own handler") << int(SIGTERM) << true;
}

void TstOutputFile::removedOnSignal()
{
    QFETCH(int, sig);
    QFETCH(bool, ownHandler);
    QTemporaryDir dir;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TQ_OUTPUTFILE_CHILD"), dir.path());
    env.insert(QStringLiteral("TQ_OUTPUTFILE_OWN_HANDLER"), ownHandler ? QStringLiteral("1") : QString());
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForStarted());
    // Waits for the child's word (a generous guard, not a measure).
    QVERIFY(child.waitForReadyRead(60000));
    QCOMPARE(child.readLine(), QByteArray("ready\n"));
    QCOMPARE(HiddenEntries(dir.path()).size(), 2);
    QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("c.dat"))));

    ::kill(pid_t(child.processId()), sig);
    QVERIFY(child.waitForFinished(60000));
    if (ownHandler) {
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    } else {
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);  // ended by the signal, as without the files
    }
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

int main(int argc, char** argv)
{
    if (const char* dir = std::getenv("TQ_OUTPUTFILE_CHILD")) {
        const char* own = std::getenv("TQ_OUTPUTFILE_OWN_HANDLER");
        return ChildMain(dir, own && *own);
    }
    QCoreApplication app(argc, argv);
    TstOutputFile test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_outputfile.moc"

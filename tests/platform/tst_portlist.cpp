// The list of ports: the system's serial devices plus the virtual null-modem
// ports (tty... symlinks to a pty) found in a device directory, and the sort
// of the names for the setup panel.

#include "PortList.h"
#include "PtyPair.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The text ListSerialPorts(path) throws, empty when it lists.
QString ListError(const QString& path)
{
    try {
        ListSerialPorts(path);
    } catch (const std::runtime_error& e) {
        return QString::fromLocal8Bit(e.what());
    }
    return QString();
}

// ListError(path) in a child process inside a new user namespace. No user is
// mapped there, so the directory's owner is no one the child's powers reach,
// root's included: the directory's permission bits for others apply. When
// the namespace cannot be made, *refused says why.
QString ListErrorInUserNamespace(const QString& path, QString* refused)
{
    int fds[2];
    if (::pipe(fds) != 0) {
        *refused = QStringLiteral("pipe: ") + QString::fromLocal8Bit(std::strerror(errno));
        return QString();
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        QByteArray report;
        if (::unshare(CLONE_NEWUSER) != 0)
            report = "U" + QByteArray(std::strerror(errno));
        else
            report = "E" + ListError(path).toLocal8Bit();
        const ssize_t n = ::write(fds[1], report.constData(), size_t(report.size()));
        ::_exit(n == report.size() ? 0 : 1);
    }
    ::close(fds[1]);
    QByteArray report;
    char buf[512];
    ssize_t n;
    while (pid > 0 && ((n = ::read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)))
        if (n > 0)
            report.append(buf, n);
    ::close(fds[0]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0
        || report.isEmpty()) {
        *refused = QStringLiteral("the child process failed");
        return QString();
    }
    if (report.startsWith('U')) {
        *refused = QStringLiteral("unshare: ") + QString::fromLocal8Bit(report.mid(1));
        return QString();
    }
    return QString::fromLocal8Bit(report.mid(1));
}

}  // namespace

class TestPortList : public QObject {
    Q_OBJECT

private slots:
    void virtualPortsAreFound();
    void unreadableDirectoryThrows_data();
    void unreadableDirectoryThrows();
    void systemListReadable();
    void sortPortNames_data();
    void sortPortNames();
    void matchPortName_data();
    void matchPortName();
};

void TestPortList::virtualPortsAreFound()
{
    PtyPair pty;
    QVERIFY(pty.IsValid());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QDir d(dir.path());
    auto link = [&](const QString& target, const QString& name) {
        return ::symlink(QFile::encodeName(target).constData(),
                         QFile::encodeName(d.filePath(name)).constData()) == 0;
    };
    QFile regular(d.filePath("ttyFile"));
    QVERIFY(regular.open(QIODevice::WriteOnly));
    regular.close();
    QVERIFY(d.mkdir("ttyDir"));

    QVERIFY(link(pty.SlavePath(), "ttyV0"));                        // listed
    QVERIFY(link(d.relativeFilePath(pty.SlavePath()), "ttyTQSIM0")); // listed (relative link)
    QVERIFY(link(pty.SlavePath(), "simV0"));        // not tty...
    QVERIFY(link(pty.SlavePath(), "TTYV0"));        // not tty... (case matters)
    QVERIFY(link(d.filePath("ttyFile"), "ttyV1"));  // link to a regular file
    QVERIFY(link("/dev/null", "ttyV2"));            // link to a device that is no pty
    QVERIFY(link("/dev/ptmx", "ttyV3"));            // link to the pty multiplexer
    QVERIFY(link(d.filePath("gone"), "ttyV4"));     // dangling link
    QVERIFY(link(d.filePath("ttyDir"), "ttyV5"));   // link to a directory

    const QStringList names = ListSerialPorts(dir.path());

    // The system's ports come first, as the system enumerates them.
    QStringList system;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        system << info.portName();
    QCOMPARE(names.mid(0, system.size()), system);
    QCOMPARE(names.mid(system.size()), QStringList({"ttyTQSIM0", "ttyV0"}));
}

void TestPortList::unreadableDirectoryThrows_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<int>("err");  // the system's code the text carries
    QTest::newRow("missing directory") << "missing" << ENOENT;
    QTest::newRow("regular file") << "file" << ENOTDIR;
    QTest::newRow("no read permission") << "noperm" << EACCES;
}

void TestPortList::unreadableDirectoryThrows()
{
    QFETCH(QString, what);
    QFETCH(int, err);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = dir.filePath(what);
    if (what == "file") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else if (what == "noperm") {
        QVERIFY(QDir(dir.path()).mkdir(what));
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0) == 0);
    }
    QString text;
    if (what == "noperm" && ::geteuid() == 0) {
        // Root reads any directory; in a user namespace it cannot.
        QString refused;
        text = ListErrorInUserNamespace(path, &refused);
        if (!refused.isEmpty()) {
            ::chmod(QFile::encodeName(path).constData(), 0700);
            QSKIP(qPrintable(QStringLiteral("run as root, which reads any directory, and no user namespace "
                                            "can be made here to take that power away (%1)")
                                 .arg(refused)));
        }
    } else {
        text = ListError(path);
    }
    if (what == "noperm")
        ::chmod(QFile::encodeName(path).constData(), 0700);
    QVERIFY2(!text.isEmpty(), "ListSerialPorts did not throw");
    QVERIFY2(text.contains(path), qPrintable(text));
    QVERIFY2(text.contains(QString::fromLocal8Bit(std::strerror(err))), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("(error %1)").arg(err)), qPrintable(text));
}

void TestPortList::systemListReadable()
{
    // /dev is readable on any system this runs on; the list may be empty.
    QStringList names;
    try {
        names = ListSerialPorts();
    } catch (const std::runtime_error& e) {
        QFAIL(e.what());
    }
    // The system's ports first, as the system enumerates them (each a tty the
    // kernel knows; a container's own /dev may lack its node); then the
    // virtual ports, each a link under /dev, opened by that name; none twice.
    QStringList system;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        system << info.portName();
    QCOMPARE(names.mid(0, system.size()), system);
    for (const QString& name : system)
        QVERIFY2(QFileInfo::exists(QStringLiteral("/dev/") + name) ||
                     QFileInfo::exists(QStringLiteral("/sys/class/tty/") + name),
                 qPrintable(name));
    for (const QString& name : names.mid(system.size()))
        QVERIFY2(QFileInfo::exists(QStringLiteral("/dev/") + name), qPrintable(name));
    QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), names.size());
}

void TestPortList::sortPortNames_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("sorted");
    QTest::newRow("empty") << QStringList() << QStringList();
    QTest::newRow("text order, not numeric")
        << QStringList{"COM2", "COM10", "COM1"} << QStringList{"COM1", "COM10", "COM2"};
    QTest::newRow("letter case ignored")
        << QStringList{"com3", "COM1", "Com2"} << QStringList{"COM1", "Com2", "com3"};
    QTest::newRow("compared case-folded")
        << QStringList{"ttyUSB0", "ttyS0", "ttyACM0", "ttyV0"}
        << QStringList{"ttyACM0", "ttyS0", "ttyUSB0", "ttyV0"};
    QTest::newRow("duplicates kept")
        << QStringList{"COM3", "COM1", "COM3", "COM1"} << QStringList{"COM1", "COM1", "COM3", "COM3"};
    QTest::newRow("names equal but for case keep their order")
        << QStringList{"com1", "COM0", "COM1", "Com1"} << QStringList{"COM0", "com1", "COM1", "Com1"};
    QTest::newRow("same names, other order")
        << QStringList{"COM1", "Com1", "com1"} << QStringList{"COM1", "Com1", "com1"};
}

void TestPortList::sortPortNames()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, sorted);
    SortPortNames(names);
    QCOMPARE(names, sorted);
}

void TestPortList::matchPortName_data()
{
    QTest::addColumn<QStringList>("ports");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("opened");  // empty: no port
    QTest::newRow("exact") << QStringList{"ttyS0", "ttyV0"} << "ttyV0" << "ttyV0";
    QTest::newRow("other case: the listed spelling")
        << QStringList{"ttyS0", "ttyV0"} << "TTYv0" << "ttyV0";
    QTest::newRow("names equal but for case: the first listed")
        << QStringList{"ttyv0", "ttyV0"} << "ttyV0" << "ttyv0";
    QTest::newRow("not listed") << QStringList{"ttyS0"} << "ttyS1" << "";
    QTest::newRow("a prefix is no match") << QStringList{"ttyS10"} << "ttyS1" << "";
    QTest::newRow("no ports") << QStringList() << "Com-Port" << "";
}

void TestPortList::matchPortName()
{
    QFETCH(QStringList, ports);
    QFETCH(QString, name);
    QFETCH(QString, opened);
    QCOMPARE(MatchPortName(ports, name).value_or(QString()), opened);
}

QTEST_GUILESS_MAIN(TestPortList)
#include "tst_portlist.moc"

// The list of ports: the system's serial devices plus the virtual null-modem
// ports (tty... symlinks to a pty) found in a device directory, and the sort
// of the names for the setup panel.

#include "PortList.h"
#include "PtyPair.h"

#include <QDir>
#include <QFile>
#include <QSerialPortInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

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
    QTest::newRow("missing directory") << "missing";
    QTest::newRow("regular file") << "file";
    QTest::newRow("no read permission") << "noperm";
}

void TestPortList::unreadableDirectoryThrows()
{
    QFETCH(QString, what);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = dir.filePath(what);
    if (what == "file") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else if (what == "noperm") {
        if (::geteuid() == 0)
            QSKIP("root reads any directory");
        QVERIFY(QDir(dir.path()).mkdir(what));
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0) == 0);
    }
    try {
        ListSerialPorts(path);
        QFAIL("ListSerialPorts did not throw");
    } catch (const std::runtime_error& e) {
        const QString text = QString::fromLocal8Bit(e.what());
        QVERIFY2(text.contains(path), e.what());
        QVERIFY2(text.contains("error"), e.what());  // carries the system's code
    }
    if (what == "noperm")
        ::chmod(QFile::encodeName(path).constData(), 0700);
}

void TestPortList::systemListReadable()
{
    // /dev is readable on any system this runs on; the list may be empty.
    ListSerialPorts();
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

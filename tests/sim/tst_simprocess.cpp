// The tq-sim program itself on a pseudo-terminal: the port link, the packets
// a host gets after configuring it, the record file, closing and reopening
// the port, and the link's removal when the simulator is stopped.

#include "SimProcess.h"

#include <QtTest>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace simtest;

namespace {

// The tests start the simulator as a separate process, open the link it creates as a host program
// would, and judge it by the bytes, files and exit codes it leaves. Sim runs the process and Port
// is the host's end of the line. A configuration command written to the port starts the data, and
// Stream collects what comes back and cuts it into packets until a test's condition holds. The
// order matters: the link exists only once the simulator has started, and dataSize must match the
// configured channels before the first read. All tests share one temporary directory, so each uses
// its own file names.
constexpr int StreamTimeoutMs = 20000;

// lstat looks at the link itself. Once the simulator is gone its pseudo-terminal is gone too, and
// a check that follows links would report a link left behind as missing.
bool PathExists(const QString& path)
{
    struct stat st{};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

QString LinkTarget(const QString& path)
{
    char buf[512];
    // readlink does not end the text with a zero, so the returned length is passed on. A path that
    // is missing or not a link gives an empty string.
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buf, sizeof buf);
    return n < 0 ? QString() : QString::fromLocal8Bit(buf, n);
}

// The packets of the received stream. The simulator's stream must parse
// cleanly from its first byte: every packet starts with its start byte.
// With resync, bytes before a start byte are skipped instead (a port opened
// while packets flow may catch the tail of one).
struct Stream {
    // Two bytes plus one for each configured channel: a mask of FF gives 10, 07 gives 5 and 01
    // gives 3. Left at 0, the first data packet would stop cut() for good and the read would time
    // out.
    int dataSize = 0;
    bool resync = false;
    // Bytes received but not yet cut; an incomplete packet waits here for the next read.
    QByteArray pending;
    QList<QByteArray> packets;
    QString error;

    int count(char start) const
    {
        return static_cast<int>(std::count_if(packets.begin(), packets.end(), [start](const QByteArray& p) { return p[0] == start; }));
    }

    void cut()
    {
        while (!pending.isEmpty() && error.isEmpty()) {
            // Plain char may be signed, and a negative value would match none of the case labels.
            const auto start = static_cast<std::uint8_t>(pending[0]);
            qsizetype size = 0;
            switch (start) {
            case 0xF8: size = dataSize; break;
            case 0xF9:
            case 0xFA: size = 3; break;
            case 0xFC: size = 6; break;
            // The identification has no fixed size and ends at its zero byte. While that byte has
            // not arrived, indexOf gives -1 and the size comes out as 0, which the check below
            // treats as incomplete.
            case 0xFD: size = pending.indexOf('\0') + 1; break;
            default:
                if (!resync) {
                    error = QStringLiteral("stray byte %1").arg(start, 2, 16);
                    return;
                }
                pending.remove(0, 1);
                continue;
            }
            if (size <= 0 || pending.size() < size)
                return;
            packets << pending.left(size);
            pending.remove(0, size);
        }
    }

    // Reads until done() holds or the time is up.
    bool readUntil(const Port& port, const std::function<bool()>& done, int timeoutMs = StreamTimeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        // The condition is tested before each read, so packets already collected count. A stray
        // byte makes the result false even when the condition holds.
        while (!done()) {
            if (!error.isEmpty() || deadline.hasExpired())
                return false;
            const QByteArray got = port.ReadSome(50);
            if (!got.isEmpty()) {
                pending += got;
                cut();
            }
        }
        return error.isEmpty();
    }
};

}  // namespace

class TestSimProcess : public QObject {
    Q_OBJECT

private slots:
    void sendsCountedPacketsAndRecordsThem();
    void removesLinkWhenStopped_data();
    void removesLinkWhenStopped();
    void portClosedAndReopened();
    void replacesStaleLink();
    void refusesPathInUse_data();
    void refusesPathInUse();
    void commandLineErrors();

private:
    // Deleted with its contents when the test object goes.
    QTemporaryDir dir_;
};

void TestSimProcess::sendsCountedPacketsAndRecordsThem()
{
    const QString link = dir_.filePath("ttyTEST0");
    const QString record = dir_.filePath("record.bin");
    Sim sim;
    QVERIFY(sim.start({"--link", link, "--count", "50", "--record", record, "--fast", "--seed", "5"}));

    const QString pts = LinkTarget(link);
    QVERIFY(pts.startsWith("/dev/pts/"));
    QCOMPARE(sim.readyLine, QStringLiteral("tq-sim: %1 -> %2").arg(link, pts));

    Port port(link);
    QVERIFY(port.fd >= 0);
    // The last byte is the channel mask: FF selects eight channels, hence data packets of 10
    // bytes.
    QVERIFY(port.Send(QByteArray("S7A151M0E0C\xFF")));

    // 50 data packets, then nothing but the 1 Hz packets: read on until a
    // status packet comes after the last data packet.
    Stream stream;
    stream.dataSize = 10;
    // Waiting only for 50 data packets could stop before an extra one arrived. The later status
    // packet gives a 51st the chance to show, and the exact count is checked afterwards.
    auto statusAfterData = [&stream] {
        return stream.count(char(0xF8)) >= 50 && !stream.packets.isEmpty() && stream.packets.back()[0] == char(0xFC);
    };
    QVERIFY2(stream.readUntil(port, statusAfterData), qPrintable(stream.error));
    QCOMPARE(stream.count(char(0xF8)), 50);
    QVERIFY(stream.count(char(0xF9)) >= 1);
    QVERIFY(stream.count(char(0xFA)) >= 1);

    QByteArray data;
    for (const QByteArray& p : stream.packets) {
        if (p[0] != char(0xF8))
            continue;
        // 247 is F7, just below the lowest start byte, so no content byte can be taken for the
        // start of a packet.
        for (char b : p.mid(1))
            QVERIFY(static_cast<std::uint8_t>(b) <= 247);
        data += p;
    }
    // The file may lag behind the port, so its size is polled until it reaches 50 packets of 10
    // bytes. The record must equal the data packets joined together, without the pulse,
    // respiration and status packets.
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(record).size(), qint64(500), StartTimeoutMs);
    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), data);

    QVERIFY(sim.signalAndWait(SIGTERM));
    // A normal exit with code 0 shows that the signal was handled; a process killed by it would
    // count as crashed.
    QCOMPARE(sim.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.process.exitCode(), 0);
    QVERIFY(!PathExists(link));
}

void TestSimProcess::removesLinkWhenStopped_data()
{
    QTest::addColumn<int>("sig");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void TestSimProcess::removesLinkWhenStopped()
{
    QFETCH(int, sig);
    const QString link = dir_.filePath(QStringLiteral("ttySIG%1").arg(sig));
    const QString record = dir_.filePath(QStringLiteral("sig%1.bin").arg(sig));
    Sim sim;
    // No count is given, so the simulator is still sending when the signal comes.
    QVERIFY(sim.start({"--link", link, "--record", record}));
    QVERIFY(PathExists(link));

    // Stopped while streaming: the record holds whole packets only.
    Port port(link);
    QVERIFY(port.Send(QByteArray("S7A151M0E0C\x07")));
    Stream stream;
    stream.dataSize = 5;
    QVERIFY(stream.readUntil(port, [&stream] { return stream.count(char(0xF8)) >= 30; }));

    QVERIFY(sim.signalAndWait(sig));
    QCOMPARE(sim.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.process.exitCode(), 0);
    QVERIFY(!PathExists(link));
    const qint64 size = QFileInfo(record).size();
    QVERIFY(size >= 5);
    // With three channels a packet has 5 bytes, so any remainder would be a packet cut off in the
    // record.
    QCOMPARE(size % 5, 0);
}

void TestSimProcess::portClosedAndReopened()
{
    const QString link = dir_.filePath("ttyREOPEN");
    Sim sim;
    QVERIFY(sim.start({"--link", link, "--seed", "1"}));

    Stream first;
    first.dataSize = 3;
    auto port = std::make_unique<Port>(link);
    QVERIFY(port->Send(QByteArray("S0A151M0E0C\x01")));
    QVERIFY(first.readUntil(*port, [&first] { return first.count(char(0xF8)) >= 5; }));

    // The program closes the port; the simulator goes on, and a reopened port
    // gets the stream again and is answered.
    port.reset();
    QVERIFY(sim.process.state() == QProcess::Running);
    port = std::make_unique<Port>(link);
    QVERIFY(port->fd >= 0);
    // Only an identification is asked for. The configuration is not sent again, so the data
    // packets arriving with the old size of 3 show that it outlived the closed port.
    QVERIFY(port->Send("I"));
    Stream second;
    second.dataSize = 3;
    second.resync = true;
    QVERIFY(second.readUntil(*port, [&second] { return second.count(char(0xFD)) == 1 && second.count(char(0xF8)) >= 10; }));
    // The text is 23 bytes with its start byte. The closing zero is added by hand, since the given
    // length leaves out the one that ends the literal.
    for (const QByteArray& p : second.packets) {
        if (p[0] == char(0xFD))
            QCOMPARE(p, QByteArray("\xFDTQ31900 Simulator V1.0", 23) + '\0');
    }
    QVERIFY(sim.signalAndWait(SIGTERM));
    QVERIFY(!PathExists(link));
}

void TestSimProcess::replacesStaleLink()
{
    const QString link = dir_.filePath("ttySTALE");
    // The link points to a terminal that does not exist, as one left by a dead process would. It
    // may be replaced, unlike the paths in the next test.
    QVERIFY(QFile::link("/dev/pts/987654", link));
    Sim sim;
    QVERIFY(sim.start({"--link", link}));
    QVERIFY(LinkTarget(link) != "/dev/pts/987654");
    QVERIFY(LinkTarget(link).startsWith("/dev/pts/"));
    QVERIFY(sim.signalAndWait(SIGTERM));
    QVERIFY(!PathExists(link));
}

void TestSimProcess::refusesPathInUse_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("regular file") << "file";
    QTest::newRow("link to an existing file") << "link-to-file";
    QTest::newRow("link to a pseudo-terminal that exists") << "link-to-ptmx";
    QTest::newRow("missing directory") << "no-dir";
}

void TestSimProcess::refusesPathInUse()
{
    QFETCH(QString, kind);
    QString link = dir_.filePath("ttyBUSY-" + kind);
    const QString other = dir_.filePath("other-" + kind);
    QString target;
    if (kind == "file") {
        QFile f(link);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("keep");
    } else if (kind == "link-to-file") {
        QFile f(other);
        QVERIFY(f.open(QIODevice::WriteOnly));
        target = other;
    } else if (kind == "link-to-ptmx") {
        // This target is also under /dev/pts but exists, so the link must not be taken for a stale
        // one.
        target = "/dev/pts/ptmx";
    } else {
        link = dir_.filePath("missing/ttyX");
    }
    if (!target.isEmpty())
        QVERIFY(QFile::link(target, link));

    Sim sim;
    QVERIFY(!sim.start({"--link", link}));
    // waitForFinished returns false for a process that has already ended, so the state is looked
    // at first.
    QVERIFY(sim.process.state() == QProcess::NotRunning || sim.process.waitForFinished(StartTimeoutMs));
    QCOMPARE(sim.process.exitStatus(), QProcess::NormalExit);
    QVERIFY(sim.process.exitCode() != 0);
    const QString err = QString::fromLocal8Bit(sim.process.readAllStandardError());
    QVERIFY2(err.contains("cannot create the port link " + link), qPrintable(err));

    // What was there is left alone.
    if (kind == "file") {
        QFile f(link);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("keep"));
    } else if (!target.isEmpty()) {
        QCOMPARE(LinkTarget(link), target);
    }
}

void TestSimProcess::commandLineErrors()
{
    // These runs end by themselves without creating a link, so they use QProcess directly. Help
    // goes to standard output with code 0; a bad option goes to standard error with code 2 and
    // must leave no link behind.
    QProcess help;
    help.start(QStringLiteral(TQ_SIM_BINARY), {"--help"});
    QVERIFY(help.waitForFinished(StartTimeoutMs));
    QCOMPARE(help.exitCode(), 0);
    QVERIFY(help.readAllStandardOutput().contains("--record FILE"));

    QProcess bad;
    bad.start(QStringLiteral(TQ_SIM_BINARY), {"--count", "many", "--link", dir_.filePath("ttyBAD")});
    QVERIFY(bad.waitForFinished(StartTimeoutMs));
    QCOMPARE(bad.exitCode(), 2);
    QVERIFY(bad.readAllStandardError().contains("--count"));
    QVERIFY(!PathExists(dir_.filePath("ttyBAD")));
}

QTEST_GUILESS_MAIN(TestSimProcess)
#include "tst_simprocess.moc"

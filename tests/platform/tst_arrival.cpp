// The port's time base and its hold on the device, on real pseudo-terminals:
// the arrival stamps of QtComPort against a plain reader of the same bytes,
// a line that hangs up right after its last byte, and a second program that
// tries to open a port already held.

#include "LineFixture.h"
#include "PtyPair.h"
#include "QtComPort.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <ctime>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>


class TestArrival : public QObject {
    Q_OBJECT

private slots:
    void stampsMatchAPlainReader_data();
    void stampsMatchAPlainReader();
    void hangUpRightAfterTheLastByteLosesNothing_data();
    void hangUpRightAfterTheLastByteLosesNothing();
    void secondOpenerIsRefused_data();
    void secondOpenerIsRefused();
};

void TestArrival::stampsMatchAPlainReader_data()
{
    QTest::addColumn<int>("before");     // packets before the pause
    QTest::addColumn<int>("pauseMs");
    QTest::addColumn<int>("after");      // packets after it
    QTest::addColumn<int>("toleranceMs");
    QTest::newRow("300 per second, one packet per write") << 450 << 0 << 0 << 2;
    QTest::newRow("a pause of 750 ms") << 150 << 750 << 150 << 5;
}

// The module's packets go to two lines at the same moment: one read by the
// port, one by a plain reader. The port's stamps show the line's own pace,
// not the pace at which the program looks at it.
void TestArrival::stampsMatchAPlainReader()
{
    QFETCH(int, before);
    QFETCH(int, pauseMs);
    QFETCH(int, after);
    QFETCH(int, toleranceMs);
    const int packets = before + after;

    PtyPair a, b;
    QVERIFY(a.IsValid() && b.IsValid());
    QtComPort port;
    port.Port = a.SlavePath();
    Arrivals portSeen;
    QByteArray got;
    port.OnReceive = [&](QByteArrayView chunk, const ArrivalStamp& at) {
        portSeen.Add(chunk.size(), at.monoNs);
        got.append(chunk.data(), chunk.size());
    };
    port.Open();
    PlainReader plain(b.SlavePath());
    QVERIFY(plain.IsValid());

    QByteArray sent;
    for (int i = 0; i < packets; ++i)
        sent += Packet(i);
    std::thread module([&] { StreamTo({a.Master(), b.Master()}, packets, before, pauseMs); });
    QTRY_COMPARE_WITH_TIMEOUT(got.size(), sent.size(), 20000);
    module.join();
    QTRY_COMPARE(plain.Total(), qint64(sent.size()));
    QCOMPARE(got, sent);

    const QList<qint64> portTimes = portSeen.PacketTimes(packets);
    const QList<qint64> plainTimes = plain.Seen().PacketTimes(packets);
    const auto [portStep, portAt] = LargestStep(portTimes);
    const auto [plainStep, plainAt] = LargestStep(plainTimes);
    // Each packet's time by the port against the plain reader's. Both are
    // threads woken by the same write; on a busy machine either may be
    // late now and then, so the bulk of the packets is judged, and the
    // largest step reported.
    QList<qint64> diff;
    int portSame = 0, plainSame = 0;
    for (int i = 0; i < packets; ++i) {
        diff << std::abs(portTimes[i] - plainTimes[i]);
        if (i > 0) {
            portSame += portTimes[i] == portTimes[i - 1];
            plainSame += plainTimes[i] == plainTimes[i - 1];
        }
    }
    std::sort(diff.begin(), diff.end());
    const qint64 median = diff[packets / 2];
    const qint64 p75 = diff[packets * 3 / 4];
    const QString figures =
        QStringLiteral("port against plain reader: median %1 ms, 75th percentile %2 ms; largest step: port %3 ms at "
                       "packet %4, plain reader %5 ms at packet %6; sharing the previous stamp: port %7, plain %8")
            .arg(median / 1e6, 0, 'f', 3)
            .arg(p75 / 1e6, 0, 'f', 3)
            .arg(portStep / 1e6, 0, 'f', 2)
            .arg(portAt)
            .arg(plainStep / 1e6, 0, 'f', 2)
            .arg(plainAt)
            .arg(portSame)
            .arg(plainSame);
    qInfo("%s", qPrintable(figures));
    QVERIFY2(median <= 1000000, qPrintable(figures));
    QVERIFY2(p75 <= qint64(toleranceMs) * 1000000, qPrintable(figures));
    // A look at the line once per frame would give runs of equal stamps.
    QVERIFY2(portSame <= plainSame + packets / 10, qPrintable(figures));
    if (pauseMs > 0) {
        // The pause itself, as both saw it.
        const qint64 portPause = portTimes[before] - portTimes[before - 1];
        const qint64 plainPause = plainTimes[before] - plainTimes[before - 1];
        QVERIFY2(std::abs(portPause - plainPause) <= qint64(toleranceMs) * 1000000,
                 qPrintable(QStringLiteral("pause: port %1 ms, plain reader %2 ms")
                                .arg(portPause / 1e6)
                                .arg(plainPause / 1e6)));
    }
}

void TestArrival::hangUpRightAfterTheLastByteLosesNothing_data()
{
    QTest::addColumn<int>("packets");
    QTest::addColumn<int>("perSecond");
    QTest::addColumn<int>("perWrite");  // packets in one write
    QTest::addColumn<bool>("holdLoop");  // the event loop is held meanwhile (a busy handler)
    QTest::newRow("60 packets at 300/s") << 60 << 300 << 1 << false;
    QTest::newRow("100 packets at 1047/s") << 100 << 1047 << 1 << false;
    QTest::newRow("60 packets at 300/s, event loop held") << 60 << 300 << 1 << true;
    QTest::newRow("150 packets at 300/s, ten per write, event loop held") << 150 << 300 << 10 << true;
}

// A module that sends its last packet and goes away: every byte that came
// off the line is handed on, and only then is the loss reported, also when
// the program was busy elsewhere the whole time. The kernel throws away what
// is unread when the line hangs up, so the bytes must be read as they come,
// whatever the event loop does. The module closes its end 100 ms after its
// last write. Within microseconds of the write not even a plain reader gets
// the last bytes: they are not yet through the kernel's own hand-over (a
// worker thread) when the hang-up discards them, and on a loaded machine
// that hand-over alone can take tens of milliseconds.
void TestArrival::hangUpRightAfterTheLastByteLosesNothing()
{
    QFETCH(int, packets);
    QFETCH(int, perSecond);
    QFETCH(int, perWrite);
    QFETCH(bool, holdLoop);
    QByteArray sent;
    for (int i = 0; i < packets; ++i)
        sent += Packet(i);

    for (int run = 0; run < 20; ++run) {
        auto pty = std::make_unique<PtyPair>();
        QVERIFY(pty->IsValid());
        QtComPort port;
        port.Port = pty->SlavePath();
        QByteArray got;
        qint64 atLoss = -1;
        port.OnReceive = [&](QByteArrayView chunk, const ArrivalStamp&) { got.append(chunk.data(), chunk.size()); };
        QObject::connect(&port, &QtComPort::LineLost, [&] { atLoss = got.size(); });
        port.Open();

        const int master = pty->Master();
        std::atomic<bool> gone{false};
        std::thread module([&] {
            RaisePriority();
            const qint64 periodNs = qint64(perWrite) * 1000000000 / perSecond;
            qint64 next = MonoNs();
            for (int i = 0; i < packets; i += perWrite) {
                SleepUntil(next);
                const int n = std::min(perWrite, packets - i) * PacketBytes;
                WriteAll(master, sent.constData() + qsizetype(i) * PacketBytes, n);
                next += periodNs;
            }
            SleepUntil(MonoNs() + 100000000);
            pty->CloseMaster();
            gone = true;
        });
        if (holdLoop)
            module.join();  // not one event handled until the line is gone
        QTRY_VERIFY_WITH_TIMEOUT(atLoss >= 0, 20000);
        if (!holdLoop)
            module.join();
        QVERIFY(gone);
        QVERIFY2(atLoss == sent.size(),
                 qPrintable(QStringLiteral("run %1: %2 of %3 bytes before the loss").arg(run).arg(atLoss).arg(sent.size())));
        QCOMPARE(got, sent);
    }
}

void TestArrival::secondOpenerIsRefused_data()
{
    QTest::addColumn<QString>("first");   // how the port is held
    QTest::addColumn<QString>("second");  // the name the second program uses
    QTest::newRow("held under the real name, opened under a link") << "real" << "link";
    QTest::newRow("held under a link, opened under the real name") << "link" << "real";
    QTest::newRow("held with flock by another program") << "flock" << "link";
}

void TestArrival::secondOpenerIsRefused()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    PtyPair pty;
    QVERIFY(pty.IsValid());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("ttyV0");
    QVERIFY(QFile::link(pty.SlavePath(), link));
    auto name = [&](const QString& how) { return how == "link" ? link : pty.SlavePath(); };

    QtComPort holder;
    QByteArray heldGot;
    std::unique_ptr<FlockHolder> other;
    if (first == "flock") {
        other = std::make_unique<FlockHolder>(pty.SlavePath());
        QVERIFY(other->Held());
    } else {
        holder.Port = name(first);
        holder.OnReceive = [&](QByteArrayView chunk, const ArrivalStamp&) { heldGot.append(chunk.data(), chunk.size()); };
        holder.Open();
        QVERIFY(pty.Send("\xF9\x00\x48"_qba));
        QTRY_COMPARE(heldGot, "\xF9\x00\x48"_qba);
    }

    QtComPort intruder;
    intruder.Port = name(second);
    QByteArray intruderGot;
    intruder.OnReceive = [&](QByteArrayView chunk, const ArrivalStamp&) { intruderGot.append(chunk.data(), chunk.size()); };
    QString error;
    try {
        intruder.Open();
    } catch (const std::runtime_error& e) {
        error = QString::fromLocal8Bit(e.what());
    }
    QVERIFY2(!error.isEmpty(), "the second opening was not refused");
    QVERIFY(!intruder.Connected());
    QVERIFY2(error.contains("in use"), qPrintable(error));
    if (other)
        QVERIFY2(error.contains(QStringLiteral("PID %1").arg(other->Pid())), qPrintable(error));

    if (first != "flock") {
        // The holder still gets every byte.
        QVERIFY(pty.Send("\xFA\x00\x10"_qba));
        QTRY_COMPARE(heldGot, "\xF9\x00\x48\xFA\x00\x10"_qba);
        QCoreApplication::processEvents();
        QCOMPARE(intruderGot, QByteArray());
        // Released, the port opens under either name.
        holder.Close();
        intruder.Open();
        QVERIFY(intruder.Connected());
    }
}

QTEST_GUILESS_MAIN(TestArrival)
#include "tst_arrival.moc"

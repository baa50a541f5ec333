// Faults on the serial line while the window runs on the real port: the
// module goes away in the middle of a run, and a flood of garbage.

#include "PtyPair.h"
#include "RealPortFixture.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <thread>

#include <poll.h>
#include <unistd.h>

namespace {

// Writes everything from a thread of its own, as fast as the line takes it.
class FloodWriter {
public:
    explicit FloodWriter(int fd) : fd_(fd) {}

    std::atomic<qint64> written{0};
    std::atomic<bool> failed{false};
    std::atomic<bool> stop{false};  // the test gave up: write no more

    // False when the line fails, or takes no byte for 30 s (the reader
    // stopped reading).
    bool Write(const QByteArray& bytes)
    {
        const char* p = bytes.constData();
        qsizetype left = bytes.size();
        QDeadlineTimer stall(30000);
        while (left > 0) {
            const ssize_t n = ::write(fd_, p, size_t(left));
            if (n > 0) {
                p += n;
                left -= n;
                written += n;
                stall.setRemainingTime(30000);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            if (stall.hasExpired() || stop)
                return false;
            pollfd pfd{fd_, POLLOUT, 0};
            ::poll(&pfd, 1, 100);
        }
        return true;
    }

private:
    int fd_;
};

const char* const FramerNames[5] = {"data", "pulse", "resp", "status", "ident"};

}  // namespace

class TestFaultsLink : public QObject {
    Q_OBJECT

private slots:
    void moduleGoesAwayMidRun_data();
    void moduleGoesAwayMidRun();
    void garbageAtFullSpeed();
    void portHeldByAnotherProgram();
};

void TestFaultsLink::moduleGoesAwayMidRun_data()
{
    QTest::addColumn<int>("sig");
    // Killed: the pty hangs up and a stale link stays behind.
    QTest::newRow("simulator killed") << int(SIGKILL);
    // Stopped: the pty hangs up and the link is removed.
    QTest::newRow("simulator stopped") << int(SIGTERM);
}

void TestFaultsLink::moduleGoesAwayMidRun()
{
    QFETCH(int, sig);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("ttyTQ0"));
    auto sim = std::make_unique<SimProcess>();
    QVERIFY(sim->Start(link, {QStringLiteral("--seed"), QStringLiteral("3")}));

    RealPortForm fx;
    TForm1& f = fx.Make({link});
    QSignalSpy lost(&fx.port, &QtComPort::LineLost);
    fx.Confirm(link);
    QVERIFY(fx.dialogs.shown.isEmpty());
    QCOMPARE(fx.Panel(0), QStringLiteral("Port: ") + link);
    fx.Click(f.ReadButton);
    QTRY_VERIFY_WITH_TIMEOUT(fx.PacketCount() >= 50, 20000);

    QVERIFY(sim->Stop(sig));
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 10000);
    // The window says so at once and ends the run as "Stop" does: the
    // reason in a box and in the status bar, then the save question
    // (answered No, so "Save" stays).
    QTRY_COMPARE_WITH_TIMEOUT(fx.dialogs.Count(QStringLiteral("confirm")), 1, 10000);
    QCOMPARE(fx.dialogs.Kinds(), QStringList({"message", "confirm"}));
    QCOMPARE(fx.dialogs.shown[0].text, QStringLiteral("Com-Port lost !!!"));
    QVERIFY2(fx.dialogs.shown[0].detail.contains(QStringLiteral("hung up")), qPrintable(fx.dialogs.shown[0].detail));
    QVERIFY2(fx.Panel(5).contains(QStringLiteral("hung up")), qPrintable(fx.Panel(5)));
    QCOMPARE(f.ReadButton->text(), QStringLiteral("Read"));
    QVERIFY(!f.SaveButton->isHidden());
    QVERIFY(!f.SetupButton->isHidden());

    // No crash, no spinning: the event loop goes quiet and uses next to no
    // CPU; the recording so far stays.
    const int count = fx.PacketCount();
    const QByteArray recorded = RecordedChannels(f, count);
    const qint64 cpuBefore = CpuMs();
    const int wakeups = WakeupsDuring(1000);
    const qint64 cpu = CpuMs() - cpuBefore;
    qInfo("after the loss: %d wake-ups and %lld ms of CPU in a second", wakeups, cpu);
    // The window's frame timer alone wakes the loop about 60 times a second;
    // a notifier that keeps firing on the hung-up line wakes it thousands.
    QVERIFY2(wakeups < 500, qPrintable(QStringLiteral("%1 event-loop wake-ups in a second").arg(wakeups)));
    QVERIFY2(cpu < 300, qPrintable(QStringLiteral("%1 ms of CPU in a second of idling").arg(cpu)));
    QCOMPARE(lost.count(), 1);
    QCOMPARE(fx.dialogs.shown.size(), 2);
    QCOMPARE(fx.PacketCount(), count);

    // "Read" now asks for a port.
    fx.Click(f.ReadButton);
    QCOMPARE(fx.dialogs.shown.last().text, QStringLiteral("Please define Com-Port first"));
    QCOMPARE(f.ReadButton->text(), QStringLiteral("Read"));
    QCOMPARE(fx.PacketCount(), count);

    // "Save" saves what was recorded up to the loss.
    fx.dialogs.confirmAnswers.enqueue(true);
    fx.dialogs.fileAnswers.enqueue(dir.filePath(QStringLiteral("lost.log")));
    fx.Click(f.SaveButton);
    QVERIFY(f.SaveButton->isHidden());
    QCOMPARE(fx.dialogs.Count(QStringLiteral("exception")), 0);
    const QByteArray dat = ReadAll(dir.filePath(QStringLiteral("lost.dat")));
    QCOMPARE(dat.size(), qsizetype(16) * (count + 1));
    QVERIFY(DataFileChannels(dat) == recorded);

    if (sig == SIGTERM) {
        // The link is gone: the next confirmation says so, once.
        QVERIFY(!PathExists(link));
        const int messages = fx.dialogs.Count(QStringLiteral("message"));
        fx.Confirm(link);
        QCOMPARE(fx.dialogs.Count(QStringLiteral("message")), messages + 1);
        QCOMPARE(fx.dialogs.shown.last().text, QStringLiteral("Com-Port not available !!!"));
        // With the system's reason beneath it.
        QVERIFY2(fx.dialogs.shown.last().detail.contains(QString::fromLocal8Bit(std::strerror(ENOENT))),
                 qPrintable(fx.dialogs.shown.last().detail));
        QVERIFY(f.ReadButton->isHidden());
    }

    // The simulator is back behind the same name: a setup confirmation opens
    // the port again and a new run takes packets in. (The killed one's stale
    // link is removed first: the new pseudo-terminal often gets the same
    // number, and tq-sim then takes the link for one in use.)
    if (sig == SIGKILL)
        QVERIFY(QFile::remove(link));
    sim = std::make_unique<SimProcess>();
    QVERIFY(sim->Start(link, {QStringLiteral("--seed"), QStringLiteral("4")}));
    const int boxes = int(fx.dialogs.shown.size());
    fx.Confirm(link);
    QCOMPARE(int(fx.dialogs.shown.size()), boxes);
    QVERIFY(fx.port.Connected());
    QCOMPARE(fx.Panel(0), QStringLiteral("Port: ") + link);
    fx.Click(f.ReadButton);
    QTRY_VERIFY_WITH_TIMEOUT(fx.PacketCount() >= 20, 20000);
    QCOMPARE(lost.count(), 1);
    fx.Click(f.ReadButton);  // Stop, answer No
}

void TestFaultsLink::garbageAtFullSpeed()
{
    PtyPair pty;
    QVERIFY(pty.IsValid());
    RealPortForm fx;
    TForm1& f = fx.Make({pty.SlavePath()});
    fx.Confirm(pty.SlavePath());
    QVERIFY(fx.dialogs.shown.isEmpty());
    QCOMPARE(pty.Receive(12).size(), qsizetype(12));  // the configuration command
    fx.Click(f.ReadButton);

    // After every chunk: no framer holds as much as its limit.
    PacketFramer* const framers[5] = {&f.Framers.ComDataPacket1, &f.Framers.PulsePacket, &f.Framers.RespPacket,
                                      &f.Framers.StatusPacket, &f.Framers.IdentPacket};
    qsizetype maxPending[5] = {};
    qsizetype maxChunk = 0;
    qint64 delivered = 0;
    QString overLimit;
    const auto deliver = fx.port.OnReceive;
    fx.port.OnReceive = [&](QByteArrayView chunk, const ArrivalStamp& at) {
        deliver(chunk, at);
        delivered += chunk.size();
        maxChunk = std::max(maxChunk, chunk.size());
        for (int i = 0; i < 5; ++i) {
            const qsizetype p = framers[i]->Pending().size();
            maxPending[i] = std::max(maxPending[i], p);
            if (p >= framers[i]->Settings().MaxBufferSize && overLimit.isEmpty())
                overLimit = QStringLiteral("%1 framer holds %2 bytes").arg(FramerNames[i]).arg(p);
        }
    };

    // The flood, from a thread of its own: random bytes; start bytes without
    // their ends; an identification without its 0x00 for megabytes (more
    // than the data framer's limit, which it then reaches); then random
    // bytes until the window's event loop has turned a few times meanwhile.
    std::atomic<int> ticks{0};
    std::atomic<bool> flooding{true};
    QTimer tick;
    tick.setInterval(20);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (flooding)
            ++ticks;
    });
    tick.start();
    FloodWriter writer(pty.Master());
    std::thread thread([&] {
        std::mt19937 rng(11);
        auto random = [&rng](qsizetype n, int lo, int hi) {
            std::uniform_int_distribution<int> byte(lo, hi);
            QByteArray b(n, Qt::Uninitialized);
            for (char& c : b)
                c = char(byte(rng));
            return b;
        };
        bool ok = writer.Write(random(1 << 20, 0, 255));
        QByteArray starts;
        for (int i = 0; ok && i < (1 << 18); ++i)
            starts += "\xFD\xFC\xF9\xFA";
        ok = ok && writer.Write(starts);
        ok = ok && writer.Write("\xFD");
        const QByteArray text = random(1 << 20, 1, 0xF7);
        for (int i = 0; ok && i < 11; ++i)
            ok = writer.Write(text);
        const int ticksAtEnd = ticks + 5;
        while (ok && ticks < ticksAtEnd)
            ok = writer.Write(random(4096, 0, 255));
        writer.failed = !ok;
        flooding = false;
    });
    struct Join {
        FloodWriter& w;
        std::thread& t;
        ~Join()
        {
            w.stop = true;
            if (t.joinable())
                t.join();
        }
    } join{writer, thread};
    QTRY_VERIFY_WITH_TIMEOUT(!flooding, 500000);
    thread.join();
    QVERIFY2(!writer.failed, "the flood could not be written: the window stopped reading");
    QTRY_COMPARE_WITH_TIMEOUT(delivered, writer.written.load(), 30000);
    qInfo("flood: %lld bytes, %d timer ticks meanwhile, largest chunk %lld, most pending: data %lld, "
          "pulse %lld, resp %lld, status %lld, ident %lld",
          writer.written.load(), ticks.load(), qint64(maxChunk), qint64(maxPending[0]), qint64(maxPending[1]),
          qint64(maxPending[2]), qint64(maxPending[3]), qint64(maxPending[4]));
    QVERIFY2(overLimit.isEmpty(), qPrintable(overLimit));
    // The data framer went up to its limit (10000000) and emptied itself;
    // no identification text got longer than its framer allows: the limit
    // (1024) is applied after a chunk's packets are cut, so a packet holds
    // at most 1023 pending bytes and one chunk, less its start and stop.
    QVERIFY(maxPending[0] >= 9000000);
    QVERIFY2(f.IdentLabel->text().size() <= 16 + 1023 + maxChunk - 2, qPrintable(QString::number(f.IdentLabel->text().size())));
    QVERIFY(fx.dialogs.shown.isEmpty());
    QVERIFY(fx.PacketCount() < 100000);

    // Zeros end whatever packet a framer had begun (none of them starts
    // one); then valid packets are taken in, all of them.
    QVERIFY(pty.Send(QByteArray(16, '\0')));
    QTRY_COMPARE(delivered, writer.written.load() + 16);
    const int before = fx.PacketCount();
    QByteArray valid, sent;
    for (int i = 0; i < 200; ++i) {
        valid += DataPacket({i % 248, (i * 7) % 248, (i * 13) % 248}, &sent);
    }
    valid += QByteArray::fromHex("F90055" "FA0012" "FC005F003500" "FD4F4B00");
    QVERIFY(pty.Send(valid));
    QTRY_COMPARE(fx.PacketCount(), before + 200);
    QByteArray got;
    for (int i = before; i < before + 200; ++i)
        got.append(reinterpret_cast<const char*>(f.Recording.SampleBuffer()[i].Channels), 8);
    QVERIFY(got == sent);
    QTRY_COMPARE(f.IdentLabel->text(), QStringLiteral("Identification: OK"));
    QCOMPARE(f.PulsePanel->text(), QStringLiteral("Pulse: 85"));
    QCOMPARE(f.RespPanel->text(), QStringLiteral("Resp.: 18"));
    QCOMPARE(fx.Panel(4), QStringLiteral("Mode: Normal"));
    fx.Click(f.ReadButton);  // Stop, answer No
}

// Another program (a second monitor, tq-link, picocom) holds the port, under
// another of its names: the operator gets the port's message and the holder
// goes on receiving every byte; nothing is shared between two readers.
void TestFaultsLink::portHeldByAnotherProgram()
{
    PtyPair pty;
    QVERIFY(pty.IsValid());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("ttyV0");
    QVERIFY(QFile::link(pty.SlavePath(), link));

    QtComPort holder;
    holder.Port = pty.SlavePath();
    QByteArray held;
    holder.OnReceive = [&](QByteArrayView chunk, const ArrivalStamp&) { held.append(chunk.data(), chunk.size()); };
    holder.Open();

    RealPortForm fx;
    fx.Make({link});
    fx.Confirm(link);
    QCOMPARE(fx.dialogs.Kinds(), QStringList{"message"});
    QCOMPARE(fx.dialogs.shown[0].text, QStringLiteral("Com-Port not available !!!"));
    QVERIFY(!fx.port.Connected());

    const QByteArray pulse = QByteArray::fromHex("f90048");
    QVERIFY(pty.Send(pulse));
    QTRY_COMPARE(held, pulse);
    QCoreApplication::processEvents();
    QCOMPARE(fx.form->PulsePanel->text(), QStringLiteral("Pulse:"));  // the window got nothing

    // Once the other program lets go, the next setup opens the port.
    holder.Close();
    fx.dialogs.shown.clear();
    fx.Confirm(link);
    QCOMPARE(fx.dialogs.Kinds(), QStringList{});
    QVERIFY(fx.port.Connected());
}

QTEST_MAIN(TestFaultsLink)
#include "tst_faults_link.moc"

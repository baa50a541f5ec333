// The check's runner against a module in the same process: the simulator's
// scheduler answers the commands and sends the packets, each stamped on a
// clock the test can hold back, as a busy machine holds back the writer.

#include "CheckRun.h"
#include "ComPort.h"
#include "Plan.h"

#include "CommandParser.h"
#include "PacketScheduler.h"
#include "SignalSource.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

#include <deque>

namespace {

// The module on the other end of the line. Its packets arrive stamped as
// the port's reader stamps them and reach the runner from the event loop,
// never from inside a write.
class InProcessModule final : public ComPort {
public:
    InProcessModule()
        : source_(tqsim::SignalOptions{}), scheduler_(source_, tqsim::SchedulerOptions{})
    {
        clock_.start();
        timer_.setInterval(2);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Deliver(); });
    }

    // Microseconds since the start; also the runner's clock.
    qint64 Now() const { return clock_.nsecsElapsed() / 1000 + heldUs_; }

    // How long each write returns after its bytes went out.
    qint64 WriteHeldUs = 0;
    // A status packet of the module's own falls due just as a configuration
    // arrives, so it reports the new settings at once.
    bool StatusAtConfiguration = false;
    std::function<void(QByteArrayView, qint64)> Received;

    void Open() override { timer_.start(); }
    void Close() override { timer_.stop(); }
    void SetDTR(bool) override {}
    void SetRTS(bool) override {}
    bool Connected() const override { return timer_.isActive(); }
    void Write(const QByteArray& bytes) override
    {
        const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.constData());
        std::vector<tqsim::OutPacket> out;
        for (const tqsim::Command& c : parser_.feed(std::span<const std::uint8_t>(b, bytes.size()))) {
            scheduler_.handle(c, Sim(), out);
            if (c.kind == tqsim::Command::Kind::Configure && StatusAtConfiguration)
                out.push_back(scheduler_.statusPacket());
        }
        for (const tqsim::OutPacket& p : out)
            pending_.push_back({Bytes(p), Now()});
        heldUs_ += WriteHeldUs;
    }

private:
    tqsim::SimTime Sim() const { return std::chrono::microseconds(Now()); }
    static QByteArray Bytes(const tqsim::OutPacket& p)
    {
        return QByteArray(reinterpret_cast<const char*>(p.bytes.data()), static_cast<qsizetype>(p.bytes.size()));
    }
    void Deliver()
    {
        while (!pending_.empty()) {
            const auto [chunk, us] = pending_.front();
            pending_.pop_front();
            Received(chunk, us);
        }
        std::vector<tqsim::OutPacket> due;
        scheduler_.collectDue(Sim(), due);
        QByteArray chunk;
        for (const tqsim::OutPacket& p : due)
            chunk += Bytes(p);
        if (!chunk.isEmpty())
            Received(chunk, Now());
    }

    QElapsedTimer clock_;
    qint64 heldUs_ = 0;
    QTimer timer_;
    tqsim::SignalSource source_;
    tqsim::PacketScheduler scheduler_;
    tqsim::CommandParser parser_;
    std::deque<std::pair<QByteArray, qint64>> pending_;
};

}  // namespace

class TestCheckRunner : public QObject {
    Q_OBJECT

private slots:
    void settingsOfEachConfiguration_data();
    void settingsOfEachConfiguration();
};

// Every configuration's settings are judged by the status packets that
// came under it: a status that reports the next configuration's settings
// came after that configuration was written, however late the writer
// learns that its write is done.
void TestCheckRunner::settingsOfEachConfiguration_data()
{
    QTest::addColumn<qint64>("writeHeldUs");
    QTest::addColumn<bool>("statusAtConfiguration");
    QTest::newRow("prompt writer") << qint64(0) << false;
    QTest::newRow("prompt writer, status as configured") << qint64(0) << true;
    QTest::newRow("writer held 30 ms") << qint64(30000) << false;
    QTest::newRow("writer held 30 ms, status as configured") << qint64(30000) << true;
}

void TestCheckRunner::settingsOfEachConfiguration()
{
    QFETCH(qint64, writeHeldUs);
    QFETCH(bool, statusAtConfiguration);
    const PlanParseResult parsed = ParsePlan(R"({"name": "settings", "settle_s": 0.3, "steps": [
        {"step": "rate", "rates": [50, 100, 150, 300], "seconds": 0.5},
        {"step": "settings"}]})");
    QVERIFY2(parsed.Error.isEmpty(), qPrintable(parsed.Error));

    InProcessModule module;
    module.WriteHeldUs = writeHeldUs;
    module.StatusAtConfiguration = statusAtConfiguration;
    CheckRunner runner(module, parsed.Plan, [&module] { return module.Now(); });
    module.Received = [&runner](QByteArrayView chunk, qint64 us) { runner.Received(chunk, us); };
    module.Open();
    const CheckResult result = runner.Run();

    int judged = 0;
    for (const Measurement& m : result.Measurements) {
        if (!m.Name.startsWith(QLatin1String("settings.")))
            continue;
        ++judged;
        QVERIFY2(m.Result == Outcome::Pass, qPrintable(m.Name + u' ' + m.ValueText() + u' ' + m.Why));
    }
    QCOMPARE(judged, 4);
}

QTEST_GUILESS_MAIN(TestCheckRunner)
#include "tst_check_runner.moc"

// What the simulated module sends and when, on an injected clock: nothing
// before the first configuration, the data rate without drift, a pace of its
// own (--rate), --count, fast mode, the data packet layout, the 1 Hz packets and the answers to
// "q0", "I" and "K".

#include "CommandParser.h"
#include "PacketScheduler.h"

#include <QtTest>

#include <chrono>
#include <memory>
#include <set>

using namespace tqsim;
using namespace std::chrono_literals;

namespace {

QString HexOf(const std::vector<std::uint8_t>& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()))
        .toHex(' ')
        .toUpper();
}

SignalOptions Signals()
{
    SignalOptions o;
    o.seed = 17;
    return o;
}

// A scheduler with its signal source, the host's commands as bytes, and
// every packet it hands out with the time it was collected.
struct Module {
    explicit Module(SchedulerOptions options = {})
        : source(Signals())
        , scheduler(source, std::move(options))
    {
    }

    void command(const QByteArray& bytes, SimTime at)
    {
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
        std::vector<OutPacket> answers;
        for (const Command& c : parser.feed(std::span<const std::uint8_t>(data, static_cast<std::size_t>(bytes.size()))))
            scheduler.handle(c, at, answers);
        for (OutPacket& p : answers)
            sent.push_back({at, std::move(p)});
    }

    // Polls the scheduler the way the main loop does, on an irregular clock
    // (with an occasional long stall), until the given time.
    void runUntil(SimTime end)
    {
        while (now < end)
            step(end);
    }

    // One irregular clock step, not beyond end.
    void step(SimTime end)
    {
        static const SimTime steps[] = {1ms, 7ms, 13ms, 3ms, 400ms, 2ms, 29ms};
        now = std::min(end, now + steps[stepIndex++ % std::size(steps)]);
        collect();
    }

    void collect(std::size_t maxData = SIZE_MAX)
    {
        std::vector<OutPacket> due;
        scheduler.collectDue(now, due, maxData);
        for (OutPacket& p : due)
            sent.push_back({now, std::move(p)});
    }

    int countOf(OutPacket::Kind kind, SimTime from = SimTime::min(), SimTime to = SimTime::max()) const
    {
        int n = 0;
        for (const auto& [t, p] : sent)
            n += p.kind == kind && t >= from && t <= to;
        return n;
    }

    SignalSource source;
    PacketScheduler scheduler;
    CommandParser parser;
    SimTime now{};
    std::size_t stepIndex = 0;
    std::vector<std::pair<SimTime, OutPacket>> sent;
};

QByteArray Config(char rate, std::uint8_t mask) { return QByteArray("S") + rate + "A151M0E0C" + char(mask); }

}  // namespace

class TestPacketScheduler : public QObject {
    Q_OBJECT

private slots:
    void nothingBeforeConfiguration();
    void answersBeforeConfiguration();
    void dataRateWithoutDrift_data();
    void dataRateWithoutDrift();
    void reconfigurationChangesRate();
    void paceOfItsOwn_data();
    void paceOfItsOwn();
    void countStopsDataOnly();
    void fastModeIgnoresTheClock();
    void dataPacketLayout_data();
    void dataPacketLayout();
    void statusPacket_data();
    void statusPacket();
    void oncePerSecondPackets();
    void calibrateCommandStartsRectangle();
    void faults_data();
    void faults();
    void cadenceAndDelivery_data();
    void cadenceAndDelivery();
};

void TestPacketScheduler::nothingBeforeConfiguration()
{
    Module m;
    QVERIFY(!m.scheduler.nextDue(0s));
    m.runUntil(10s);
    QVERIFY(m.sent.empty());
    QVERIFY(!m.scheduler.nextDue(10s));

    // Commands other than a configuration do not start the stream either.
    m.command("K", 10s);
    m.runUntil(20s);
    QVERIFY(m.sent.empty());
}

void TestPacketScheduler::answersBeforeConfiguration()
{
    Module m;
    m.command("I", 1s);
    QCOMPARE(m.sent.size(), std::size_t(1));
    QCOMPARE(HexOf(m.sent[0].second.bytes),
             "FD " + QByteArray("TQ31900 Simulator V1.0").toHex(' ').toUpper() + " 00");

    // "q0" before any configuration reports the power-on settings: 100/s,
    // Stage 2, 50 Hz filter, channels I, II, III.
    m.command("q0", 2s);
    QCOMPARE(m.sent.size(), std::size_t(2));
    QCOMPARE(HexOf(m.sent[1].second.bytes), QStringLiteral("FC 00 1F 00 25 00"));
    m.runUntil(5s);
    QCOMPARE(m.sent.size(), std::size_t(2));
}

void TestPacketScheduler::dataRateWithoutDrift_data()
{
    QTest::addColumn<char>("rateChar");
    QTest::addColumn<int>("rate");

    QTest::newRow("50/s") << '0' << 50;
    QTest::newRow("100/s") << '1' << 100;
    QTest::newRow("150/s") << '2' << 150;
    QTest::newRow("300/s") << '7' << 300;
}

void TestPacketScheduler::dataRateWithoutDrift()
{
    QFETCH(char, rateChar);
    QFETCH(int, rate);

    Module m;
    const SimTime t0 = 333ms;
    m.runUntil(t0);
    m.command(Config(rateChar, 0x07), t0);

    // At every poll, the packets so far match the absolute schedule.
    int data = 0;
    while (m.now < t0 + 60s) {
        const std::size_t before = m.sent.size();
        m.step(t0 + 60s);
        for (std::size_t i = before; i < m.sent.size(); ++i)
            data += m.sent[i].second.kind == OutPacket::Kind::Data;
        const double expected = std::chrono::duration<double>(m.now - t0).count() * rate + 1;
        if (std::abs(data - expected) > 1.0)
            QFAIL(qPrintable(QStringLiteral("%1 packets at %2 s").arg(data).arg((m.now - t0).count() / 1e9)));
    }
    QVERIFY(std::abs(m.countOf(OutPacket::Kind::Data) - 60 * rate) <= 1);
    QCOMPARE(m.countOf(OutPacket::Kind::Data, SimTime::min(), t0 - 1ns), 0);
}

void TestPacketScheduler::reconfigurationChangesRate()
{
    Module m;
    m.command(Config('0', 0x03), 0s);
    m.runUntil(10s - 1ns);
    m.command(Config('7', 0xFF), 10s);
    m.runUntil(20s - 1ns);
    QVERIFY(std::abs(m.countOf(OutPacket::Kind::Data, 0s, 10s - 1ns) - 500) <= 1);
    QVERIFY(std::abs(m.countOf(OutPacket::Kind::Data, 10s, 20s) - 3000) <= 1);
    // Packets follow the mask in force when they are made.
    for (const auto& [t, p] : m.sent) {
        if (p.kind == OutPacket::Kind::Data)
            QCOMPARE(p.bytes.size(), std::size_t(t < 10s ? 4 : 10));
    }
}

void TestPacketScheduler::paceOfItsOwn_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<char>("rateChar");

    QTest::newRow("1047/s, the line's limit, over 300/s") << 1047.0 << '7';
    QTest::newRow("20/s over 100/s") << 20.0 << '1';
    QTest::newRow("333.3/s over 50/s") << 333.3 << '0';
}

// The pace set by the options replaces the configured one without drift,
// also after a reconfiguration; the samples and the 1 Hz packets stay those
// of the configuration.
void TestPacketScheduler::paceOfItsOwn()
{
    QFETCH(double, rate);
    QFETCH(char, rateChar);

    SchedulerOptions o;
    o.rate = rate;
    Module m(o);
    const SimTime t0 = 250ms;
    m.runUntil(t0);
    m.command(Config(rateChar, 0xFF), t0);
    const SimTime t1 = t0 + 7s;
    m.runUntil(t1 - 1ns);
    m.command(Config(rateChar, 0xFF), t1);  // the schedule restarts at the same pace
    const SimTime end = t1 + 13s;

    // At every poll after it, the packets since the reconfiguration match
    // the absolute schedule.
    const int beforeReconfiguration = m.countOf(OutPacket::Kind::Data);
    int data = beforeReconfiguration;
    while (m.now < end) {
        const std::size_t before = m.sent.size();
        m.step(end);
        for (std::size_t i = before; i < m.sent.size(); ++i)
            data += m.sent[i].second.kind == OutPacket::Kind::Data;
        const double expected = beforeReconfiguration + std::chrono::duration<double>(m.now - t1).count() * rate + 1;
        if (std::abs(data - expected) > 1.0)
            QFAIL(qPrintable(QStringLiteral("%1 packets at %2 s").arg(data).arg((m.now - t0).count() / 1e9)));
    }
    QVERIFY(std::abs(m.countOf(OutPacket::Kind::Data, t0, t1 - 1ns) - 7 * rate) <= 1);
    QVERIFY(std::abs(m.countOf(OutPacket::Kind::Data, t1, end) - 13 * rate) <= 1);
    QCOMPARE(m.countOf(OutPacket::Kind::Status), 21);  // t0 + 0 s .. t0 + 20 s

    // Packet by packet the same samples as at the configured rate.
    SignalSource twin(Signals());
    SimSettings s;
    s.rateCode = rateChar == '7' ? 3 : rateChar - '0';
    s.mask = 0xFF;
    for (const auto& [t, p] : m.sent) {
        if (p.kind != OutPacket::Kind::Data)
            continue;
        const auto sample = twin.nextSample(s);
        QCOMPARE(HexOf({p.bytes.begin() + 2, p.bytes.end()}), HexOf({sample.begin(), sample.end()}));
    }
}

void TestPacketScheduler::countStopsDataOnly()
{
    SchedulerOptions o;
    o.count = 25;
    Module m(o);
    m.command(Config('1', 0x07), 0s);
    m.runUntil(10s);
    QCOMPARE(m.countOf(OutPacket::Kind::Data), 25);
    QVERIFY(m.scheduler.countReached());
    QCOMPARE(m.countOf(OutPacket::Kind::Status), 11);  // 0 s .. 10 s
    QCOMPARE(*m.scheduler.nextDue(m.now), 11s);

    // Not even a new configuration brings more data.
    m.command(Config('7', 0xFF), 10s);
    m.runUntil(12s);
    QCOMPARE(m.countOf(OutPacket::Kind::Data), 25);
}

void TestPacketScheduler::fastModeIgnoresTheClock()
{
    SchedulerOptions o;
    o.fast = true;
    o.count = 250;
    Module m(o);
    m.command(Config('0', 0xFF), 0s);
    m.collect(100);
    QCOMPARE(m.countOf(OutPacket::Kind::Data), 100);
    QCOMPARE(m.countOf(OutPacket::Kind::Status), 1);
    QCOMPARE(*m.scheduler.nextDue(m.now), m.now);  // more data at once
    m.collect(100);
    m.collect(100);
    QCOMPARE(m.countOf(OutPacket::Kind::Data), 250);
    QCOMPARE(m.countOf(OutPacket::Kind::Status), 1);  // the 1 Hz packets still wait for the clock
    QCOMPARE(*m.scheduler.nextDue(m.now), 1s);
    // Without a limit from the caller a call still hands out a bounded batch.
    SchedulerOptions unbounded;
    unbounded.fast = true;
    Module u(unbounded);
    u.command(Config('1', 0x01), 0s);
    u.collect();
    QCOMPARE(u.countOf(OutPacket::Kind::Data), int(PacketScheduler::FastBatch));
}

void TestPacketScheduler::dataPacketLayout_data()
{
    QTest::addColumn<int>("mask");

    QTest::newRow("no channel") << 0x00;
    QTest::newRow("I, II, III") << 0x07;
    QTest::newRow("all eight") << 0xFF;
    QTest::newRow("III, aVL, Resp") << 0x94;
}

void TestPacketScheduler::dataPacketLayout()
{
    QFETCH(int, mask);

    Module m;
    SignalSource twin(Signals());
    m.command(Config('7', static_cast<std::uint8_t>(mask)), 0s);
    m.runUntil(1s - 1ns);  // 300 packets: the sequence byte wraps after 248
    SimSettings s;
    s.rateCode = 3;
    s.mask = static_cast<std::uint8_t>(mask);
    int k = 0;
    for (const auto& [t, p] : m.sent) {
        if (p.kind != OutPacket::Kind::Data)
            continue;
        const auto sample = twin.nextSample(s);
        std::vector<std::uint8_t> expected{0xF8, static_cast<std::uint8_t>(k % 248)};
        for (int c = 0; c < ChannelCount; ++c) {
            if (mask & (1 << c))
                expected.push_back(sample[c]);
        }
        QCOMPARE(HexOf(p.bytes), HexOf(expected));
        ++k;
    }
    QCOMPARE(k, 300);
}

void TestPacketScheduler::statusPacket_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<int>("electrodes");
    QTest::addColumn<QString>("status");

    QTest::newRow("300/s is code 3; Stage 4, 60 Hz, EMG, simulation, Resp")
        << QByteArray("S7A352M1E1C\xFF") << 0x1F << "FC 00 5F 00 5F 08";
    QTest::newRow("all lowest, no Resp") << QByteArray("S0A050M0E0C\x07") << 0x1F << "FC 00 1F 00 00 00";
    QTest::newRow("LA and RA off, Resp only") << QByteArray("S1A151M0E0C\x80") << 0x13 << "FC 00 53 00 25 00";
    QTest::newRow("chest off, 150/s Stage 3 EMG") << QByteArray("S2A250M0E1C\x7F") << 0x0F << "FC 00 0F 00 1A 00";
}

void TestPacketScheduler::statusPacket()
{
    QFETCH(QByteArray, config);
    QFETCH(int, electrodes);
    QFETCH(QString, status);

    SchedulerOptions o;
    o.electrodes = static_cast<std::uint8_t>(electrodes);
    Module m(o);
    m.command(config, 0s);
    m.runUntil(1s + 1ms);
    m.command("q0", m.now);

    int seen = 0;
    for (const auto& [t, p] : m.sent) {
        if (p.kind == OutPacket::Kind::Status) {
            QCOMPARE(HexOf(p.bytes), status);
            ++seen;
        }
    }
    QCOMPARE(seen, 3);  // at 0 s, at 1 s, and the answer to "q0"
    QCOMPARE(m.sent.back().second.kind, OutPacket::Kind::Status);
}

void TestPacketScheduler::oncePerSecondPackets()
{
    Module m;
    m.command(Config('1', 0xFF), 500ms);
    m.runUntil(10s + 400ms);
    QCOMPARE(m.countOf(OutPacket::Kind::Pulse), 10);
    QCOMPARE(m.countOf(OutPacket::Kind::Resp), 10);
    QCOMPARE(m.countOf(OutPacket::Kind::Status), 10);
    for (std::size_t i = 0; i < m.sent.size(); ++i) {
        const auto& [t, p] = m.sent[i];
        if (p.kind != OutPacket::Kind::Pulse)
            continue;
        // Pulse, respiration and status come together.
        QVERIFY(i + 2 < m.sent.size());
        QCOMPARE(m.sent[i + 1].second.kind, OutPacket::Kind::Resp);
        QCOMPARE(m.sent[i + 2].second.kind, OutPacket::Kind::Status);
        QCOMPARE(p.bytes.size(), std::size_t(3));
        QCOMPARE(p.bytes[0], std::uint8_t(0xF9));
        QVERIFY(std::abs(p.bytes[2] - 72) <= 8);
        QCOMPARE(HexOf(m.sent[i + 1].second.bytes), QStringLiteral("FA 00 0F"));
    }
}

void TestPacketScheduler::calibrateCommandStartsRectangle()
{
    Module m;
    m.command(Config('1', 0xFF), 0s);
    m.runUntil(2s);
    m.command("K", m.now);
    const std::size_t from = m.sent.size();
    m.runUntil(3s);
    int data = 0;
    for (std::size_t i = from; i < m.sent.size(); ++i) {
        const OutPacket& p = m.sent[i].second;
        if (p.kind != OutPacket::Kind::Data)
            continue;
        for (std::size_t c = 3; c < p.bytes.size(); ++c)
            QCOMPARE(p.bytes[c], p.bytes[2]);
        QVERIFY(p.bytes[2] != SignalSource::Baseline);
        ++data;
    }
    QVERIFY(data >= 99);
}


void TestPacketScheduler::faults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("summary");
    // 3 s at 100/s, with "I" at 1 s: data packets, stray bytes, answers to
    // "I", and the pulse values against a healthy module of the same seed.
    QTest::newRow("healthy") << "" << "data=300 stray=0 ident=1 pulse+0";
    QTest::newRow("no identify") << "no-identify" << "data=300 stray=0 ident=0 pulse+0";
    QTest::newRow("pulse offset") << "pulse" << "data=300 stray=0 ident=1 pulse+10";
    QTest::newRow("stray bytes") << "stray" << "data=300 stray=21 ident=1 pulse+0";
    QTest::newRow("dropped packets") << "drop" << "data=276 stray=0 ident=1 pulse+0";
    QTest::newRow("rate error") << "rate" << "data=309 stray=0 ident=1 pulse+0";
}

void TestPacketScheduler::faults()
{
    QFETCH(QString, fault);
    QFETCH(QString, summary);
    SchedulerOptions o;
    if (fault == u"no-identify")
        o.faults.noIdentify = true;
    else if (fault == u"pulse")
        o.faults.pulseOffset = 10;
    else if (fault == u"stray")
        o.faults.strayPerSecond = 7;
    else if (fault == u"drop")
        o.faults.dropPerSecond = 8;
    else if (fault == u"rate")
        o.faults.rateErrorPercent = 3;
    Module healthy, m(o);
    for (Module* x : {&healthy, &m}) {
        x->command(Config('1', 0x07), 0s);
        x->runUntil(1s);
        x->command("I", 1s);
        x->runUntil(3s - 1ns);
    }
    int stray = 0, pulseDelta = 0;
    std::vector<int> pulses, healthyPulses;
    for (const auto& [t, p] : m.sent) {
        if (p.kind == OutPacket::Kind::Stray) {
            stray += static_cast<int>(p.bytes.size());
            for (std::uint8_t b : p.bytes)
                QVERIFY(b < 0xF8);  // no start byte: outside every packet
        }
        if (p.kind == OutPacket::Kind::Pulse)
            pulses.push_back(p.bytes[2]);
    }
    for (const auto& [t, p] : healthy.sent)
        if (p.kind == OutPacket::Kind::Pulse)
            healthyPulses.push_back(p.bytes[2]);
    QCOMPARE(pulses.size(), healthyPulses.size());
    for (std::size_t i = 0; i < pulses.size(); ++i) {
        if (i > 0)
            QCOMPARE(pulses[i] - healthyPulses[i], pulseDelta);
        pulseDelta = pulses[i] - healthyPulses[i];
    }
    QCOMPARE(QStringLiteral("data=%1 stray=%2 ident=%3 pulse+%4")
                 .arg(m.countOf(OutPacket::Kind::Data))
                 .arg(stray)
                 .arg(m.countOf(OutPacket::Kind::Ident))
                 .arg(pulseDelta),
             summary);
}

// Status cadence, one data packet in N dropped, streaming from power-up: 4 s
// on the irregular clock, configured (100/s, I-III) at 0 unless streaming
// from power-up, "q0" at 1.2 s where asked. Dropped packets show as gaps in
// the running counter of the data packets (the last one made, 399, has no
// packet after it to show its gap).
void TestPacketScheduler::cadenceAndDelivery_data()
{
    QTest::addColumn<double>("statusEvery");
    QTest::addColumn<int>("dropEvery");
    QTest::addColumn<bool>("powerUp");
    QTest::addColumn<bool>("askStatus");
    QTest::addColumn<QString>("summary");

    QTest::newRow("status every second") << 1.0 << 0 << false << false << "data=400 size=5 pulse=4 status=4 missing=";
    QTest::newRow("status every 0.5 s") << 0.5 << 0 << false << false << "data=400 size=5 pulse=4 status=8 missing=";
    QTest::newRow("status every 2.5 s") << 2.5 << 0 << false << false << "data=400 size=5 pulse=4 status=2 missing=";
    QTest::newRow("status never") << 0.0 << 0 << false << false << "data=400 size=5 pulse=4 status=0 missing=";
    QTest::newRow("status never, asked once") << 0.0 << 0 << false << true << "data=400 size=5 pulse=4 status=1 missing=";
    QTest::newRow("one in 100 dropped") << 1.0 << 100 << false << false
                                        << "data=396 size=5 pulse=4 status=4 missing=99,199,299";
    QTest::newRow("every second one dropped") << 1.0 << 2 << false << false
                                              << "data=200 size=5 pulse=4 status=4 missing=1,3,5 ...";
    QTest::newRow("streaming from power-up") << 1.0 << 0 << true << false << "data=400 size=5 pulse=4 status=4 missing=";
}

void TestPacketScheduler::cadenceAndDelivery()
{
    QFETCH(double, statusEvery);
    QFETCH(int, dropEvery);
    QFETCH(bool, powerUp);
    QFETCH(bool, askStatus);
    QFETCH(QString, summary);

    SchedulerOptions o;
    o.statusEverySeconds = statusEvery;
    o.faults.dropEvery = static_cast<std::uint32_t>(dropEvery);
    o.powerUpStream = powerUp;
    Module m(o);
    if (!powerUp)
        m.command(Config('1', 0x07), 0s);
    m.runUntil(1200ms);
    if (askStatus)
        m.command("q0", 1200ms);
    m.runUntil(4s - 1ns);

    // The counter runs modulo 248 (it stays below the start bytes).
    std::vector<int> gaps;
    std::set<std::size_t> sizes;
    int next = 0;  // index of the next packet made
    for (const auto& [t, p] : m.sent) {
        if (p.kind != OutPacket::Kind::Data)
            continue;
        sizes.insert(p.bytes.size());
        const int skipped = (p.bytes[1] - next % 248 + 248) % 248;
        for (int k = 0; k < skipped; ++k)
            gaps.push_back(next + k);
        next += skipped + 1;
    }
    QStringList missing;
    for (std::size_t k = 0; k < gaps.size() && k < (gaps.size() > 4 ? 3 : 4); ++k)
        missing << QString::number(gaps[k]);
    QString missingText = missing.join(u',');
    if (gaps.size() > 4)
        missingText += " ...";
    QCOMPARE(sizes.size(), std::size_t(1));
    QCOMPARE(QStringLiteral("data=%1 size=%2 pulse=%3 status=%4 missing=%5")
                 .arg(m.countOf(OutPacket::Kind::Data))
                 .arg(*sizes.begin())
                 .arg(m.countOf(OutPacket::Kind::Pulse))
                 .arg(m.countOf(OutPacket::Kind::Status))
                 .arg(missingText),
             summary);
}

QTEST_GUILESS_MAIN(TestPacketScheduler)
#include "tst_packetscheduler.moc"

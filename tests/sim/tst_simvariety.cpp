// The simulator's healthy-unit and fault options, as a plain reader of the
// port's bytes sees them: the stream is cut at every start byte (content
// bytes stay below 0xF8), each packet stamped with the moment its bytes were
// read, and the channel values taken from the configured mask. No code of
// the simulator is used to read them.

#include "SimProcess.h"

#include <QtTest>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <numbers>

using namespace simtest;

namespace {

constexpr int ReadTimeoutMs = 30000;  // a guard only: every row ends on what it reads
constexpr int Baseline = 124;         // the byte of 0 mV

struct Packet {
    QByteArray bytes;
    qint64 ns = 0;  // when its start byte was read
};

// Packets cut at start bytes, and closed when they reach the size their kind
// has (pulse and respiration 3, status 6, data 2 + channels; identification
// at its 0x00), so the last one need not wait for the next start byte.
struct Capture {
    QList<Packet> packets;
    Packet open;
    bool inPacket = false;
    qsizetype dataSize = 0;

    qsizetype sizeOf(std::uint8_t start) const
    {
        switch (start) {
        case 0xF8: return dataSize;
        case 0xF9:
        case 0xFA: return 3;
        case 0xFC: return 6;
        default: return 0;
        }
    }

    void add(const char* data, qsizetype size, qint64 ns)
    {
        for (qsizetype i = 0; i < size; ++i) {
            const auto b = static_cast<std::uint8_t>(data[i]);
            if (b >= 0xF8) {
                if (inPacket)
                    packets << open;  // cut short
                open = Packet{QByteArray(1, data[i]), ns};
                inPacket = true;
            } else if (inPacket) {
                open.bytes.append(data[i]);
            }
            if (!inPacket)
                continue;
            const auto start = static_cast<std::uint8_t>(open.bytes[0]);
            if (open.bytes.size() == sizeOf(start) || (start == 0xFD && b == 0x00 && open.bytes.size() > 1)) {
                packets << open;
                inPacket = false;
            }
        }
    }

    QList<Packet> ofKind(std::uint8_t start) const
    {
        QList<Packet> out;
        for (const Packet& p : packets)
            if (static_cast<std::uint8_t>(p.bytes[0]) == start)
                out << p;
        return out;
    }

    // The values of channel ch (0 = I .. 7 = Resp) in the data packets that
    // carry mask's channels.
    QList<double> channel(int ch, int mask) const
    {
        const int at = 2 + std::popcount(static_cast<unsigned>(mask & ((1 << ch) - 1)));
        const int size = 2 + std::popcount(static_cast<unsigned>(mask));
        QList<double> out;
        for (const Packet& p : ofKind(0xF8))
            if (p.bytes.size() == size)
                out << static_cast<std::uint8_t>(p.bytes[at]);
        return out;
    }
};

int ChannelOf(const QString& name)
{
    static const QStringList names{"I", "II", "III", "aVR", "aVL", "aVF", "C1", "Resp"};
    return static_cast<int>(names.indexOf(name));
}

double Median(QList<double> x)
{
    if (x.isEmpty())
        return 0.0;
    std::sort(x.begin(), x.end());
    return x[x.size() / 2];
}

double Mean(const QList<double>& x)
{
    double sum = 0.0;
    for (double v : x)
        sum += v;
    return x.isEmpty() ? 0.0 : sum / static_cast<double>(x.size());
}

// Amplitude of the sinusoid at hz in x, sampled at rate (a single DFT bin).
double DftAmplitude(const QList<double>& x, double hz, double rate)
{
    std::complex<double> sum;
    const double mean = Mean(x);
    for (qsizetype k = 0; k < x.size(); ++k)
        sum += (x[k] - mean) * std::polar(1.0, -2.0 * std::numbers::pi * hz * static_cast<double>(k) / rate);
    return 2.0 * std::abs(sum) / static_cast<double>(x.size());
}

// The rectangle's first second: values above and below its middle.
struct Plateaus {
    QList<double> high, low;
};

Plateaus Rectangle(const QList<double>& x, int samples)
{
    const QList<double> head = x.mid(0, samples);
    const double middle = (*std::max_element(head.begin(), head.end()) + *std::min_element(head.begin(), head.end())) / 2.0;
    Plateaus p;
    for (double v : head)
        (v > middle ? p.high : p.low) << v;
    if (p.high.isEmpty())
        p.high = p.low;  // a flat channel: no rectangle at all
    return p;
}

double StdAround(const QList<double>& x, double centre)
{
    double sum = 0.0;
    for (double v : x)
        sum += (v - centre) * (v - centre);
    return x.isEmpty() ? 0.0 : std::sqrt(sum / static_cast<double>(x.size()));
}

}  // namespace

class TestSimVariety : public QObject {
    Q_OBJECT

private slots:
    void portShows_data();
    void portShows();

private:
    QTemporaryDir dir_;
};

void TestSimVariety::portShows_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("commands");  // written at once after opening the port
    QTest::addColumn<int>("mask");             // channels of the data packets read
    QTest::addColumn<QString>("until");        // "data N", "pulses N" or "data N then status"
    QTest::addColumn<QString>("measure");
    QTest::addColumn<double>("expected");
    QTest::addColumn<double>("tolerance");

    // 300/s, Stage 1 (12 counts per mV nominal), mains filter off or 50 Hz,
    // EMG filter on (no muscle noise), the seven ECG channels.
    const QByteArray filterOff("S7A050M0E1C\x7f", 12);
    const QByteArray filter50("S7A051M0E1C\x7f", 12);
    const QByteArray filter60("S7A052M0E1C\x7f", 12);
    const QStringList fast{"--fast", "--seed", "3", "--count", "3000"};
    const QString tenSeconds = "data 3000";

    // Hum: the frequency of the largest line between 40 and 70 Hz, and its
    // amplitude in mV, by a DFT over 10 s (0.1 Hz bins).
    QTest::newRow("hum 0.3 mV at 50 Hz: frequency") << fast + QStringList{"--hum", "0.3"} << filterOff << 0x7f
                                                   << tenSeconds << "humHz I" << 50.0 << 0.0;
    QTest::newRow("hum 0.3 mV at 60 Hz: frequency") << fast + QStringList{"--hum", "0.3", "--mains", "60"} << filterOff
                                                   << 0x7f << tenSeconds << "humHz II" << 60.0 << 0.0;
    // 0.3 mV is 3.6 counts at 12 counts/mV; the ECG's own 50 Hz content and
    // the rounding add a few hundredths of a mV.
    QTest::newRow("hum 0.3 mV: amplitude with the filter off")
        << fast + QStringList{"--hum", "0.3"} << filterOff << 0x7f << tenSeconds << "lineMv I 50" << 0.3 << 0.05;
    QTest::newRow("hum 0.5 mV, 60 Hz filter on: 40 dB off")
        << fast + QStringList{"--hum", "0.5", "--mains", "60"} << filter60 << 0x7f << tenSeconds << "lineMv II 60" << 0.0
        << 0.03;
    QTest::newRow("hum 0.5 mV at 60 Hz, 50 Hz filter on: stays")
        << fast + QStringList{"--hum", "0.5", "--mains", "60"} << filter50 << 0x7f << tenSeconds << "lineMv II 60" << 0.5
        << 0.05;
    QTest::newRow("no hum") << fast + QStringList{"--hum", "0"} << filterOff << 0x7f << tenSeconds << "lineMv I 50" << 0.0
                            << 0.03;

    // Wander: 70 % of it at the breathing rate (0.25 Hz), over 40 s; the heart
    // model's own wander of about 0.07 mV at that rate comes on top in a
    // phase of its own.
    QTest::newRow("wander 1 mV") << QStringList{"--fast", "--seed", "3", "--count", "12000", "--wander", "1"} << filter50
                                 << 0x7f << "data 12000" << "lineMv I 0.25" << 0.7 << 0.1;
    QTest::newRow("wander 0.3 mV") << QStringList{"--fast", "--seed", "5", "--count", "12000", "--wander", "0.3"}
                                   << filter50 << 0x7f << "data 12000" << "lineMv II 0.25" << 0.21 << 0.1;

    // Polarity of the QRS: the sign of the largest excursion from the median.
    // A normal ECG points up in I and II and down in aVR.
    const QStringList fastHr{"--fast", "--seed", "4", "--count", "3000", "--heart-rate", "70"};
    QTest::newRow("healthy: I up") << fastHr << filter50 << 0x7f << tenSeconds << "polarity I" << 1.0 << 0.0;
    QTest::newRow("healthy: II up") << fastHr << filter50 << 0x7f << tenSeconds << "polarity II" << 1.0 << 0.0;
    QTest::newRow("healthy: aVR down") << fastHr << filter50 << 0x7f << tenSeconds << "polarity aVR" << -1.0 << 0.0;
    QTest::newRow("LA:RA reversed: I inverted")
        << fastHr + QStringList{"--swap-electrodes", "LA:RA"} << filter50 << 0x7f << tenSeconds << "polarity I" << -1.0 << 0.0;
    QTest::newRow("LA:RA reversed: aVR shows aVL, aVL shows aVR (down)")
        << fastHr + QStringList{"--swap-electrodes", "RA:LA"} << filter50 << 0x7f << tenSeconds << "polarity aVL" << -1.0
        << 0.0;
    QTest::newRow("RA:LL reversed: II inverted")
        << fastHr + QStringList{"--swap-electrodes", "RA:LL"} << filter50 << 0x7f << tenSeconds << "polarity II" << -1.0
        << 0.0;
    QTest::newRow("LA:LL reversed: III inverted")
        << fastHr + QStringList{"--swap-electrodes", "LA:LL"} << filter50 << 0x7f << tenSeconds << "polarity III" << -1.0
        << 0.0;
    QTest::newRow("healthy: III up") << fastHr << filter50 << 0x7f << tenSeconds << "polarity III" << 1.0 << 0.0;

    // Leads with no ECG: the range of the channel's bytes over 10 s.
    QTest::newRow("dead LA: III flat") << fast + QStringList{"--dead-electrode", "LA"} << filter50 << 0x7f << tenSeconds
                                       << "range III" << 0.0 << 0.0;
    QTest::newRow("dead RA: II flat") << fast + QStringList{"--dead-electrode", "RA"} << filter50 << 0x7f << tenSeconds
                                      << "range II" << 0.0 << 0.0;
    QTest::newRow("flat C1") << fast + QStringList{"--flat", "C1"} << filter50 << 0x7f << tenSeconds << "range C1" << 0.0
                             << 0.0;
    QTest::newRow("dead LA: reported connected")
        << QStringList{"--dead-electrode", "LA", "--flat", "C1"} << QByteArray("q0") << 0x07 << "status 1"
        << "electrodes" << double(0x1F) << 0.0;

    // Lead relations: II - I - III around its median, over 10 s.
    QTest::newRow("ADC noise per electrode: II = I + III up to rounding")
        << fast + QStringList{"--noise", "2", "--noise-per", "electrode"} << filterOff << 0x7f << tenSeconds
        << "relationMax" << 0.0 << 1.0;
    // One converter per lead: three independent noises of 2 counts, so the
    // residual's spread is 2 * sqrt(3) = 3.5 counts (rounding adds 0.3 in quadrature).
    QTest::newRow("ADC noise per lead: II = I + III within the noise")
        << fast + QStringList{"--noise", "2", "--noise-per", "lead"} << filterOff << 0x7f << tenSeconds << "relationStd"
        << 3.5 << 0.4;

    // The calibration rectangle of 1 mV after "K": its length (all seven
    // channels on the same plateau), its amplitude and the noise on its
    // plateaus in the first second, its middle.
    const QByteArray cal = filter50 + "K";
    QTest::newRow("rectangle of 4 s (nominal)") << fast << cal << 0x7f << tenSeconds << "calSeconds" << 4.0 << 0.01;
    QTest::newRow("rectangle of 2 s") << fast + QStringList{"--cal-seconds", "2"} << cal << 0x7f << tenSeconds
                                      << "calSeconds" << 2.0 << 0.01;
    QTest::newRow("rectangle of 8 s") << fast + QStringList{"--cal-seconds", "8"}
                                      << cal << 0x7f << tenSeconds << "calSeconds" << 8.0 << 0.01;
    QTest::newRow("nominal gain: 12 counts") << fast << cal << 0x7f << tenSeconds << "calAmp II" << 12.0 << 0.0;
    QTest::newRow("20 counts per mV") << fast + QStringList{"--counts-per-mv", "20"} << cal << 0x7f << tenSeconds
                                      << "calAmp aVF" << 20.0 << 0.0;
    // 15 % low: 10.2 counts, each plateau rounded to a whole count.
    QTest::newRow("C1 15 % low") << fast + QStringList{"--gain-error", "C1:-15"} << cal << 0x7f << tenSeconds
                                 << "calAmp C1" << 10.2 << 0.21;
    // Clipped at a third: 4 counts of 12, each plateau rounded.
    QTest::newRow("C1 clipped at a third") << fast + QStringList{"--clip", "C1:0.33"} << cal << 0x7f << tenSeconds
                                           << "calAmp C1" << 3.96 << 0.1;
    QTest::newRow("flat C1: no rectangle") << fast + QStringList{"--flat", "C1"} << cal << 0x7f << tenSeconds
                                           << "calAmp C1" << 0.0 << 0.0;
    QTest::newRow("offset of I") << fast + QStringList{"--offset", "I:10"} << cal << 0x7f << tenSeconds << "calMiddle I"
                                 << double(Baseline + 10) << 0.0;
    QTest::newRow("offset of all") << fast + QStringList{"--offset", "-7"} << cal << 0x7f << tenSeconds << "calMiddle C1"
                                   << double(Baseline - 7) << 0.0;
    // ADC noise of 2 counts on the plateaus (quantisation adds 1/12 count^2);
    // 300 samples give the spread within about 5 %.
    QTest::newRow("ADC noise 2 counts on the rectangle") << fast + QStringList{"--noise", "2"} << cal << 0x7f << tenSeconds
                                                         << "calNoise I" << 2.0 << 0.25;
    QTest::newRow("no ADC noise") << fast << cal << 0x7f << tenSeconds << "calNoise I" << 0.0 << 0.0;

    // Dropped packets: the data packets received of a count.
    QTest::newRow("one in 500 dropped") << QStringList{"--fast", "--count", "3000", "--drop-every", "500"} << filter50
                                        << 0x7f << "data 2994 then status" << "dataPackets" << 2994.0 << 0.0;
    QTest::newRow("every second dropped") << QStringList{"--fast", "--count", "11", "--drop-every", "2"} << filter50
                                          << 0x7f << "data 6 then status" << "dataPackets" << 6.0 << 0.0;
    QTest::newRow("none dropped") << QStringList{"--fast", "--count", "500"} << filter50 << 0x7f
                                  << "data 500 then status" << "dataPackets" << 500.0 << 0.0;

    // Delivery in bursts, at 300 packets/s (one every 3.3 ms): the median
    // time between two reads that brought data.
    QTest::newRow("bursts of 16 ms") << QStringList{"--burst", "16"} << filter50 << 0x7f << "data 450" << "gapMs" << 16.0
                                     << 3.0;
    QTest::newRow("bursts of 50 ms") << QStringList{"--burst", "50"} << filter50 << 0x7f << "data 450" << "gapMs" << 50.0
                                     << 5.0;
    // 16 ms hold 4.8 packets: 4 or 5 in each burst.
    QTest::newRow("bursts of 16 ms: packets in a read")
        << QStringList{"--burst", "16"} << filter50 << 0x7f << "data 450" << "packetsPerRead" << 4.5 << 0.5;

    // Status cadence: status packets between the first and the third pulse
    // packet (2 s; the pulse keeps its 1 s).
    QTest::newRow("status every second") << QStringList{} << filter50 << 0x7f << "pulses 3" << "statusBetween" << 2.0
                                         << 0.0;
    QTest::newRow("status every 0.5 s") << QStringList{"--status-every", "0.5"} << filter50 << 0x7f << "pulses 3"
                                        << "statusBetween" << 4.0 << 0.0;
    QTest::newRow("status never") << QStringList{"--status-every", "0"} << filter50 << 0x7f << "pulses 3"
                                  << "statusBetween" << 0.0 << 0.0;
    QTest::newRow("status never, but on q0") << QStringList{"--status-every", "0"} << QByteArray("q0") << 0x07
                                             << "status 1" << "electrodes" << double(0x1F) << 0.0;

    // Streaming from power-up: data packets of the power-on channels I-III
    // (5 bytes) arrive with no command written.
    QTest::newRow("power-up stream") << QStringList{"--power-up-stream"} << QByteArray() << 0x07 << "data 20"
                                     << "dataSize" << 5.0 << 0.0;
    // ... and a seven-channel configuration while it streams: packets of the
    // new size follow.
    QTest::newRow("power-up stream, then seven channels")
        << QStringList{"--power-up-stream"} << filter50 << 0x7f << "data 200" << "lastDataSize" << 9.0 << 0.0;
}

void TestSimVariety::portShows()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, commands);
    QFETCH(int, mask);
    QFETCH(QString, until);
    QFETCH(QString, measure);
    QFETCH(double, expected);
    QFETCH(double, tolerance);

    const QString link = dir_.filePath(QStringLiteral("ttyVAR%1").arg(QTest::currentDataTag()).remove(' ').left(40));
    Sim sim;
    QVERIFY(sim.start(QStringList{"--link", link} + args));
    Port port(link);
    QVERIFY(port.fd >= 0);
    if (!commands.isEmpty())
        QVERIFY(port.Send(commands));

    const QStringList stop = until.split(' ');
    const int wanted = stop.value(1).toInt();
    Capture capture;
    capture.dataSize = 2 + std::popcount(static_cast<unsigned>(mask));
    auto done = [&] {
        if (stop[0] == "pulses")
            return capture.ofKind(0xF9).size() >= wanted;
        if (stop[0] == "status")
            return capture.ofKind(0xFC).size() >= wanted;
        const qsizetype data = capture.ofKind(0xF8).size();
        if (stop.size() > 2)  // "then status": a status packet after the last data packet
            return data >= wanted && !capture.packets.isEmpty() && capture.packets.back().bytes[0] == char(0xFC);
        return data >= wanted;
    };
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        QVERIFY2(clock.elapsed() < ReadTimeoutMs, qPrintable(QStringLiteral("%1 packets read").arg(capture.packets.size())));
        const QByteArray got = port.ReadSome(100);
        if (!got.isEmpty())
            capture.add(got.constData(), got.size(), clock.nsecsElapsed());
    }

    const QStringList m = measure.split(' ');
    const int ch = ChannelOf(m.value(1));
    double value = 0.0;
    if (m[0] == "humHz") {
        const QList<double> x = capture.channel(ch, mask);
        double best = 0.0;
        for (int hz = 40; hz <= 70; ++hz)
            if (const double a = DftAmplitude(x, hz, 300.0); a > best) {
                best = a;
                value = hz;
            }
    } else if (m[0] == "lineMv") {
        value = DftAmplitude(capture.channel(ch, mask), m.value(2).toDouble(), 300.0) / 12.0;
    } else if (m[0] == "polarity") {
        const QList<double> x = capture.channel(ch, mask);
        const double med = Median(x);
        const double up = *std::max_element(x.begin(), x.end()) - med;
        const double down = med - *std::min_element(x.begin(), x.end());
        value = up > down ? 1.0 : -1.0;
    } else if (m[0] == "range") {
        const QList<double> x = capture.channel(ch, mask);
        value = *std::max_element(x.begin(), x.end()) - *std::min_element(x.begin(), x.end());
    } else if (m[0] == "electrodes") {
        const QList<Packet> status = capture.ofKind(0xFC);
        QVERIFY(!status.isEmpty() && status[0].bytes.size() == 6);
        value = static_cast<std::uint8_t>(status[0].bytes[2]) & 0x1F;
    } else if (m[0] == "relationMax" || m[0] == "relationStd") {
        const QList<double> I = capture.channel(0, mask), II = capture.channel(1, mask), III = capture.channel(2, mask);
        QList<double> r;
        for (qsizetype k = 0; k < I.size(); ++k)
            r << II[k] - I[k] - III[k];
        const double med = Median(r);
        if (m[0] == "relationStd") {
            value = StdAround(r, Mean(r));
        } else {
            for (double v : r)
                value = std::max(value, std::abs(v - med));
        }
    } else if (m[0] == "calSeconds") {
        // Packets from the start on which all seven ECG channels sit on one of
        // the rectangle's two plateaus.
        QList<QList<double>> leads;
        for (int c = 0; c < 7; ++c)
            leads << capture.channel(c, mask);
        const QList<double>& first = leads[0];
        const double hi = *std::max_element(first.begin(), first.begin() + 300);
        const double lo = *std::min_element(first.begin(), first.begin() + 300);
        qsizetype k = 0;
        for (; k < first.size(); ++k) {
            bool same = first[k] == hi || first[k] == lo;
            for (int c = 1; c < 7 && same; ++c)
                same = leads[c][k] == first[k];
            if (!same)
                break;
        }
        value = static_cast<double>(k) / 300.0;
    } else if (m[0] == "calAmp" || m[0] == "calMiddle" || m[0] == "calNoise") {
        const Plateaus p = Rectangle(capture.channel(ch, mask), 300);
        const double high = Mean(p.high), low = Mean(p.low);
        if (m[0] == "calAmp")
            value = high - low;
        else if (m[0] == "calMiddle")
            value = (high + low) / 2.0;
        else
            value = std::sqrt((std::pow(StdAround(p.high, high), 2) + std::pow(StdAround(p.low, low), 2)) / 2.0);
    } else if (m[0] == "dataPackets") {
        value = static_cast<double>(capture.ofKind(0xF8).size());
    } else if (m[0] == "gapMs" || m[0] == "packetsPerRead") {
        // Reads are told apart by their stamps; the first few after opening are left out.
        QList<qint64> reads;
        QList<double> perRead;
        for (const Packet& p : capture.ofKind(0xF8).mid(30)) {
            if (reads.isEmpty() || p.ns != reads.back()) {
                reads << p.ns;
                perRead << 0.0;
            }
            perRead.back() += 1.0;
        }
        QList<double> gaps;
        for (qsizetype k = 1; k < reads.size(); ++k)
            gaps << static_cast<double>(reads[k] - reads[k - 1]) / 1e6;
        value = m[0] == "gapMs" ? Median(gaps) : Median(perRead);
    } else if (m[0] == "statusBetween") {
        qsizetype first = -1, third = -1, seen = 0;
        for (qsizetype k = 0; k < capture.packets.size(); ++k)
            if (capture.packets[k].bytes[0] == char(0xF9)) {
                if (seen == 0)
                    first = k;
                if (seen == 2)
                    third = k;
                ++seen;
            }
        QVERIFY(first >= 0 && third > first);
        for (qsizetype k = first; k < third; ++k)
            value += capture.packets[k].bytes[0] == char(0xFC) ? 1.0 : 0.0;
    } else if (m[0] == "dataSize") {
        const QList<Packet> data = capture.ofKind(0xF8);
        value = static_cast<double>(data.back().bytes.size());
        for (const Packet& p : data)
            QCOMPARE(p.bytes.size(), data.back().bytes.size());
    } else if (m[0] == "lastDataSize") {
        value = static_cast<double>(capture.ofKind(0xF8).back().bytes.size());
    } else {
        QFAIL(qPrintable("unknown measure " + measure));
    }
    QVERIFY2(std::abs(value - expected) <= tolerance,
             qPrintable(QStringLiteral("%1: %2, expected %3 +- %4").arg(measure).arg(value).arg(expected).arg(tolerance)));
}

QTEST_GUILESS_MAIN(TestSimVariety)
#include "tst_simvariety.moc"

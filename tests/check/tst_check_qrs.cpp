// The Pan-Tompkins QRS detector against records the simulator makes with
// known beat times (the passages of its heart model through the R wave), at
// every packet rate, at several heart rates, with and without noise (muscle
// noise, mains interference and white noise). Reports sensitivity and
// positive predictivity (150 ms match window, as in ANSI/AAMI EC57).
// Then each lead's average at the beats found on II, on made-up twelve-lead
// signals from a heart vector whose answers are known: the direction of the
// QRS (exchanged limb electrodes turn I, II or aVR over) and whether a lead
// carries an ECG at all (a dead electrode, a flat chest lead), at several
// gains, noise levels and noise sources.

#include "Signals.h"
#include "SignalSource.h"

#include <QtTest>

#include <cmath>
#include <map>
#include <random>

using namespace tqsim;

namespace {

struct Record {
    std::vector<double> leadII;   // counts
    std::vector<double> beats;    // sample positions of the R waves
};

// noise: white noise in counts on top of the muscle noise and the mains
// interference; 0: neither.
Record MakeRecord(int rateCode, double heartRate, double noise, double seconds, std::uint64_t seed)
{
    SignalOptions o;
    o.heartRate = heartRate;
    o.seed = seed;
    SignalSource source(o);
    SimSettings s;
    s.rateCode = rateCode;
    s.amp = 2;
    const bool noisy = noise > 0;
    s.filter = noisy ? 0 : 1;  // mains interference while the filter is off
    s.emg = !noisy;            // muscle noise while the EMG filter is off
    s.mask = 0x7F;
    const double fs = s.samplesPerSecond();
    // The model's clock runs ahead of the signal's by its warm-up.
    const double offset = source.ecg().time() - static_cast<double>(source.tick()) / EcgModel::InternalRate;
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> white(0.0, noisy ? noise : 1.0);
    Record r;
    const auto n = static_cast<std::size_t>(seconds * fs);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t before = source.ecg().rWaves();
        const auto sample = source.nextSample(s);
        r.leadII.push_back(sample[ChII] + (noisy ? white(rng) : 0.0));
        if (source.ecg().rWaves() != before)
            r.beats.push_back((source.ecg().lastRWave() - offset) * fs);
    }
    return r;
}

struct Score {
    int tp = 0, fn = 0, fp = 0;
    double Se() const { return tp + fn ? 100.0 * tp / (tp + fn) : 0; }
    double PPlus() const { return tp + fp ? 100.0 * tp / (tp + fp) : 0; }
};

// Beats and detections matched one to one within 150 ms, away from the
// record's ends.
Score Match(const std::vector<double>& beats, const std::vector<double>& found, double fs, double length)
{
    const double tol = 0.150 * fs, edge = 0.3 * fs;
    auto inside = [&](double x) { return x >= edge && x <= length - edge; };
    Score s;
    std::vector<char> used(found.size());
    for (double b : beats) {
        if (!inside(b))
            continue;
        std::ptrdiff_t best = -1;
        for (std::size_t k = 0; k < found.size(); ++k)
            if (!used[k] && std::abs(found[k] - b) <= tol && (best < 0 || std::abs(found[k] - b) < std::abs(found[best] - b)))
                best = static_cast<std::ptrdiff_t>(k);
        if (best >= 0) {
            used[static_cast<std::size_t>(best)] = 1;
            ++s.tp;
        } else {
            ++s.fn;
        }
    }
    for (std::size_t k = 0; k < found.size(); ++k)
        s.fp += !used[k] && inside(found[k]);
    return s;
}


// A heart vector in the frontal plane (x to the left arm, y to the feet, in
// mV) and a chest lead, sampled at fs: a QRS loop (two Gaussians a little
// apart in time, so the vector turns), a P and a T wave, beats every 60/bpm
// s. The electrode potentials (Wilson's terminal at 0) give the leads;
// exchanged electrodes trade their potentials, a dead one sits at the
// reference, the left leg's potential. Noise on the electrodes keeps the
// lead relations; noise per lead does not. Samples in whole counts about
// 124.
struct Synthetic {
    double fs = 300, seconds = 10, bpm = 72;
    double countsPerMv = 48;
    double noise = 0;          // RMS counts
    bool noisePerLead = false;
    QString swap;              // "LA:RA", "RA:LL", "LA:LL" or empty
    QString dead;              // "LA", "RA" or empty
    bool flatC1 = false;
    std::uint64_t seed = 1;
};

struct Leads12 {
    std::vector<std::vector<double>> ch = std::vector<std::vector<double>>(7);  // I II III aVR aVL aVF C1
};

Leads12 MakeLeads(const Synthetic& o)
{
    auto g = [](double t, double c, double w) { return std::exp(-0.5 * (t - c) * (t - c) / (w * w)); };
    std::mt19937_64 rng(o.seed);
    std::normal_distribution<double> n01(0, 1);
    Leads12 out;
    const double rr = 60 / o.bpm;
    const auto count = static_cast<std::size_t>(o.seconds * o.fs);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = std::fmod(static_cast<double>(i) / o.fs + 0.4, rr) - 0.4;  // R at 0 of each beat
        // Axis about +50 degrees, the loop turning from +20 to +70.
        const double qrsA = 1.3 * g(t, -0.008, 0.012), qrsB = 0.5 * g(t, 0.012, 0.012), q = -0.15 * g(t, -0.03, 0.008);
        const double p = 0.15 * g(t, -0.16, 0.02), tw = 0.3 * g(t, 0.25, 0.05);
        const double x = qrsA * std::cos(0.35) + qrsB * std::cos(1.22) + q + (p + tw) * std::cos(0.9);
        const double y = qrsA * std::sin(0.35) + qrsB * std::sin(1.22) + (p + tw) * std::sin(0.9);
        const double chest = -1.2 * g(t, 0.01, 0.015) + 0.3 * g(t, -0.012, 0.008) + 0.2 * g(t, 0.25, 0.05);
        // Leads I (0 degrees) and II (60 degrees) of the vector.
        const double I = x, II = 0.5 * x + std::sqrt(3.0) / 2 * y;
        std::map<QString, double> e{{"RA", -(I + II) / 3}, {"LA", (2 * I - II) / 3}, {"LL", (2 * II - I) / 3}};
        double c = chest;
        if (o.noise > 0 && !o.noisePerLead) {
            for (auto& [name, v] : e)
                v += o.noise / o.countsPerMv * n01(rng);
            c += o.noise / o.countsPerMv * n01(rng);
        }
        if (!o.dead.isEmpty())
            e[o.dead] = (2 * II - I) / 3;
        if (!o.swap.isEmpty())
            std::swap(e[o.swap.section(u':', 0, 0)], e[o.swap.section(u':', 1, 1)]);
        const double ra = e["RA"], la = e["LA"], ll = e["LL"], wct = (ra + la + ll) / 3;
        const double mv[7] = {la - ra, ll - ra, ll - la, ra - (la + ll) / 2, la - (ra + ll) / 2, ll - (ra + la) / 2,
                              c - wct};
        for (int k = 0; k < 7; ++k) {
            double v = 124 + mv[k] * o.countsPerMv;
            if (o.noise > 0 && o.noisePerLead)
                v += o.noise * n01(rng);
            if (k == 6 && o.flatC1)
                v = 124;
            out.ch[static_cast<std::size_t>(k)].push_back(std::round(v));
        }
    }
    return out;
}

}  // namespace

class TestCheckQrs : public QObject {
    Q_OBJECT

private slots:
    void detectsTheSimulatorsBeats();
    void heartRateFromPeaks();
    void leadsAtBeats_data();
    void leadsAtBeats();
};

void TestCheckQrs::detectsTheSimulatorsBeats()
{
    constexpr double Seconds = 60;
    std::map<double, Score> byNoise;
    std::uint64_t seed = 100;
    // White noise of 2.5 and 10 counts: 0.05 and 0.2 mV at Stage 3, where
    // the R wave of lead II is 1.2 mV.
    qInfo("rate/s  bpm  noise  beats     TP   FN   FP    Se %%   +P %%");
    for (int rateCode = 0; rateCode < 4; ++rateCode)
        for (double bpm : {50.0, 75.0, 110.0, 160.0})
            for (double noise : {0.0, 2.5, 10.0}) {
                const Record r = MakeRecord(rateCode, bpm, noise, Seconds, ++seed);
                const double fs = SamplesPerSecondOfCode[static_cast<std::size_t>(rateCode)];
                const std::vector<double> found = DetectQrsPanTompkins(r.leadII, fs);
                const Score s = Match(r.beats, found, fs, static_cast<double>(r.leadII.size()));
                qInfo("%6.0f  %3.0f  %5.1f  %5d  %5d %4d %4d  %6.2f  %6.2f", fs, bpm, noise, s.tp + s.fn, s.tp, s.fn,
                      s.fp, s.Se(), s.PPlus());
                Score& t = byNoise[noise];
                t.tp += s.tp;
                t.fn += s.fn;
                t.fp += s.fp;
            }
    for (const auto& [noise, t] : byNoise)
        qInfo("noise %4.1f counts: %d beats, Se %.2f %%, +P %.2f %%", noise, t.tp + t.fn, t.Se(), t.PPlus());
    for (double noise : {0.0, 2.5}) {
        QVERIFY(byNoise[noise].Se() >= 99.5);
        QVERIFY(byNoise[noise].PPlus() >= 99.5);
    }
    QVERIFY(byNoise[10.0].Se() >= 98.0);
    QVERIFY(byNoise[10.0].PPlus() >= 95.0);
}

void TestCheckQrs::heartRateFromPeaks()
{
    // Beats every 0.8 s at 300/s: 75 bpm.
    std::vector<double> peaks;
    for (int k = 0; k < 10; ++k)
        peaks.push_back(100 + k * 240.0);
    QCOMPARE(HeartRateBpm(peaks, 300), 75.0);
    QCOMPARE(HeartRateBpm({100}, 300), 0.0);
}


Q_DECLARE_METATYPE(Synthetic)

void TestCheckQrs::leadsAtBeats_data()
{
    QTest::addColumn<Synthetic>("o");
    // Leads whose QRS points down (I, II) or up (aVR); then the leads that
    // carry no ECG, by channel index.
    QTest::addColumn<QList<int>>("turned");
    QTest::addColumn<QList<int>>("silent");
    auto row = [](const char* name, Synthetic o, QList<int> turned, QList<int> silent) {
        QTest::newRow(name) << o << turned << silent;
    };
    for (double gain : {8.0, 12.0, 40.0})
        for (double noise : {0.0, 1.0, 3.0}) {
            Synthetic o;
            o.countsPerMv = gain;
            o.noise = noise;
            o.seed = static_cast<std::uint64_t>(gain * 10 + noise);
            const QByteArray name = QStringLiteral("healthy, %1 counts/mV, noise %2").arg(gain).arg(noise).toLatin1();
            row(name.constData(), o, {}, {});
            o.noisePerLead = true;
            const QByteArray perLead = name + ", one converter per lead";
            row(perLead.constData(), o, {}, {});
        }
    Synthetic o;
    o.noise = 1;
    o.swap = QStringLiteral("LA:RA");
    // LA and RA: I becomes -I, aVR becomes aVL (up for an axis below +60).
    row("LA and RA exchanged", o, {0, 3}, {});
    o.swap = QStringLiteral("RA:LL");
    // RA and LL: I becomes -III (down for an axis above +30), II -II, aVR aVF.
    row("RA and LL exchanged", o, {0, 1, 3}, {});
    o.swap.clear();
    o.dead = QStringLiteral("LA");
    // A dead LA sits at LL's potential: III is flat.
    row("dead LA", o, {}, {2});
    o.dead = QStringLiteral("RA");
    o.noisePerLead = true;
    // A dead RA sits at LL's potential: II is flat, I becomes -III, aVR III/2.
    row("dead RA, noise per lead", o, {0, 3}, {1});
    o.dead.clear();
    o.flatC1 = true;
    row("flat C1", o, {}, {6});
    o.flatC1 = false;
    o.fs = 50;
    o.bpm = 160;
    row("healthy at 50 per second, 160 bpm", o, {}, {});
    o.fs = 150;
    o.bpm = 40;
    o.noise = 3;
    o.countsPerMv = 8;
    row("healthy at 150 per second, 40 bpm, 8 counts/mV, noise 3", o, {}, {});
}

void TestCheckQrs::leadsAtBeats()
{
    QFETCH(Synthetic, o);
    QFETCH(QList<int>, turned);
    QFETCH(QList<int>, silent);
    const Leads12 l = MakeLeads(o);
    const std::vector<double> peaks = DetectQrsPanTompkins(l.ch[silent.contains(1) ? 0 : 1], o.fs);
    QVERIFY2(peaks.size() >= 5, qPrintable(QString::number(peaks.size())));
    std::vector<QrsShape> q;
    double largest = 0;
    for (int k = 0; k < 7; ++k) {
        q.push_back(MeasureQrsAtBeats(l.ch[static_cast<std::size_t>(k)], peaks, o.fs));
        QVERIFY(q.back().Ok);
        largest = std::max(largest, q.back().Rms);
    }
    for (int k = 0; k < 7; ++k) {
        const QrsShape& s = q[static_cast<std::size_t>(k)];
        const EcgPresence p = JudgeEcgPresence(s, largest);
        const QString where = QStringLiteral("lead %1: QRS RMS %2, beat RMS %3, noise left %4, %5 dB, polarity %6")
                                  .arg(k).arg(s.Rms).arg(s.BeatRms).arg(s.AverageNoise).arg(EcgSnrDb(s)).arg(s.Polarity());
        // A lead with the ECG is never judged silent; a silent one is, when
        // the noise lets it be told (these rows do).
        if (silent.contains(k))
            QVERIFY2(p == EcgPresence::Absent, qPrintable(where));
        else
            QVERIFY2(p != EcgPresence::Absent, qPrintable(where));
        if (silent.contains(k) || k == 2 || k > 3 || p != EcgPresence::Shown)
            continue;
        const bool down = s.Polarity() < 0;
        QVERIFY2(down == (turned.contains(k) != (k == 3)), qPrintable(where));
    }
}

QTEST_GUILESS_MAIN(TestCheckQrs)
#include "tst_check_qrs.moc"

// The Pan-Tompkins QRS detector against records the simulator makes with
// known beat times (the passages of its heart model through the R wave), at
// every packet rate, at several heart rates, with and without noise (muscle
// noise, mains interference and white noise). Reports sensitivity and
// positive predictivity (150 ms match window, as in ANSI/AAMI EC57).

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

}  // namespace

class TestCheckQrs : public QObject {
    Q_OBJECT

private slots:
    void detectsTheSimulatorsBeats();
    void heartRateFromPeaks();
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

QTEST_GUILESS_MAIN(TestCheckQrs)
#include "tst_check_qrs.moc"

// Signals of the simulated module: the lead relations, the byte range, the
// seed, the heart rate and its variability, mains interference, calibration,
// simulation mode and the respiration wave.

#include "RrProcess.h"
#include "SignalSource.h"

#include <QtTest>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

using namespace tqsim;
using Values = std::array<double, ChannelCount>;

namespace {

SimSettings Settings(int rateCode, int amp, int filter = 1, bool emg = true, int mode = 0)
{
    SimSettings s;
    s.rateCode = rateCode;
    s.amp = amp;
    s.filter = filter;
    s.emg = emg;
    s.mode = mode;
    s.mask = 0xFF;
    return s;
}

SignalOptions Options(std::uint64_t seed, double heartRate = 72.0, double mainsHz = 50.0)
{
    SignalOptions o;
    o.seed = seed;
    o.heartRate = heartRate;
    o.mainsHz = mainsHz;
    return o;
}

std::vector<Values> Run(SignalSource& source, const SimSettings& s, int samples)
{
    std::vector<Values> out;
    out.reserve(static_cast<std::size_t>(samples));
    for (int k = 0; k < samples; ++k)
        out.push_back(source.nextValues(s));
    return out;
}

int Q(double v) { return SignalSource::quantise(v) - SignalSource::Baseline; }
bool Clamped(double v) { return SignalSource::Baseline + v < 0.5 || SignalSource::Baseline + v > 246.5; }

// Times (s) of the R peaks of lead II: local maxima above half the largest value.
std::vector<double> RPeakTimes(const std::vector<Values>& v, int rate)
{
    double top = 0.0;
    for (const Values& s : v)
        top = std::max(top, s[ChII]);
    std::vector<double> peaks;
    const int refractory = rate / 5;
    int last = -refractory;
    for (int k = 1; k + 1 < static_cast<int>(v.size()); ++k) {
        const double x = v[k][ChII];
        if (x > top / 2 && x >= v[k - 1][ChII] && x > v[k + 1][ChII] && k - last >= refractory) {
            peaks.push_back(static_cast<double>(k) / rate);
            last = k;
        }
    }
    return peaks;
}

}  // namespace

class TestSignalSource : public QObject {
    Q_OBJECT

private slots:
    void leadRelations_data();
    void leadRelations();
    void quantiseClampsToContentBytes_data();
    void quantiseClampsToContentBytes();
    void bytesStayBelowStartBytes();
    void sameSeedSameSignal();
    void heartRateFromRPeaks_data();
    void heartRateFromRPeaks();
    void heartRateVariabilityHasBimodalSpectrum();
    void beatsOfAUnit_data();
    void beatsOfAUnit();
    void mainsInterferenceOnlyWithFilterOff_data();
    void mainsInterferenceOnlyWithFilterOff();
    void calibrationIsOneMillivoltRectangle();
    void simulationModeShowsTriangles();
    void respirationWave();
    void faults();
};

void TestSignalSource::leadRelations_data()
{
    QTest::addColumn<int>("rateCode");
    QTest::addColumn<int>("amp");
    QTest::addColumn<int>("filter");
    QTest::addColumn<bool>("emg");

    QTest::newRow("300/s stage 1, filters on") << 3 << 0 << 1 << true;
    QTest::newRow("100/s stage 2, mains and muscle noise") << 1 << 1 << 0 << false;
    QTest::newRow("150/s stage 3, 60 Hz filter") << 2 << 2 << 2 << true;
    QTest::newRow("50/s stage 4, mains") << 0 << 3 << 0 << false;
}

void TestSignalSource::leadRelations()
{
    QFETCH(int, rateCode);
    QFETCH(int, amp);
    QFETCH(int, filter);
    QFETCH(bool, emg);

    SignalSource source(Options(11));
    const SimSettings s = Settings(rateCode, amp, filter, emg);
    const auto samples = Run(source, s, s.samplesPerSecond() * 10);
    int checked = 0;
    for (const Values& v : samples) {
        const double I = v[ChI];
        const double II = v[ChII];
        // Exact on the unquantised values.
        QVERIFY(v[ChIII] == II - I);
        QVERIFY(v[ChAVR] == -(I + II) / 2);
        QVERIFY(v[ChAVL] == I - II / 2);
        QVERIFY(v[ChAVF] == II - I / 2);

        // Within one step once quantised, where nothing is clamped.
        if (Clamped(I) || Clamped(II) || Clamped(v[ChIII]) || Clamped(v[ChAVR]) || Clamped(v[ChAVL]) || Clamped(v[ChAVF]))
            continue;
        const int qI = Q(I);
        const int qII = Q(II);
        QVERIFY2(std::abs(Q(v[ChIII]) - (qII - qI)) <= 1, "III");
        QVERIFY2(std::abs(Q(v[ChAVR]) + (qI + qII) / 2.0) <= 1.0, "aVR");
        QVERIFY2(std::abs(Q(v[ChAVL]) - (qI - qII / 2.0)) <= 1.0, "aVL");
        QVERIFY2(std::abs(Q(v[ChAVF]) - (qII - qI / 2.0)) <= 1.0, "aVF");
        ++checked;
    }
    QVERIFY(checked > static_cast<int>(samples.size()) / 2);
}

void TestSignalSource::quantiseClampsToContentBytes_data()
{
    QTest::addColumn<double>("counts");
    QTest::addColumn<int>("byte");

    QTest::newRow("baseline") << 0.0 << 124;
    QTest::newRow("rounds half up") << 0.5 << 125;
    QTest::newRow("rounds down") << -0.4 << 124;
    QTest::newRow("top content byte") << 123.0 << 247;
    QTest::newRow("above the top is 247, never a start byte") << 124.0 << 247;
    QTest::newRow("far above") << 1e6 << 247;
    QTest::newRow("bottom") << -124.0 << 0;
    QTest::newRow("below the bottom") << -200.0 << 0;
}

void TestSignalSource::quantiseClampsToContentBytes()
{
    QFETCH(double, counts);
    QFETCH(int, byte);
    QCOMPARE(int(SignalSource::quantise(counts)), byte);
}

void TestSignalSource::bytesStayBelowStartBytes()
{
    // Stage 4 drives the ECG, the calibration and the triangles to the rails.
    for (int mode = 0; mode <= 1; ++mode) {
        SignalSource source(Options(3, 150));
        const SimSettings s = Settings(3, 3, 0, false, mode);
        int low = 255;
        int high = 0;
        for (int k = 0; k < 300 * 12; ++k) {
            if (k == 300 * 6)
                source.startCalibration();
            for (std::uint8_t b : source.nextSample(s)) {
                QVERIFY(b <= MaxContentByte);
                low = std::min<int>(low, b);
                high = std::max<int>(high, b);
            }
        }
        QVERIFY(high - low > 150);
    }
}

void TestSignalSource::sameSeedSameSignal()
{
    const SimSettings s = Settings(1, 1, 0, false);
    SignalSource a(Options(42));
    SignalSource b(Options(42));
    SignalSource c(Options(43));
    bool differs = false;
    for (int k = 0; k < 1000; ++k) {
        const auto sa = a.nextSample(s);
        QCOMPARE(b.nextSample(s), sa);
        differs = differs || c.nextSample(s) != sa;
        if (k == 500) {
            a.startCalibration();
            b.startCalibration();
            c.startCalibration();
        }
    }
    QVERIFY(differs);
}

void TestSignalSource::heartRateFromRPeaks_data()
{
    QTest::addColumn<double>("heartRate");
    QTest::addColumn<int>("rateCode");

    QTest::newRow("72 bpm at 300/s") << 72.0 << 3;
    QTest::newRow("72 bpm at 50/s") << 72.0 << 0;
    QTest::newRow("45 bpm at 150/s") << 45.0 << 2;
    QTest::newRow("120 bpm at 100/s") << 120.0 << 1;
    QTest::newRow("180 bpm at 300/s") << 180.0 << 3;
}

void TestSignalSource::heartRateFromRPeaks()
{
    QFETCH(double, heartRate);
    QFETCH(int, rateCode);

    SignalSource source(Options(5, heartRate));
    const SimSettings s = Settings(rateCode, 1);
    const int rate = s.samplesPerSecond();
    const auto peaks = RPeakTimes(Run(source, s, rate * 120), rate);
    QVERIFY(peaks.size() > 10);
    const double measured = 60.0 * static_cast<double>(peaks.size() - 1) / (peaks.back() - peaks.front());
    QVERIFY2(std::abs(measured - heartRate) / heartRate < 0.03, qPrintable(QString::number(measured)));
    QVERIFY(std::abs(source.pulseRate() - heartRate) / heartRate < 0.1);

    // Beats are not evenly spaced: the rate varies.
    double sum = 0.0;
    double sum2 = 0.0;
    for (std::size_t i = 1; i < peaks.size(); ++i) {
        const double rr = peaks[i] - peaks[i - 1];
        sum += rr;
        sum2 += rr * rr;
    }
    const double n = static_cast<double>(peaks.size() - 1);
    const double rrStd = std::sqrt(std::max(0.0, sum2 / n - (sum / n) * (sum / n)));
    QVERIFY2(rrStd > 0.002, qPrintable(QString::number(rrStd)));
}

void TestSignalSource::heartRateVariabilityHasBimodalSpectrum()
{
    RrParams p;
    p.heartRate = 60.0;
    p.heartRateStd = 2.0;
    std::mt19937_64 rng(9);
    const RrProcess rr(p, rng);
    QCOMPARE(rr.meanRr(), 1.0);
    QVERIFY(std::abs(rr.stdRr() - 60.0 * 2.0 / 3600.0) < 1e-12);

    // RR sampled at 2 Hz for 1024 s; its power should sit in the Mayer-wave
    // band around 0.1 Hz and the respiratory band around 0.25 Hz.
    constexpr int N = 2048;
    constexpr double Fs = 2.0;
    std::vector<double> x(N);
    double mean = 0.0;
    for (int k = 0; k < N; ++k)
        mean += x[k] = rr.at(k / Fs);
    mean /= N;
    double total = 0.0;
    double mayer = 0.0;
    double resp = 0.0;
    double variance = 0.0;
    for (int k = 0; k < N; ++k)
        variance += (x[k] - mean) * (x[k] - mean) / N;
    for (int bin = 1; bin < N / 2; ++bin) {
        std::complex<double> acc;
        for (int k = 0; k < N; ++k)
            acc += (x[k] - mean) * std::polar(1.0, -2.0 * std::numbers::pi * bin * k / N);
        const double power = std::norm(acc);
        const double f = bin * Fs / N;
        total += power;
        if (f > 0.06 && f < 0.14)
            mayer += power;
        if (f > 0.21 && f < 0.29)
            resp += power;
    }
    QVERIFY(std::abs(std::sqrt(variance) - rr.stdRr()) < 0.25 * rr.stdRr());
    QVERIFY((mayer + resp) / total > 0.95);
    // Both peaks are there, the respiratory one larger (LF/HF 0.5).
    QVERIFY(mayer / total > 0.15);
    QVERIFY(resp > mayer);
}

// Heart rates of 40 to 180 bpm with variability and premature ventricular
// beats, from the R peaks of lead II over five minutes: the RR spread as a
// fraction of the mean, and the premature beats as a short RR followed by a
// long one that together make two normal intervals.
void TestSignalSource::beatsOfAUnit_data()
{
    QTest::addColumn<double>("heartRate");
    QTest::addColumn<double>("hrv");      // RR standard deviation / mean RR
    QTest::addColumn<double>("ectopic");  // per minute

    QTest::newRow("40 bpm, 5 % variability") << 40.0 << 0.05 << 0.0;
    QTest::newRow("72 bpm, 2 %") << 72.0 << 0.02 << 0.0;
    QTest::newRow("180 bpm, 3 %") << 180.0 << 0.03 << 0.0;
    QTest::newRow("72 bpm, 6 ectopic a minute") << 72.0 << 0.0 << 6.0;
    QTest::newRow("120 bpm, 10 ectopic a minute, 2 %") << 120.0 << 0.02 << 10.0;
}

void TestSignalSource::beatsOfAUnit()
{
    QFETCH(double, heartRate);
    QFETCH(double, hrv);
    QFETCH(double, ectopic);

    SignalOptions o = Options(17, heartRate);
    o.variety.hrvFraction = hrv;
    o.variety.ectopicPerMinute = ectopic;
    SignalSource source(o);
    const SimSettings s = Settings(3, 1);
    constexpr double Minutes = 5.0;
    const auto peaks = RPeakTimes(Run(source, s, static_cast<int>(300 * 60 * Minutes)), 300);
    QVERIFY(peaks.size() > 100);
    std::vector<double> rr;
    for (std::size_t i = 1; i < peaks.size(); ++i)
        rr.push_back(peaks[i] - peaks[i - 1]);
    std::vector<double> sorted = rr;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];

    // Premature beats: early by more than 15 %, then late by as much.
    int premature = 0;
    std::vector<double> normal;
    for (std::size_t i = 0; i < rr.size(); ++i) {
        if (i + 1 < rr.size() && rr[i] < 0.85 * median && rr[i + 1] > 1.15 * median) {
            ++premature;
            QVERIFY2(std::abs(rr[i] + rr[i + 1] - 2.0 * median) < 0.1 * median,
                     qPrintable(QStringLiteral("%1 + %2 s around a premature beat").arg(rr[i]).arg(rr[i + 1])));
            ++i;
            continue;
        }
        normal.push_back(rr[i]);
    }
    QCOMPARE(premature, static_cast<int>(source.ecg().ectopicBeats()));
    // A Poisson count of about 30 to 50 in five minutes: within 40 %.
    QVERIFY2(std::abs(premature / Minutes - ectopic) <= 0.4 * ectopic,
             qPrintable(QStringLiteral("%1 premature beats a minute").arg(premature / Minutes)));

    const double beatsPerMinute = 60.0 / median;
    QVERIFY2(std::abs(beatsPerMinute - heartRate) < 0.05 * heartRate, qPrintable(QString::number(beatsPerMinute)));
    if (hrv > 0.0) {
        double mean = 0.0, var = 0.0;
        for (double x : normal)
            mean += x / static_cast<double>(normal.size());
        for (double x : normal)
            var += (x - mean) * (x - mean) / static_cast<double>(normal.size());
        // Five minutes hold few periods of the slow (0.1 Hz) band: up to 30 %
        // above. An interval between R peaks spans a beat of the RR process,
        // which averages away part of the breathing band (0.25 Hz) at slow
        // rates (at 40 bpm, two thirds of it): down to half.
        const double measured = std::sqrt(var) / mean;
        QVERIFY2(measured < 1.3 * hrv && measured > 0.5 * hrv, qPrintable(QStringLiteral("RR spread %1").arg(measured)));
    }
}

void TestSignalSource::mainsInterferenceOnlyWithFilterOff_data()
{
    QTest::addColumn<double>("mainsHz");
    QTest::addColumn<int>("filter");
    QTest::addColumn<int>("period");  // samples at 300/s, 0: no interference

    QTest::newRow("50 Hz mains, filter off") << 50.0 << 0 << 6;
    QTest::newRow("50 Hz mains, 50 Hz filter") << 50.0 << 1 << 0;
    QTest::newRow("50 Hz mains, 60 Hz filter") << 50.0 << 2 << 0;
    QTest::newRow("60 Hz mains, filter off") << 60.0 << 0 << 5;
}

void TestSignalSource::mainsInterferenceOnlyWithFilterOff()
{
    QFETCH(double, mainsHz);
    QFETCH(int, filter);
    QFETCH(int, period);

    SignalSource clean(Options(8, 72, mainsHz));
    SignalSource tested(Options(8, 72, mainsHz));
    const auto a = Run(clean, Settings(3, 1, 1), 600);
    const auto b = Run(tested, Settings(3, 1, filter), 600);
    double top = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k) {
        const double d = b[k][ChI] - a[k][ChI];
        top = std::max(top, std::abs(d));
        if (period > 0 && k + period < a.size())
            QVERIFY(std::abs(d - (b[k + period][ChI] - a[k + period][ChI])) < 1e-9);
    }
    if (period == 0)
        QCOMPARE(top, 0.0);
    else
        QVERIFY(top > 0.5 * SignalSource::MainsMv[0] * SignalSource::gainOf(1));
}

void TestSignalSource::calibrationIsOneMillivoltRectangle()
{
    SignalSource source(Options(2));
    const SimSettings s = Settings(1, 1);  // 100/s, Stage 2
    Run(source, s, 37);
    source.startCalibration();
    const int half = static_cast<int>(std::lround(0.5 * SignalSource::gainOf(1)));
    for (int k = 0; k < 400; ++k) {
        const auto bytes = source.nextSample(s);
        const int expected = SignalSource::Baseline + ((k % 100) < 50 ? half : -half);
        for (std::uint8_t b : bytes)
            QCOMPARE(int(b), expected);
    }
    QVERIFY(!source.calibrating());
    const auto after = source.nextSample(s);
    QVERIFY(after[ChI] != after[ChResp] || after[ChII] != after[ChC1]);
}

void TestSignalSource::simulationModeShowsTriangles()
{
    SignalSource source(Options(2));
    const SimSettings s = Settings(1, 1, 1, true, 1);
    std::vector<std::array<std::uint8_t, ChannelCount>> samples;
    for (int k = 0; k < 300; ++k)
        samples.push_back(source.nextSample(s));
    for (int c = 0; c < ChannelCount; ++c) {
        int low = 255;
        int high = 0;
        for (int k = 0; k < 300; ++k) {
            low = std::min<int>(low, samples[k][c]);
            high = std::max<int>(high, samples[k][c]);
            if (k + 100 < 300)
                QCOMPARE(samples[k + 100][c], samples[k][c]);  // one period per second
            if (k > 0)
                QVERIFY(std::abs(samples[k][c] - samples[k - 1][c]) <= 4);  // straight ramps
        }
        // +-100 counts; at 100/s a channel shifted by an odd eighth misses the tips by up to 2.
        QVERIFY(low >= SignalSource::Baseline - 100 && low <= SignalSource::Baseline - 98);
        QVERIFY(high <= SignalSource::Baseline + 100 && high >= SignalSource::Baseline + 98);
        if (c > 0)
            QVERIFY(samples[0][c] != samples[0][c - 1]);  // channels shifted against each other
    }
}

void TestSignalSource::respirationWave()
{
    SignalSource source(Options(4));
    const SimSettings s = Settings(0, 1);  // 50/s
    const auto v = Run(source, s, 50 * 12);
    const int period = static_cast<int>(50 / SignalSource::RespHz);
    double top = 0.0;
    for (std::size_t k = 0; k + period < v.size(); ++k) {
        QVERIFY(std::abs(v[k + period][ChResp] - v[k][ChResp]) < 1e-6);
        top = std::max(top, std::abs(v[k][ChResp]));
    }
    QVERIFY(std::abs(top - SignalSource::RespCountsStage1 * 2) < 0.5);
    QCOMPARE(source.respirationRate(), 15);
}


// The faults change what they name and nothing else, sample for sample
// against a healthy source of the same seed.
void TestSignalSource::faults()
{
    SimSettings s;
    s.rateCode = 3;
    s.amp = 2;
    s.mask = 0xFF;
    SignalOptions healthyOptions = Options(21);
    SignalOptions gain = healthyOptions, broken = healthyOptions, mains = healthyOptions;
    gain.faults.gain[ChI] = 1.1;
    broken.faults.brokenLeads = 1u << ChIII;
    mains.faults.mainsFilterBroken = true;
    SignalSource healthy(healthyOptions), g(gain), b(broken), m(mains), healthyOff(healthyOptions);
    SimSettings off = s;
    off.filter = 0;
    for (int i = 0; i < 900; ++i) {
        if (i == 600)
            for (SignalSource* x : {&healthy, &g, &b, &m, &healthyOff})
                x->startCalibration();
        const auto h = healthy.nextValues(s);
        const auto vg = g.nextValues(s);
        const auto vb = b.nextValues(s);
        const auto vm = m.nextValues(s);
        const auto vOff = healthyOff.nextValues(off);
        // Gain error of I: I scaled, in the ECG the derived leads follow.
        QVERIFY(qFuzzyCompare(vg[ChI], 1.1 * h[ChI]) || (h[ChI] == 0 && vg[ChI] == 0));
        QCOMPARE(vg[ChII], h[ChII]);
        if (i < 600)
            QVERIFY(std::abs(vg[ChIII] - (vg[ChII] - vg[ChI])) < 1e-9);
        else
            QCOMPARE(vg[ChIII], h[ChIII]);  // the rectangle of III is III's own
        // Broken III: inverted in the ECG, not in the rectangle.
        QCOMPARE(vb[ChIII], i < 600 ? -h[ChIII] : h[ChIII]);
        QCOMPARE(vb[ChI], h[ChI]);
        QCOMPARE(vb[ChAVF], h[ChAVF]);
        // A mains filter that does not filter: as the filter off.
        QCOMPARE(vm, vOff);
    }
}

QTEST_GUILESS_MAIN(TestSignalSource)
#include "tst_signalsource.moc"

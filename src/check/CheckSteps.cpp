// The measuring steps of a check run: electrodes, calibration, lead
// relations, heart rate and the mains filter.
#include "CheckRun.h"

#include "SettingsText.h"
#include "Signals.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// After the rectangle's end, for a module a little late with its data.
constexpr qint64 RectangleMarginUs = 700000;

const char* const ElectrodeNames[5] = {"LL", "RL", "LA", "RA", "C"};

QString ElectrodeList(std::uint8_t bits)
{
    QStringList names;
    for (int i = 0; i < 5; ++i)
        if (bits & (1u << i))
            names << QLatin1String(ElectrodeNames[i]);
    return names.isEmpty() ? QStringLiteral("none") : names.join(u',');
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0.0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

void CheckRunner::Electrodes(const PlanStep& step)
{
    const std::size_t before = status_.size();
    const qint64 t0 = now_();
    Send(ElectrodesCommand);
    WaitUntil(t0 + static_cast<qint64>(step.TimeoutS * 1e6), [this, before] { return status_.size() > before; });
    const QString name = QStringLiteral("electrodes.connected");
    if (status_.size() == before) {
        Add(Missing(name, QString(),
                    QStringLiteral("no status packet within %1 s of Electrodes").arg(FormatNumber(step.TimeoutS))));
        return;
    }
    const auto bits = static_cast<std::uint8_t>(status_[before].second[2] & 0x1F);
    Add(TextValue(name, ElectrodeList(bits), ElectrodeList(step.Expect)));
}

void CheckRunner::Calibration(const PlanStep& step)
{
    const QString unitC = QStringLiteral("counts");
    const QString unitS = QStringLiteral("s");
    std::vector<std::pair<int, double>> stageAmplitude;  // stage, the channels' median amplitude
    for (int stage : step.Stages) {
        ModuleSettings s = step.Settings;
        s.AmpIndex = static_cast<std::uint8_t>(stage - 1);
        const Window w = Capture(s, step.Seconds, CalibrateCommand);
        const qint64 sentUs = changedUs_;
        rectangleEndUs_ = sentUs + static_cast<qint64>(step.RectangleS * 1e6) + RectangleMarginUs;
        result_.Calibration = w;
        result_.CalibrationStage = stage;
        const QString prefix = QStringLiteral("calibration.stage%1.").arg(stage);
        const double fs = w.Rate();

        std::vector<std::pair<int, Rectangle>> rects;
        for (int k = 0; k < 8; ++k)
            if (plan_.Channels & (1u << k))
                rects.push_back({k, MeasureRectangle(w.Channel(k), fs)});
        // The stage's amplitude: the median of the ECG channels' (the
        // respiration channel is no ECG amplifier and is only recorded).
        std::vector<double> amps, ses, ends;
        for (const auto& [k, r] : rects)
            if (r.Ok && k < 7) {
                amps.push_back(r.Amplitude);
                ses.push_back(r.AmplitudeSe);
                ends.push_back(r.Ended ? static_cast<double>(r.End) : -1);
            }
        const double stageAmp = Median(amps), stageSe = Median(ses);
        const int showing = static_cast<int>(amps.size());
        double worst = 0;
        for (const auto& [k, r] : rects) {
            const QString ch = prefix + ChannelName(k);
            if (!r.Ok) {
                if (k == 7) {
                    Add(TextValue(ch + QLatin1String(".rectangle"), r.Why));
                } else if (showing > 0) {
                    // The rectangle is on the other channels: this one's
                    // amplifier does not pass it.
                    Add(Missing(ch + QLatin1String(".amplitude"), unitC,
                                QStringLiteral("%1, while %2 other channels show it").arg(r.Why).arg(showing)));
                } else {
                    Add(Unmeasured(ch + QLatin1String(".amplitude"), unitC, r.Why));
                }
                continue;
            }
            Add(Numeric(ch + QLatin1String(".low"), unitC, r.Low));
            Add(Numeric(ch + QLatin1String(".high"), unitC, r.High));
            if (k == 7) {
                Add(Numeric(ch + QLatin1String(".amplitude"), unitC, r.Amplitude));
                Add(Numeric(ch + QLatin1String(".period"), unitS, r.PeriodS));
                continue;
            }
            // One rectangle drives every channel: each shows the stage's
            // amplitude within the gain accuracy asked, rounding and noise.
            const double tol = CalibrationTolerance(stageAmp, step.AgreePct, r.AmplitudeSe, stageSe);
            Measurement a = Numeric(ch + QLatin1String(".amplitude"), unitC, r.Amplitude, stageAmp - tol, stageAmp + tol);
            if (a.Result == Outcome::Fail)
                a.Why = QStringLiteral("%1 %2 % off the stage's %3 counts (%4)")
                            .arg(r.Amplitude < stageAmp ? QStringLiteral("gain low:") : QStringLiteral("gain high:"))
                            .arg(FormatNumber(std::round(std::abs(r.Amplitude - stageAmp) / stageAmp * 1000) / 10))
                            .arg(FormatNumber(stageAmp), a.Why);
            Add(a);
            worst = std::max(worst, std::abs(r.Amplitude - stageAmp) / stageAmp * 100);
            // The period is recorded: the description gives none, and one
            // generator drives every channel.
            Add(Numeric(ch + QLatin1String(".period"), unitS, r.PeriodS));
        }
        const QString agreement = prefix + QLatin1String("agreement");
        if (showing < 2)
            Add(Unmeasured(agreement, QStringLiteral("%"), QStringLiteral("fewer than two channels with a rectangle")));
        else
            Add(Numeric(agreement, QStringLiteral("%"), worst));
        if (showing > 0)
            stageAmplitude.push_back({stage, stageAmp});

        // Where the rectangle ended, as the data show it; when it outlasts
        // the recording and an ECG is recorded later, wait until it ends.
        std::vector<double> ended;
        for (double e : ends)
            if (e >= 0)
                ended.push_back(e);
        if (!ended.empty() && ended.size() * 2 >= ends.size()) {
            const qint64 endUs = w.BeginUs + static_cast<qint64>(Median(ended) / fs * 1e6);
            Add(Numeric(prefix + QLatin1String("rectangle_s"), unitS, static_cast<double>(endUs - sentUs) / 1e6));
            rectangleEndUs_ = endUs + static_cast<qint64>(plan_.SettleS * 1e6);
        } else if (showing > 0 && EcgLater(step)) {
            WaitForRectangleEnd(step, w, sentUs);
        }
    }
    std::sort(stageAmplitude.begin(), stageAmplitude.end());
    for (std::size_t i = 1; i < stageAmplitude.size(); ++i) {
        const auto [lo, a] = stageAmplitude[i - 1];
        const auto [hi, b] = stageAmplitude[i];
        if (lo == hi)
            continue;
        Add(Numeric(QStringLiteral("calibration.ratio.stage%1/stage%2").arg(hi).arg(lo), QString(), b / a,
                    step.RatioMin, step.RatioMax));
    }
}

bool CheckRunner::EcgLater(const PlanStep& step) const
{
    bool after = false;
    for (const PlanStep& p : plan_.Steps) {
        if (&p == &step)
            after = true;
        else if (after && (p.Kind == StepKind::Leads || p.Kind == StepKind::HeartRate || p.Kind == StepKind::Mains))
            return true;
    }
    return false;
}

void CheckRunner::WaitForRectangleEnd(const PlanStep& step, const Window& w, qint64 sentUs)
{
    // The channel with the largest rectangle shows its end most clearly.
    int best = -1;
    double bestAmp = 0;
    for (int k = 0; k < 7; ++k)
        if (plan_.Channels & (1u << k)) {
            const Rectangle r = MeasureRectangle(w.Channel(k), w.Rate());
            if (r.Ok && r.Amplitude > bestAmp) {
                best = k;
                bestAmp = r.Amplitude;
            }
        }
    if (best < 0)
        return;
    const double fs = w.Rate();
    std::optional<double> endS;
    auto ended = [&] {
        std::vector<double> x;
        for (const DataSample& d : data_)
            if (d.Us >= w.BeginUs)
                x.push_back(d.V[static_cast<std::size_t>(best)]);
        const Rectangle r = MeasureRectangle(x, fs);
        if (r.Ended)
            endS = static_cast<double>(r.End) / fs;
        return r.Ended;
    };
    // The module's description gives no length for the rectangle; the
    // plan's rectangle_s is the length expected, and one of up to two and
    // a half times that is waited for.
    WaitUntil(sentUs + static_cast<qint64>(2.5 * step.RectangleS * 1e6), ended);
    if (endS) {
        const qint64 endUs = w.BeginUs + static_cast<qint64>(*endS * 1e6);
        Add(Numeric(QStringLiteral("calibration.stage%1.rectangle_s").arg(w.Settings.AmpIndex + 1), QStringLiteral("s"),
                    static_cast<double>(endUs - sentUs) / 1e6));
        rectangleEndUs_ = endUs + static_cast<qint64>(plan_.SettleS * 1e6);
    } else {
        rectangleEndUs_ = now_();
    }
}

namespace {

// Beats to average: fewer in a recording of at least 4 s is no heart
// (15 per minute).
constexpr int MinBeats = 3;

// The beat lead is kept when its own QRS is at least this part of the
// largest limb lead's: the beats found on it are the heart's.
constexpr double BeatLeadPart = 0.1;

}  // namespace

void CheckRunner::Leads(const PlanStep& step)
{
    const Window w = Capture(step.Settings, step.Seconds);
    if (!result_.Strip) {
        result_.Strip = w;
        result_.StripLead = 1;
        result_.RPeaks = DetectQrsPanTompkins(w.Channel(1), w.Rate());
    }
    const QString unit = QStringLiteral("counts");
    auto has = [this](int k) { return (plan_.Channels >> k) & 1; };
    const bool few = w.Data.size() < 10;
    // The residual of a relation is rounding and noise when the leads are
    // right: what is judged is its RMS against its own white noise (measured
    // from its successive differences, so one converter per lead passes)
    // plus residual_max for what is not white (a lead derived wrongly is
    // shaped like the ECG, not like noise).
    auto relation = [&](const QString& name, int a, int b, int c, double sa, double sb, double sc) {
        if (few) {
            Add(Unmeasured(name, unit, QStringLiteral("too few data packets")));
            return;
        }
        // A sample at either end of the converter's range (0, 247) may be
        // clipped: a clipped lead keeps no relation, so those are left out.
        std::vector<double> xa, xb, xc;
        {
            const std::vector<double> ca = w.Channel(a), cb = w.Channel(b), cc = w.Channel(c);
            for (std::size_t i = 0; i < ca.size(); ++i) {
                auto inside = [](double v) { return v > 0 && v < 247; };
                if (inside(ca[i]) && inside(cb[i]) && inside(cc[i])) {
                    xa.push_back(ca[i]);
                    xb.push_back(cb[i]);
                    xc.push_back(cc[i]);
                }
            }
            if (xa.size() * 2 < ca.size()) {
                Add(Unmeasured(name, unit, QStringLiteral("the ECG is clipped at the converter's ends in more than half of the samples")));
                return;
            }
        }
        const std::vector<double> e = RelationResidual(xa, xb, xc, sa, sb, sc);
        double ss = 0;
        for (double v : e)
            ss += v * v;
        const double rms = std::sqrt(ss / static_cast<double>(e.size()));
        const double white = WhiteNoiseRms(e);
        // The white noise estimate is allowed 15 % (its spread over a few
        // thousand samples, and rounding's effect on it).
        const double noise = 1.15 * white;
        Measurement m = Numeric(name, unit, rms, {}, std::sqrt(noise * noise + step.ResidualMax * step.ResidualMax));
        m.Text = QStringLiteral("white noise %1 counts").arg(FormatNumber(std::round(white * 100) / 100));
        Add(m);
    };
    if (has(0) && has(1) && has(2))
        relation(QStringLiteral("leads.einthoven_rms"), 1, 0, 2, 1, -1, -1);
    if (has(3) && has(4) && has(5))
        relation(QStringLiteral("leads.augmented_rms"), 3, 4, 5, 1, 1, 1);

    // Each lead's QRS at the beats found on II (on another limb lead when II
    // shows none: then II is judged as carrying no ECG).
    std::vector<int> ecg;
    for (int k = 0; k < 7; ++k)
        if (has(k))
            ecg.push_back(k);
    if (ecg.empty())
        return;
    const double fs = w.Rate();
    auto shapesAt = [&](const std::vector<double>& peaks) {
        std::vector<QrsShape> q(8);
        for (int k : ecg)
            q[static_cast<std::size_t>(k)] = MeasureQrsAtBeats(w.Channel(k), peaks, fs);
        return q;
    };
    auto largestLimb = [&](const std::vector<QrsShape>& q) {
        double m = 0;
        for (int k : ecg)
            if (k < 6 && q[static_cast<std::size_t>(k)].Ok)
                m = std::max(m, q[static_cast<std::size_t>(k)].Rms);
        return m;
    };
    int beatLead = -1;
    std::vector<QrsShape> shapes;
    double limbMax = 0;
    for (int k : {1, 0, 2, 3, 4, 5}) {
        if (few || !has(k))
            continue;
        const std::vector<double> peaks = DetectQrsPanTompkins(w.Channel(k), fs);
        if (static_cast<int>(peaks.size()) < MinBeats)
            continue;
        std::vector<QrsShape> q = shapesAt(peaks);
        const double m = largestLimb(q);
        const bool good = m > 0 && q[static_cast<std::size_t>(k)].Rms >= BeatLeadPart * m;
        if (m > limbMax) {
            beatLead = k;
            shapes = std::move(q);
            limbMax = m;
        }
        if (good)
            break;
    }
    if (beatLead < 0 || limbMax <= 0) {
        const QString why = few ? QStringLiteral("too few data packets") : QStringLiteral("no QRS found on any limb lead");
        for (int k : ecg)
            Add(Unmeasured(QStringLiteral("leads.%1.ecg_snr").arg(ChannelName(k)), QStringLiteral("dB"), why));
        return;
    }
    const QString on = QStringLiteral("%1 beats found on %2").arg(shapes[static_cast<std::size_t>(beatLead)].Beats).arg(ChannelName(beatLead));
    auto twoDigits = [](double v) { return FormatNumber(std::round(v * 100) / 100); };
    double anyMax = 0;
    for (int k : ecg)
        if (shapes[static_cast<std::size_t>(k)].Ok)
            anyMax = std::max(anyMax, shapes[static_cast<std::size_t>(k)].Rms);
    for (int k : ecg) {
        const QrsShape& q = shapes[static_cast<std::size_t>(k)];
        const QString name = QStringLiteral("leads.%1.ecg_snr").arg(ChannelName(k));
        if (!q.Ok) {
            Add(Unmeasured(name, QStringLiteral("dB"), q.Why));
            continue;
        }
        const double snr = std::round(EcgSnrDb(q) * 10) / 10;
        // Three limb potentials make the limb leads: one lead goes flat when
        // two of its electrodes sit at one potential, as a dead electrode
        // does at the reference (about LL's: a dead LA flattens III, a dead
        // RA II; both arms dead flatten I). No electrode fault flattens an
        // augmented lead alone, and a flat augmented channel breaks
        // aVR + aVL + aVF = 0: where that relation is judged, theirs are
        // recorded (one of them lies across the heart's axis, often with
        // little to show).
        if (k >= 3 && k <= 5 && has(3) && has(4) && has(5)) {
            Measurement m = Numeric(name, QStringLiteral("dB"), snr);
            m.Text = on;
            Add(m);
            continue;
        }
        switch (JudgeEcgPresence(q, anyMax)) {
        case EcgPresence::Shown:
        case EcgPresence::Absent: {
            Measurement m = Numeric(name, QStringLiteral("dB"), snr, EcgPresenceDb);
            m.Text = on;
            if (m.Result == Outcome::Fail)
                m.Why = QStringLiteral("carries no ECG: at the %1 its average (%2 counts RMS) is no more than its noise leaves (%3 counts)")
                            .arg(on, twoDigits(std::max(q.Rms, q.BeatRms)), twoDigits(q.AverageNoise));
            Add(m);
            break;
        }
        case EcgPresence::Untold: {
            Measurement m = Unmeasured(name, QStringLiteral("dB"),
                                       QStringLiteral("too noisy to tell whether it carries an ECG (noise left in the average %1 counts)")
                                           .arg(twoDigits(q.AverageNoise)));
            m.Value = snr;
            Add(m);
            break;
        }
        }
    }
    // The way the bench's ECG source points each listed lead's QRS (a
    // normal ECG: up in I and II, down in aVR); exchanged limb electrodes
    // turn one of them over (LA and RA: I and aVR; RA and LL: II and aVR;
    // LA and LL: III).
    for (const auto& [k, up] : step.Polarity) {
        if (!has(k))
            continue;
        const QrsShape& q = shapes[static_cast<std::size_t>(k)];
        const QString name = QStringLiteral("leads.%1.qrs_polarity").arg(ChannelName(k));
        if (!q.Ok || 20 * std::log10(std::max(q.Rms, 1e-9) / std::max(q.AverageNoise, 1e-9)) < EcgPresenceDb) {
            Add(Unmeasured(name, QStringLiteral("%"), QStringLiteral("no QRS above the noise to tell its direction")));
            continue;
        }
        const double pct = std::round(q.Polarity() * 1000) / 10;
        Measurement m = up ? Numeric(name, QStringLiteral("%"), pct, 0.0) : Numeric(name, QStringLiteral("%"), pct, {}, 0.0);
        m.Text = on;
        if (m.Result == Outcome::Fail)
            m.Why = QStringLiteral("the QRS points %1 (%2 %), where the ECG's points %3: limb electrodes exchanged?")
                        .arg(up ? QStringLiteral("down") : QStringLiteral("up"), FormatNumber(pct),
                             up ? QStringLiteral("up") : QStringLiteral("down"));
        Add(m);
    }
}

void CheckRunner::HeartRate(const PlanStep& step)
{
    const Window w = Capture(step.Settings, step.Seconds);
    const std::vector<double> peaks = DetectQrsPanTompkins(w.Channel(step.Lead), w.Rate());
    if (!result_.Strip || result_.Strip->BeginUs == w.BeginUs) {
        result_.Strip = w;
        result_.StripLead = step.Lead;
        result_.RPeaks = peaks;
    }
    const QString bpm = QStringLiteral("bpm");
    const double detected = HeartRateBpm(peaks, w.Rate());
    std::optional<double> module;
    if (!w.Pulses.empty())
        module = std::accumulate(w.Pulses.begin(), w.Pulses.end(), 0.0) / static_cast<double>(w.Pulses.size());

    if (detected > 0) {
        Measurement m = Numeric(QStringLiteral("heart_rate.detected"), bpm, detected);
        m.Text = QStringLiteral("%1 R peaks on %2").arg(peaks.size()).arg(ChannelName(step.Lead));
        Add(m);
    } else {
        Add(Unmeasured(QStringLiteral("heart_rate.detected"), bpm, QStringLiteral("fewer than two R peaks")));
    }
    if (module)
        Add(Numeric(QStringLiteral("heart_rate.module"), bpm, *module));
    else
        Add(Unmeasured(QStringLiteral("heart_rate.module"), bpm, QStringLiteral("no pulse packet")));
    const QString diff = QStringLiteral("heart_rate.difference");
    if (detected > 0 && module)
        Add(Numeric(diff, bpm, *module - detected, -step.ToleranceBpm, step.ToleranceBpm));
    else
        Add(Unmeasured(diff, bpm, QStringLiteral("needs the detected and the module's heart rate")));
}

void CheckRunner::Mains(const PlanStep& step)
{
    ModuleSettings on = step.Settings;
    on.FilterIndex = step.MainsHz == 60 ? 2 : 1;
    ModuleSettings off = step.Settings;
    off.FilterIndex = 0;
    const Window wOn = Capture(on, step.Seconds);
    const Window wOff = Capture(off, step.Seconds);
    const std::vector<double> xOn = wOn.Tail(step.Lead, step.Seconds);
    const std::vector<double> xOff = wOff.Tail(step.Lead, step.Seconds);
    const MainsRatio rOff = MeasureMainsRatio(xOff, wOff.Rate(), step.MainsHz);
    const MainsRatio rOn = MeasureMainsRatio(xOn, wOn.Rate(), step.MainsHz);
    result_.MainsHz = step.MainsHz;
    result_.SpectrumOff = PowerSpectrum(xOff, wOff.Rate(), &result_.SpectrumBinHz);
    result_.SpectrumOn = PowerSpectrum(xOn, wOn.Rate(), nullptr);
    const QString dB = QStringLiteral("dB");
    for (const auto& [name, r] : {std::pair{QStringLiteral("mains.ratio_off"), rOff}, std::pair{QStringLiteral("mains.ratio_on"), rOn}}) {
        if (r.Ok)
            Add(Numeric(name, dB, r.Db));
        else
            Add(Unmeasured(name, dB, r.Why));
    }
    const QString name = QStringLiteral("mains.attenuation");
    if (!rOff.Ok || !rOn.Ok) {
        Add(Unmeasured(name, dB, rOff.Ok ? rOn.Why : rOff.Why));
        return;
    }
    const QString why = MainsUnjudgeable(xOff, wOff.Rate(), step.MainsHz, step.MinAttenuationDb);
    if (!why.isEmpty()) {
        Measurement m = Unmeasured(name, dB, why);
        m.Value = rOff.Db - rOn.Db;
        Add(m);
        return;
    }
    Add(Numeric(name, dB, rOff.Db - rOn.Db, step.MinAttenuationDb));
}

// The measurements of each step over what was recorded, with their limits.

#include "StepMeasures.h"

#include "ModuleFacts.h"
#include "SettingsText.h"
#include "Signals.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

QString ElectrodeList(std::uint8_t bits)
{
    const std::string names = JoinElectrodeNames(bits, ",");
    return names.empty() ? QStringLiteral("none") : QString::fromStdString(names);
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0.0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The settings the plan checks, as the status packet reports them.
QString SettingsLine(int rateCode, int amp, int filter, const QString& mode)
{
    static const char* const filters[4] = {"off", "50", "60", "code 3"};
    return QStringLiteral("rate=%1,amp=%2,filter=%3,mode=%4")
        .arg(PacketsPerSecond(rateCode))
        .arg(amp + 1)
        .arg(QLatin1String(filters[filter & 3]), mode);
}

// Beats to average: fewer in a recording of at least 4 s is no heart
// (15 per minute).
constexpr int MinBeats = 3;

// The beat lead is kept when its own QRS is at least this part of the
// largest limb lead's: the beats found on it are the heart's.
constexpr double BeatLeadPart = 0.1;

}  // namespace

QString SettingsSent(const ModuleSettings& s)
{
    return SettingsLine(s.TransIndex, s.AmpIndex, s.FilterIndex,
                        s.ModeIndex ? QStringLiteral("simulation") : QStringLiteral("monitoring"));
}

QString SettingsReported(const StatusFields& status)
{
    const int mode = status.ModeCode;
    const QString modeText = IsMonitoringMode(mode) ? QStringLiteral("monitoring")
        : IsSimulationMode(mode)                    ? QStringLiteral("simulation")
                                                    : QStringLiteral("code %1").arg(mode);
    return SettingsLine(status.RateCode, status.AmpCode, status.FilterCode, modeText);
}

std::vector<Measurement> MeasureIdentification(const PlanStep& step, std::optional<double> answerS, const QString& text)
{
    std::vector<Measurement> ms;
    if (!answerS) {
        const QString why = QStringLiteral("no answer to Identify within %1 s").arg(FormatNumber(step.TimeoutS));
        ms.push_back(Missing(QStringLiteral("identification.answer"), QStringLiteral("s"), why));
        ms.push_back(Missing(QStringLiteral("identification.text"), QString(), why));
        return ms;
    }
    ms.push_back(Numeric(QStringLiteral("identification.answer"), QStringLiteral("s"), *answerS, {}, step.TimeoutS));
    Measurement m = TextValue(QStringLiteral("identification.text"), text);
    if (!step.Pattern.isEmpty()) {
        m.Pattern = step.Pattern;
        if (!QRegularExpression(step.Pattern).match(text).hasMatch()) {
            m.Result = Outcome::Fail;
            m.Why = QStringLiteral("does not match /%1/").arg(step.Pattern);
        }
    }
    ms.push_back(m);
    return ms;
}

Measurement MeasureElectrodes(const PlanStep& step, const StatusFields* status)
{
    const QString name = QStringLiteral("electrodes.connected");
    if (!status)
        return Missing(name, QString(),
                       QStringLiteral("no status packet within %1 s of Electrodes").arg(FormatNumber(step.TimeoutS)));
    return TextValue(name, ElectrodeList(status->Electrodes), ElectrodeList(step.Expect));
}

std::vector<Measurement> MeasureSettings(const std::vector<SentConfiguration>& configs,
                                         const std::vector<std::pair<qint64, StatusFields>>& status, double settleS,
                                         std::int64_t statusTimeoutUs, std::int64_t endUs)
{
    std::vector<Measurement> ms;
    for (std::size_t i = 0; i < configs.size(); ++i) {
        // The last status packet after the settling time tells what was in
        // force; without one, the answer to the status asked for right
        // after the configuration (the last one since, as one already on
        // its way when the configuration was sent comes before it).
        const std::int64_t sent = configs[i].Us;
        const std::int64_t to = i + 1 < configs.size() ? configs[i + 1].Us : endUs;
        const QString name = QStringLiteral("settings.%1").arg(i + 1);
        const QString expected = SettingsSent(configs[i].Settings);
        const StatusFields* last = nullptr;
        for (const std::int64_t from : {sent + static_cast<std::int64_t>(settleS * 1e6), sent}) {
            for (const auto& [us, packet] : status)
                if (us >= from && us < to)
                    last = &packet;
            if (last)
                break;
        }
        if (!last) {
            Measurement m = Missing(name, QString(),
                                    QStringLiteral("no status packet while %1 was in force, none within %2 s of asking")
                                        .arg(expected, FormatNumber(static_cast<double>(statusTimeoutUs) / 1e6)));
            m.Expected = expected;
            ms.push_back(m);
        } else {
            ms.push_back(TextValue(name, SettingsReported(*last), expected));
        }
    }
    return ms;
}

CalibrationStage MeasureCalibrationStage(const PlanStep& step, int stage, const Window& w, ChannelMask mask)
{
    CalibrationStage c;
    const QString unitC = QStringLiteral("counts");
    const QString unitS = QStringLiteral("s");
    const QString prefix = QStringLiteral("calibration.stage%1.").arg(stage);
    const double fs = w.Rate();

    std::vector<std::pair<int, Rectangle>> rects;
    for (int k = 0; k < 8; ++k)
        if (mask & (1u << k))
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
                c.Measurements.push_back(TextValue(ch + QLatin1String(".rectangle"), r.Why));
            } else if (showing > 0) {
                // The rectangle is on the other channels: this one's
                // amplifier does not pass it.
                c.Measurements.push_back(
                    Missing(ch + QLatin1String(".amplitude"), unitC,
                            QStringLiteral("%1, while %2 other channels show it").arg(r.Why).arg(showing)));
            } else {
                c.Measurements.push_back(Unmeasured(ch + QLatin1String(".amplitude"), unitC, r.Why));
            }
            continue;
        }
        c.Measurements.push_back(Numeric(ch + QLatin1String(".low"), unitC, r.Low));
        c.Measurements.push_back(Numeric(ch + QLatin1String(".high"), unitC, r.High));
        if (k == 7) {
            c.Measurements.push_back(Numeric(ch + QLatin1String(".amplitude"), unitC, r.Amplitude));
            c.Measurements.push_back(Numeric(ch + QLatin1String(".period"), unitS, r.PeriodS));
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
        c.Measurements.push_back(a);
        worst = std::max(worst, std::abs(r.Amplitude - stageAmp) / stageAmp * 100);
        // The period is recorded: the description gives none, and one
        // generator drives every channel.
        c.Measurements.push_back(Numeric(ch + QLatin1String(".period"), unitS, r.PeriodS));
    }
    const QString agreement = prefix + QLatin1String("agreement");
    if (showing < 2)
        c.Measurements.push_back(
            Unmeasured(agreement, QStringLiteral("%"), QStringLiteral("fewer than two channels with a rectangle")));
    else
        c.Measurements.push_back(Numeric(agreement, QStringLiteral("%"), worst));
    c.Showing = showing;
    c.Amplitude = stageAmp;

    // Where the rectangle ended, as the data show it.
    std::vector<double> ended;
    for (double e : ends)
        if (e >= 0)
            ended.push_back(e);
    if (!ended.empty() && ended.size() * 2 >= ends.size())
        c.EndS = Median(ended) / fs;
    return c;
}

Measurement RectangleLength(int stage, double seconds)
{
    return Numeric(QStringLiteral("calibration.stage%1.rectangle_s").arg(stage), QStringLiteral("s"), seconds);
}

std::vector<Measurement> CalibrationRatios(const PlanStep& step, std::vector<std::pair<int, double>> stageAmplitude)
{
    std::vector<Measurement> ms;
    std::sort(stageAmplitude.begin(), stageAmplitude.end());
    for (std::size_t i = 1; i < stageAmplitude.size(); ++i) {
        const auto [lo, a] = stageAmplitude[i - 1];
        const auto [hi, b] = stageAmplitude[i];
        if (lo == hi)
            continue;
        ms.push_back(Numeric(QStringLiteral("calibration.ratio.stage%1/stage%2").arg(hi).arg(lo), QString(), b / a,
                             step.RatioMin, step.RatioMax));
    }
    return ms;
}

std::vector<Measurement> MeasureLeads(const PlanStep& step, const Window& w, ChannelMask mask)
{
    std::vector<Measurement> ms;
    const QString unit = QStringLiteral("counts");
    auto has = [mask](int k) { return (mask >> k) & 1; };
    const bool few = w.Data.size() < 10;
    // The residual of a relation is rounding and noise when the leads are
    // right: what is judged is its RMS against its own white noise (measured
    // from its successive differences, so one converter per lead passes)
    // plus residual_max for what is not white (a lead derived wrongly is
    // shaped like the ECG, not like noise).
    auto relation = [&](const QString& name, int a, int b, int c, double sa, double sb, double sc) {
        if (few) {
            ms.push_back(Unmeasured(name, unit, QStringLiteral("too few data packets")));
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
                ms.push_back(Unmeasured(name, unit, QStringLiteral("the ECG is clipped at the converter's ends in more than half of the samples")));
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
        ms.push_back(m);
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
        return ms;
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
            ms.push_back(Unmeasured(QStringLiteral("leads.%1.ecg_snr").arg(ChannelName(k)), QStringLiteral("dB"), why));
        return ms;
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
            ms.push_back(Unmeasured(name, QStringLiteral("dB"), q.Why));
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
            ms.push_back(m);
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
            ms.push_back(m);
            break;
        }
        case EcgPresence::Untold: {
            Measurement m = Unmeasured(name, QStringLiteral("dB"),
                                       QStringLiteral("too noisy to tell whether it carries an ECG (noise left in the average %1 counts)")
                                           .arg(twoDigits(q.AverageNoise)));
            m.Value = snr;
            ms.push_back(m);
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
            ms.push_back(Unmeasured(name, QStringLiteral("%"), QStringLiteral("no QRS above the noise to tell its direction")));
            continue;
        }
        const double pct = std::round(q.Polarity() * 1000) / 10;
        Measurement m = up ? Numeric(name, QStringLiteral("%"), pct, 0.0) : Numeric(name, QStringLiteral("%"), pct, {}, 0.0);
        m.Text = on;
        if (m.Result == Outcome::Fail)
            m.Why = QStringLiteral("the QRS points %1 (%2 %), where the ECG's points %3: limb electrodes exchanged?")
                        .arg(up ? QStringLiteral("down") : QStringLiteral("up"), FormatNumber(pct),
                             up ? QStringLiteral("up") : QStringLiteral("down"));
        ms.push_back(m);
    }
    return ms;
}

std::vector<Measurement> MeasureHeartRate(const PlanStep& step, const Window& w)
{
    std::vector<Measurement> ms;
    const std::vector<double> peaks = DetectQrsPanTompkins(w.Channel(step.Lead), w.Rate());
    const QString bpm = QStringLiteral("bpm");
    const double detected = HeartRateBpm(peaks, w.Rate());
    std::optional<double> module;
    if (!w.Pulses.empty())
        module = std::accumulate(w.Pulses.begin(), w.Pulses.end(), 0.0) / static_cast<double>(w.Pulses.size());

    if (detected > 0) {
        Measurement m = Numeric(QStringLiteral("heart_rate.detected"), bpm, detected);
        m.Text = QStringLiteral("%1 R peaks on %2").arg(peaks.size()).arg(ChannelName(step.Lead));
        ms.push_back(m);
    } else {
        ms.push_back(Unmeasured(QStringLiteral("heart_rate.detected"), bpm, QStringLiteral("fewer than two R peaks")));
    }
    if (module)
        ms.push_back(Numeric(QStringLiteral("heart_rate.module"), bpm, *module));
    else
        ms.push_back(Unmeasured(QStringLiteral("heart_rate.module"), bpm, QStringLiteral("no pulse packet")));
    const QString diff = QStringLiteral("heart_rate.difference");
    if (detected > 0 && module)
        ms.push_back(Numeric(diff, bpm, *module - detected, -step.ToleranceBpm, step.ToleranceBpm));
    else
        ms.push_back(Unmeasured(diff, bpm, QStringLiteral("needs the detected and the module's heart rate")));
    return ms;
}

std::vector<Measurement> MeasureMains(const PlanStep& step, const Window& wOn, const Window& wOff)
{
    std::vector<Measurement> ms;
    const std::vector<double> xOn = wOn.Tail(step.Lead, step.Seconds);
    const std::vector<double> xOff = wOff.Tail(step.Lead, step.Seconds);
    const MainsRatio rOff = MeasureMainsRatio(xOff, wOff.Rate(), step.MainsHz);
    const MainsRatio rOn = MeasureMainsRatio(xOn, wOn.Rate(), step.MainsHz);
    const QString dB = QStringLiteral("dB");
    for (const auto& [name, r] : {std::pair{QStringLiteral("mains.ratio_off"), rOff}, std::pair{QStringLiteral("mains.ratio_on"), rOn}}) {
        if (r.Ok)
            ms.push_back(Numeric(name, dB, r.Db));
        else
            ms.push_back(Unmeasured(name, dB, r.Why));
    }
    const QString name = QStringLiteral("mains.attenuation");
    if (!rOff.Ok || !rOn.Ok) {
        ms.push_back(Unmeasured(name, dB, rOff.Ok ? rOn.Why : rOff.Why));
        return ms;
    }
    const QString why = MainsUnjudgeable(xOff, wOff.Rate(), step.MainsHz, step.MinAttenuationDb);
    if (!why.isEmpty()) {
        Measurement m = Unmeasured(name, dB, why);
        m.Value = rOff.Db - rOn.Db;
        ms.push_back(m);
        return ms;
    }
    ms.push_back(Numeric(name, dB, rOff.Db - rOn.Db, step.MinAttenuationDb));
    return ms;
}

std::vector<Measurement> MeasureLink(const PlanStep& step, const LinkTally& t, double gapPeriods)
{
    std::vector<Measurement> ms;
    ms.push_back(Numeric(QStringLiteral("link.transition_bytes"), QString(), static_cast<double>(t.TransitionBytes)));
    ms.push_back(Numeric(QStringLiteral("link.stray_bytes"), QString(), static_cast<double>(t.StrayBytes - t.TransitionBytes),
                         {}, step.StrayMax));
    ms.push_back(Numeric(QStringLiteral("link.cut_packets"), QString(), static_cast<double>(t.CutPackets), {}, step.CutMax));
    Measurement gaps = Numeric(QStringLiteral("link.gaps"), QString(), t.Gaps, {}, step.GapsMax);
    gaps.Text = QStringLiteral("%1 data packets missing").arg(t.Missing);
    if (gaps.Result == Outcome::Fail)
        gaps.Why = QStringLiteral("%1 data packets missing in %2 places (at least %3 in a row each)")
                       .arg(t.Missing).arg(t.Gaps).arg(FormatNumber(gapPeriods));
    ms.push_back(gaps);
    return ms;
}

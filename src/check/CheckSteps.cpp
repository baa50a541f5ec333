// The measuring steps of a check run: electrodes, calibration, lead
// relations, heart rate and the mains filter.
#include "CheckRun.h"

#include "SettingsText.h"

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
    std::vector<std::pair<int, double>> stageAmplitude;  // stage, median limb-lead amplitude
    for (int stage : step.Stages) {
        ModuleSettings s = step.Settings;
        s.AmpIndex = static_cast<std::uint8_t>(stage - 1);
        const Window w = Capture(s, step.Seconds, CalibrateCommand);
        rectangleEndUs_ = changedUs_ + static_cast<qint64>(step.RectangleS * 1e6) + RectangleMarginUs;
        result_.Calibration = w;
        result_.CalibrationStage = stage;
        const QString prefix = QStringLiteral("calibration.stage%1.").arg(stage);
        std::vector<double> limb;
        for (int k = 0; k < 8; ++k) {
            if (!(plan_.Channels & (1u << k)))
                continue;
            const QString ch = prefix + ChannelName(k);
            const Rectangle r = MeasureRectangle(w.Channel(k), w.Rate());
            if (!r.Ok) {
                for (const char* what : {".low", ".high", ".amplitude"})
                    Add(Unmeasured(ch + QLatin1String(what), unitC, r.Why));
                Add(Unmeasured(ch + QLatin1String(".period"), QStringLiteral("s"), r.Why));
                continue;
            }
            Add(Numeric(ch + QLatin1String(".low"), unitC, r.Low));
            Add(Numeric(ch + QLatin1String(".high"), unitC, r.High));
            Add(Numeric(ch + QLatin1String(".amplitude"), unitC, r.Amplitude));
            Add(Numeric(ch + QLatin1String(".period"), QStringLiteral("s"), r.PeriodS));
            if (k < 6)
                limb.push_back(r.Amplitude);
        }
        const QString agreement = prefix + QLatin1String("agreement");
        if (limb.size() < 2) {
            Add(Unmeasured(agreement, QStringLiteral("%"), QStringLiteral("fewer than two limb leads with a rectangle")));
            continue;
        }
        const double median = Median(limb);
        double worst = 0;
        for (double a : limb)
            worst = std::max(worst, std::abs(a - median) / median * 100);
        Add(Numeric(agreement, QStringLiteral("%"), worst, {}, step.AgreePct));
        stageAmplitude.push_back({stage, median});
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
    if (has(0) && has(1) && has(2)) {
        const QString name = QStringLiteral("leads.einthoven_rms");
        if (few)
            Add(Unmeasured(name, unit, QStringLiteral("too few data packets")));
        else
            Add(Numeric(name, unit, RelationRms(w.Channel(1), w.Channel(0), w.Channel(2), 1, -1, -1), {}, step.ResidualMax));
    }
    if (has(3) && has(4) && has(5)) {
        const QString name = QStringLiteral("leads.augmented_rms");
        if (few)
            Add(Unmeasured(name, unit, QStringLiteral("too few data packets")));
        else
            Add(Numeric(name, unit, RelationRms(w.Channel(3), w.Channel(4), w.Channel(5), 1, 1, 1), {}, step.ResidualMax));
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
    if (rOff.Ok && rOn.Ok)
        Add(Numeric(QStringLiteral("mains.attenuation"), dB, rOff.Db - rOn.Db, step.MinAttenuationDb));
    else
        Add(Unmeasured(QStringLiteral("mains.attenuation"), dB, rOff.Ok ? rOn.Why : rOff.Why));
}

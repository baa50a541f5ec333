// The steps of a check run: what each sends and records, and the
// measurements it hands that to.
#include "CheckRun.h"

#include "Signals.h"

#include <algorithm>
#include <cmath>

namespace {

// After the rectangle's end, for a module a little late with its data.
constexpr qint64 RectangleMarginUs = 700000;

}  // namespace

void CheckRunner::Identification(const PlanStep& step)
{
    const int before = identCount_;
    const qint64 t0 = now_();
    Send(IdentifyCommand);
    WaitUntil(t0 + static_cast<qint64>(step.TimeoutS * 1e6), [this, before] { return identCount_ > before; });
    std::optional<double> answerS;
    if (identCount_ != before)
        answerS = static_cast<double>(*identUs_ - t0) / 1e6;
    for (Measurement& m : MeasureIdentification(step, answerS, result_.Identification.value_or(QString())))
        Add(std::move(m));
}

void CheckRunner::Rate(const PlanStep& step)
{
    // Judged at the end, over every recording at each rate (MeasureRates);
    // only a rate that no other step records at gets a recording here.
    rateSteps_.push_back({&step, result_.Measurements.size()});
    for (int rate : step.Rates) {
        const int code = RateCode(rate);
        const bool elsewhere = std::any_of(plan_.Steps.begin(), plan_.Steps.end(), [code](const PlanStep& p) {
            return (p.Kind == StepKind::Calibration || p.Kind == StepKind::Leads || p.Kind == StepKind::HeartRate
                    || p.Kind == StepKind::Mains)
                && p.Settings.TransIndex == code;
        });
        if (elsewhere)
            continue;
        ModuleSettings s = step.Settings;
        s.TransIndex = static_cast<std::uint8_t>(code);
        Capture(s, step.Seconds, {}, false);
    }
}

void CheckRunner::Electrodes(const PlanStep& step)
{
    const std::size_t before = stream_.Status.size();
    const qint64 t0 = now_();
    Send(ElectrodesCommand);
    WaitUntil(t0 + static_cast<qint64>(step.TimeoutS * 1e6),
              [this, before] { return stream_.Status.size() > before; });
    Add(MeasureElectrodes(step, stream_.Status.size() > before ? &stream_.Status[before].second : nullptr));
}

void CheckRunner::Calibration(const PlanStep& step)
{
    std::vector<std::pair<int, double>> stageAmplitude;  // stage, the channels' median amplitude
    for (int stage : step.Stages) {
        ModuleSettings s = step.Settings;
        s.AmpIndex = static_cast<std::uint8_t>(stage - 1);
        const Window w = Capture(s, step.Seconds, CalibrateCommand);
        const qint64 sentUs = changedUs_;
        rectangleEndUs_ = sentUs + static_cast<qint64>(step.RectangleS * 1e6) + RectangleMarginUs;
        CalibrationStage c = MeasureCalibrationStage(step, stage, w, plan_.Channels);
        for (Measurement& m : c.Measurements)
            Add(std::move(m));
        if (c.Showing > 0)
            stageAmplitude.push_back({stage, c.Amplitude});
        // Where the rectangle ended, as the data show it; when it outlasts
        // the recording and an ECG is recorded later, wait until it ends.
        if (c.EndS) {
            const qint64 endUs = w.BeginUs + static_cast<qint64>(*c.EndS * 1e6);
            Add(RectangleLength(stage, static_cast<double>(endUs - sentUs) / 1e6));
            rectangleEndUs_ = endUs + static_cast<qint64>(plan_.SettleS * 1e6);
        } else if (c.Showing > 0 && EcgLater(step)) {
            WaitForRectangleEnd(step, w, sentUs);
        }
    }
    for (Measurement& m : CalibrationRatios(step, stageAmplitude))
        Add(std::move(m));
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
        for (const DataSample& d : stream_.Data)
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
        Add(RectangleLength(w.Settings.AmpIndex + 1, static_cast<double>(endUs - sentUs) / 1e6));
        rectangleEndUs_ = endUs + static_cast<qint64>(plan_.SettleS * 1e6);
    } else {
        rectangleEndUs_ = now_();
    }
}

void CheckRunner::Leads(const PlanStep& step)
{
    const Window w = Capture(step.Settings, step.Seconds);
    for (Measurement& m : MeasureLeads(step, w, plan_.Channels))
        Add(std::move(m));
}

void CheckRunner::HeartRate(const PlanStep& step)
{
    const Window w = Capture(step.Settings, step.Seconds);
    for (Measurement& m : MeasureHeartRate(step, w))
        Add(std::move(m));
}

void CheckRunner::Mains(const PlanStep& step)
{
    ModuleSettings on = step.Settings;
    on.FilterIndex = step.MainsHz == 60 ? 2 : 1;
    ModuleSettings off = step.Settings;
    off.FilterIndex = 0;
    const Window wOn = Capture(on, step.Seconds);
    const Window wOff = Capture(off, step.Seconds);
    for (Measurement& m : MeasureMains(step, wOn, wOff))
        Add(std::move(m));
}

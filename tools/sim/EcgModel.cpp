#include "EcgModel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tqsim {

namespace {

constexpr double Deg = std::numbers::pi / 180.0;

// P, Q, R, S, T: angle, amplitude and width of each event.
constexpr std::array<double, 5> EventAngle{-70 * Deg, -15 * Deg, 0 * Deg, 15 * Deg, 100 * Deg};
constexpr std::array<double, 5> EventAmp{1.2, -5.0, 30.0, -7.5, 0.75};
constexpr std::array<double, 5> EventWidth{0.25, 0.1, 0.1, 0.1, 0.4};

// Per-lead gains on the event amplitudes. Lead II carries the events as
// published; lead I is smaller with a flatter S; C1 is a right-precordial
// rS complex with a small inverted T.
constexpr std::array<std::array<double, 5>, EcgModel::LeadCount> LeadGain{{
    {0.7, 0.5, 0.55, 0.4, 0.8},   // I
    {1.0, 1.0, 1.0, 1.0, 1.0},    // II
    {0.5, 0.0, 0.25, 3.0, -0.5},  // C1
}};

// Baseline wander at the respiratory frequency, in z units: about 0.15 mV
// once scaled.
constexpr double BaselineWander = 0.005;
constexpr double WarmUpSeconds = 6.0;
constexpr double MeasureFromSeconds = 2.0;
// Lead II spans -0.4 .. 1.2 mV once scaled, as in the published generator.
constexpr double LeadIISpanMv = 1.6;

// A premature ventricular beat: no P wave, no Q, a QRS 2.5 times as wide and
// half as high again, a T wave opposite to the QRS. An event's deflection
// grows with its amplitude times its width squared.
constexpr double EctopicWiden = 2.5;
constexpr double EctopicQrsGain = 1.5;
constexpr double EctopicTGain = -1.5;
// Shortest RR interval the model is given, seconds (300 bpm): a large
// variability at a high rate stays a heart rhythm.
constexpr double MinRr = 0.2;

}  // namespace

EcgModel::EcgModel(const Params& p)
    : rng_(p.seed)
    , rrProcess_(p.rr, rng_)
    , respHz_(p.rr.respHz)
    , ectopicRng_(p.seed ^ 0xD1B54A32D192ED03ULL)
{
    // The event angles and widths follow the heart rate as in the published
    // generator, so the QRS and QT narrow at higher rates.
    const double hrFact = std::sqrt(p.rr.heartRate / 60.0);
    const double hrFact2 = std::sqrt(hrFact);
    const std::array<double, 5> angleFact{hrFact2, hrFact, 1.0, hrFact, 1.0};
    for (int i = 0; i < 5; ++i) {
        theta_[i] = EventAngle[i] * angleFact[i];
        width_[i] = EventWidth[i] * hrFact;
        for (int lead = 0; lead < LeadCount; ++lead)
            amp_[lead][i] = EventAmp[i] * LeadGain[lead][i];
    }
    normalWidth_ = width_;
    normalAmp_ = amp_;
    ectopicWidth_ = width_;
    ectopicAmp_ = amp_;
    for (int i : {2, 3})
        ectopicWidth_[i] = width_[i] * EctopicWiden;
    for (auto& a : ectopicAmp_) {
        a[0] = 0.0;
        a[1] = 0.0;
        a[2] *= EctopicQrsGain / (EctopicWiden * EctopicWiden);
        a[3] *= EctopicQrsGain / (EctopicWiden * EctopicWiden);
        a[4] *= EctopicTGain;
    }
    // Premature beats per normal beat; each takes two beats' time with its pause.
    ectopicChance_ = std::clamp(p.ectopicPerMinute / p.rr.heartRate, 0.0, 0.5);

    // Start in diastole, on the cycle.
    state_ = {-1.0, 0.0, 0.0, 0.0, 0.0};
    rr_ = std::max(MinRr, rrProcess_.at(0.0));
    omega_ = 2.0 * std::numbers::pi / rr_;

    // Warm-up: settle the trajectory and measure the span of lead II to fix
    // the mV scale.
    double lo = 0.0;
    double hi = 0.0;
    const auto warmUpSteps = static_cast<std::int64_t>(WarmUpSeconds * InternalRate);
    const auto measureFrom = static_cast<std::int64_t>(MeasureFromSeconds * InternalRate);
    for (std::int64_t k = 0; k < warmUpSteps; ++k) {
        step();
        if (k >= measureFrom) {
            lo = std::min(lo, state_[2 + LeadII]);
            hi = std::max(hi, state_[2 + LeadII]);
        }
    }
    mvPerUnit_ = hi > lo ? LeadIISpanMv / (hi - lo) : 1.0;
    // The scale is set on normal beats: premature beats start after the warm-up.
    warmedUp_ = true;
}

void EcgModel::setMorphology(bool ectopic)
{
    width_ = ectopic ? ectopicWidth_ : normalWidth_;
    amp_ = ectopic ? ectopicAmp_ : normalAmp_;
    inEctopic_ = ectopic;
}

// The trajectory passes pi (mid-diastole): the next beat begins.
void EcgModel::newBeat()
{
    rr_ = std::max(MinRr, rrProcess_.at(time()));
    omega_ = 2.0 * std::numbers::pi / rr_;
    if (inEctopic_) {
        // After the premature beat, the trajectory stands still for as long
        // as the beat came early: the compensatory pause.
        setMorphology(false);
        pauseLeft_ = std::llround(Prematurity * rr_ * InternalRate);
        omega_ = 0.0;
        return;
    }
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    if (warmedUp_ && ectopicChance_ > 0.0 && chance(ectopicRng_) < ectopicChance_) {
        // Early: skip that part of diastole (no events lie there, and the
        // premature beat has no P wave).
        setMorphology(true);
        ++ectopicBeats_;
        const double skip = 2.0 * std::numbers::pi * Prematurity;
        const double x = state_[0];
        const double y = state_[1];
        state_[0] = x * std::cos(skip) - y * std::sin(skip);
        state_[1] = x * std::sin(skip) + y * std::cos(skip);
    }
}

EcgModel::State EcgModel::derivative(const State& s, double t) const
{
    const double x = s[0];
    const double y = s[1];
    const double alpha = 1.0 - std::sqrt(x * x + y * y);
    const double theta = std::atan2(y, x);
    const double z0 = BaselineWander * std::sin(2.0 * std::numbers::pi * respHz_ * t);

    std::array<double, 5> event{};
    for (int i = 0; i < 5; ++i) {
        const double d = std::remainder(theta - theta_[i], 2.0 * std::numbers::pi);
        event[i] = d * std::exp(-d * d / (2.0 * width_[i] * width_[i]));
    }

    State ds{};
    ds[0] = alpha * x - omega_ * y;
    ds[1] = alpha * y + omega_ * x;
    for (int lead = 0; lead < LeadCount; ++lead) {
        double sum = 0.0;
        for (int i = 0; i < 5; ++i)
            sum += amp_[lead][i] * event[i];
        ds[2 + lead] = -sum - (s[2 + lead] - z0);
    }
    return ds;
}

void EcgModel::integrateStep()
{
    const double h = 1.0 / InternalRate;
    const double t = time();
    auto add = [](const State& a, const State& b, double f) {
        State r{};
        for (std::size_t i = 0; i < a.size(); ++i)
            r[i] = a[i] + f * b[i];
        return r;
    };
    const State k1 = derivative(state_, t);
    const State k2 = derivative(add(state_, k1, h / 2), t + h / 2);
    const State k3 = derivative(add(state_, k2, h / 2), t + h / 2);
    const State k4 = derivative(add(state_, k3, h), t + h);
    for (std::size_t i = 0; i < state_.size(); ++i)
        state_[i] += h / 6.0 * (k1[i] + 2.0 * k2[i] + 2.0 * k3[i] + k4[i]);
    ++steps_;
}

void EcgModel::step()
{
    const double before = std::atan2(state_[1], state_[0]);
    integrateStep();
    if (pauseLeft_ > 0 && --pauseLeft_ == 0)
        omega_ = 2.0 * std::numbers::pi / rr_;
    const double after = std::atan2(state_[1], state_[0]);
    // Passing pi: the angle jumps from near +pi to near -pi. A new beat.
    if (before > 0.0 && after < 0.0 && before - after > std::numbers::pi)
        newBeat();
    if (before < 0.0 && after >= 0.0 && after - before < std::numbers::pi) {
        ++rWaves_;
        lastRWave_ = time();
    }
}

}  // namespace tqsim

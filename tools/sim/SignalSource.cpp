#include "SignalSource.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tqsim {

namespace {


EcgModel::Params ecgParams(const SignalOptions& o)
{
    EcgModel::Params p;
    p.rr.heartRate = o.heartRate;
    p.rr.respHz = SignalSource::RespHz;
    p.seed = o.seed;
    return p;
}

}  // namespace

SignalSource::SignalSource(const SignalOptions& options)
    : options_(options)
    , ecg_(ecgParams(options))
    , noise_(options.seed ^ 0x9E3779B97F4A7C15ULL)
{
    std::uniform_real_distribution<double> phase(0.0, 2.0 * std::numbers::pi);
    mainsPhase_ = phase(noise_);
}

std::uint8_t SignalSource::quantise(double counts)
{
    const double v = std::floor(Baseline + counts + 0.5);
    return static_cast<std::uint8_t>(std::clamp(v, 0.0, static_cast<double>(MaxContentByte)));
}

void SignalSource::startCalibration()
{
    calibrationStart_ = tick_;
    calibrationEnd_ = tick_ + static_cast<std::int64_t>(CalibrationSeconds * EcgModel::InternalRate);
}

int SignalSource::pulseRate() const
{
    const long bpm = std::lround(60.0 / ecg_.currentRr());
    return static_cast<int>(std::clamp(bpm, 0L, static_cast<long>(MaxContentByte)));
}

int SignalSource::respirationRate() const
{
    return static_cast<int>(std::lround(60.0 * RespHz));
}

void SignalSource::monitoring(const SimSettings& s, std::array<double, ChannelCount>& v)
{
    double mv[3] = {ecg_.leadMv(EcgModel::LeadI), ecg_.leadMv(EcgModel::LeadII), ecg_.leadMv(EcgModel::LeadC1)};

    // Always draw the noise, so the filter settings do not shift the random
    // sequence: the same seed gives the same ECG whatever is switched.
    std::normal_distribution<double> normal(0.0, MuscleNoiseMv);
    const double noise[3] = {normal(noise_), normal(noise_), normal(noise_)};
    const double mains = std::sin(2.0 * std::numbers::pi * options_.mainsHz * seconds() + mainsPhase_);
    const bool hum = s.filter == 0 || options_.faults.mainsFilterBroken;
    for (int k = 0; k < 3; ++k) {
        if (hum)
            mv[k] += MainsMv[k] * mains;
        if (!s.emg)
            mv[k] += noise[k];
    }

    // A gain error of a recorded lead's amplifier scales it before the
    // derivation, so the derived leads follow it.
    const auto& gain = options_.faults.gain;
    const int recorded[3] = {ChI, ChII, ChC1};
    for (int k = 0; k < 3; ++k)
        if (gain[recorded[k]] != 1.0)
            mv[k] *= gain[recorded[k]];

    const double g = gainOf(s.amp);
    const double I = g * mv[0];
    const double II = g * mv[1];
    v[ChI] = I;
    v[ChII] = II;
    v[ChIII] = II - I;
    v[ChAVR] = -(I + II) / 2;
    v[ChAVL] = I - II / 2;
    v[ChAVF] = II - I / 2;
    v[ChC1] = g * mv[2];
    v[ChResp] = RespCountsStage1 * (g / CountsPerMv) * std::sin(2.0 * std::numbers::pi * RespHz * seconds());
    for (int c = 0; c < ChannelCount; ++c)
        if (options_.faults.brokenLeads & (1u << c))
            v[c] = -v[c];
}

void SignalSource::simulation(std::array<double, ChannelCount>& v) const
{
    const double t = seconds();
    for (int c = 0; c < ChannelCount; ++c) {
        double p = t + c / 8.0;
        p -= std::floor(p);
        v[c] = SimulationCounts * (1.0 - 4.0 * std::abs(p - 0.5));
    }
}

void SignalSource::calibration(const SimSettings& s, std::array<double, ChannelCount>& v) const
{
    const auto intoSecond = (tick_ - calibrationStart_) % EcgModel::InternalRate;
    const double level = (intoSecond < EcgModel::InternalRate / 2 ? 0.5 : -0.5) * gainOf(s.amp);
    v.fill(level);
    for (int c = 0; c < ChannelCount; ++c)
        if (options_.faults.gain[c] != 1.0)
            v[c] *= options_.faults.gain[c];
}

std::array<double, ChannelCount> SignalSource::nextValues(const SimSettings& s)
{
    std::array<double, ChannelCount> v{};
    // The heart keeps beating whatever is shown, so the pulse stays live.
    monitoring(s, v);
    if (calibrating())
        calibration(s, v);
    else if (s.mode == 1)
        simulation(v);

    const int steps = EcgModel::InternalRate / s.samplesPerSecond();
    for (int k = 0; k < steps; ++k)
        ecg_.step();
    tick_ += steps;
    return v;
}

std::array<std::uint8_t, ChannelCount> SignalSource::nextSample(const SimSettings& s)
{
    const auto v = nextValues(s);
    std::array<std::uint8_t, ChannelCount> bytes{};
    for (int c = 0; c < ChannelCount; ++c)
        bytes[c] = quantise(v[c]);
    return bytes;
}

}  // namespace tqsim

#include "SignalSource.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tqsim {

namespace {

constexpr int EcgChannels = ChResp;  // I .. C1

// The mains filter of the module takes this off the interference of its own
// frequency (40 dB).
constexpr double FilterResidual = 0.01;
// Wander: the breathing rate and a slow drift, as a fraction of --wander.
constexpr double WanderDriftHz = 0.07;
constexpr double WanderBreathShare = 0.7;
constexpr double WanderDriftShare = 0.3;

EcgModel::Params ecgParams(const SignalOptions& o)
{
    EcgModel::Params p;
    p.rr.heartRate = o.heartRate;
    p.rr.respHz = SignalSource::RespHz;
    if (o.variety.hrvFraction)
        p.rr.heartRateStd = *o.variety.hrvFraction * o.heartRate;
    p.seed = o.seed;
    p.ectopicPerMinute = o.variety.ectopicPerMinute;
    return p;
}

bool anyElectrodeFault(const SimFaults& f)
{
    return f.swapA != SimFaults::SwapNone || f.deadElectrodes != 0;
}

}  // namespace

SignalSource::SignalSource(const SignalOptions& options)
    : options_(options)
    , ecg_(ecgParams(options))
    , noise_(options.seed ^ 0x9E3779B97F4A7C15ULL)
    , adcNoise_(options.seed ^ 0xA0761D6478BD642FULL)
{
    std::uniform_real_distribution<double> phase(0.0, 2.0 * std::numbers::pi);
    mainsPhase_ = phase(noise_);
    if (options_.variety.wanderMv)
        for (auto& lead : wanderPhase_)
            for (double& p : lead)
                p = phase(adcNoise_);
}

std::uint8_t SignalSource::quantise(double counts)
{
    const double v = std::floor(Baseline + counts + 0.5);
    return static_cast<std::uint8_t>(std::clamp(v, 0.0, static_cast<double>(MaxContentByte)));
}

void SignalSource::startCalibration()
{
    calibrationStart_ = tick_;
    calibrationEnd_ = tick_ + static_cast<std::int64_t>(options_.variety.calibrationSeconds * EcgModel::InternalRate);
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

// The heart's I, II and C1 as electrode potentials (Wilson's terminal at 0),
// exchanged or dead electrodes applied, and the three leads taken again.
// A dead electrode's input sits at the reference, the right leg's potential,
// which is about that of the left leg.
void SignalSource::throughElectrodes(double (&mv)[3]) const
{
    const double I = mv[0];
    const double II = mv[1];
    std::array<double, ElectrodeCount> p{};
    p[ElRA] = -(I + II) / 3.0;
    p[ElLA] = (2.0 * I - II) / 3.0;
    p[ElLL] = (2.0 * II - I) / 3.0;
    p[ElC] = mv[2];
    const SimFaults& f = options_.faults;
    const double reference = p[ElLL];
    for (int e = 0; e < ElectrodeCount; ++e)
        if (f.deadElectrodes & (1u << e))
            p[static_cast<std::size_t>(e)] = reference;
    if (f.swapA != SimFaults::SwapNone)
        std::swap(p[static_cast<std::size_t>(f.swapA)], p[static_cast<std::size_t>(f.swapB)]);
    mv[0] = p[ElLA] - p[ElRA];
    mv[1] = p[ElLL] - p[ElRA];
    mv[2] = p[ElC] - (p[ElRA] + p[ElLA] + p[ElLL]) / 3.0;
}

// Mains interference on lead k (0 I, 1 II, 2 C1) as it leaves the filter, mV.
double SignalSource::humMv(const SimSettings& s, int lead) const
{
    const SimVariety& v = options_.variety;
    if (!v.humMv) {
        const bool hum = s.filter == 0 || options_.faults.mainsFilterBroken;
        return hum ? MainsMv[lead] : 0.0;
    }
    const int ownFilter = options_.mainsHz == 60.0 ? 2 : 1;
    const bool filtered = s.filter == ownFilter && !options_.faults.mainsFilterBroken;
    return *v.humMv * (filtered ? FilterResidual : 1.0);
}

void SignalSource::monitoring(const SimSettings& s, std::array<double, ChannelCount>& v)
{
    double mv[3] = {ecg_.leadMv(EcgModel::LeadI), ecg_.leadMv(EcgModel::LeadII), ecg_.leadMv(EcgModel::LeadC1)};
    if (anyElectrodeFault(options_.faults))
        throughElectrodes(mv);

    // Always draw the noise, so the filter settings do not shift the random
    // sequence: the same seed gives the same ECG whatever is switched.
    std::normal_distribution<double> normal(0.0, MuscleNoiseMv);
    const double noise[3] = {normal(noise_), normal(noise_), normal(noise_)};
    const double mains = std::sin(2.0 * std::numbers::pi * options_.mainsHz * seconds() + mainsPhase_);
    for (int k = 0; k < 3; ++k) {
        if (const double hum = humMv(s, k); hum != 0.0)
            mv[k] += hum * mains;
        if (!s.emg)
            mv[k] += noise[k];
    }
    if (options_.variety.wanderMv) {
        const double t = seconds();
        const double w = *options_.variety.wanderMv;
        for (int k = 0; k < 3; ++k)
            mv[k] += w * (WanderBreathShare * std::sin(2.0 * std::numbers::pi * RespHz * t + wanderPhase_[k][0])
                          + WanderDriftShare * std::sin(2.0 * std::numbers::pi * WanderDriftHz * t + wanderPhase_[k][1]));
    }

    // A gain error of a recorded lead's amplifier scales it before the
    // derivation, so the derived leads follow it.
    const auto& gain = options_.faults.gain;
    const int recorded[3] = {ChI, ChII, ChC1};
    for (int k = 0; k < 3; ++k)
        if (gain[recorded[k]] != 1.0)
            mv[k] *= gain[recorded[k]];

    const double g = countsPerMv(s.amp);
    const double I = g * mv[0];
    const double II = g * mv[1];
    v[ChI] = I;
    v[ChII] = II;
    v[ChIII] = II - I;
    v[ChAVR] = -(I + II) / 2;
    v[ChAVL] = I - II / 2;
    v[ChAVF] = II - I / 2;
    v[ChC1] = g * mv[2];
    v[ChResp] = RespCountsStage1 * (gainOf(s.amp) / CountsPerMv) * std::sin(2.0 * std::numbers::pi * RespHz * seconds());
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
    const double level = (intoSecond < EcgModel::InternalRate / 2 ? 0.5 : -0.5) * countsPerMv(s.amp);
    v.fill(level);
    for (int c = 0; c < ChannelCount; ++c)
        if (options_.faults.gain[c] != 1.0)
            v[c] *= options_.faults.gain[c];
}

// What each channel's amplifier and converter add, whatever it carries.
void SignalSource::afterAmplifier(const SimSettings& s, std::array<double, ChannelCount>& v)
{
    const SimFaults& f = options_.faults;
    const SimVariety& var = options_.variety;
    for (int c = 0; c < EcgChannels; ++c) {
        if (f.flatChannels & (1u << c))
            v[c] = 0.0;
        if (f.clip[c] > 0.0) {
            const double limit = f.clip[c] * 0.5 * countsPerMv(s.amp);
            v[c] = std::clamp(v[c], -limit, limit);
        }
    }
    if (var.noiseCounts > 0.0) {
        if (var.noisePer == SimVariety::NoisePer::Electrode) {
            // One converter per electrode: every lead relation holds in the noise too.
            std::normal_distribution<double> normal(0.0, var.noiseCounts / std::numbers::sqrt2);
            const double ra = normal(adcNoise_), la = normal(adcNoise_), ll = normal(adcNoise_), c = normal(adcNoise_);
            v[ChI] += la - ra;
            v[ChII] += ll - ra;
            v[ChIII] += ll - la;
            v[ChAVR] += ra - (la + ll) / 2.0;
            v[ChAVL] += la - (ra + ll) / 2.0;
            v[ChAVF] += ll - (ra + la) / 2.0;
            v[ChC1] += c - (ra + la + ll) / 3.0;
        } else {
            std::normal_distribution<double> normal(0.0, var.noiseCounts);
            for (int c = 0; c < EcgChannels; ++c)
                v[c] += normal(adcNoise_);
        }
    }
    for (int c = 0; c < ChannelCount; ++c)
        v[c] += var.offset[c];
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
    afterAmplifier(s, v);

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

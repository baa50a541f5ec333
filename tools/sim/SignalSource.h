#pragma once
// The eight channel values of the module, sample by sample.

#include "EcgModel.h"
#include "SimFaults.h"
#include "SimSettings.h"
#include "SimVariety.h"

#include <array>
#include <cstdint>
#include <random>

namespace tqsim {

struct SignalOptions {
    double heartRate = 72.0;  // beats per minute
    std::uint64_t seed = 1;
    double mainsHz = 50.0;    // interference added while the mains filter is off
    SimFaults faults;         // gain errors, broken leads, a mains filter that does not filter, ...
    SimVariety variety;       // how this healthy unit differs from the nominal one
};

// Each call to nextValues or nextSample gives the sample at the current
// signal time and then advances the signal time by one sample period of the
// settings passed (the signal time therefore follows the packets sent, not
// the wall clock).
//
// Monitoring mode: leads I, II and C1 come from the ECG model; the other limb
// leads are derived from I and II after scaling:
//   III = II - I, aVR = -(I + II)/2, aVL = I - II/2, aVF = II - I/2.
// Resp is a sinusoid at the respiratory frequency. Mains interference (a
// sinusoid at mainsHz on I, II and C1) is added while the mains filter is
// off; small muscle noise is added while the EMG filter is off. Both go onto
// I and II before the derivation, so the lead relations always hold.
//
// Simulation mode: a triangle of +-100 counts, period 1 s, on every channel,
// channel k delayed by k/8 period (a staircase of phases across the bands).
//
// Calibration (after "K"): for 4 s, a 1 Hz square wave of +-0.5 mV (a 1 mV
// rectangle) on all channels, in either mode.
//
// Scale: Stage 1..4 give CountsPerMv * 1, 2, 4, 8 counts per mV around the
// baseline 124; bytes are clamped to 0..247.
//
// The leads are those of four electrode potentials (RA, LA, LL and the chest
// electrode C): I = LA - RA, II = LL - RA, C1 = C - (RA + LA + LL)/3. The
// heart model gives I, II and C1; the potentials follow from them with
// Wilson's terminal at 0. Exchanged or dead electrodes act on the potentials,
// so every lead shows what it would on a patient. After the amplifier, per
// channel: a flat channel, saturation (clip), ADC noise and the baseline
// offset, in that order. Without variety and fault options the arithmetic
// is the nominal module's, sample for sample.
class SignalSource {
public:
    static constexpr int Baseline = 124;
    static constexpr double CountsPerMv = 12.0;  // at Stage 1
    static constexpr double CalibrationSeconds = 4.0;
    static constexpr double SimulationCounts = 100.0;
    static constexpr double RespCountsStage1 = 15.0;
    static constexpr double MainsMv[3] = {0.10, 0.14, 0.12};  // I, II, C1
    static constexpr double MuscleNoiseMv = 0.015;
    static constexpr double RespHz = 0.25;  // also the respiratory band of the heart-rate variability

    explicit SignalSource(const SignalOptions& options);

    // Channel values in counts relative to the baseline, before rounding and
    // clamping, in channel order.
    std::array<double, ChannelCount> nextValues(const SimSettings& s);
    // The same sample as bytes 0..247, in channel order.
    std::array<std::uint8_t, ChannelCount> nextSample(const SimSettings& s);

    static std::uint8_t quantise(double counts);
    static double gainOf(int amp) { return CountsPerMv * static_cast<double>(1 << (amp & 3)); }
    // Counts per mV of this unit at amplification amp (0..3).
    double countsPerMv(int amp) const { return options_.variety.countsPerMv * static_cast<double>(1 << (amp & 3)); }

    void startCalibration();
    bool calibrating() const { return tick_ < calibrationEnd_; }

    // Beats per minute of the beat in progress.
    int pulseRate() const;
    // Breaths per minute.
    int respirationRate() const;

    const EcgModel& ecg() const { return ecg_; }

    // Signal time in steps of 1/EcgModel::InternalRate s.
    std::int64_t tick() const { return tick_; }

private:
    double seconds() const { return static_cast<double>(tick_) / EcgModel::InternalRate; }
    void monitoring(const SimSettings& s, std::array<double, ChannelCount>& v);
    void simulation(std::array<double, ChannelCount>& v) const;
    void calibration(const SimSettings& s, std::array<double, ChannelCount>& v) const;
    void throughElectrodes(double (&mv)[3]) const;
    double humMv(const SimSettings& s, int lead) const;
    void afterAmplifier(const SimSettings& s, std::array<double, ChannelCount>& v);

    SignalOptions options_;
    EcgModel ecg_;
    std::mt19937_64 noise_;
    std::mt19937_64 adcNoise_;   // drawn only with --noise, so the nominal sequence stays
    double wanderPhase_[3][2]{};
    double mainsPhase_ = 0.0;
    std::int64_t tick_ = 0;
    std::int64_t calibrationStart_ = 0;
    std::int64_t calibrationEnd_ = 0;
};

}  // namespace tqsim

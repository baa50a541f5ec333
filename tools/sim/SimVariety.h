#pragma once
// How one healthy module differs from another: the spread of real units and
// of the benches they are tested on. The defaults are the nominal module,
// whose output does not change when none of these options is given.

#include <array>
#include <optional>
#include <string>

namespace tqsim {

struct SimVariety {
    enum class NoisePer { Electrode, Lead };

    static constexpr double NominalCountsPerMv = 12.0;
    static constexpr double NominalCalibrationSeconds = 4.0;

    double countsPerMv = NominalCountsPerMv;  // gain at Stage 1, doubled per stage
    std::array<double, 8> offset{};           // each channel's baseline offset, counts
    double noiseCounts = 0.0;                 // RMS ADC noise in leads I and II
    NoisePer noisePer = NoisePer::Electrode;
    std::optional<double> wanderMv;           // none: the heart model's own small wander
    std::optional<double> hrvFraction;        // none: the nominal 1 bpm standard deviation
    double ectopicPerMinute = 0.0;            // premature ventricular beats
    std::optional<double> humMv;              // none: the nominal interference per lead
    double burstMs = 0.0;                     // 0: bytes written as soon as they are due
    double statusEverySeconds = 1.0;          // 0: a status packet only when asked
    double calibrationSeconds = NominalCalibrationSeconds;  // length of the rectangle after "K"
    bool powerUpStream = false;               // data from power-up with the power-on settings

    bool operator==(const SimVariety&) const = default;
};

// One variety option (name with "--", value; flags get an empty value).
// Returns false when name is no variety option; error is set for a bad value.
bool ParseVarietyOption(const std::string& name, const std::string& value, SimVariety& variety, std::string& error);
bool IsVarietyFlag(const std::string& name);
std::string VarietyUsage();

}  // namespace tqsim

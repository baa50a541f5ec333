#pragma once
// The faults tq-sim can be told to have, so that a module check can be seen
// to fail. Without any fault option the simulator behaves as a healthy module.

#include <array>
#include <cstdint>
#include <string>

namespace tqsim {

struct SimFaults {
    // Gain of each channel's amplifier, 1 = right (channel order I..Resp).
    std::array<double, 8> gain{1, 1, 1, 1, 1, 1, 1, 1};
    std::uint8_t brokenLeads = 0;      // channels derived with the wrong sign
    double rateErrorPercent = 0.0;     // data packets this much faster (slower if negative)
    std::uint32_t dropPerSecond = 0;   // consecutive data packets not sent, once a second
    std::uint32_t strayPerSecond = 0;  // bytes outside any packet, once a second
    bool noIdentify = false;           // "I" is not answered
    int pulseOffset = 0;               // added to the pulse value, bpm
    bool mainsFilterBroken = false;    // mains interference stays with the filter on

    bool any() const;
};

// One fault option (name with "--", value; flags get an empty value).
// Returns false when name is no fault option; error is set for a bad value.
bool ParseFaultOption(const std::string& name, const std::string& value, SimFaults& faults, std::string& error);
// True for the fault options that take no value.
bool IsFaultFlag(const std::string& name);
std::string FaultUsage();

}  // namespace tqsim

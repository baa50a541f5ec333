#pragma once
// The faults tq-sim can be told to have, so that a module check can be seen
// to fail. Without any fault option the simulator behaves as a healthy module.

#include <array>
#include <cstdint>
#include <string>

namespace tqsim {

// Electrodes of the electrode potentials model, in this order.
enum ElectrodeIndex { ElRA, ElLA, ElLL, ElC, ElectrodeCount };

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
    // Limb electrodes exchanged (SwapNone: none): their potentials trade places.
    int swapA = SwapNone;
    int swapB = SwapNone;
    // Saturation of each channel's amplifier: the largest excursion from the
    // baseline as a fraction of the calibration rectangle's amplitude (0: none).
    std::array<double, 8> clip{};
    std::uint8_t flatChannels = 0;     // channels with no signal (bit per channel)
    std::uint8_t deadElectrodes = 0;   // electrodes with no signal (ElectrodeBit)
    std::uint32_t dropEvery = 0;       // one data packet in this many not sent

    static constexpr int SwapNone = -1;

    bool any() const;
};

// One fault option (name with "--", value; flags get an empty value).
// Returns false when name is no fault option; error is set for a bad value.
bool ParseFaultOption(const std::string& name, const std::string& value, SimFaults& faults, std::string& error);
// True for the fault options that take no value.
bool IsFaultFlag(const std::string& name);
std::string FaultUsage();

}  // namespace tqsim

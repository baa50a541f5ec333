#pragma once
// What the module is, once: its channels, its transmission rates and their
// codes, its electrodes and the status packet's modes. Everything that
// names a channel, a rate or an electrode reads these tables.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The module's channels in channel order: ModuleChannels[k] is bit k of a
// channel mask (I = bit 0 ... Resp = bit 7).
inline constexpr std::array<const char*, 8> ModuleChannels{"I", "II", "III", "aVR", "aVL", "aVF", "C1", "Resp"};

// The module's transmission rates, data packets (samples) per second, by
// rate code 0..3: the setup panel's transmission index, the configuration
// command's rate (sent as '0', '1', '2', '7') and bits 0-1 of the status
// packet's settings byte.
inline constexpr std::array<int, 4> ModuleRates{50, 100, 150, 300};

// Samples per second of a rate code; 0 for a code outside 0..3.
constexpr int RateOfCode(int code)
{
    return code >= 0 && code < int(ModuleRates.size()) ? ModuleRates[std::size_t(code)] : 0;
}
// The rate code of a rate in samples per second; nothing for a rate the
// module does not have.
constexpr std::optional<int> CodeOfRate(int rate)
{
    for (std::size_t i = 0; i < ModuleRates.size(); ++i)
        if (ModuleRates[i] == rate)
            return int(i);
    return std::nullopt;
}

// The fewest samples that last a whole number of 10 µs units at `rate`
// samples per second (EDF+ record durations are counted in them): 1 at 50
// and 100 per second, 3 at 150 and 300. Durations of a multiple of this
// many samples are exact; 0 for a rate of 0 or below.
constexpr int ExactDurationStep(int rate)
{
    if (rate <= 0)
        return 0;
    int a = 100000, b = rate;  // rate / gcd(rate, 100000)
    while (b) {
        const int r = a % b;
        a = b;
        b = r;
    }
    return rate / a;
}

// The electrodes, each with its bit in the status packet's lines byte (and
// in a set of electrodes), in bit order.
struct ElectrodeInfo {
    const char* Name;
    std::uint8_t Bit;
};
inline constexpr std::array<ElectrodeInfo, 5> ModuleElectrodes{{
    {"LL", 0x01},
    {"RL", 0x02},
    {"LA", 0x04},
    {"RA", 0x08},
    {"C", 0x10},  // the chest electrode
}};
inline constexpr std::uint8_t AllElectrodes = 0x1F;

// The bit of an electrode named exactly as in ModuleElectrodes ("LL", "C");
// 0 for another name.
std::uint8_t ElectrodeBit(std::string_view name);
// The names of the electrodes in bits, in bit order, joined by separator:
// JoinElectrodeNames(AllElectrodes, ", ") is "LL, RL, LA, RA, C".
std::string JoinElectrodeNames(std::uint8_t bits, std::string_view separator = ",");

// The status packet's mode codes (low nibble of its mode byte) that have a
// name, as the window shows them after "Mode: "; nullptr for other codes.
const char* ModeName(int code);
// Mode codes the module reports while it sends its ECG input (normal, with
// or without pace detection) and while it sends its own test signal.
constexpr bool IsMonitoringMode(int code) { return code == 0 || code == 1; }
constexpr bool IsSimulationMode(int code) { return code == 8; }

#pragma once
// Settings of the simulated module and the byte values of its wire protocol.

#include <array>
#include <cstdint>

namespace tqsim {

namespace PacketByte {
constexpr std::uint8_t Data = 0xF8;
constexpr std::uint8_t Pulse = 0xF9;
constexpr std::uint8_t Resp = 0xFA;
constexpr std::uint8_t Status = 0xFC;
constexpr std::uint8_t Ident = 0xFD;
constexpr std::uint8_t IdentStop = 0x00;
}  // namespace PacketByte

// Every byte after a packet's start byte stays below the start bytes
// (0xF8..0xFF), so no framer on the host can lock onto a content byte.
constexpr std::uint8_t MaxContentByte = 247;

constexpr int ChannelCount = 8;
// Channel order of the mask bits and of the sample bytes in a data packet.
enum Channel { ChI, ChII, ChIII, ChAVR, ChAVL, ChAVF, ChC1, ChResp };

// Electrode and respiration-wave byte of the status packet.
namespace Electrode {
constexpr std::uint8_t LL = 0x01;
constexpr std::uint8_t RL = 0x02;
constexpr std::uint8_t LA = 0x04;
constexpr std::uint8_t RA = 0x08;
constexpr std::uint8_t Chest = 0x10;
constexpr std::uint8_t All = 0x1F;
constexpr std::uint8_t RespWave = 0x40;
}  // namespace Electrode

constexpr std::array<int, 4> SamplesPerSecondOfCode{50, 100, 150, 300};

// What the last configuration command set. The defaults are the module's
// power-on state, reported by a status packet asked for before any
// configuration.
struct SimSettings {
    int rateCode = 1;          // 0..3: 50, 100, 150, 300 per second
    int amp = 1;               // 0..3: Stage 1..4
    int filter = 1;            // 0..2: off, 50 Hz, 60 Hz
    int mode = 0;              // 0 monitoring, 1 simulation
    bool emg = false;          // EMG filter on
    std::uint8_t mask = 0x07;  // bit k: channel k in channel order

    int samplesPerSecond() const { return SamplesPerSecondOfCode.at(rateCode); }
    bool operator==(const SimSettings&) const = default;
};

int ChannelsIn(std::uint8_t mask);

// Settings byte of the status packet: rate code, amp << 2, emg << 4, filter << 5.
std::uint8_t SettingsByte(const SimSettings& s);
// Mode byte of the status packet: 0 normal (monitoring), 8 simulation.
std::uint8_t ModeByte(const SimSettings& s);

}  // namespace tqsim

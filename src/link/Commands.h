#pragma once
// Commands sent to the module.

#include "ModuleFacts.h"

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <cstdint>
#include <optional>

// Bit k of the mask is channel k+1 in channel order (I = bit 0 ... Resp = bit 7).
using ChannelMask = std::uint8_t;


struct ModuleSettings {
    std::uint8_t TransIndex = 1;   // 0..3: 50, 100, 150, 300 per second
    std::uint8_t AmpIndex = 1;     // 0..3: Stage 1..4
    std::uint8_t FilterIndex = 1;  // 0..2: Off, 50 Hz, 60 Hz
    std::uint8_t ModeIndex = 0;    // 0..1: Monitoring, Simulation
    bool Emg = false;
    ChannelMask Channels = 0x07;
};

// The 12-byte configuration command "S?A?5?M?E?C" + mask byte.
QByteArray BuildConfigCommand(const ModuleSettings& s);
// The settings a 12-byte configuration command carries, or nothing when the
// bytes are no configuration command.
std::optional<ModuleSettings> DecodeConfigCommand(QByteArrayView command);

// Number of set bits: the number of channels in a data packet.
int ChannelCountOf(ChannelMask mask);
// Data packet length for a channel mask: channels + 2.
inline int DataPacketSize(ChannelMask mask) { return ChannelCountOf(mask) + 2; }

inline const QByteArray ElectrodesCommand = QByteArrayLiteral("q0");
inline const QByteArray CalibrateCommand = QByteArrayLiteral("K");
inline const QByteArray IdentifyCommand = QByteArrayLiteral("I");

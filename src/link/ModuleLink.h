#pragma once
// The five packet kinds of the module and their framers.

#include "PacketFramer.h"

#include <cstdint>

namespace Packet {
constexpr std::uint8_t Data = 0xF8;
constexpr std::uint8_t Pulse = 0xF9;
constexpr std::uint8_t Resp = 0xFA;
constexpr std::uint8_t Status = 0xFC;
constexpr std::uint8_t Ident = 0xFD;
constexpr std::uint8_t IdentStop = 0x00;
}

// ComDataPacket1, PulsePacket, RespPacket, StatusPacket, IdentPacket with the
// sizes and buffer limits they are created with; start and stop bytes are
// given by ConfigureStartStop (the window does it at creation).
struct ModuleFramers {
    ModuleFramers();

    PacketFramer ComDataPacket1;  // size n + 2 (design 9), limit 10000000
    PacketFramer PulsePacket;     // 3 bytes
    PacketFramer RespPacket;      // 3 bytes
    PacketFramer StatusPacket;    // 6 bytes
    PacketFramer IdentPacket;     // up to the stop byte 0x00

    // Start bytes in the order data, pulse, resp, status, ident; then the
    // ident stop byte.
    void ConfigureStartStop();
    // Offers one received chunk to all five framers.
    void Feed(QByteArrayView chunk);
};

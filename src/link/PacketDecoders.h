#pragma once
// What the data, pulse, respiration, status and identification packets carry.

#include "Commands.h"

#include <QByteArrayView>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

// The eight channel values of a data packet, in channel order: the sample
// bytes from offset 2 go, one each, to the channels of mask; a channel
// outside the mask, or one the packet is too short for, is 0.
std::array<std::uint8_t, 8> DecodeDataPacket(QByteArrayView packet, ChannelMask mask);

// "Pulse: N" / "Resp.: N" from offset 2 of a 3-byte packet.
QString PulseText(QByteArrayView packet);
QString RespText(QByteArrayView packet);

struct StatusTexts {
    QString RespWave;   // "Resp. Wave: Transmitted" / "Resp. Wave: NOT transmitted"
    QString Chest, RA, LA, RL, LL;  // "Connected" / "NOT connected"
    QString Transmission;   // status bar panel 1
    QString Amplification;  // panel 2
    QString Filter;         // panel 3
    std::optional<QString> Mode;  // panel 4; empty for codes without a text
};
// Decodes a 6-byte status packet.
StatusTexts DecodeStatus(QByteArrayView packet);

// The identification text: the bytes between the start byte and the stop
// byte, one character per byte (Latin-1).
QString IdentText(QByteArrayView packet);

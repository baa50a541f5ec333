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

// What a status packet says, field by field. The packet: start byte, a
// byte, the lines byte (bits: electrodes connected as in ModuleElectrodes,
// 0x40 respiration wave sent), a byte, the settings byte (bits 0-1 rate
// code, 2-3 amplification, 4 EMG filter, 5-6 mains filter) and the mode
// byte (low nibble: mode code).
struct StatusFields {
    std::uint8_t Electrodes = 0;  // the connected ones, ModuleElectrodes bits
    bool RespWave = false;        // the respiration wave is sent
    int RateCode = 0;             // 0..3
    int Rate = 0;                 // samples per second of RateCode
    int AmpCode = 0;              // 0..3: Stage 1..4
    int FilterCode = 0;           // 0..3: off, 50 Hz, 60 Hz; 3 has no setting
    bool Emg = false;             // the EMG filter is on
    int ModeCode = 0;             // 0..15, ModeName
    bool Connected(std::uint8_t electrodeBit) const { return (Electrodes & electrodeBit) != 0; }
};
// The fields of a status packet; nothing when it is shorter than 6 bytes.
std::optional<StatusFields> DecodeStatusFields(QByteArrayView packet);

struct StatusTexts {
    QString RespWave;   // "Resp. Wave: Transmitted" / "Resp. Wave: NOT transmitted"
    QString Chest, RA, LA, RL, LL;  // "Connected" / "NOT connected"
    QString Transmission;   // status bar panel 1
    QString Amplification;  // panel 2
    QString Filter;         // panel 3
    std::optional<QString> Mode;  // panel 4; empty for codes without a text
};
// The window's texts of a status packet's fields.
StatusTexts StatusTextsOf(const StatusFields& fields);
// The texts of a 6-byte status packet; the bytes a shorter one lacks are
// taken as 0.
StatusTexts DecodeStatus(QByteArrayView packet);

// The identification text: the bytes between the start byte and the stop
// byte, one character per byte (Latin-1).
QString IdentText(QByteArrayView packet);

#pragma once
// One line of text for a packet or a command, for analyzers and logs:
//   data    b1=17 I=124 II=130 III=126
//   pulse   Pulse: 72
//   resp    Resp.: 15
//   status  Resp. Wave: Transmitted; Chest: Connected; ...; Mode: Normal
//   ident   Identification: TQ31900 V1.0\r
//   sent    config S1A151M0E0C<07> (rate=100,...,channels=I+II+III)
// The texts of pulse, respiration, status and identification are the ones
// the window shows.

#include "Commands.h"
#include "LinkStats.h"

#include <QByteArrayView>
#include <QString>

#include <optional>

// The packet's contents. Data: byte 1, then one value per channel named by
// mask when the packet has a byte for each channel of the mask; otherwise
// the sample bytes numbered from 1.
QString DescribePacket(PacketKind kind, QByteArrayView packet, std::optional<ChannelMask> mask);

// A command sent to the module: "config ..." with its settings,
// "electrodes q0", "calibrate K", "identify I", or the bytes escaped.
QString DescribeCommand(QByteArrayView bytes);

// Bytes as text, one character per byte (Latin-1): backslash, control
// characters and 0x7F-0x9F escaped as \\, \r, \n, \t, \xNN.
QString EscapedText(QByteArrayView bytes);

// Time as seconds with microseconds, right-aligned: "    12.345678".
QString TimeText(qint64 us);

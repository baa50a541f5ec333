/*
 * Turns packets already cut from the stream into channel values, status fields and display texts.
 * Status packets go through FieldsOf(), which splits the bits, and StatusTextsOf(), which words
 * them, so fields and texts come from the same reading. Bytes a short packet lacks read as 0,
 * except that DecodeStatusFields() returns nothing for fewer than 6 bytes.
 */
#include "PacketDecoders.h"

#include <array>
#include <cstdint>

namespace {
// Byte at offset i, 0 where the packet is too short.
std::uint8_t ByteAt(QByteArrayView packet, qsizetype i)
{
    // The cast keeps bytes from 0x80 up positive where char is signed.
    return i < packet.size() ? static_cast<std::uint8_t>(packet[i]) : 0;
}

// The mains-filter code 3 has no item; "?" keeps the panel readable.
const std::array<const char*, 4> FilterItems{"Off", "50 Hz", "60 Hz", "?"};

}  // namespace

std::array<std::uint8_t, 8> DecodeDataPacket(QByteArrayView packet, ChannelMask mask)
{
    std::array<std::uint8_t, 8> values{};
    qsizetype pos = 2;
    // Values are packed without gaps: mask 0x05 puts byte 2 in values[0] and byte 3 in values[2].
    // Channels not in the mask stay 0 and use up no byte.
    for (std::size_t k = 0; k < values.size(); ++k)
        if (mask & (1u << k))
            values[k] = ByteAt(packet, pos++);
    return values;
}

QString PulseText(QByteArrayView packet)
{
    return QStringLiteral("Pulse: ") + QString::number(ByteAt(packet, 2));
}

QString RespText(QByteArrayView packet)
{
    return QStringLiteral("Resp.: ") + QString::number(ByteAt(packet, 2));
}

namespace {
StatusFields FieldsOf(QByteArrayView packet)
{
    const std::uint8_t lines = ByteAt(packet, 2);
    // Example: 0x36 gives rate code 2 (150 per second), amplification code 1, EMG on and filter
    // code 1.
    const std::uint8_t settings = ByteAt(packet, 4);
    StatusFields f;
    f.Electrodes = lines & AllElectrodes;
    f.RespWave = (lines & 0x40) != 0;
    f.RateCode = settings & 0x03;
    f.Rate = RateOfCode(f.RateCode);
    f.AmpCode = (settings & 0x0C) >> 2;
    f.Emg = (settings & 0x10) != 0;
    f.FilterCode = (settings & 0x60) >> 5;
    f.ModeCode = ByteAt(packet, 5) & 0x0F;
    return f;
}
}  // namespace

std::optional<StatusFields> DecodeStatusFields(QByteArrayView packet)
{
    if (packet.size() < 6)
        return std::nullopt;
    return FieldsOf(packet);
}

StatusTexts StatusTextsOf(const StatusFields& f)
{
    auto connected = [&f](const char* name) {
        return f.Connected(ElectrodeBit(name)) ? QStringLiteral("Connected") : QStringLiteral("NOT connected");
    };
    StatusTexts t;
    t.RespWave = f.RespWave ? QStringLiteral("Resp. Wave: Transmitted") : QStringLiteral("Resp. Wave: NOT transmitted");
    t.Chest = connected("C");
    t.RA = connected("RA");
    t.LA = connected("LA");
    t.RL = connected("RL");
    t.LL = connected("LL");

    t.Transmission = QStringLiteral("Transmission: ") + QString::number(f.Rate) + QStringLiteral(" / sec");
    // Codes count from 0, stages from 1: code 3 reads "Stage 4".
    t.Amplification = QStringLiteral("Amplification: Stage ") + QString::number(f.AmpCode + 1);
    const QLatin1String emg = f.Emg ? QLatin1String(" + EMG") : QLatin1String("");
    // The mask keeps the index within the four items even for fields that did not come from
    // FieldsOf().
    t.Filter = QStringLiteral("Filter: ") + QLatin1String(FilterItems[std::size_t(f.FilterCode & 3)]) + emg;
    if (const char* mode = ModeName(f.ModeCode))
        t.Mode = QStringLiteral("Mode: ") + QLatin1String(mode);
    return t;
}

StatusTexts DecodeStatus(QByteArrayView packet)
{
    return StatusTextsOf(FieldsOf(packet));
}

QString IdentText(QByteArrayView packet)
{
    // Below two bytes the length passed on at the end would be negative.
    if (packet.size() < 2)
        return QString();
    // Leaves out the first byte and the last, the start and stop bytes of the identification
    // framer; a two-byte packet gives an empty text.
    return QString::fromLatin1(packet.data() + 1, packet.size() - 2);
}

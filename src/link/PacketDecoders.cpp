#include "PacketDecoders.h"

#include <array>
#include <cstdint>

namespace {
// Byte at offset i, 0 where the packet is too short.
std::uint8_t ByteAt(QByteArrayView packet, qsizetype i)
{
    return i < packet.size() ? static_cast<std::uint8_t>(packet[i]) : 0;
}

QString Connected(std::uint8_t bits, std::uint8_t mask)
{
    return (bits & mask) ? QStringLiteral("Connected") : QStringLiteral("NOT connected");
}

// Item texts of the setup panel's radio groups, by settings code.
const std::array<const char*, 4> TransItems{"50 / sec", "100 / sec", "150 / sec", "300 / sec"};
const std::array<const char*, 4> AmpItems{"Stage 1", "Stage 2", "Stage 3", "Stage 4"};
// The mains-filter code 3 has no item; "?" keeps the panel readable.
const std::array<const char*, 4> FilterItems{"Off", "50 Hz", "60 Hz", "?"};

std::optional<QString> ModeText(std::uint8_t code)
{
    switch (code) {
    case 0: return QStringLiteral("Mode: Normal");
    case 1: return QStringLiteral("Mode: Normal + Pace");
    case 4: return QStringLiteral("Mode: Initializing");
    case 5: return QStringLiteral("Mode: Searching");
    case 8: return QStringLiteral("Mode: Simulation");
    case 10: return QStringLiteral("Mode: Error");
    default: return std::nullopt;
    }
}
}  // namespace

std::array<std::uint8_t, 8> DecodeDataPacket(QByteArrayView packet, ChannelMask mask)
{
    std::array<std::uint8_t, 8> values{};
    qsizetype pos = 2;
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

StatusTexts DecodeStatus(QByteArrayView packet)
{
    const std::uint8_t lines = ByteAt(packet, 2);
    const std::uint8_t settings = ByteAt(packet, 4);
    const std::uint8_t mode = ByteAt(packet, 5);

    StatusTexts t;
    t.RespWave = (lines & 0x40) ? QStringLiteral("Resp. Wave: Transmitted")
                                : QStringLiteral("Resp. Wave: NOT transmitted");
    t.Chest = Connected(lines, 0x10);
    t.RA = Connected(lines, 0x08);
    t.LA = Connected(lines, 0x04);
    t.RL = Connected(lines, 0x02);
    t.LL = Connected(lines, 0x01);

    t.Transmission = QStringLiteral("Transmission: ") + QLatin1String(TransItems[settings & 0x03]);
    t.Amplification = QStringLiteral("Amplification: ") + QLatin1String(AmpItems[(settings & 0x0C) >> 2]);
    const QLatin1String emg = (settings & 0x10) ? QLatin1String(" + EMG") : QLatin1String("");
    t.Filter = QStringLiteral("Filter: ") + QLatin1String(FilterItems[(settings & 0x60) >> 5]) + emg;
    t.Mode = ModeText(mode & 0x0F);
    return t;
}

QString IdentText(QByteArrayView packet)
{
    if (packet.size() < 2)
        return QString();
    return QString::fromLatin1(packet.data() + 1, packet.size() - 2);
}

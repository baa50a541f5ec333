/*
 * Renders received packets and sent commands as one line of text each. DescribePacket picks the
 * form by packet kind: data lines are built byte by byte in a std::string, the other kinds take
 * their fields from the packet decoders. DescribeCommand tries the known commands first and falls
 * back to the raw bytes. Identification bytes and unrecognised commands go through EscapedText, so
 * a line break in them cannot split the line. The functions share no state.
 */
#include "PacketText.h"

#include "PacketDecoders.h"
#include "SettingsText.h"

#include <QStringList>

#include <algorithm>
#include <string>

namespace {
// Decimal digits of v, at least width of them (zero-padded).
void AppendNumber(std::string& out, unsigned long long v, int width = 1)
{
    // Room for the 20 digits of the largest 64-bit value. The zero padding goes into the same
    // array, so width must not exceed 24.
    char digits[24];
    int n = 0;
    // Digits come out lowest first and are pushed in reverse below. The body runs once even for 0,
    // which gives "0".
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n < width)
        digits[n++] = '0';
    while (n > 0)
        out.push_back(digits[--n]);
}
}  // namespace

QString EscapedText(QByteArrayView bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        switch (b) {
        case '\\': out += QLatin1String("\\\\"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\t': out += QLatin1String("\\t"); break;
        default:
            // Two lowercase hex digits, zero-padded: 0x07 becomes \x07 and 0x9F becomes \x9f,
            // while 0xA0 goes out as it is.
            if (b < 0x20 || (b >= 0x7F && b < 0xA0))
                out += QStringLiteral("\\x%1").arg(b, 2, 16, QLatin1Char('0'));
            else
                out += QChar(b);  // Latin-1
        }
    }
    return out;
}

QString TimeText(qint64 us)
{
    // Negated as unsigned, since -us would overflow for the smallest qint64. For -1500000 the text
    // is "-1.500000", padded with four spaces to 13 characters.
    const unsigned long long a = us < 0 ? 0ull - static_cast<unsigned long long>(us) : static_cast<unsigned long long>(us);
    std::string t;
    if (us < 0)
        t.push_back('-');
    AppendNumber(t, a / 1000000);
    t.push_back('.');
    AppendNumber(t, a % 1000000, 6);
    if (t.size() < 13)
        t.insert(0, 13 - t.size(), ' ');
    return QString::fromLatin1(t.data(), static_cast<qsizetype>(t.size()));
}

QString DescribePacket(PacketKind kind, QByteArrayView p, std::optional<ChannelMask> mask)
{
    switch (kind) {
    case PacketKind::Data: {
        // Many lines a second: built byte by byte, not by QString::arg.
        std::string line;
        line.reserve(16 + 10 * static_cast<std::size_t>(p.size()));
        line.append("b1=");
        AppendNumber(line, p.size() > 1 ? static_cast<unsigned char>(p[1]) : 0u);
        // The sample count must match the mask exactly, or values could stand beside the wrong
        // names. With I+II+III a 5-byte packet gets names; a 4-byte one is numbered 1 and 2.
        if (mask && ChannelCountOf(*mask) == p.size() - 2) {
            const std::array<std::uint8_t, 8> values = DecodeDataPacket(p, *mask);
            for (std::size_t k = 0; k < values.size(); ++k) {
                if (!(*mask & (1u << k)))
                    continue;
                line.push_back(' ');
                line.append(ModuleChannels[k]);
                line.push_back('=');
                AppendNumber(line, values[k]);
            }
        } else {
            for (qsizetype i = 2; i < p.size(); ++i) {
                line.push_back(' ');
                AppendNumber(line, static_cast<unsigned long long>(i - 1));
                line.push_back('=');
                AppendNumber(line, static_cast<unsigned char>(p[i]));
            }
        }
        return QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size()));
    }
    case PacketKind::Pulse: return PulseText(p);
    case PacketKind::Resp: return RespText(p);
    case PacketKind::Status: {
        const StatusTexts t = DecodeStatus(p);
        // A packet too short for the mode byte shows code 0, in step with DecodeStatus, which
        // takes lacking bytes as 0.
        const QString mode = t.Mode ? *t.Mode
                                    : QStringLiteral("Mode: (code %1 has no text)").arg(p.size() > 5 ? p[5] & 0x0F : 0);
        return QStringList{t.RespWave,
                           QStringLiteral("Chest: ") + t.Chest,
                           QStringLiteral("RA: ") + t.RA,
                           QStringLiteral("LA: ") + t.LA,
                           QStringLiteral("RL: ") + t.RL,
                           QStringLiteral("LL: ") + t.LL,
                           t.Transmission,
                           t.Amplification,
                           t.Filter,
                           mode}
            .join(QLatin1String("; "));
    }
    case PacketKind::Ident:
        // Below two bytes the length passed to sliced would be negative, so nothing is shown after
        // the label.
        return QStringLiteral("Identification: ")
               + EscapedText(p.size() >= 2 ? p.sliced(1, p.size() - 2) : QByteArrayView());
    }
    return QString();
}

QString DescribeCommand(QByteArrayView bytes)
{
    // The use of bytes[11] relies on DecodeConfigCommand accepting nothing shorter than 12 bytes:
    // eleven characters of text, then one byte shown in hex.
    if (const auto s = DecodeConfigCommand(bytes))
        return QStringLiteral("config %1<%2> (%3)")
            .arg(QString::fromLatin1(bytes.first(11)))
            .arg(static_cast<unsigned char>(bytes[11]), 2, 16, QLatin1Char('0'))
            .arg(SettingsToText(*s));
    if (bytes == ElectrodesCommand)
        return QStringLiteral("electrodes q0");
    if (bytes == CalibrateCommand)
        return QStringLiteral("calibrate K");
    if (bytes == IdentifyCommand)
        return QStringLiteral("identify I");
    return QStringLiteral("bytes %1").arg(EscapedText(bytes));
}

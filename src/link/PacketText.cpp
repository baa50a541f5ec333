#include "PacketText.h"

#include "PacketDecoders.h"
#include "SettingsText.h"

#include <QStringList>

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
    const char* sign = us < 0 ? "-" : "";
    const qint64 a = us < 0 ? -us : us;
    return QStringLiteral("%1").arg(QStringLiteral("%1%2.%3").arg(QLatin1String(sign)).arg(a / 1000000).arg(a % 1000000, 6, 10, QLatin1Char('0')), 13);
}

QString DescribePacket(PacketKind kind, QByteArrayView p, std::optional<ChannelMask> mask)
{
    switch (kind) {
    case PacketKind::Data: {
        QString s = QStringLiteral("b1=%1").arg(p.size() > 1 ? static_cast<unsigned char>(p[1]) : 0);
        const bool named = mask && ChannelCountOf(*mask) == p.size() - 2;
        int k = 0;
        for (qsizetype i = 2; i < p.size(); ++i) {
            if (named)
                while (!(*mask & (1u << k)))
                    ++k;
            const QString name = named ? ChannelName(k) : QString::number(i - 1);
            s += QStringLiteral(" %1=%2").arg(name).arg(static_cast<unsigned char>(p[i]));
            ++k;
        }
        return s;
    }
    case PacketKind::Pulse: return PulseText(p);
    case PacketKind::Resp: return RespText(p);
    case PacketKind::Status: {
        const StatusTexts t = DecodeStatus(p);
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
        return QStringLiteral("Identification: ")
               + EscapedText(p.size() >= 2 ? p.sliced(1, p.size() - 2) : QByteArrayView());
    }
    return QString();
}

QString DescribeCommand(QByteArrayView bytes)
{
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

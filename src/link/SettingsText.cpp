/*
 * Converts module settings to a line of name=value fields and back, and gives the names of
 * channels. ParseSettingsText starts from a default ModuleSettings, overwrites the fields the text
 * gives and returns at the first error. SettingsToText writes the fields in a fixed order. Both
 * directions use the same tables for filter, mode and channel names, so their spelling agrees.
 */
#include "SettingsText.h"

#include <QStringList>

#include <array>

namespace {

// The position in this table and the next is the index kept in ModuleSettings: "60" is FilterIndex
// 2. Reordering the names changes what is parsed and written.
const std::array<const char*, 3> Filters{"off", "50", "60"};
const std::array<const char*, 2> Modes{"monitoring", "simulation"};
const char* const FieldList = "rate, amp, filter, mode, emg, channels";

// Index of value among the names (ignoring letter case), or -1.
template <std::size_t N>
int IndexOf(QStringView value, const std::array<const char*, N>& names)
{
    for (std::size_t i = 0; i < N; ++i)
        if (value.compare(QLatin1String(names[i]), Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    return -1;
}

QString Bad(const QString& field, QStringView value, const QString& allowed)
{
    // One arg call with three texts fills the places in a single pass, so a typed value such as
    // "%3" is shown as it is and not replaced by the allowed list.
    return QStringLiteral("%1: '%2' is not allowed (allowed: %3)").arg(field, value.toString(), allowed);
}

}  // namespace

QString ChannelName(int k)
{
    // An index outside 0 to 7 gives an empty string instead of reading past the table.
    return k >= 0 && k < 8 ? QLatin1String(ModuleChannels[static_cast<std::size_t>(k)]) : QString();
}

QString ChannelNames(ChannelMask mask)
{
    if (mask == 0)
        return QStringLiteral("none");
    QStringList names;
    // Bit k stands for channel k, so the order is fixed whatever order the user typed: mask 0x83
    // gives "I+II+Resp".
    for (int k = 0; k < 8; ++k)
        if (mask & (1u << k))
            names << ChannelName(k);
    return names.join(u'+');
}

int PacketsPerSecond(int transIndex)
{
    return RateOfCode(transIndex);
}

SettingsTextResult ParseSettingsText(QStringView text)
{
    // After an error, Settings still holds the fields read before it, so callers must look at
    // Error first.
    SettingsTextResult r;
    ModuleSettings& s = r.Settings;
    bool channelsGiven = false;
    QStringList seen;

    for (QStringView item : text.split(u',')) {
        item = item.trimmed();
        if (item.isEmpty()) {
            // Splitting an empty text still yields one empty item. That case is accepted;
            // "rate=100,,amp=2" or a trailing comma is an error.
            if (text.trimmed().isEmpty())
                break;  // an empty text: all design values
            r.Error = QStringLiteral("empty field (write fields as name=value, separated by commas)");
            return r;
        }
        // The first '=' divides the item. In "amp=2=3" the value is "2=3", which then fails as a
        // number.
        const qsizetype eq = item.indexOf(u'=');
        const QString name = (eq < 0 ? item : item.left(eq)).trimmed().toString().toLower();
        const QStringView value = eq < 0 ? QStringView() : item.mid(eq + 1).trimmed();
        // Tested before the missing value, so a mistyped name without '=' is answered with the
        // list of fields.
        if (!QStringList{"rate", "amp", "filter", "mode", "emg", "channels"}.contains(name)) {
            r.Error = QStringLiteral("unknown field '%1' (fields: %2)").arg(name, QLatin1String(FieldList));
            return r;
        }
        if (eq < 0) {
            r.Error = QStringLiteral("%1 needs a value: %1=VALUE").arg(name);
            return r;
        }
        if (seen.contains(name)) {
            r.Error = QStringLiteral("%1 is given twice").arg(name);
            return r;
        }
        seen << name;

        if (name == u"rate") {
            bool ok = false;
            const int rate = value.toInt(&ok);
            int index = -1;
            // For a value that is no number ok is false, the loop does not run and index stays -1,
            // the same error as for a rate not in the table.
            for (std::size_t i = 0; ok && i < ModuleRates.size(); ++i)
                if (ModuleRates[i] == rate)
                    index = static_cast<int>(i);
            if (index < 0) {
                r.Error = Bad(name, value, QStringLiteral("50, 100, 150, 300"));
                return r;
            }
            s.TransIndex = static_cast<std::uint8_t>(index);
        } else if (name == u"amp") {
            bool ok = false;
            const int stage = value.toInt(&ok);
            if (!ok || stage < 1 || stage > 4) {
                r.Error = Bad(name, value, QStringLiteral("1, 2, 3, 4 (Stage 1 to Stage 4)"));
                return r;
            }
            // Stages count from 1 and the index from 0: amp=2 is stored as 1, and SettingsToText
            // adds the 1 back.
            s.AmpIndex = static_cast<std::uint8_t>(stage - 1);
        } else if (name == u"filter") {
            const int index = IndexOf(value, Filters);
            if (index < 0) {
                r.Error = Bad(name, value, QStringLiteral("off, 50, 60"));
                return r;
            }
            s.FilterIndex = static_cast<std::uint8_t>(index);
        } else if (name == u"mode") {
            const int index = IndexOf(value, Modes);
            if (index < 0) {
                r.Error = Bad(name, value, QStringLiteral("monitoring, simulation"));
                return r;
            }
            s.ModeIndex = static_cast<std::uint8_t>(index);
        } else if (name == u"emg") {
            // "off" comes first so that index 1 means on.
            const int index = IndexOf(value, std::array<const char*, 2>{"off", "on"});
            if (index < 0) {
                r.Error = Bad(name, value, QStringLiteral("on, off"));
                return r;
            }
            s.Emg = index == 1;
        } else if (name == u"channels") {
            // Set for "none" as well, so "mode=simulation,channels=none" keeps the empty mask at
            // the end.
            channelsGiven = true;
            const QString allowed = QStringLiteral("I, II, III, aVR, aVL, aVF, C1, Resp joined by '+', or all, or none");
            if (value.compare(u"all", Qt::CaseInsensitive) == 0) {
                s.Channels = 0xFF;
            } else if (value.compare(u"none", Qt::CaseInsensitive) == 0) {
                s.Channels = 0;
            } else {
                ChannelMask mask = 0;
                // An empty value or a doubled '+' yields an empty name, which matches no channel
                // and is refused; no channels at all must be written as "none".
                for (QStringView channel : value.split(u'+')) {
                    const int k = IndexOf(channel.trimmed(), ModuleChannels);
                    if (k < 0) {
                        r.Error = Bad(name, channel.trimmed(), allowed);
                        return r;
                    }
                    if (mask & (1u << k)) {
                        r.Error = QStringLiteral("channels: '%1' is named twice").arg(channel.trimmed());
                        return r;
                    }
                    // The shift works in a wider type, hence the cast back. "I+Resp" gives 0x01 |
                    // 0x80 = 0x81.
                    mask = static_cast<ChannelMask>(mask | (1u << k));
                }
                s.Channels = mask;
            }
        }
    }
    if (s.ModeIndex == 1 && !channelsGiven)
        s.Channels = 0xFF;
    return r;
}

QString SettingsToText(const ModuleSettings& s)
{
    // Reads back only when the indices are in range. A filter or mode index beyond its table is
    // written as "?", which ParseSettingsText refuses.
    return QStringLiteral("rate=%1,amp=%2,filter=%3,mode=%4,emg=%5,channels=%6")
        .arg(PacketsPerSecond(s.TransIndex))
        .arg(s.AmpIndex + 1)
        .arg(s.FilterIndex < Filters.size() ? QLatin1String(Filters[s.FilterIndex]) : QLatin1String("?"))
        .arg(s.ModeIndex < Modes.size() ? QLatin1String(Modes[s.ModeIndex]) : QLatin1String("?"))
        .arg(s.Emg ? QLatin1String("on") : QLatin1String("off"))
        .arg(ChannelNames(s.Channels));
}

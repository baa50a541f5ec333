/*
 * Turns a comma-separated list of channel names into a bit mask, holding each against the export
 * names of channels 1 to 8 and stopping at the first that matches none.
 */
#include "ConvertOptions.h"

#include "ExportJob.h"

std::optional<std::uint8_t> ParseChannels(const QString& text, QString* bad)
{
    if (text.trimmed().compare(QLatin1String("all"), Qt::CaseInsensitive) == 0)
        return std::uint8_t(0xFF);
    std::uint8_t mask = 0;
    const QStringList parts = text.split(u',');
    for (QString p : parts) {
        p = p.trimmed();
        int found = 0;
        for (int k = 1; k <= 8; ++k) {
            const QString name = ExportChannelName(k);
            if (p.compare(name, Qt::CaseInsensitive) == 0
                || (name.startsWith(u'a') && p.compare(name.mid(1), Qt::CaseInsensitive) == 0))
                found = k;
        }
        if (!found) {
            if (bad)
                *bad = p;
            return std::nullopt;
        }
        // Channel 3 sets 1 << 2 = 4; a name given twice sets the same bit again.
        mask |= std::uint8_t(1u << (found - 1));
    }
    return mask;
}

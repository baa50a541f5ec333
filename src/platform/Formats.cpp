#include "Formats.h"

#include <cmath>

namespace {

// Removes the time-zone field ('t' outside quotes) together with the blanks or
// brackets that surround it, e.g. "HH:mm:ss t" or "h:mm:ss AP (t)".
QString StripTimeZone(const QString& fmt)
{
    QString out;
    bool quoted = false;
    for (int i = 0; i < fmt.size(); ++i) {
        const QChar c = fmt[i];
        if (c == u'\'') {
            quoted = !quoted;
            out += c;
            continue;
        }
        if (!quoted && c == u't') {
            while (i + 1 < fmt.size() && fmt[i + 1] == u't')
                ++i;
            continue;
        }
        out += c;
    }
    out.replace(QStringLiteral("()"), QString());
    out.replace(QStringLiteral("[]"), QString());
    return out.simplified();
}

} // namespace

QString LongTimeFormat(const QLocale& locale)
{
    QString fmt = StripTimeZone(locale.timeFormat(QLocale::LongFormat));
    if (!fmt.contains(u's')) {
        const int m = fmt.lastIndexOf(QStringLiteral("mm"));
        if (m >= 0)
            fmt.insert(m + 2, QStringLiteral(":ss"));
        else
            fmt = QStringLiteral("HH:mm:ss");
    }
    return fmt;
}

QString ShortDateFormat(const QLocale& locale)
{
    return locale.dateFormat(QLocale::ShortFormat);
}

int MsOfDay(double fraction)
{
    if (!std::isfinite(fraction))
        return 0;
    double day = fraction - std::floor(fraction);
    // Whole milliseconds, the fraction dropped (23:59:59.9999 stays on
    // 23:59:59); the small allowance keeps a stored whole millisecond, whose
    // double may lie a hair below it, on that millisecond.
    long long ms = static_cast<long long>(std::floor(day * 86400000.0 + 1e-6));
    ms %= 86400000LL;
    if (ms < 0)
        ms += 86400000LL;
    return static_cast<int>(ms);
}

TimeFormatter::TimeFormatter(const QLocale& locale)
    : locale_(locale), longTime_(LongTimeFormat(locale)), shortDate_(ShortDateFormat(locale))
{
}

QString TimeFormatter::TimeOfDay(double fraction) const
{
    const int ms = MsOfDay(fraction);
    return Time(QTime::fromMSecsSinceStartOfDay(ms - ms % 1000));
}

QString TimeFormatter::Time(const QTime& t) const
{
    return locale_.toString(QTime(t.hour(), t.minute(), t.second()), longTime_);
}

QString TimeFormatter::DateTime(const QDateTime& dt) const
{
    const QString date = locale_.toString(dt.date(), shortDate_);
    const QTime t = dt.time();
    if (t.hour() == 0 && t.minute() == 0 && t.second() == 0)
        return date;
    return date + u' ' + Time(t);
}

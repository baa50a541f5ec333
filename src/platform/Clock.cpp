#include "Clock.h"

#include <ctime>

namespace {

qint64 UtcMsNow()
{
    timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

QTime SystemClock::TimeOfDay() const
{
    return TimeOfDayAt(UtcMsNow());
}

QTime SystemClock::TimeOfDayAt(qint64 utc) const
{
    constexpr qint64 DayMs = 86400000;
    if (baseUtcMs_ < 0 || utc < baseUtcMs_ || utc - baseUtcMs_ >= 1000) {
        // Take the local time of this very moment; later ones within a second
        // add their distance to it.
        const QTime local = QDateTime::fromMSecsSinceEpoch(utc).time();
        baseUtcMs_ = utc;
        baseLocalMs_ = local.msecsSinceStartOfDay();
        return local;
    }
    const qint64 local = (baseLocalMs_ + (utc - baseUtcMs_)) % DayMs;
    return QTime::fromMSecsSinceStartOfDay(int(local));
}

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
    constexpr qint64 DayMs = 86400000;
    qint64 utc = UtcMsNow();
    if (baseUtcMs_ < 0 || utc < baseUtcMs_ || utc - baseUtcMs_ >= 1000) {
        // Take the local time for the same instant as the UTC reading.
        const QDateTime now = QDateTime::currentDateTime();
        utc = now.toMSecsSinceEpoch();
        baseUtcMs_ = utc;
        baseLocalMs_ = now.time().msecsSinceStartOfDay();
        return now.time();
    }
    const qint64 local = (baseLocalMs_ + (utc - baseUtcMs_)) % DayMs;
    return QTime::fromMSecsSinceStartOfDay(int(local));
}

#pragma once
// The one place the program reads the wall clock, so tests can fix the time.

#include <QDateTime>
#include <QTime>

class Clock {
public:
    virtual ~Clock() = default;
    // Local date and time with milliseconds.
    virtual QDateTime Now() const = 0;
    // The local time of day with milliseconds (what Now().time() gives).
    virtual QTime TimeOfDay() const { return Now().time(); }
    // The local time of day, with milliseconds, of a moment of the wall clock
    // given in milliseconds since the epoch (a chunk's arrival stamp).
    virtual QTime TimeOfDayAt(qint64 utcMs) const { return QDateTime::fromMSecsSinceEpoch(utcMs).time(); }
};

// The system's clock. The local time of day, taken for every data packet,
// comes from the wall clock in UTC and the local time of a moment at most a
// second away: the zone's offset is looked up once a second of stamps
// instead of per call, so a change of offset shows within a second.
class SystemClock final : public Clock {
public:
    QDateTime Now() const override { return QDateTime::currentDateTime(); }
    QTime TimeOfDay() const override;
    QTime TimeOfDayAt(qint64 utcMs) const override;

private:
    mutable qint64 baseUtcMs_ = -1;  // UTC ms since the epoch of the moment the local time is of
    mutable int baseLocalMs_ = 0;    // local ms of day at that moment
};

// A clock that stands still until told otherwise (tests, benchmarks).
class FixedClock final : public Clock {
public:
    explicit FixedClock(QDateTime t = QDateTime(QDate(2026, 1, 1), QTime(12, 0))) : t_(t) {}
    QDateTime Now() const override { return t_; }
    void Set(const QDateTime& t) { t_ = t; }
    void Advance(int ms) { t_ = t_.addMSecs(ms); }

private:
    QDateTime t_;
};

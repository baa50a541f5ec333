#pragma once
// The one place the program reads the wall clock, so tests can fix the time.

#include <QDateTime>
#include <QTime>

class Clock {
public:
    virtual ~Clock() = default;
    // Local date and time with milliseconds.
    virtual QDateTime Now() const = 0;
    QTime TimeOfDay() const { return Now().time(); }
};

class SystemClock final : public Clock {
public:
    QDateTime Now() const override { return QDateTime::currentDateTime(); }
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

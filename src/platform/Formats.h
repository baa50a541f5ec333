#pragma once
// The locale's time and date formats as the program shows and writes them.

#include <QDateTime>
#include <QLocale>
#include <QString>

// The locale's long time format (hours, minutes, seconds) with any time-zone
// part removed; seconds are added if the locale's format has none.
QString LongTimeFormat(const QLocale& locale = QLocale::system());
// The locale's short date format.
QString ShortDateFormat(const QLocale& locale = QLocale::system());

// Formats times with one locale; caches the format strings.
class TimeFormatter {
public:
    explicit TimeFormatter(const QLocale& locale = QLocale::system());

    // A time of day given as a fraction of a day, to the whole second (the
    // fraction of a second is dropped). Values outside 0..1 use their time
    // part; values that are not finite show as midnight.
    QString TimeOfDay(double fraction) const;
    QString Time(const QTime& t) const;
    // Short date, a space, long time; within the first second after midnight
    // the space and the time are left out.
    QString DateTime(const QDateTime& dt) const;

private:
    QLocale locale_;
    QString longTime_;
    QString shortDate_;
};

// Milliseconds since midnight (0..86399999) for a fraction of a day.
int MsOfDay(double fraction);

// The platform seams the handlers rely on: time formats and the guard that
// turns an uncaught failure into the default error box.

#include "Clock.h"
#include "Formats.h"
#include "HandlerGuard.h"
#include "QtDialogs.h"
#include "SampleRecord.h"
#include "ScriptedDialogs.h"

#include <QtTest>

#include <limits>
#include <stdexcept>

// Feeds fixed values to the time and filter helpers and compares the exact text or number that
// comes back. A slot whose name ends in _data fills a table first; the slot of the same name then
// runs once per row and fetches the columns by name and type. The guard is tried with dialogs that
// are recorded instead of shown. Only the last slot reads the real clock, so it needs at least two
// and a half seconds.
class SeamsTest : public QObject {
    Q_OBJECT
private slots:
    void longTimeFormatDropsZone_data();
    void longTimeFormatDropsZone();
    void timeOfDayToWholeSecond_data();
    void timeOfDayToWholeSecond();
    void dateTimeLeavesOutMidnight();
    void timeOfDayFraction_data();
    void timeOfDayFraction();
    void guardShowsFailureAndGoesOn();
    void filterConversion();
    void systemTimeOfDayIsLocalTime();
};

void SeamsTest::longTimeFormatDropsZone_data()
{
    QTest::addColumn<QString>("locale");
    QTest::newRow("C") << "C";
    QTest::newRow("en_US") << "en_US";
    QTest::newRow("de_DE") << "de_DE";
    QTest::newRow("ja_JP") << "ja_JP";
    QTest::newRow("fr_FR") << "fr_FR";
}

void SeamsTest::longTimeFormatDropsZone()
{
    QFETCH(QString, locale);
    const QString fmt = LongTimeFormat(QLocale(locale));
    QVERIFY2(!fmt.contains(u't'), qPrintable(fmt));
    QVERIFY2(fmt.contains(u's'), qPrintable(fmt));
    // A zone letter written in parentheses must go together with them, or an empty pair would stay
    // in the text.
    QVERIFY(!fmt.contains(QStringLiteral("()")));
    QCOMPARE(fmt, fmt.trimmed());
    // In 13:04:05 the digit 5 occurs in the seconds alone, so finding it proves that the seconds
    // are really printed.
    const QString shown = QLocale(locale).toString(QTime(13, 4, 5), fmt);
    QVERIFY2(shown.contains(u'5'), qPrintable(shown));
}

void SeamsTest::timeOfDayToWholeSecond_data()
{
    QTest::addColumn<double>("fraction");
    QTest::addColumn<QString>("text");
    QTest::newRow("noon") << 0.5 << "12:00:00";
    QTest::newRow("noon + 250 ms") << (43200000.0 + 250) / 86400000.0 << "12:00:00";
    QTest::newRow("just before a second") << (43200999.0) / 86400000.0 << "12:00:00";
    // The counterpart to the row above: 43200999 ms still belongs to 12:00:00, 43201000 ms is
    // 12:00:01. Scaling the fraction back must not lose that last millisecond.
    QTest::newRow("exact second") << (43201000.0) / 86400000.0 << "12:00:01";
    QTest::newRow("midnight") << 0.0 << "00:00:00";
    QTest::newRow("last ms of the day") << 86399999.0 / 86400000.0 << "23:59:59";
    // Fractions of a millisecond are dropped, never rounded up into the
    // next second (or the next day).
    QTest::newRow("23:59:59.9999") << 86399999.9 / 86400000.0 << "23:59:59";
    // Rounding 43200999.6 to whole milliseconds would give 43201000 and show 12:00:01.
    QTest::newRow("12:00:00.9996") << 43200999.6 / 86400000.0 << "12:00:00";
    QTest::newRow("not finite") << std::numeric_limits<double>::quiet_NaN() << "00:00:00";
    QTest::newRow("past one day uses the time part") << 1.5 << "12:00:00";
    // A double of this size has no fractional part, so its time part is zero; scaled to
    // milliseconds it would not fit an integer either.
    QTest::newRow("huge") << 1e300 << "00:00:00";
}

void SeamsTest::timeOfDayToWholeSecond()
{
    QFETCH(double, fraction);
    QFETCH(QString, text);
    TimeFormatter f(QLocale::c());
    QCOMPARE(f.TimeOfDay(fraction), text);
}

void SeamsTest::dateTimeLeavesOutMidnight()
{
    TimeFormatter f(QLocale::c());
    const QDate d(2026, 12, 16);
    const QString date = QLocale::c().toString(d, QLocale::ShortFormat);
    // Midnight is judged to the whole second: 999 ms past it still gives the date alone, while
    // 00:00:01 brings the time back.
    QCOMPARE(f.DateTime(QDateTime(d, QTime(0, 0, 0, 999))), date);
    QCOMPARE(f.DateTime(QDateTime(d, QTime(0, 0, 1))), date + QStringLiteral(" 00:00:01"));
    QCOMPARE(f.DateTime(QDateTime(d, QTime(17, 30, 2))), date + QStringLiteral(" 17:30:02"));
}

void SeamsTest::timeOfDayFraction_data()
{
    QTest::addColumn<QTime>("time");
    QTest::addColumn<double>("fraction");
    QTest::newRow("midnight") << QTime(0, 0) << 0.0;
    QTest::newRow("noon") << QTime(12, 0) << 0.5;
    QTest::newRow("6 am") << QTime(6, 0) << 0.25;
    // One millisecond is the smallest step a QTime can hold, so this row shows that the fraction
    // is not cut to whole seconds.
    QTest::newRow("ms") << QTime(0, 0, 0, 1) << 1.0 / 86400000.0;
}

void SeamsTest::timeOfDayFraction()
{
    QFETCH(QTime, time);
    QFETCH(double, fraction);
    QCOMPARE(TimeOfDayFrom(time), fraction);
}

void SeamsTest::guardShowsFailureAndGoesOn()
{
    ScriptedDialogs d;
    int after = 0;
    QVERIFY(!Guarded(d, [&] {
        throw std::runtime_error("Disk full");
        // Must not be reached: the count staying 0 shows that the exception left the body at the
        // throw.
        ++after;
    }));
    QCOMPARE(after, 0);
    QCOMPARE(d.Kinds(), QStringList({"exception"}));
    QCOMPARE(d.shown[0].caption, QStringLiteral("TQ3190 Test-Software"));
    QCOMPARE(d.shown[0].text, QStringLiteral("Disk full"));
    // A body that runs through returns true and adds no dialog, so the list still holds just the
    // first failure.
    QVERIFY(Guarded(d, [&] { ++after; }));
    QCOMPARE(after, 1);
    QCOMPARE(d.shown.size(), 1);
}

void SeamsTest::filterConversion()
{
    QCOMPARE(QtFilterFrom("ECG Log File|*.log"), QStringLiteral("ECG Log File (*.log)"));
    QCOMPARE(QtFilterFrom("ECG Data Files|*.dat"), QStringLiteral("ECG Data Files (*.dat)"));
}

// The system clock's time of day (read per data packet, the zone looked up
// once a second) is the local time, to the millisecond, call after call.
void SeamsTest::systemTimeOfDayIsLocalTime()
{
    SystemClock clock;
    QDeadlineTimer enough(2500);  // long enough to cross a refresh of the zone
    int calls = 0;
    // Runs until both limits are met, so a slow machine still makes 1000 calls.
    while (!enough.hasExpired() || calls < 1000) {
        const int before = QDateTime::currentDateTime().time().msecsSinceStartOfDay();
        const int t = clock.TimeOfDay().msecsSinceStartOfDay();
        const int after = QDateTime::currentDateTime().time().msecsSinceStartOfDay();
        ++calls;
        if (after < before)
            continue;  // midnight between the two readings
        // The clock under test is read between two system readings, so its value must lie between
        // them; 1 ms is allowed on either side.
        QVERIFY2(t >= before - 1 && t <= after + 1,
                 qPrintable(QStringLiteral("%1 not within %2..%3").arg(t).arg(before).arg(after)));
        if (calls % 1000 == 0)
            QThread::msleep(1);
    }
}

QTEST_MAIN(SeamsTest)
#include "tst_seams.moc"

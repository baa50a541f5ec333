/*
 * Finds the log that belongs to a data file, takes the creation text from its second line and
 * turns that text into a date and time. The steps feed one another in that order, but each can be
 * called alone. Failure shows in the result: an empty name, false, or an invalid QDateTime.
 */
#include "LogReader.h"

#include "DataReader.h"
#include "Formats.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace {

const char FirstLinePrefix[] = "CORVAN ECG Data : ";
const char CreatedPrefix[] = "File created: ";

// Up to two lines of the file, without their line ends.
bool ReadHeadLines(const QString& name, QByteArray& line1, QByteArray& line2, QString* error)
{
    // A regular file only: a FIFO or a device would hold the read for ever.
    QFile f;
    try {
        OpenRegularFileForReading(f, name);
    } catch (const std::runtime_error& e) {
        if (error)
            *error = QString::fromStdString(e.what());
        return false;
    }
    auto chomp = [](QByteArray l) {
        // Removes CR LF as well as a bare LF; an empty line becomes an empty array.
        while (l.endsWith('\n') || l.endsWith('\r'))
            l.chop(1);
        return l;
    };
    // Line 1 holds a path; 64 KiB is plenty and keeps a stray binary file
    // from being read whole.
    line1 = chomp(f.readLine(65536));
    line2 = chomp(f.readLine(65536));
    return true;
}

// Under a two-digit format, a year read as 1924 becomes 2024; with "yyyy" in the format the year
// stays as written.
QDate FixCentury(QDate d, const QString& dateFormat)
{
    // "yy" alone reads as 19xx; the recordings are from this century.
    if (d.isValid() && !dateFormat.contains(QLatin1String("yyyy")) && d.year() < 2000)
        d = d.addYears(100);
    return d;
}

} // namespace

QString LogFileNameFor(const QString& dataFileName)
{
    // The last four characters are cut off unseen, whatever they are, so a shorter name has no
    // stem.
    if (dataFileName.size() < 4)
        return QString();
    const QString stem = dataFileName.chopped(4);
    const QString plain = stem + QStringLiteral(".log");
    // An exact ".log" match is taken by name alone; its content is tested only when ReadLogCreated
    // reads it.
    if (QFileInfo(plain).isFile())
        return plain;

    const QFileInfo stemInfo(stem + QStringLiteral("xxxx"));
    // The added "x" keeps the file name part from being empty when the stem ends in a slash;
    // chopping it off again leaves the true prefix.
    const QString prefix = QFileInfo(stem + QStringLiteral("x")).fileName().chopped(1);
    const QDir dir = stemInfo.absoluteDir();
    const QString self = QFileInfo(dataFileName).fileName();
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString& n : names) {
        // For "run1.dat" this admits names such as "run1.LOG": the prefix plus exactly four
        // characters, but not the data file itself. The first one in name order whose first line
        // fits is returned.
        if (n.size() != prefix.size() + 4 || !n.startsWith(prefix) || n == self)
            continue;
        QByteArray l1, l2;
        const QString path = dir.filePath(n);
        if (ReadHeadLines(path, l1, l2, nullptr) && l1.startsWith(FirstLinePrefix))
            return path;
    }
    return QString();
}

bool ReadLogCreated(const QString& logFileName, QString& created, QString* error)
{
    QByteArray l1, l2;
    if (!ReadHeadLines(logFileName, l1, l2, error))
        return false;
    if (!l1.startsWith(FirstLinePrefix) || !l2.startsWith(CreatedPrefix)) {
        if (error)
            *error = QStringLiteral("not a recording's log file (no \"File created: \" on line 2)");
        return false;
    }
    // sizeof counts the closing NUL, so 15 - 1 skips the 14 prefix characters. The caller's text
    // is changed only on success.
    created = QString::fromLatin1(l2.mid(int(sizeof(CreatedPrefix)) - 1));
    return true;
}

QDateTime ParseLogCreated(const QString& created, const QLocale& locale)
{
    const QString text = created.trimmed();
    const QString dateFormat = ShortDateFormat(locale);
    // The date alone: written within the first second after midnight.
    QDate d = FixCentury(locale.toDate(text, dateFormat), dateFormat);
    if (d.isValid())
        return QDateTime(d, QTime(0, 0));
    // Reached when the text is more than a date, so the time format is joined on with one space.
    const QString full = dateFormat + QLatin1Char(' ') + LongTimeFormat(locale);
    const QDateTime dt = locale.toDateTime(text, full);
    if (!dt.isValid())
        return QDateTime();
    d = FixCentury(dt.date(), dateFormat);
    return QDateTime(d, dt.time());
}

QDateTime ParseLogCreated(const QString& created)
{
    const QLocale locales[] = {
        QLocale::system(),
        QLocale::c(),
        QLocale(QLocale::English, QLocale::UnitedStates),
        QLocale(QLocale::English, QLocale::UnitedKingdom),
        QLocale(QLocale::German, QLocale::Germany),
        QLocale(QLocale::French, QLocale::France),
    };
    // The first locale that accepts the text wins, so the order decides how an ambiguous day and
    // month are read; the system's own locale goes first.
    for (const QLocale& l : locales) {
        const QDateTime dt = ParseLogCreated(created, l);
        if (dt.isValid())
            return dt;
    }
    // ISO 8601 date, with or without a time.
    for (const char* f : {"yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd"}) {
        const QDateTime dt = QDateTime::fromString(created.trimmed(), QLatin1String(f));
        if (dt.isValid())
            return dt;
    }
    return QDateTime();
}

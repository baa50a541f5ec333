#pragma once
// Reading back what a .log file says about its recording: which log belongs
// to a data file, and when the pair was written (line 2).

#include <QDateTime>
#include <QLocale>
#include <QString>

// The log file that belongs to a data file by the save rule (the data file's
// name is the log's name without its last four characters, plus ".dat"):
// "<stem>.log" when it exists, else another existing file "<stem>XXXX" of the
// same folder whose first line is a log's first line. Empty when none.
QString LogFileNameFor(const QString& dataFileName);

// The text after "File created: " on line 2 of a log file, as written (8-bit
// text taken as Latin-1, line end removed). False when the file cannot be
// read or its line 2 is not a creation line; *error then says why.
bool ReadLogCreated(const QString& logFileName, QString& created, QString* error = nullptr);

// Reads a creation text back: the short date format, optionally followed by
// a space and the long time format (Formats.h), of the given locale. A
// two-digit year is taken in 2000..2099. Invalid when it does not parse.
QDateTime ParseLogCreated(const QString& created, const QLocale& locale);
// Tries the system locale first, then a few common ones (C, ISO date,
// en_US, en_GB, de_DE, fr_FR).
QDateTime ParseLogCreated(const QString& created);

#pragma once
// The records of a module check: the table for people, JUnit XML for CI and
// production systems, JSON with everything, and the PDF report.
//
// A measurement with a limit (or one that failed or could not be made) is
// judged: a test case in JUnit, a row with its outcome, limits and reason in
// JSON. Any other measurement is a value kept for the reader: a JUnit
// property and a JSON field with its unit.

#include "CheckResult.h"

#include <QByteArray>
#include <QString>

#include <string>

class QIODevice;

// One line per measurement (name, value, limits, outcome, and the reason of
// a FAIL or ERROR), then the counts and the verdict:
// "PASS: 140 measurements, 0 failed, 0 errors".
QString ResultTable(const CheckResult& r);
// The last line of the table.
QString VerdictLine(const CheckResult& r);

// The records' contents.
QByteArray JUnitXml(const CheckResult& r);
QByteArray JsonRecord(const CheckResult& r);
// A4 pages: the verdict table with the reason of every FAIL and ERROR, then
// the pictures (the calibration rectangles and a strip of every lead, each
// on one millivolt and one time scale; the mains spectrum around the mains
// frequency). False with *error when the PDF could not be made or written.
bool DrawPdfReport(const CheckResult& r, QIODevice* device, QString* error);

// Where a run's records go: names as given on the command line (bytes);
// an empty name is a record not asked for.
struct RecordFiles {
    std::string JUnit, Json, Report;
    // An existing regular file of the user's own at a name is replaced;
    // without it an existing file is refused. A link, a special file or
    // another user's file is always refused.
    bool Replace = false;
};

// Checked before the first measurement, so that a run never ends with
// nowhere to put its records: "" when every record asked for may be
// written, else "cannot write NAME: why".
QString CheckRecordFiles(const RecordFiles& files);

// Writes every record asked for, each new beside its name and flushed to
// the disk, then puts them all in place together: all of them or none.
// False with *error = "cannot write NAME: why" (a full disk, a name taken
// meanwhile by a link or another user's file, ...); the caller then exits
// with its own status for a record not written.
bool WriteRecords(const CheckResult& r, const RecordFiles& files, QString* error);

#pragma once
// The records of a module check: the table for people, JUnit XML for CI and
// production systems, JSON with everything, and the PDF report.

#include "CheckRun.h"

#include <QString>

// One line per measurement (name, value, limits, outcome), then the counts
// and the verdict: "PASS: 140 measurements, 0 failed, 0 errors".
QString ResultTable(const CheckResult& r);
// The last line of the table.
QString VerdictLine(const CheckResult& r);

// Each writes the file whole; false with error set.
bool WriteJUnit(const CheckResult& r, const QString& path, QString* error);
bool WriteJson(const CheckResult& r, const QString& path, QString* error);
// A4 pages: the verdict table, then the pictures (calibration rectangles,
// a strip of every lead with the R peaks, the mains spectrum).
bool WritePdfReport(const CheckResult& r, const QString& path, QString* error);

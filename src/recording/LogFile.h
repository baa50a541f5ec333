#pragma once
// The .log format: 8-bit text, CR LF after every line; five head lines, then
// one tab-separated line per sample.

#include "SampleRecord.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

// "TIME    \tI\tII\tIII\tVR\tVL\tVF\tC1\tRESP" (34 characters).
extern const char LogColumnHeader[];

// Lines 1..5: "CORVAN ECG Data : " + name, "File created: " + date/time,
// empty, column header, empty. Throws std::runtime_error on a failed write.
void WriteLogHead(QIODevice& dev, const QString& logFileName, const QString& createdText);
// Time text, TAB, then each channel byte in decimal followed by a TAB, CR LF.
QByteArray SampleLine(const TSampleRecord& r, const QString& timeText);
void WriteSampleLine(QIODevice& dev, const TSampleRecord& r, const QString& timeText);

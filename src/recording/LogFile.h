#pragma once
// The .log format: 8-bit text, CR LF after every line; five head lines, then
// one tab-separated line per sample. Texts are written as Latin-1: a
// character beyond it (e.g. in a file name) becomes '?'.

#include "SampleRecord.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <QString>

// "TIME    \tI\tII\tIII\tVR\tVL\tVF\tC1\tRESP" (34 characters).
extern const char LogColumnHeader[];

// The 8-bit form in which texts go into the log.
QByteArray LogText(const QString& text);

// Lines 1..5 as bytes: "CORVAN ECG Data : " + name, "File created: " +
// date/time, empty, column header, empty, each ending in CR LF.
QByteArray LogHead(const QString& logFileName, const QString& createdText);
// Writes LogHead. Throws std::runtime_error on a failed write.
void WriteLogHead(QIODevice& dev, const QString& logFileName, const QString& createdText);

// Time text, TAB, then each channel byte in decimal followed by a TAB, CR LF.
QByteArray SampleLine(const TSampleRecord& r, const QString& timeText);
// Appends the same line to out; timeText is already 8-bit (see LogText).
void AppendSampleLine(QByteArray& out, const TSampleRecord& r, QByteArrayView timeText);
// Writes SampleLine. Throws std::runtime_error on a failed write.
void WriteSampleLine(QIODevice& dev, const TSampleRecord& r, const QString& timeText);

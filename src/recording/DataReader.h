#pragma once
// Reading a whole .dat file into a recording, the way Load takes it in: the
// header record must be read whole and carry the file-type mark; then whole
// 16-byte records in file order up to the end of the file or the capacity.
// A last piece shorter than 16 bytes is no record.

#include "SampleRecord.h"

#include <QFile>
#include <QIODevice>
#include <QString>

// Reads the first 16 bytes into header; true when they were read whole and
// mark a data file.
bool ReadDataHeader(QIODevice& dev, TSampleRecord& header);

// Opens name for reading if it is a regular file, without ever blocking (a
// FIFO or a device is refused, not opened for good). Throws
// std::runtime_error naming the file and the cause.
void OpenRegularFileForReading(QFile& file, const QString& name);

// Appends the records that follow on dev to the recording, from its
// PacketCount on, until the end of the device, a piece shorter than 16
// bytes, or a full buffer. Returns how many were appended.
int ReadDataRecords(QIODevice& dev, TRecording& rec);

enum class DataFileRead { Read, CannotOpen, InvalidFileType };

// Opens name for reading (OpenRegularFileForReading), starts the recording
// and reads header and records. On CannotOpen, *error (when given) holds the
// failure's text (naming the file and the cause); the recording is then
// unchanged. On InvalidFileType the recording is empty and header holds what
// was read.
DataFileRead ReadDataFile(const QString& name, TRecording& rec, TSampleRecord& header,
                          QString* error = nullptr);

#pragma once
// Reading a whole .dat file into a recording, the way Load takes it in: the
// header record must be read whole and carry the file-type mark; then whole
// 16-byte records in file order up to the end of the file or the capacity.
// A last piece shorter than 16 bytes is no record.

#include "SampleRecord.h"

#include <QIODevice>
#include <QString>

// Reads the first 16 bytes into header; true when they were read whole and
// mark a data file.
bool ReadDataHeader(QIODevice& dev, TSampleRecord& header);

// Appends the records that follow on dev to the recording, from its
// PacketCount on, until the end of the device, a piece shorter than 16
// bytes, or a full buffer. Returns how many were appended.
int ReadDataRecords(QIODevice& dev, TRecording& rec);

enum class DataFileRead { Read, CannotOpen, InvalidFileType };

// Opens name with the given mode (Load uses ReadWrite, a converter ReadOnly),
// starts the recording and reads header and records. On CannotOpen, *error
// (when given) holds the system's reason; the recording is then unchanged.
// On InvalidFileType the recording is empty and header holds what was read.
DataFileRead ReadDataFile(const QString& name, TRecording& rec, TSampleRecord& header,
                          QString* error = nullptr,
                          QIODevice::OpenMode mode = QIODevice::ReadOnly);

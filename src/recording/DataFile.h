#pragma once
// The .dat format: a 16-byte header record (byte 8 = 5 marks a data file),
// then 16-byte sample records, little-endian, nothing else.

#include "SampleRecord.h"

#include <QIODevice>

#include <cstdint>

constexpr std::uint8_t FileTypeMark = 5;

// Serialises a record to its 16 file bytes and back (little-endian double).
void EncodeRecord(const TSampleRecord& r, char out[16]);
void DecodeRecord(const char in[16], TSampleRecord& r);

// Appends the record's 16 bytes; throws std::runtime_error (with the device's
// error text) unless all 16 were written.
void WriteRecord(QIODevice& dev, const TSampleRecord& r);
// Reads the next record; true only when all 16 bytes were read. Bytes read
// from a shorter piece land in the record all the same.
bool ReadRecord(QIODevice& dev, TSampleRecord& r);
// Header test of a loaded file (given the 16 bytes were read whole).
inline bool IsDataFileHeader(const TSampleRecord& h) { return h.Channels[0] == FileTypeMark; }

#pragma once
// Link capture files: every chunk received from the module and every command
// sent to it, with a time stamp in microseconds and the direction.
//
// Layout (all numbers little-endian):
//   header, 32 bytes:
//     0  8 bytes  magic 89 54 51 43 0D 0A 1A 0A ("\x89TQC\r\n\x1a\n")
//     8  uint16   format version (1)
//    10  uint16   header length in bytes (32); a reader skips to it
//    12  int64    wall-clock time of the start, microseconds since
//                 1970-01-01 00:00 UTC
//    20  12 bytes reserved, zero
//   then records, back to back, each:
//     0  int64    microseconds since the start (monotonic clock)
//     8  uint8    direction: 'R' (0x52) received from the module,
//                 'S' (0x53) sent to the module
//     9  uint32   number of bytes n
//    13  n bytes  the bytes, as they were read or written
//
// The writer hands each record to the system in one write, so a killed
// writer leaves a file that is readable up to its last whole record.

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

class OutputFile;

namespace Capture {
constexpr int Version = 1;
constexpr int HeaderSize = 32;
constexpr int RecordHeaderSize = 13;
inline constexpr char Magic[8] = {'\x89', 'T', 'Q', 'C', '\r', '\n', '\x1a', '\n'};
}  // namespace Capture

enum class CaptureDirection : std::uint8_t {
    Received = 'R',  // from the module
    Sent = 'S',      // to the module
};

struct CaptureRecord {
    qint64 TimeUs = 0;
    CaptureDirection Direction = CaptureDirection::Received;
    QByteArrayView Bytes;  // valid until the reader moves on or closes
};

class CaptureWriter {
public:
    CaptureWriter();
    ~CaptureWriter();
    CaptureWriter(const CaptureWriter&) = delete;
    CaptureWriter& operator=(const CaptureWriter&) = delete;

    // Creates (or empties) the file and writes the header. False with Error().
    bool Open(const QString& path, qint64 startUnixUs);
    // An operator's capture: the name given as bytes, created new (nothing
    // there is written through or over: no link, device, FIFO or file), so
    // it can be read while it grows; the header written. False with Error().
    bool Create(const std::string& path, qint64 startUnixUs);
    // After Create(): the capture flushed to the disk and kept. False with
    // Error() when a write failed or the disk did not take it; the capture
    // is then removed.
    bool Finish();
    // One record, handed to the system before returning. False with Error().
    bool Write(qint64 timeUs, CaptureDirection direction, QByteArrayView bytes);
    void Close();
    bool IsOpen() const;
    QString Error() const { return error_; }
    // Bytes in the file so far.
    qint64 Size() const { return size_; }

private:
    bool WriteAll(const char* data, qint64 size);

    QFile file_;
    std::unique_ptr<OutputFile> created_;  // after Create()
    QByteArray record_;  // reused for each record
    qint64 size_ = 0;
    QString error_;
};

// Reads a capture record by record, from a file (mapped into memory) or
// from bytes in memory.
class CaptureReader {
public:
    enum class End {
        Clean,      // the last record ended where the file ends
        Truncated,  // the file ends inside a record (a killed writer)
        Damaged,    // a record with an unknown direction
        BadTime,    // a record stamped before the one before it, before the
                    // start, or later than any session lasts (MaxSessionUs)
    };
    // Longer than any session: a year.
    static constexpr qint64 MaxSessionUs = 366LL * 24 * 3600 * 1000000;

    CaptureReader() = default;
    CaptureReader(const CaptureReader&) = delete;
    CaptureReader& operator=(const CaptureReader&) = delete;
    ~CaptureReader();

    // False with Error() for a file that cannot be read or is no capture.
    bool Open(const QString& path);
    bool OpenBytes(QByteArray bytes);
    QString Error() const { return error_; }

    int Version() const { return version_; }
    qint64 StartUnixUs() const { return startUnixUs_; }

    // The next whole record; false after the last one (see Ending()).
    bool Next(CaptureRecord& record);
    // How the records ended; meaningful once Next has returned false.
    End Ending() const { return ending_; }
    // Why they ended, for a message: "the last record is cut short", ...;
    // empty for End::Clean.
    QString EndingText() const;
    // Offset just after the last whole record read.
    qint64 Offset() const { return pos_; }

private:
    bool ReadHeader();
    void Reset();
    void ReleaseBefore(qint64 offset);

    QFile file_;
    QByteArray bytes_;
    const uchar* data_ = nullptr;
    qint64 size_ = 0;
    qint64 pos_ = 0;
    int version_ = 0;
    qint64 startUnixUs_ = 0;
    qint64 lastUs_ = 0;
    bool mapped_ = false;  // data_ is the file mapped
    qint64 released_ = 0;  // mapped bytes before this were given back
    qint64 badUs_ = 0;  // the time stamp that ended the records with BadTime
    End ending_ = End::Clean;
    QString error_;
};

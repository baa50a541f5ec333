/*
 * Writes and reads link captures: a header, then records that each hold a little-endian time
 * stamp, a direction byte, a length and the bytes. The writer has two outputs, a plain file from
 * Open or an output object from Create, and WriteAll picks between them; a created capture is
 * committed by Finish, which Close also calls. The reader maps a file or takes bytes in memory,
 * and both ways pass through ReadHeader before Next walks the records. After Next returns false,
 * EndingText tells why the walk stopped.
 */
#include "Capture.h"

#include "FileName.h"
#include "OutputFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtEndian>

#include <cstring>

namespace {

// These write byte by byte in effect, so p needs no alignment; the record length, for one, goes to
// the odd offset 9.
void PutLe16(char* p, std::uint16_t v) { qToLittleEndian(v, p); }
void PutLe32(char* p, std::uint32_t v) { qToLittleEndian(v, p); }
void PutLe64(char* p, std::int64_t v) { qToLittleEndian(v, p); }

}  // namespace

CaptureWriter::CaptureWriter() = default;
CaptureWriter::~CaptureWriter() = default;

bool CaptureWriter::IsOpen() const
{
    // At most one of the two outputs is in use, since Create and Open both call Close first.
    return file_.isOpen() || (created_ && created_->IsOpen());
}

bool CaptureWriter::Create(const std::string& path, qint64 startUnixUs)
{
    Close();
    // Cleared only after Close, because committing the previous capture may itself have set an
    // error.
    error_.clear();
    created_ = std::make_unique<OutputFile>();
    if (!created_->OpenInPlace(path)) {
        error_ = QString::fromStdString(created_->Error());
        created_.reset();
        return false;
    }
    char header[Capture::HeaderSize] = {};
    std::memcpy(header, Capture::Magic, sizeof Capture::Magic);
    PutLe16(header + 8, Capture::Version);
    // ReadHeader takes these fields from the same offsets (version 8, header length 10, start time
    // 12), so the two sides must change together.
    PutLe16(header + 10, Capture::HeaderSize);
    PutLe64(header + 12, startUnixUs);
    size_ = 0;
    return WriteAll(header, sizeof header);
}

// True only if the commit worked and no earlier write failed. Without a created output it commits
// nothing and just reports whether an error is on record, so a second call is harmless.
bool CaptureWriter::Finish()
{
    if (!created_)
        return error_.isEmpty();
    const bool ok = created_->Commit();
    // An error from an earlier write is kept, as it is nearer the cause than the failed commit.
    if (!ok && error_.isEmpty())
        error_ = QString::fromStdString(created_->Error());
    created_.reset();
    return ok && error_.isEmpty();
}

bool CaptureWriter::Open(const QString& path, qint64 startUnixUs)
{
    Close();
    error_.clear();
    // A regular file only: opening a FIFO to write would wait for a reader.
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
        error_ = QStringLiteral("not a regular file (a capture is written to a file on disk)");
        return false;
    }
    file_.setFileName(path);
    // Unbuffered: every record goes to the system at once.
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        error_ = file_.errorString();
        return false;
    }
    char header[Capture::HeaderSize] = {};
    std::memcpy(header, Capture::Magic, sizeof Capture::Magic);
    PutLe16(header + 8, Capture::Version);
    PutLe16(header + 10, Capture::HeaderSize);
    PutLe64(header + 12, startUnixUs);
    size_ = 0;
    if (!WriteAll(header, sizeof header)) {
        file_.close();
        return false;
    }
    return true;
}

// Appends one record: time in bytes 0 to 7, direction in byte 8, length in 9 to 12, then the bytes
// themselves. An empty payload still gives a record, of length 0.
bool CaptureWriter::Write(qint64 timeUs, CaptureDirection direction, QByteArrayView bytes)
{
    if (!IsOpen()) {
        if (error_.isEmpty())  // a write that failed before says why
            error_ = QStringLiteral("the capture is not open");
        return false;
    }
    // Header and bytes in one buffer, so the record goes out in one write.
    record_.resize(Capture::RecordHeaderSize + bytes.size());
    char* p = record_.data();
    PutLe64(p, timeUs);
    p[8] = static_cast<char>(direction);
    PutLe32(p + 9, static_cast<std::uint32_t>(bytes.size()));
    if (!bytes.isEmpty())
        std::memcpy(p + Capture::RecordHeaderSize, bytes.data(), static_cast<size_t>(bytes.size()));
    return WriteAll(record_.constData(), record_.size());
}

bool CaptureWriter::WriteAll(const char* data, qint64 size)
{
    if (created_) {
        if (!created_->Write(data, std::size_t(size))) {
            // The capture is removed: a disk that failed once holds no
            // record to trust after it.
            error_ = QString::fromStdString(created_->Error());
            return false;
        }
        size_ += size;
        return true;
    }
    const qint64 n = file_.write(data, size);
    if (n != size) {
        error_ = file_.errorString();
        if (error_.isEmpty())
            error_ = QStringLiteral("the disk took only %1 of %2 bytes").arg(n).arg(size);
        return false;
    }
    // Counted only once the whole block was taken, so size_ leaves out a block that was written in
    // part.
    size_ += n;
    return true;
}

void CaptureWriter::Close()
{
    if (file_.isOpen())
        file_.close();
    Finish();
}

CaptureReader::~CaptureReader()
{
    Reset();
}

// Closing the file or clearing bytes_ ends the life of the memory that records handed out by Next
// point into, so their Bytes must not be used after a new Open or OpenBytes.
void CaptureReader::Reset()
{
    if (file_.isOpen())
        file_.close();  // unmaps
    bytes_.clear();
    data_ = nullptr;
    size_ = pos_ = 0;
    version_ = 0;
    startUnixUs_ = 0;
    lastUs_ = badUs_ = 0;
    released_ = 0;
    mapped_ = false;
    ending_ = End::Clean;
    error_.clear();
}

bool CaptureReader::Open(const QString& path)
{
    Reset();
    // Non-blocking, so that a FIFO or a device cannot hold the open; only a
    // regular file is read (a pipe would be read whole into memory, or for
    // ever).
    const int fd = ::open(FileNameBytes(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error_ = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat st;
    // Checked on the open descriptor rather than the path, so the file tested is the very one that
    // is read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error_ = QStringLiteral("not a regular file (a capture is read from a file on disk)");
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file_.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        error_ = file_.errorString();
        return false;
    }
    size_ = file_.size();
    // An empty file cannot be mapped; data_ stays null and ReadHeader turns it down by its size
    // before touching data_.
    if (size_ > 0) {
        data_ = file_.map(0, size_);
        mapped_ = data_ != nullptr;
        if (!data_) {  // not mappable (a pipe, a special file): read it whole
            bytes_ = file_.readAll();
            size_ = bytes_.size();
            data_ = reinterpret_cast<const uchar*>(bytes_.constData());
        }
    }
    return ReadHeader();
}

bool CaptureReader::OpenBytes(QByteArray bytes)
{
    Reset();
    bytes_ = std::move(bytes);
    // Taken after the move, so that it points into the reader's own copy.
    data_ = reinterpret_cast<const uchar*>(bytes_.constData());
    size_ = bytes_.size();
    return ReadHeader();
}

bool CaptureReader::ReadHeader()
{
    // Twelve bytes reach through the version and the header length, which is all that is read
    // before the full header is known to be there.
    if (size_ < 12 || std::memcmp(data_, Capture::Magic, sizeof Capture::Magic) != 0) {
        error_ = QStringLiteral("not a link capture");
        return false;
    }
    version_ = qFromLittleEndian<std::uint16_t>(data_ + 8);
    const int headerSize = qFromLittleEndian<std::uint16_t>(data_ + 10);
    if (version_ != Capture::Version) {
        error_ = QStringLiteral("capture format version %1 is not supported (this program reads version %2)")
                     .arg(version_)
                     .arg(Capture::Version);
        return false;
    }
    if (headerSize < Capture::HeaderSize) {
        error_ = QStringLiteral("the capture's header gives its length as %1 bytes, less than the %2 it has")
                     .arg(headerSize).arg(Capture::HeaderSize);
        return false;
    }
    if (size_ < headerSize) {
        error_ = QStringLiteral("the capture's header is cut short");
        return false;
    }
    startUnixUs_ = qFromLittleEndian<std::int64_t>(data_ + 12);
    // Records start where the header says it ends, so a longer header of the same version is
    // accepted and its extra bytes are skipped.
    pos_ = headerSize;
    return true;
}

void CaptureReader::ReleaseBefore(qint64 offset)
{
    // The pages of a mapped file read through count as the reader's memory
    // until given back: a capture of hours is read in the memory of a few
    // megabytes. They are read again from the file if touched.
    constexpr qint64 Step = 256 << 10;
    // Memory from bytes_ must never get here: MADV_DONTNEED would drop its contents, with no file
    // behind them to read again. The step also spares a system call for each record.
    if (!mapped_ || offset - released_ < Step)
        return;
    const qint64 page = ::sysconf(_SC_PAGESIZE);
    const qint64 base = reinterpret_cast<qintptr>(data_);
    // Rounded down to a whole page, so the page holding offset is kept. With 4096-byte pages and
    // an offset of 300000, the first call gives back the 299008 bytes before page 73.
    const qint64 end = (base + offset) / page * page;
    const qint64 from = (base + released_ + page - 1) / page * page;
    if (end > from)
        ::madvise(reinterpret_cast<void*>(from), std::size_t(end - from), MADV_DONTNEED);
    released_ = offset;
}

// Hands out the record at pos_ without copying: Bytes points into the mapping or bytes_. On
// failure pos_ stays put, so a further call ends the same way.
bool CaptureReader::Next(CaptureRecord& record)
{
    if (!data_ || pos_ >= size_) {
        ending_ = End::Clean;
        return false;
    }
    if (size_ - pos_ < Capture::RecordHeaderSize) {
        ending_ = End::Truncated;
        return false;
    }
    const uchar* p = data_ + pos_;
    const auto direction = static_cast<CaptureDirection>(p[8]);
    if (direction != CaptureDirection::Received && direction != CaptureDirection::Sent) {
        ending_ = End::Damaged;
        return false;
    }
    const qint64 n = qFromLittleEndian<std::uint32_t>(p + 9);
    // Compared by subtraction in 64 bits, so even the largest 32-bit length cannot overflow. With
    // 10 bytes left and a length of 12, the record is truncated.
    if (size_ - pos_ - Capture::RecordHeaderSize < n) {
        ending_ = End::Truncated;
        return false;
    }
    const qint64 timeUs = qFromLittleEndian<std::int64_t>(p);
    // Equal stamps pass. lastUs_ starts at 0, so a negative first stamp is refused.
    if (timeUs < lastUs_ || timeUs > CaptureReader::MaxSessionUs) {
        badUs_ = timeUs;
        ending_ = End::BadTime;
        return false;
    }
    lastUs_ = timeUs;
    ReleaseBefore(pos_);
    record.TimeUs = timeUs;
    record.Direction = direction;
    record.Bytes = QByteArrayView(reinterpret_cast<const char*>(p + Capture::RecordHeaderSize), n);
    pos_ += Capture::RecordHeaderSize + n;
    return true;
}

// Empty after a clean end, so a text means that reading stopped early.
QString CaptureReader::EndingText() const
{
    switch (ending_) {
    case End::Clean:
        return QString();
    case End::Truncated:
        return QStringLiteral("the last record is cut short");
    case End::Damaged:
        return QStringLiteral("a damaged record");
    case End::BadTime:
        // Next leaves lastUs_ alone when it refuses a stamp, so comparing the two again shows
        // which of its two limits was broken.
        if (badUs_ < lastUs_)
            return QStringLiteral("a record's time stamp (%1 us) goes back before the one before it (%2 us)")
                .arg(badUs_).arg(lastUs_);
        return QStringLiteral("a record's time stamp (%1 us) lies beyond any session (more than a year after the start)")
            .arg(badUs_);
    }
    return QString();
}

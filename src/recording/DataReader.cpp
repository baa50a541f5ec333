#include "DataReader.h"

#include "DataFile.h"
#include "FileName.h"

#include <QFile>

#include <bit>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


void OpenRegularFileForReading(QFile& file, const QString& name)
{
    auto fail = [&](const QString& why) {
        throw std::runtime_error(
            QStringLiteral("Cannot open file \"%1\": %2").arg(name, why).toStdString());
    };
    // Non-blocking, so that a FIFO or a device cannot hold the open; a
    // regular file reads the same either way.
    const int fd = ::open(FileNameBytes(name).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        fail(QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        fail(QStringLiteral("Not a regular file"));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        fail(file.errorString());
    }
}

bool ReadDataHeader(QIODevice& dev, TSampleRecord& header)
{
    return ReadRecord(dev, header) && IsDataFileHeader(header);
}

int ReadDataRecords(QIODevice& dev, TRecording& rec)
{
    const int first = rec.PacketCount;
    if (first >= SampleCapacity)
        return 0;
    TSampleRecord* buffer = rec.SampleBuffer();
    int n = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // The file's records are the buffer's bytes: read them in one go. A
        // short last piece lands in the next free record, as a
        // record-by-record read leaves it, but is not counted.
        static_assert(sizeof(TSampleRecord) == 16);
        char* raw = reinterpret_cast<char*>(buffer + first);
        const qint64 want = qint64(SampleCapacity - first) * 16;
        qint64 got = 0;
        while (got < want) {
            const qint64 r = dev.read(raw + got, want - got);
            if (r <= 0)
                break;
            got += r;
        }
        n = int(got / 16);
    } else {
        while (first + n < SampleCapacity && ReadRecord(dev, buffer[first + n]))
            ++n;
    }
    rec.PacketCount = first + n;
    return n;
}

DataFileRead ReadDataFile(const QString& name, TRecording& rec, TSampleRecord& header, QString* error)
{
    QFile file;
    try {
        OpenRegularFileForReading(file, name);
    } catch (const std::runtime_error& e) {
        if (error)
            *error = QString::fromLocal8Bit(e.what());
        return DataFileRead::CannotOpen;
    }
    rec.Start();
    if (!ReadDataHeader(file, header))
        return DataFileRead::InvalidFileType;
    ReadDataRecords(file, rec);
    return DataFileRead::Read;
}

#include "DataReader.h"

#include "DataFile.h"

#include <QFile>

#include <bit>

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

DataFileRead ReadDataFile(const QString& name, TRecording& rec, TSampleRecord& header,
                          QString* error, QIODevice::OpenMode mode)
{
    QFile file(name);
    if (!file.open(mode | QIODevice::ExistingOnly)) {
        if (error) {
            *error = file.errorString();
            if (error->isEmpty())
                *error = QStringLiteral("Unknown error");
        }
        return DataFileRead::CannotOpen;
    }
    rec.Start();
    if (!ReadDataHeader(file, header))
        return DataFileRead::InvalidFileType;
    ReadDataRecords(file, rec);
    return DataFileRead::Read;
}

/*
 * Turns sample records into their 16 file bytes and back, and moves them through a QIODevice one
 * record per call. Byte order is settled while encoding and decoding, so the device calls handle
 * plain bytes.
 */
#include "DataFile.h"

#include <QtEndian>

#include <bit>
#include <cstring>
#include <stdexcept>

void EncodeRecord(const TSampleRecord& r, char out[16])
{
    const quint64 bits = qToLittleEndian(std::bit_cast<quint64>(r.TimeOfDay));
    std::memcpy(out, &bits, 8);
    std::memcpy(out + 8, r.Channels, 8);
}

void DecodeRecord(const char in[16], TSampleRecord& r)
{
    quint64 bits;
    std::memcpy(&bits, in, 8);
    r.TimeOfDay = std::bit_cast<double>(qFromLittleEndian(bits));
    std::memcpy(r.Channels, in + 8, 8);
}

void WriteRecord(QIODevice& dev, const TSampleRecord& r)
{
    char bytes[16];
    EncodeRecord(r, bytes);
    if (dev.write(bytes, 16) != 16) {
        const QString why = dev.errorString();
        throw std::runtime_error(why.isEmpty() ? std::string("Write error") : why.toStdString());
    }
}

bool ReadRecord(QIODevice& dev, TSampleRecord& r)
{
    // Start from the record's own bytes so that a short piece replaces only
    // the bytes it has.
    char bytes[16];
    EncodeRecord(r, bytes);
    qint64 got = 0;
    // A device may give less than asked, say 10 bytes and then 6; zero or an error ends the loop.
    while (got < 16) {
        const qint64 n = dev.read(bytes + got, 16 - got);
        if (n <= 0)
            break;
        got += n;
    }
    // After 5 bytes only those 5 are new; the record's other 11 keep their old values and the
    // result is false.
    if (got > 0)
        DecodeRecord(bytes, r);
    return got == 16;
}

// The link capture reader on arbitrary bytes, against a plain reader of the
// layout written from the format's description; every record read is then
// fed to the link analyzer as tq-link --replay does.
//
// Input: the capture file's bytes.

#include "Capture.h"
#include "FuzzCheck.h"
#include "LinkAnalyzer.h"

#include <QByteArray>

#include <cstring>
#include <vector>

namespace {

// Builds the value from the highest byte down, so p[0] ends up lowest: bytes 34 12 (hex) with n =
// 2 give 0x12, then 0x1234. The caller must have checked that n bytes are there, and n may be at
// most 8.
std::uint64_t Le(const std::uint8_t* p, int n)
{
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

// What ReadPlain expects of the reader. A record keeps only its offset and size in the input, so
// the input must stay in place while records are compared.
struct Plain {
    bool header = false;
    std::int64_t startUs = 0;
    struct Rec {
        std::int64_t timeUs;
        char direction;
        std::size_t at, size;
    };
    std::vector<Rec> records;
    CaptureReader::End ending = CaptureReader::End::Clean;
    std::size_t end = 0;  // after the last whole record
};

Plain ReadPlain(const std::uint8_t* d, std::size_t n)
{
    Plain p;
    static const std::uint8_t magic[8] = {0x89, 'T', 'Q', 'C', '\r', '\n', 0x1a, '\n'};
    // The length test comes first because the magic, version and header length take up the first
    // 12 bytes.
    if (n < 12 || std::memcmp(d, magic, 8) != 0 || Le(d + 8, 2) != 1)
        return p;
    const std::size_t headerLength = Le(d + 10, 2);
    // The minimum of 32 also covers the start time at bytes 12 to 19; a longer header is skipped
    // whole.
    if (headerLength < 32 || n < headerLength)
        return p;
    p.header = true;
    p.startUs = std::int64_t(Le(d + 12, 8));
    std::size_t at = headerLength;
    while (at < n) {
        // A record starts with 13 bytes: 8 of time, 1 of direction, 4 of length. The order of the
        // tests from here on decides which ending is reported when several apply.
        if (n - at < 13) {
            p.ending = CaptureReader::End::Truncated;
            break;
        }
        const char dir = char(d[at + 8]);
        if (dir != 'R' && dir != 'S') {
            p.ending = CaptureReader::End::Damaged;
            break;
        }
        const std::size_t size = Le(d + at + 9, 4);
        // Subtracting on the left cannot wrap, since at least 13 bytes are left here; at + 13 +
        // size is never formed from an unchecked size. With 20 bytes left, a size of 7 fits and 8
        // is truncated.
        if (n - at - 13 < size) {
            p.ending = CaptureReader::End::Truncated;
            break;
        }
        const std::int64_t t = std::int64_t(Le(d + at, 8));
        // Equal times pass. The first record is compared with 0, which also rejects a time whose
        // top bit makes it negative.
        if (t < (p.records.empty() ? 0 : p.records.back().timeUs) || t > CaptureReader::MaxSessionUs) {
            p.ending = CaptureReader::End::BadTime;
            break;
        }
        p.records.push_back({std::int64_t(Le(d + at, 8)), dir, at + 13, size});
        at += 13 + size;
    }
    // After a break, at still points to the start of the record that failed.
    p.end = at;
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Plain plain = ReadPlain(data, size);
    CaptureReader reader;
    const bool opened = reader.OpenBytes(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    FUZZ_CHECK(opened == plain.header, "opened %d, the plain reader %d", int(opened), int(plain.header));
    if (!opened) {
        FUZZ_CHECK(!reader.Error().isEmpty(), "refused without a reason");
        return 0;
    }
    FUZZ_CHECK(reader.StartUnixUs() == plain.startUs, "start time");

    LinkAnalyzer analyzer;
    std::size_t packets = 0;
    analyzer.OnPacket = [&](PacketKind, QByteArrayView packet, qint64) {
        FUZZ_CHECK(!packet.isEmpty(), "an empty packet");
        ++packets;
    };
    CaptureRecord r;
    std::size_t k = 0;
    while (reader.Next(r)) {
        // Must come before the index below, which would otherwise run past the expected records.
        FUZZ_CHECK(k < plain.records.size(), "more records than the plain reader's %zu", plain.records.size());
        const Plain::Rec& want = plain.records[k++];
        FUZZ_CHECK(r.TimeUs == want.timeUs && char(r.Direction) == want.direction, "record %zu differs", k);
        FUZZ_CHECK(std::size_t(r.Bytes.size()) == want.size
                       && (want.size == 0 || std::memcmp(r.Bytes.data(), data + want.at, want.size) == 0),
                   "record %zu's bytes differ", k);
        if (r.Direction == CaptureDirection::Sent)
            analyzer.Sent(r.Bytes, r.TimeUs);
        else
            analyzer.Received(r.Bytes, r.TimeUs);
    }
    // The loop catches a record too many; this catches a reader that stopped early.
    FUZZ_CHECK(k == plain.records.size(), "%zu records, the plain reader %zu", k, plain.records.size());
    FUZZ_CHECK(reader.Ending() == plain.ending, "ending %d, the plain reader %d", int(reader.Ending()), int(plain.ending));
    FUZZ_CHECK(reader.EndingText().isEmpty() == (plain.ending == CaptureReader::End::Clean), "ending text");
    FUZZ_CHECK(std::size_t(reader.Offset()) == plain.end, "offset %lld, the plain reader %zu",
               (long long)reader.Offset(), plain.end);
    // Every byte received is in a packet, counted as dropped or still
    // waiting in a framer: nothing is counted twice.
    FUZZ_CHECK(packets < size + 1, "%zu packets from %zu bytes", packets, size);
    return 0;
}

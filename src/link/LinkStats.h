#pragma once
// Counters of the received stream, fed alongside the five framers: packets
// of each kind, bytes that fell outside every packet, identification packets
// cut by the framer's buffer limit, chunks, and the data packets' reads as
// a StampedStream of constant memory (its first and last read, the longest
// pause between reads). A few increments per packet.
//
// Use, for each received chunk:
//   stats.BeginChunk(chunk, timeUs, framers);
//   framers.Feed(chunk);   // each handler calls stats.Packet(kind, sender, packet)
//   stats.EndChunk(chunk, framers);
// Packet() places a packet in the stream by the bytes its framer still holds
// (the stream offset of the chunk's end minus Pending()), so a handler must
// not feed the framers again from inside itself.

#include "ModuleLink.h"
#include "StampedStream.h"

#include <QByteArrayView>

#include <array>
#include <cstdint>
#include <vector>

enum class PacketKind : std::uint8_t { Data, Pulse, Resp, Status, Ident };
constexpr int PacketKindCount = 5;

// "data", "pulse", "resp", "status", "ident".
const char* PacketKindName(PacketKind kind);

struct LinkCounts {
    quint64 Chunks = 0;
    quint64 Bytes = 0;
    std::array<quint64, PacketKindCount> Packets{};
    // Bytes that belong to no packet of any framer and no longer can.
    quint64 StrayBytes = 0;
    // Identification packets begun and then dropped by the framer's limit.
    quint64 IdentCut = 0;
    // Arrival times of the first and the last data packet (-1: none yet).
    qint64 FirstDataUs = -1;
    qint64 LastDataUs = -1;
    // The longest time between two reads that brought data packets
    // (StampedStream::LongestPauseUs): how promptly the line was read. A
    // reader held up by a busy machine makes it long with no packet lost.
    qint64 LongestReadPauseUs = 0;

    quint64 Of(PacketKind k) const { return Packets[static_cast<std::size_t>(k)]; }
    // Data packets per second from the first to the last data packet
    // (MeanPacketRate); 0 with fewer than two or no time between them.
    double DataRate() const { return MeanPacketRate(static_cast<std::int64_t>(Of(PacketKind::Data)), FirstDataUs, LastDataUs); }
};

class LinkStats {
public:
    void BeginChunk(QByteArrayView chunk, qint64 timeUs, const ModuleFramers& framers);
    // From a packet handler: sender is the framer that cut the packet.
    // Returns the packet's offset in the stream.
    qint64 Packet(PacketKind kind, const PacketFramer& sender, QByteArrayView packet)
    {
        ++counts_.Packets[static_cast<std::size_t>(kind)];
        // The framer has already moved past the packet: it ends where the
        // bytes still pending begin.
        const qint64 end = streamEnd_ - sender.Pending().size();
        spans_.push_back({end - packet.size(), end});
        if (kind == PacketKind::Data)
            DataPacket();
        else if (kind == PacketKind::Ident) {
            identEnd_ = end;
            ++identThisChunk_;
        }
        return end - packet.size();
    }
    void EndChunk(QByteArrayView chunk, const ModuleFramers& framers);

    const LinkCounts& Counts() const { return counts_; }
    // Received bytes not yet known to be in a packet or outside all: the
    // start of a packet still being received.
    quint64 OpenBytes() const { return static_cast<quint64>(streamEnd_ - settled_); }

    void Reset() { *this = LinkStats(); }

private:
    struct Span {
        qint64 begin, end;
    };
    // The chunk's data packets go to the stream as one read at its end.
    void DataPacket() { ++chunkData_; }
    void Settle(qint64 upTo);

    LinkCounts counts_;
    StampedStream data_{0, false};
    qint64 streamEnd_ = 0;   // stream offset after the current chunk
    qint64 settled_ = 0;     // offsets before this are counted as in or out
    qint64 chunkUs_ = 0;
    std::int64_t chunkData_ = 0;  // data packets of the current chunk
    std::vector<Span> spans_;  // packets not wholly before settled_
    // Identification framer in the current chunk.
    bool identWasInPacket_ = false;
    qint64 identEnd_ = -1;
    int identThisChunk_ = 0;
};

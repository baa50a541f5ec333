#include "LinkStats.h"

#include <algorithm>
#include <cstring>

const char* PacketKindName(PacketKind kind)
{
    switch (kind) {
    case PacketKind::Data: return "data";
    case PacketKind::Pulse: return "pulse";
    case PacketKind::Resp: return "resp";
    case PacketKind::Status: return "status";
    case PacketKind::Ident: return "ident";
    }
    return "?";
}

void LinkStats::BeginChunk(QByteArrayView chunk, qint64 timeUs, const ModuleFramers& framers)
{
    ++counts_.Chunks;
    counts_.Bytes += static_cast<quint64>(chunk.size());
    streamEnd_ += chunk.size();
    chunkUs_ = timeUs;
    identWasInPacket_ = framers.IdentPacket.InPacket();
    identEnd_ = -1;
    identThisChunk_ = 0;
}

void LinkStats::EndChunk(QByteArrayView chunk, const ModuleFramers& framers)
{
    if (chunkData_ > 0) {
        // The pieces of one read carry its stamp: the stamp names the read.
        data_.Add(chunkUs_, chunkData_, chunkUs_);
        counts_.FirstDataUs = data_.FirstUs();
        counts_.LastDataUs = data_.LastUs();
        counts_.LongestReadPauseUs = data_.LongestPauseUs();
        chunkData_ = 0;
    }
    // An identification framer left empty and outside a packet, with bytes
    // after its last packet, has been emptied by its limit. If it had taken
    // a start byte by then, an identification packet was cut.
    const PacketFramer& ident = framers.IdentPacket;
    if (!chunk.isEmpty() && !ident.InPacket() && ident.Pending().isEmpty() && identEnd_ != streamEnd_) {
        bool cut = false;
        if (identThisChunk_ == 0 && identWasInPacket_) {
            cut = true;
        } else {
            const qint64 chunkBegin = streamEnd_ - chunk.size();
            const qint64 from = std::max(chunkBegin, identEnd_) - chunkBegin;
            cut = std::memchr(chunk.data() + from, Packet::Ident, static_cast<size_t>(chunk.size() - from)) != nullptr;
        }
        if (cut)
            ++counts_.IdentCut;
    }

    // Later packets can only begin at a start byte a framer holds now, or in
    // bytes still to come: everything before that is settled.
    qint64 frontier = streamEnd_;
    for (const PacketFramer* f : {&framers.ComDataPacket1, &framers.PulsePacket, &framers.RespPacket,
                                  &framers.StatusPacket, &framers.IdentPacket})
        if (f->InPacket())
            frontier = std::min(frontier, streamEnd_ - f->Pending().size());
    if (frontier > settled_)
        Settle(frontier);
}

void LinkStats::Settle(qint64 upTo)
{
    // Spans come grouped by framer, each group in stream order.
    auto byBegin = [](const Span& a, const Span& b) { return a.begin < b.begin; };
    if (!std::is_sorted(spans_.begin(), spans_.end(), byBegin))
        std::sort(spans_.begin(), spans_.end(), byBegin);

    qint64 covered = settled_;  // offsets before this are in a packet or counted
    std::size_t kept = 0;
    for (const Span& s : spans_) {
        if (s.begin < upTo) {
            if (s.begin > covered)
                counts_.StrayBytes += static_cast<quint64>(s.begin - covered);
            covered = std::max(covered, std::min(s.end, upTo));
        }
        if (s.end > upTo)
            spans_[kept++] = s;
    }
    spans_.resize(kept);
    if (upTo > covered)
        counts_.StrayBytes += static_cast<quint64>(upTo - covered);
    settled_ = upTo;
}

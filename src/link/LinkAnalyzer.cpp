/*
 * Runs the received stream through the five framers, counts it, and hands the packets to OnPacket
 * in the order their last bytes came. Sent() takes the data packet size from a configuration
 * command, so it has to be called before the chunks that arrive in the new size. Within Received()
 * the framers call Handle(), which counts each packet and sets a copy aside; EmitInStreamOrder()
 * delivers the copies once the chunk is through.
 */
#include "LinkAnalyzer.h"

#include "SettingsText.h"

#include <algorithm>

LinkAnalyzer::LinkAnalyzer()
{
    framers_.ConfigureStartStop();
    auto install = [this](PacketFramer& f, PacketKind kind) {
        // The handler keeps this, so the analyzer must stay at one address; its deleted copy
        // operations see to that.
        f.SetHandler([this, kind](PacketFramer& sender, QByteArrayView packet) { Handle(kind, sender, packet); });
    };
    install(framers_.ComDataPacket1, PacketKind::Data);
    install(framers_.PulsePacket, PacketKind::Pulse);
    install(framers_.RespPacket, PacketKind::Resp);
    install(framers_.StatusPacket, PacketKind::Status);
    install(framers_.IdentPacket, PacketKind::Ident);
}

std::optional<ChannelMask> LinkAnalyzer::DataChannels() const
{
    if (configured_)
        return configured_->Channels;
    return std::nullopt;
}

void LinkAnalyzer::Sent(QByteArrayView bytes, qint64)
{
    if (const auto s = DecodeConfigCommand(bytes)) {
        configured_ = *s;
        framers_.ComDataPacket1.SetSize(::DataPacketSize(s->Channels));
    }
}

void LinkAnalyzer::Received(QByteArrayView chunk, qint64 timeUs)
{
    chunkUs_ = timeUs;
    // Has to precede Feed(): it moves the stream end that Packet() counts back from to place each
    // packet.
    stats_.BeginChunk(chunk, timeUs, framers_);
    framers_.Feed(chunk);
    stats_.EndChunk(chunk, framers_);
    if (!order_.empty())
        EmitInStreamOrder();
}

void LinkAnalyzer::EmitInStreamOrder()
{
    // A 3-byte packet at offset 10 ends at 13 and goes before a 9-byte one at offset 8, which ends
    // at 17.
    auto byEnd = [](const Cut& a, const Cut& b) { return a.offset + a.size < b.offset + b.size; };
    if (!std::is_sorted(order_.begin(), order_.end(), byEnd))
        std::stable_sort(order_.begin(), order_.end(), byEnd);
    for (const Cut& c : order_) {
        packetOffset_ = c.offset;
        OnPacket(c.kind, QByteArrayView(cutBytes_).sliced(c.at, c.size), chunkUs_);
    }
    order_.clear();
    cutBytes_.resize(0);  // keeps the storage for the next chunk
}

void LinkAnalyzer::Handle(PacketKind kind, PacketFramer& sender, QByteArrayView packet)
{
    const qint64 offset = stats_.Packet(kind, sender, packet);
    if (kind == PacketKind::Status && packet.size() > 4)
        reportedRate_ = static_cast<unsigned char>(packet[4]) & 0x03;
    if (OnPacket) {
        // The view is only good during this call: keep a copy until the
        // chunk has been through all five framers.
        order_.push_back({offset, kind, cutBytes_.size(), packet.size()});
        // Appended after the push_back above, which took the old size as this packet's start.
        // Positions stay good when the buffer grows; pointers would not.
        cutBytes_.append(packet.data(), packet.size());
    }
}

#include "LinkAnalyzer.h"

#include "SettingsText.h"

LinkAnalyzer::LinkAnalyzer()
{
    framers_.ConfigureStartStop();
    auto install = [this](PacketFramer& f, PacketKind kind) {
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
    stats_.BeginChunk(chunk, timeUs, framers_);
    framers_.Feed(chunk);
    stats_.EndChunk(chunk, framers_);
}

void LinkAnalyzer::Handle(PacketKind kind, PacketFramer& sender, QByteArrayView packet)
{
    stats_.Packet(kind, sender, packet);
    if (kind == PacketKind::Status && packet.size() > 4)
        reportedRate_ = static_cast<unsigned char>(packet[4]) & 0x03;
    if (OnPacket)
        OnPacket(kind, packet, chunkUs_);
}

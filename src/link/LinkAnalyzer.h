#pragma once
// The host's view of the link for analyzers: the five framers set up as the
// window sets them up, the counters, and what the module was told. Fed with
// the commands sent and the chunks received, live or from a capture.

#include "Commands.h"
#include "LinkStats.h"
#include "ModuleLink.h"

#include <QByteArray>
#include <QByteArrayView>

#include <functional>
#include <optional>
#include <vector>

class LinkAnalyzer {
public:
    LinkAnalyzer();
    LinkAnalyzer(const LinkAnalyzer&) = delete;
    LinkAnalyzer& operator=(const LinkAnalyzer&) = delete;

    // A command written to the module. A configuration command sets the data
    // packet size first, as the window does before writing it.
    void Sent(QByteArrayView bytes, qint64 timeUs);
    // A chunk read from the port.
    void Received(QByteArrayView chunk, qint64 timeUs);

    // Called for every packet, in the order in which their last bytes came
    // (the framers themselves deliver one kind after the other within a
    // chunk), so the order does not depend on how the stream was chunked.
    std::function<void(PacketKind kind, QByteArrayView packet, qint64 timeUs)> OnPacket;
    // During OnPacket: where the packet begins in the received stream (bytes
    // from the first one received), so a handler can tell whether it follows
    // the packet before it directly or after bytes that fit no packet.
    qint64 PacketOffset() const { return packetOffset_; }

    const LinkStats& Stats() const { return stats_; }
    const LinkCounts& Counts() const { return stats_.Counts(); }
    // The settings of the last configuration command sent.
    const std::optional<ModuleSettings>& Configured() const { return configured_; }
    // Transmission code (0..3) of the last status packet.
    std::optional<int> ReportedRateCode() const { return reportedRate_; }
    // Channels of the data packets: the last configuration's, if any.
    std::optional<ChannelMask> DataChannels() const;
    int DataPacketSize() const { return framers_.ComDataPacket1.Settings().Size; }
    // Bytes an identification packet may take before its framer drops them.
    int IdentPacketLimit() const { return framers_.IdentPacket.Settings().MaxBufferSize; }

private:
    void Handle(PacketKind kind, PacketFramer& sender, QByteArrayView packet);
    void EmitInStreamOrder();

    struct Cut {
        qint64 offset;      // in the stream
        PacketKind kind;
        qsizetype at, size;  // in cuts_
    };

    ModuleFramers framers_;
    LinkStats stats_;
    std::optional<ModuleSettings> configured_;
    std::optional<int> reportedRate_;
    qint64 chunkUs_ = 0;
    qint64 packetOffset_ = 0;
    // Packets of the current chunk, kept for OnPacket.
    std::vector<Cut> order_;
    QByteArray cutBytes_;
};

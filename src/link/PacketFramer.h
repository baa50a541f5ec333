#pragma once
// Cuts one kind of packet out of the received byte stream: from its start
// byte, either a fixed number of bytes or up to and including a stop byte.
// Every framer sees the whole stream; bytes that fit no packet are dropped.

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <functional>
#include <optional>

class PacketFramer {
public:
    struct Config {
        std::uint8_t StartByte = 0;
        std::optional<std::uint8_t> StopByte;  // only with Size == 0
        int Size = 0;                           // 0: no fixed length
        int MaxBufferSize = 1024;               // pending bytes at which the framer empties itself
    };

    // Called for every complete packet, start (and stop) byte included.
    using Handler = std::function<void(PacketFramer& sender, QByteArrayView packet)>;

    PacketFramer() = default;
    explicit PacketFramer(const Config& c) : cfg_(c) {}

    // Changing a setting to a different value empties the pending bytes and
    // clears the in-packet flag; setting the value it already has does nothing.
    void SetStartByte(std::uint8_t b);
    void SetStopByte(std::optional<std::uint8_t> b);
    void SetSize(int n);
    void SetMaxBufferSize(int n);
    const Config& Settings() const { return cfg_; }

    void SetHandler(Handler h) { handler_ = std::move(h); }

    // Takes one received chunk and hands on every packet it completes, in order.
    void Feed(QByteArrayView chunk);

    // Bytes waiting for the rest of a packet (or for a start byte).
    QByteArrayView Pending() const;
    bool InPacket() const { return inPacket_; }
    void Clear();

private:
    Config cfg_;
    Handler handler_;
    QByteArray buf_;        // pending bytes start at buf_[head_]
    qsizetype head_ = 0;
    bool inPacket_ = false;
};

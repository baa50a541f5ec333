#pragma once
// Cuts one kind of packet out of the received byte stream: from its start
// byte, either a fixed number of bytes or up to and including a stop byte.
// Every framer sees the whole stream; bytes that fit no packet are dropped.
//
// Re-entrance (a handler may run a modal dialog, i.e. the event loop, or
// reconfigure the framer it was called by):
// - Feed called from inside a handler of the same framer does not frame at
//   once: its chunk is appended to the pending bytes and framed by the outer
//   Feed after the handler returns, in stream order (after the rest of the
//   chunk being framed). The packet view handed to the running handler stays
//   valid, as the framer's buffer is not touched until the handler returns.
// - A setter that changes a value, or Clear(), from inside a handler empties
//   the pending bytes as usual: the rest of the chunk being framed and any
//   chunk fed from inside the handler before the change are dropped; chunks
//   fed after the change are framed with the new settings.
// - SetHandler from inside a handler keeps the running handler alive until
//   Feed returns; the new handler gets the following packets.
// - A handler that throws does not stop the framing: the remaining packets
//   of the chunk are still cut and delivered, the buffer limit is applied,
//   and then the first exception is rethrown from Feed.
// - With no size and no stop byte nothing can be cut: bytes after a start
//   byte are held until the buffer limit empties them.
// - During a handler call, Pending() does not yet show chunks fed from inside
//   that call.

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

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

    void SetHandler(Handler h);

    // Takes one received chunk and hands on every packet it completes, in order.
    void Feed(QByteArrayView chunk);

    // Bytes waiting for the rest of a packet (or for a start byte).
    QByteArrayView Pending() const;
    bool InPacket() const { return inPacket_; }
    void Clear();

private:
    void Append(const char* data, qsizetype size);
    void GrowAndAppend(const char* data, qsizetype size);
    void Cut();
    void Deliver(qsizetype at, qsizetype len);
    void Finish();
    void Reset();
    void Release();

    Config cfg_;
    Handler handler_;
    // Pending bytes are buf_[head_, end_) of cap_ bytes of storage. Bytes are
    // appended behind end_; the pending bytes are moved to the front only
    // when there is no room behind them, so each is copied at most once per
    // chunk (and usually not at all after it arrived).
    std::unique_ptr<char[]> buf_;
    qsizetype cap_ = 0;
    qsizetype head_ = 0;
    qsizetype end_ = 0;
    bool inPacket_ = false;
    // Bytes after head_ already searched in vain for the byte looked for now
    // (the start byte, or in a packet the stop byte), so a long wait does not
    // search the same bytes again on every chunk.
    qsizetype scanned_ = 0;
    bool feeding_ = false;            // inside Feed (and so maybe inside a handler)
    QByteArray incoming_;             // chunks fed from inside a handler
    std::vector<Handler> retired_;    // handlers replaced while one was running
    std::exception_ptr failure_;      // first exception thrown by a handler
};

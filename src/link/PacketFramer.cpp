#include "PacketFramer.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>

namespace {
// Above this much storage an emptied buffer gives its memory back, so a
// rare burst (the data framer may hold up to its 10 MB limit) is not kept.
constexpr qsizetype KeepCapacity = 64 * 1024;
constexpr qsizetype MinCapacity = 256;

// Offset of the first value in base[from, end), or -1. Short ranges (the
// usual case: a chunk of a few packets) are searched eight bytes at a time
// in place; long ones by memchr.
inline qsizetype Find(const char* base, qsizetype from, qsizetype end, std::uint8_t value)
{
    const char* p = base + from;
    const char* const e = base + end;
    if (e - p >= 64) {
        const void* hit = std::memchr(p, value, static_cast<size_t>(e - p));
        return hit ? static_cast<const char*>(hit) - base : -1;
    }
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t ones = 0x0101010101010101ull;
        const std::uint64_t pattern = ones * value;
        for (; e - p >= 8; p += 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            const std::uint64_t x = w ^ pattern;  // a zero byte where value is
            const std::uint64_t hit = (x - ones) & ~x & (ones << 7);
            if (hit)  // the lowest marked byte is the first match
                return p - base + std::countr_zero(hit) / 8;
        }
    }
    for (; p < e; ++p)
        if (*p == static_cast<char>(value))
            return p - base;
    return -1;
}
}  // namespace

void PacketFramer::SetStartByte(std::uint8_t b)
{
    if (cfg_.StartByte == b)
        return;
    cfg_.StartByte = b;
    Reset();
}

void PacketFramer::SetStopByte(std::optional<std::uint8_t> b)
{
    if (cfg_.StopByte == b)
        return;
    cfg_.StopByte = b;
    Reset();
}

void PacketFramer::SetSize(int n)
{
    if (cfg_.Size == n)
        return;
    cfg_.Size = n;
    Reset();
}

void PacketFramer::SetMaxBufferSize(int n)
{
    if (cfg_.MaxBufferSize == n)
        return;
    cfg_.MaxBufferSize = n;
    Reset();
}

void PacketFramer::SetHandler(Handler h)
{
    // The handler being replaced may be the one running right now.
    if (feeding_)
        retired_.push_back(std::move(handler_));
    handler_ = std::move(h);
}

QByteArrayView PacketFramer::Pending() const
{
    return QByteArrayView(buf_.get() + head_, end_ - head_);
}

void PacketFramer::Clear()
{
    Reset();
}

void PacketFramer::Release()
{
    buf_.reset();
    cap_ = 0;
}

void PacketFramer::Reset()
{
    inPacket_ = false;
    scanned_ = 0;
    incoming_.clear();
    if (feeding_) {
        // A handler may be holding a view into buf_: drop the bytes logically
        // and leave the memory alone until Feed finishes.
        head_ = end_;
    } else {
        head_ = end_ = 0;
        if (cap_ > KeepCapacity)
            Release();
    }
}

inline void PacketFramer::Append(const char* data, qsizetype size)
{
    if (size <= 0)
        return;
    if (size > cap_ - end_) {
        GrowAndAppend(data, size);
        return;
    }
    // Room behind the pending bytes. Bytes from our own storage (a view from
    // Pending()) lie before end_, so they do not overlap the target.
    std::memcpy(buf_.get() + end_, data, static_cast<size_t>(size));
    end_ += size;
}

inline void PacketFramer::Finish()
{
    if (!incoming_.isEmpty()) {
        const QByteArray fed = std::move(incoming_);
        incoming_.clear();
        Append(fed.constData(), fed.size());
    }
    if (head_ == end_) {
        head_ = end_ = 0;
        if (cap_ > KeepCapacity)
            Release();
    }
    if (!retired_.empty())
        retired_.clear();
    feeding_ = false;
}

void PacketFramer::Feed(QByteArrayView chunk)
{
    if (feeding_) {
        // Called from inside a handler: queue the chunk behind the pending
        // bytes; the running Feed frames it once the handler has returned.
        incoming_.append(chunk.data(), chunk.size());
        return;
    }

    feeding_ = true;
    try {
        Append(chunk.data(), chunk.size());
        Cut();  // handlers' exceptions are kept in failure_
    } catch (...) {  // no memory: give up this chunk
        failure_ = nullptr;
        Finish();
        throw;
    }
    if (end_ - head_ >= cfg_.MaxBufferSize) {
        head_ = end_;
        inPacket_ = false;
        scanned_ = 0;
    }
    Finish();

    if (failure_) {
        std::exception_ptr e = std::move(failure_);
        failure_ = nullptr;
        std::rethrow_exception(e);
    }
}

void PacketFramer::GrowAndAppend(const char* data, qsizetype size)
{
    QByteArray own;
    const std::less<const char*> before;
    const char* b = buf_.get();
    if (b && !before(data, b) && before(data, b + cap_)) {
        own = QByteArray(data, size);  // our own storage moves below
        data = own.constData();
    }
    const qsizetype pending = end_ - head_;
    if (pending + size <= cap_) {
        // Room enough once the pending bytes move to the front.
        std::memmove(buf_.get(), buf_.get() + head_, static_cast<size_t>(pending));
    } else {
        const qsizetype cap = std::max({MinCapacity, 2 * cap_, pending + size});
        auto grown = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(cap));
        if (pending > 0)
            std::memcpy(grown.get(), buf_.get() + head_, static_cast<size_t>(pending));
        buf_ = std::move(grown);
        cap_ = cap;
    }
    head_ = 0;
    end_ = pending;
    std::memcpy(buf_.get() + end_, data, static_cast<size_t>(size));
    end_ += size;
}

void PacketFramer::Cut()
{
    for (;;) {
        if (!inPacket_) {
            const qsizetype at = Find(buf_.get(), head_ + scanned_, end_, cfg_.StartByte);
            if (at < 0) {
                scanned_ = end_ - head_;
                return;
            }
            head_ = at;  // bytes before the start byte are dropped
            inPacket_ = true;
            scanned_ = 1;
        }

        qsizetype len = 0;
        if (cfg_.Size > 0) {
            if (end_ - head_ < cfg_.Size)
                return;
            len = cfg_.Size;
        } else if (cfg_.StopByte) {
            const qsizetype at = Find(buf_.get(), head_ + std::max<qsizetype>(scanned_, 1), end_, *cfg_.StopByte);
            if (at < 0) {
                scanned_ = end_ - head_;
                return;
            }
            len = at - head_ + 1;
        } else {
            return;
        }

        const qsizetype at = head_;
        head_ += len;
        inPacket_ = false;
        scanned_ = 0;
        Deliver(at, len);
    }
}

void PacketFramer::Deliver(qsizetype at, qsizetype len)
{
    if (handler_) {
        try {
            handler_(*this, QByteArrayView(buf_.get() + at, len));
        } catch (...) {
            if (!failure_)
                failure_ = std::current_exception();
        }
    }
    // Only now may the storage move: take in what the handler fed.
    if (!incoming_.isEmpty()) {
        const QByteArray fed = std::move(incoming_);
        incoming_.clear();
        Append(fed.constData(), fed.size());
    }
}


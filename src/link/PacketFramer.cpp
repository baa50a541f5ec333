#include "PacketFramer.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace {
// Above this much spare room an emptied buffer gives its memory back, so a
// rare burst (the data framer may hold up to its 10 MB limit) is not kept.
constexpr qsizetype KeepCapacity = 64 * 1024;

qsizetype Find(const QByteArray& buf, qsizetype from, std::uint8_t value)
{
    if (from >= buf.size())
        return -1;
    const char* base = buf.constData();
    const void* hit = std::memchr(base + from, value, static_cast<size_t>(buf.size() - from));
    return hit ? static_cast<const char*>(hit) - base : -1;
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
    return QByteArrayView(buf_.constData() + head_, buf_.size() - head_);
}

void PacketFramer::Clear()
{
    Reset();
}

void PacketFramer::Reset()
{
    inPacket_ = false;
    scanned_ = 0;
    incoming_.clear();
    if (feeding_) {
        // A handler may be holding a view into buf_: drop the bytes logically
        // and leave the memory alone until Feed finishes.
        head_ = buf_.size();
    } else {
        buf_.clear();
        head_ = 0;
    }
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
    struct FinishOnExit {
        PacketFramer& f;
        ~FinishOnExit() { f.Finish(); }
    } finish{*this};

    Append(chunk);
    Cut();
    if (buf_.size() - head_ >= cfg_.MaxBufferSize) {
        head_ = buf_.size();
        inPacket_ = false;
        scanned_ = 0;
    }

    if (failure_) {
        std::exception_ptr e = std::move(failure_);
        failure_ = nullptr;
        std::rethrow_exception(e);
    }
}

void PacketFramer::Append(QByteArrayView chunk)
{
    if (chunk.isEmpty())
        return;
    const std::less<const char*> before;
    const char* b = buf_.constData();
    if (!before(chunk.data(), b) && before(chunk.data(), b + buf_.size())) {
        // The chunk lies in our own buffer (e.g. a view from Pending()).
        const QByteArray copy = chunk.toByteArray();
        buf_.append(copy);
    } else {
        buf_.append(chunk.data(), chunk.size());
    }
}

void PacketFramer::Cut()
{
    for (;;) {
        if (!inPacket_) {
            const qsizetype at = Find(buf_, head_ + scanned_, cfg_.StartByte);
            if (at < 0) {
                scanned_ = buf_.size() - head_;
                return;
            }
            head_ = at;  // bytes before the start byte are dropped
            inPacket_ = true;
            scanned_ = 1;
        }

        qsizetype len = 0;
        if (cfg_.Size > 0) {
            if (buf_.size() - head_ < cfg_.Size)
                return;
            len = cfg_.Size;
        } else if (cfg_.StopByte) {
            const qsizetype at = Find(buf_, head_ + std::max<qsizetype>(scanned_, 1), *cfg_.StopByte);
            if (at < 0) {
                scanned_ = buf_.size() - head_;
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
            handler_(*this, QByteArrayView(buf_.constData() + at, len));
        } catch (...) {
            if (!failure_)
                failure_ = std::current_exception();
        }
    }
    // Only now may buf_ move: take in what the handler fed.
    if (!incoming_.isEmpty()) {
        buf_.append(incoming_);
        incoming_.clear();
    }
}

void PacketFramer::Finish()
{
    if (!incoming_.isEmpty()) {
        buf_.append(incoming_);
        incoming_.clear();
    }
    // One compaction per Feed: move the remaining pending bytes to the front.
    const qsizetype rest = buf_.size() - head_;
    if (rest == 0) {
        if (buf_.capacity() > KeepCapacity)
            buf_.clear();
        else
            buf_.resize(0);
    } else if (head_ > 0) {
        char* d = buf_.data();
        std::memmove(d, d + head_, static_cast<size_t>(rest));
        buf_.resize(rest);
        if (buf_.capacity() > KeepCapacity && rest < buf_.capacity() / 4)
            buf_.squeeze();
    }
    head_ = 0;
    retired_.clear();
    failure_ = nullptr;
    feeding_ = false;
}

#pragma once
// A serial port scripted by a test: records what the program does with it,
// fails where told, and lets the test deliver received chunks.

#include "Clock.h"
#include "ComPort.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <limits>
#include <stdexcept>
#include <utility>

class ScriptedComPort final : public ComPort {
public:
    bool failOpen = false;
    bool failDTR = false;
    bool failRTS = false;
    bool failWrite = false;

    QStringList calls;          // "open COM3", "close", "dtr", "rts", "write"
    QList<QByteArray> writes;   // every write, in order
    bool dtr = false, rts = false;

    void Open() override
    {
        calls << QStringLiteral("open ") + Port;
        if (failOpen)
            throw std::runtime_error("cannot open port");
        open_ = true;
    }
    void Close() override
    {
        calls << QStringLiteral("close");
        open_ = false;
        dtr = rts = false;
    }
    void SetDTR(bool on) override
    {
        calls << QStringLiteral("dtr");
        if (failDTR)
            throw std::runtime_error("cannot set DTR");
        dtr = on;
    }
    void SetRTS(bool on) override
    {
        calls << QStringLiteral("rts");
        if (failRTS)
            throw std::runtime_error("cannot set RTS");
        rts = on;
    }
    void Write(const QByteArray& bytes) override
    {
        calls << QStringLiteral("write");
        if (failWrite)
            throw std::runtime_error("write failed");
        writes << bytes;
    }
    bool Connected() const override { return open_; }

    // The clock whose time stamps received chunks; the system's when null.
    const Clock* clock = nullptr;

    // Delivers a received chunk as the serial line would, stamped now by
    // the clock.
    void Receive(const QByteArray& chunk)
    {
        ArrivalStamp at = ArrivalStamp::Now();
        if (clock)
            at.utcUs = clock->Now().toMSecsSinceEpoch() * 1000;
        Receive(chunk, at);
    }
    // Delivers a chunk that came off the line at the given moment.
    void Receive(const QByteArray& chunk, const ArrivalStamp& at)
    {
        if (open_ && OnReceive)
            OnReceive(QByteArrayView(chunk), at);
    }

    // A chunk the reader thread has read and stamped at `at` (monoNs) but
    // not yet handed on: it waits for the next frame (DeliverHeld) or a
    // DeliverUntil() past its stamp.
    void Hold(const QByteArray& chunk, const ArrivalStamp& at) { held_.append({chunk, at}); }
    // The next frame: hands on every held chunk.
    void DeliverHeld() { DeliverUntil(ArrivalStamp{0, std::numeric_limits<qint64>::max()}); }
    void DeliverUntil(const ArrivalStamp& t) override
    {
        ++deliverUntilCalls;
        while (!held_.isEmpty() && held_.first().second.monoNs < t.monoNs) {
            const auto [chunk, at] = held_.takeFirst();
            Receive(chunk, at);
        }
    }
    qsizetype HeldChunks() const { return held_.size(); }
    int deliverUntilCalls = 0;

    // The line goes away as an unplugged adapter's does: what was held is
    // handed on, then the port reports the loss and is no longer connected.
    void Lose(const QString& reason = QStringLiteral("the device hung up"))
    {
        DeliverHeld();
        open_ = false;
        dtr = rts = false;
        if (OnLineLost)
            OnLineLost(reason);
    }

private:
    bool open_ = false;
    QList<std::pair<QByteArray, ArrivalStamp>> held_;
};

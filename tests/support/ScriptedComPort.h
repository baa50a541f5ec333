#pragma once
// A serial port scripted by a test: records what the program does with it,
// fails where told, and lets the test deliver received chunks.

#include "Clock.h"
#include "ComPort.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <stdexcept>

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

private:
    bool open_ = false;
};

#pragma once
// The serial port as the program needs it: a name, open/close, DTR and RTS,
// one blocking write per command, and received bytes in chunks on the UI
// thread, each with the time it came off the line. Failures are reported as
// std::runtime_error with the system's text.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>

#include <time.h>

// When a chunk came off the line: the moment read() returned it.
struct ArrivalStamp {
    qint64 utcUs = 0;   // wall clock (CLOCK_REALTIME), microseconds since the epoch
    qint64 monoNs = 0;  // CLOCK_MONOTONIC, nanoseconds

    static ArrivalStamp Now()
    {
        timespec mono, wall;
        ::clock_gettime(CLOCK_MONOTONIC, &mono);
        ::clock_gettime(CLOCK_REALTIME, &wall);
        ArrivalStamp s;
        s.monoNs = qint64(mono.tv_sec) * 1000000000 + mono.tv_nsec;
        s.utcUs = qint64(wall.tv_sec) * 1000000 + wall.tv_nsec / 1000;
        return s;
    }
};

class ComPort {
public:
    virtual ~ComPort() = default;

    QString Port = QStringLiteral("COM1");

    // Opens with 115200 8E1, no flow control. Throws on failure.
    virtual void Open() = 0;
    // Stops the receive path and releases the port; harmless when closed.
    virtual void Close() = 0;
    virtual void SetDTR(bool on) = 0;  // throws on failure
    virtual void SetRTS(bool on) = 0;  // throws on failure
    // Writes all bytes in one write; waits at most 100 ms per byte + 1000 ms.
    // Throws when the write fails; a write cut short by the time-out is not
    // reported.
    virtual void Write(const QByteArray& bytes) = 0;
    // True while the port is open and its line is there; false when closed
    // and once the line went away (the device unplugged, the other end of a
    // pseudo-terminal closed).
    virtual bool Connected() const = 0;
    // Hands on at once, through OnReceive, every chunk read from the line
    // before the moment t, so a change of state made next applies only to
    // what came later. Does nothing where received bytes are not held back,
    // and from inside OnReceive.
    virtual void DeliverUntil(const ArrivalStamp& t) { (void)t; }

    // Called on the UI thread with each chunk of received bytes, in order,
    // with the time its bytes were read from the line (not the time of this
    // call, which may be a frame or a stall later).
    std::function<void(QByteArrayView chunk, const ArrivalStamp& at)> OnReceive;
    // Called on the UI thread, once, when the line of the open port went
    // away, after every byte read before the loss was handed on; the reason
    // in the system's words ("the device hung up").
    std::function<void(const QString& reason)> OnLineLost;
};

// Write time-out for n bytes: 100 ms per byte plus 1000 ms.
constexpr int WriteTimeoutMs(qsizetype n) { return static_cast<int>(n) * 100 + 1000; }

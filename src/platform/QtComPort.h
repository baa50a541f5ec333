#pragma once
// The serial port over QSerialPort (Linux).
//
// Names: a port name such as "ttyS0", "ttyUSB0" or "ttyV0" is opened as
// /dev/<name>; a name that starts with '/', "./" or "../" is opened as the
// path it is. Symlinks are
// resolved at each Open() and never beforehand, so a null-modem tool that
// recreates its link (socat, the simulator) is picked up by the next
// Close()+Open().
//
// Settings: 115200 baud, 8 data bits, even parity, 1 stop bit, no flow
// control of any kind, raw mode. Input parity checking stays off, so every
// received byte is passed on, NUL bytes included; nothing is dropped by the
// port.
//
// Pseudo-terminals: a pty has neither parity nor modem lines. When the device
// opened is a pty slave (see IsPseudoTerminal), a refusal of even parity and
// the refusal of DTR/RTS are ignored: those calls succeed without effect. Any
// other device that refuses them still fails.
//
// Receiving: a reader thread of the port's own (PortReader) blocks on the
// device and stamps each chunk as read() returns it; the chunks wait in a
// bounded queue (ReadBufferBytes, over a minute of the fastest line), and
// when it is full the thread stops reading, so the kernel's queue fills and
// the sender waits. The UI thread is woken by the first chunk after a quiet
// spell, and while bytes keep coming it looks once per screen frame
// (FrameIntervalMs), whatever the packet rate. A delivery hands the chunks to
// OnReceive in arrival order with their stamps, in pieces of at most
// DriverChunkBytes (the driver's input queue), never re-entering it: if
// OnReceive spins the event loop (a modal box), chunks that arrive meanwhile
// are read and stamped by the thread and handed on after it has returned.
// Close() inside OnReceive ends the delivery: nothing more from that opening
// is handed on.
//
// One holder per device: the device is opened under its real name (a link
// such as /dev/ttyV0 resolved to /dev/pts/N at each Open()), so its lock
// file is the same whichever name a program uses; the read descriptor also
// takes flock(LOCK_EX) as picocom and other terminal programs do, and
// QSerialPort sets TIOCEXCL. A port held by another program fails Open()
// with a text that names the holder where the system tells it.
//
// QSerialPort opens the device write-only, configures it and raises the
// lines; it never reads, so the reader thread's descriptor is the only one
// that does.
//
// Writing: Write() hands the whole string to the driver in one write(2) on
// the port's descriptor and, when the driver takes only part of it, waits
// for room until the write time-out (WriteTimeoutMs) and writes the rest. A
// write cut short by the time-out returns normally and the bytes not written
// are dropped. Writing does not go through QSerialPort's buffer: its
// waitForBytesWritten() also services reads (readyRead inside a write) and
// reports stale errors on a hung-up line.
//
// Line loss: when the device goes away (the other end of a pty closes, a USB
// adapter is unplugged), the reader thread reads what is left and ends. Every
// byte read before the loss is handed on first; then the port releases the
// device and reports the loss once (LineLost() and OnLineLost). From then on
// Connected() is false: the line is gone as surely as after Close(). The
// next Open() under the same name opens whatever device is there by then.
// Writes to a lost port throw with the reason.

#include "ComPort.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <memory>

class PortReader;
struct StampedChunk;
class QSerialPort;

class QtComPort : public QObject, public ComPort {
    Q_OBJECT
public:
    explicit QtComPort(QObject* parent = nullptr);
    ~QtComPort() override;

    void Open() override;
    void Close() override;
    void SetDTR(bool on) override;
    void SetRTS(bool on) override;
    void Write(const QByteArray& bytes) override;
    bool Connected() const override;

    // Bytes read and not yet handed on, at most: over a minute and a half of
    // a 115200-baud line. Also the most one delivery takes.
    static constexpr qint64 ReadBufferBytes = 1 << 20;
    // Milliseconds between two looks while bytes keep coming: one frame of
    // the screen, as what is shown changes no faster.
    int FrameIntervalMs = 17;
    // Largest chunk handed to OnReceive: the driver's input queue.
    static constexpr qsizetype DriverChunkBytes = 1024;
    // Several frames' worth of the fastest serial line (115200 baud brings
    // about 200 bytes a frame): a local sender such as a pseudo-terminal
    // flood, or a look that came late; look again at once instead of a frame
    // later.
    static constexpr qint64 BurstBytes = 1024;

    // Bytes read from the line and not yet handed on.
    qint64 QueuedBytes() const;
    // Hands on now, as a delivery would, every chunk read before the moment
    // t (not from inside OnReceive, where it does nothing). A program that
    // logs what it sends beside what it receives calls it before sending,
    // so the log stays in the order of time.
    void DeliverUntil(const ArrivalStamp& t) override;
    // Ends the reading, as a program that stops listening does: the reader
    // thread stops after the read it is in, and every chunk it has read is
    // handed on, as at the loss of the line; nothing is read after it. The
    // next Open() reads again. Not from inside OnReceive, where it does
    // nothing.
    void StopReading();

    // The device opened by the last Open(): the port's real name.
    QString DevicePath() const { return device_; }

signals:
    // The device went away while open; the port has been released.
    void LineLost(const QString& reason);

private:
    void SetLine(bool on, bool (QSerialPort::*set)(bool));
    void DataArrived();
    void ScheduleDelivery();
    void Deliver();
    // Takes chunks read up to untilMonoNs and hands them on; the bytes
    // taken, or -1 when the port was closed or destroyed meanwhile.
    qsizetype HandOn(qint64 untilMonoNs);
    void LoseLine(const QString& reason);
    void Release();
    [[noreturn]] void ThrowNotOpen() const;

    QSerialPort* port_;
    int readFd_ = -1;
    std::unique_ptr<PortReader> reader_;
    std::deque<StampedChunk> pending_;  // taken from the reader, not yet handed on
    QString device_;
    quint64 session_ = 0;         // counts openings; stale queued calls check it
    quint64 closes_ = 0;          // counts Close() calls
    bool pty_ = false;
    bool delivering_ = false;
    bool deliveryQueued_ = false;
    QTimer frameTimer_;            // the next look while bytes keep coming
    QElapsedTimer sinceDelivery_;
    QString lostReason_;
};

// The device path opened for a port name: /dev/<name>, or the name itself
// when it starts with '/', "./" or "../".
QString SerialDevicePath(const QString& portName);

// True when path (symlinks followed) is the slave side of a pseudo-terminal:
// a character device with a pty slave major number (136-143 for /dev/pts, 3
// for legacy BSD ptys) or, failing that, a device at /dev/pts/<N>.
bool IsPseudoTerminal(const QString& path);

// Who holds the device at path, as far as the system tells: "PROGRAM (PID N)"
// for each process that has it open or holds its lock file, joined by ", ";
// empty when nobody can be named.
QString PortHolders(const QString& path);

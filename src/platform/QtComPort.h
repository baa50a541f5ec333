#pragma once
// The serial port over QSerialPort (Linux).
//
// Names: a port name such as "ttyS0", "ttyUSB0" or "ttyV0" is opened as
// /dev/<name>; a name that starts with '/' is opened as it is. Symlinks are
// followed by the kernel at each Open() and never resolved beforehand, so a
// null-modem tool that recreates its link (socat, the simulator) is picked up
// by the next Close()+Open().
//
// Settings: 115200 baud, 8 data bits, even parity, 1 stop bit, no flow
// control of any kind, raw mode. Input parity checking stays off, so every
// received byte is passed on, NUL bytes included. One read takes at most
// ReadBufferBytes; more waits in the kernel's queue for the next frame, and
// nothing is dropped by the port.
//
// Pseudo-terminals: a pty has neither parity nor modem lines. When the device
// opened is a pty slave (see IsPseudoTerminal), a refusal of even parity and
// the refusal of DTR/RTS are ignored: those calls succeed without effect. Any
// other device that refuses them still fails.
//
// Receiving: the port reads the device itself, paced by the screen's frame
// (FrameIntervalMs): the first byte after a quiet spell is read at once if a
// frame is due, and while bytes keep coming they are read once per frame,
// everything that has arrived at a time, so the program wakes at most once a
// frame whatever the packet rate. QSerialPort's own read notifier is
// switched off; bytes wait in the kernel's queue between two reads and while
// a handler runs. A delivery hands the bytes to OnReceive in arrival order,
// in pieces of at most DriverChunkBytes (the driver's input queue), never
// re-entering it: if OnReceive spins the event loop (a modal box), bytes
// that arrive meanwhile are read after it has returned. Close() inside
// OnReceive ends the delivery: nothing more from that opening is handed on.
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
// adapter is unplugged), the read side reports hang-up or a read error, and
// QSerialPort would otherwise wake the event loop without end. The port then
// hands on what it had already received, releases the device and emits
// LineLost() once. Connected() stays true until Close(), as for any open
// port, so a run in progress can still be stopped and saved; the next setup
// confirmation closes and reopens it. Writes to a lost port throw with the
// reason.

#include "ComPort.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QTimer>
#include <QList>
#include <QObject>
#include <QString>

class QSerialPort;
class QSocketNotifier;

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

    static constexpr qint64 ReadBufferBytes = 1 << 20;
    // Milliseconds between two reads while bytes keep coming: one frame of
    // the screen, as what is shown changes no faster.
    int FrameIntervalMs = 17;
    // Largest chunk handed to OnReceive: the driver's input queue.
    static constexpr qsizetype DriverChunkBytes = 1024;
    // Several frames' worth of the fastest serial line (115200 baud brings
    // about 200 bytes a frame): a local sender such as a pseudo-terminal
    // flood, or a read that came late; read again at once instead of a
    // frame later.
    static constexpr qint64 BurstBytes = 1024;

signals:
    // The device went away while open; the port has been released.
    void LineLost(const QString& reason);

private:
    void SetLine(bool on, bool (QSerialPort::*set)(bool));
    void DataArrived();
    void ScheduleDelivery();
    void Deliver();
    // Reads what the port holds into pending_; false when the line went away.
    bool ReadAvailable();
    void OnPortError(int error);
    void ScheduleLoss(const QString& reason);
    void LoseLine(quint64 session, const QString& reason);
    void StopWatch();
    [[noreturn]] void ThrowNotOpen() const;

    QSerialPort* port_;
    QSocketNotifier* hangUpWatch_ = nullptr;
    QList<QByteArray> pending_;   // read from the port, not yet handed on
    quint64 session_ = 0;         // counts openings; stale queued calls check it
    quint64 closes_ = 0;          // counts Close() calls
    quint64 lossScheduled_ = 0;   // session whose loss is already queued
    bool pty_ = false;
    bool lost_ = false;           // the line went away; cleared by Close()
    bool delivering_ = false;
    bool deliveryQueued_ = false;
    QTimer frameTimer_;            // the next look at the port while bytes keep coming
    QElapsedTimer sinceDelivery_;
    QString lossReason_;
    qint64 lastRead_ = 0;          // bytes taken from the device by the last read
    QString lostReason_;
};

// The device path opened for a port name: /dev/<name>, or the name itself
// when it starts with '/'.
QString SerialDevicePath(const QString& portName);

// True when path (symlinks followed) is the slave side of a pseudo-terminal:
// a character device with a pty slave major number (136-143 for /dev/pts, 3
// for legacy BSD ptys) or, failing that, a device at /dev/pts/<N>.
bool IsPseudoTerminal(const QString& path);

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
// received byte is passed on, NUL bytes included. The read buffer is bounded
// (ReadBufferBytes): while a handler is busy, bytes beyond it wait in the
// kernel's queue, and are never dropped by the port.
//
// Pseudo-terminals: a pty has neither parity nor modem lines. When the device
// opened is a pty slave (see IsPseudoTerminal), a refusal of even parity and
// the refusal of DTR/RTS are ignored: those calls succeed without effect. Any
// other device that refuses them still fails.
//
// Receiving: on readyRead the port schedules one delivery (a queued call, so
// OnReceive never runs inside QSerialPort's own notification code). A
// delivery reads everything buffered and calls OnReceive with it in arrival
// order, in pieces of at most DriverChunkBytes (the driver's input queue). If OnReceive spins the event loop (a modal box), bytes that
// arrive meanwhile are buffered and delivered by the outer delivery after
// OnReceive returns; OnReceive is never re-entered. Close() inside OnReceive
// ends the delivery: nothing more from that opening is handed on.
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
    // Largest chunk handed to OnReceive: the driver's input queue.
    static constexpr qsizetype DriverChunkBytes = 1024;

signals:
    // The device went away while open; the port has been released.
    void LineLost(const QString& reason);

private:
    void SetLine(bool on, bool (QSerialPort::*set)(bool));
    void ScheduleDelivery();
    void Deliver();
    void OnPortError(int error);
    void CheckHangUp();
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
    QString lostReason_;
};

// The device path opened for a port name: /dev/<name>, or the name itself
// when it starts with '/'.
QString SerialDevicePath(const QString& portName);

// True when path (symlinks followed) is the slave side of a pseudo-terminal:
// a character device with a pty slave major number (136-143 for /dev/pts, 3
// for legacy BSD ptys) or, failing that, a device at /dev/pts/<N>.
bool IsPseudoTerminal(const QString& path);

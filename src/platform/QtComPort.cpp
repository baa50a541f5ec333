#include "QtComPort.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QSerialPort>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

[[noreturn]] void Throw(const QString& text)
{
    throw std::runtime_error(text.toLocal8Bit().toStdString());
}

QString SystemErrorText(int err)
{
    return QStringLiteral("%1 (error %2)").arg(QString::fromLocal8Bit(std::strerror(err))).arg(err);
}

bool IsPtySlaveDevice(const struct stat& st, const QString& canonicalPath)
{
    if (!S_ISCHR(st.st_mode))
        return false;
    const unsigned int maj = major(st.st_rdev);
    if ((maj >= 136 && maj <= 143) || maj == 3)
        return true;
    static const QRegularExpression pts(QStringLiteral("^/dev/pts/[0-9]+$"));
    return pts.match(canonicalPath).hasMatch();
}

bool IsPtySlaveDescriptor(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    char name[256];
    const QString path = ::ttyname_r(fd, name, sizeof name) == 0 ? QFile::decodeName(name) : QString();
    return IsPtySlaveDevice(st, path);
}

}  // namespace

QString SerialDevicePath(const QString& portName)
{
    return portName.startsWith(QLatin1Char('/')) ? portName : QStringLiteral("/dev/") + portName;
}

bool IsPseudoTerminal(const QString& path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return IsPtySlaveDevice(st, QFileInfo(path).canonicalFilePath());
}

QtComPort::QtComPort(QObject* parent)
    : QObject(parent), port_(new QSerialPort(this))
{
    // Bytes that QSerialPort read itself (before its own notifier is switched
    // off, or where it cannot be) are delivered on the next frame too.
    connect(port_, &QSerialPort::readyRead, this, &QtComPort::DataArrived);
    frameTimer_.setSingleShot(true);
    frameTimer_.setTimerType(Qt::PreciseTimer);
    connect(&frameTimer_, &QTimer::timeout, this, &QtComPort::ScheduleDelivery);
    sinceDelivery_.start();
    connect(port_, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError e) { OnPortError(e); });
}

QtComPort::~QtComPort()
{
    Close();
}

void QtComPort::Open()
{
    Close();

    const QString path = SerialDevicePath(Port);
    port_->setPortName(path);
    port_->setBaudRate(QSerialPort::Baud115200);
    port_->setDataBits(QSerialPort::Data8);
    port_->setParity(QSerialPort::EvenParity);
    port_->setStopBits(QSerialPort::OneStop);
    port_->setFlowControl(QSerialPort::NoFlowControl);
    // Bounded: a delivery takes everything buffered, so the buffer fills only
    // while a delivery is held up; then the kernel's queue holds the rest and
    // a fast sender waits, instead of memory growing without end.
    port_->setReadBufferSize(ReadBufferBytes);

    bool ok = port_->open(QIODevice::ReadWrite);
    if (!ok && port_->error() == QSerialPort::UnsupportedOperationError && IsPseudoTerminal(path)) {
        // Some kernels refuse parity on a pty instead of ignoring it; a pty
        // carries no parity bit anyway.
        port_->setParity(QSerialPort::NoParity);
        ok = port_->open(QIODevice::ReadWrite);
    }
    if (!ok) {
        const QString text = port_->errorString();
        port_->setParity(QSerialPort::EvenParity);
        Throw(text);
    }

    ++session_;
    lostReason_.clear();
    pty_ = IsPtySlaveDescriptor(int(port_->handle()));

    // The port is read by this class, once per frame while bytes keep coming
    // and at once when they start after a pause, instead of once per chunk
    // the driver hands on: QSerialPort's own read notifier is switched off
    // (it stays off as long as nothing is read through QSerialPort). Our
    // watcher also sees a hang-up, on which QSerialPort would keep waking.
    for (QSocketNotifier* n : port_->findChildren<QSocketNotifier*>())
        if (n->type() == QSocketNotifier::Read)
            n->setEnabled(false);
    hangUpWatch_ = new QSocketNotifier(port_->handle(), QSocketNotifier::Read, this);
    connect(hangUpWatch_, &QSocketNotifier::activated, this, &QtComPort::DataArrived);
}

void QtComPort::Close()
{
    ++session_;  // drops queued deliveries and losses of the old opening
    ++closes_;   // ends a delivery in progress
    frameTimer_.stop();
    StopWatch();
    pending_.clear();
    if (port_->isOpen())
        port_->close();
    port_->clearError();
    pty_ = false;
    lost_ = false;
    lostReason_.clear();
}

bool QtComPort::Connected() const
{
    // A lost line still counts as connected until it is closed, so a run in
    // progress can be stopped and saved as usual.
    return port_->isOpen() || lost_;
}

void QtComPort::SetDTR(bool on)
{
    SetLine(on, &QSerialPort::setDataTerminalReady);
}

void QtComPort::SetRTS(bool on)
{
    SetLine(on, &QSerialPort::setRequestToSend);
}

void QtComPort::SetLine(bool on, bool (QSerialPort::*set)(bool))
{
    if (!port_->isOpen())
        ThrowNotOpen();
    if ((port_->*set)(on))
        return;
    if (pty_ && port_->error() == QSerialPort::UnsupportedOperationError) {
        // A pty has no modem lines (ENOTTY): nothing to raise.
        port_->clearError();
        return;
    }
    const QString text = port_->errorString();
    port_->clearError();
    Throw(text);
}

void QtComPort::Write(const QByteArray& bytes)
{
    if (!port_->isOpen())
        ThrowNotOpen();

    const int fd = int(port_->handle());
    const QDeadlineTimer deadline(WriteTimeoutMs(bytes.size()));
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n > 0) {
            data += n;
            left -= n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            Throw(SystemErrorText(errno));

        // The driver's queue is full: wait for room until the time-out.
        const qint64 remaining = deadline.remainingTime();
        if (remaining <= 0)
            return;  // cut short: the rest is dropped, not reported
        pollfd pfd{fd, POLLOUT, 0};
        const int r = ::poll(&pfd, 1, int(remaining));
        if (r < 0 && errno != EINTR)
            Throw(SystemErrorText(errno));
        if (r == 0)
            return;  // time-out
        if (r > 0 && (pfd.revents & POLLNVAL))
            Throw(SystemErrorText(EBADF));
        // POLLOUT, or POLLERR/POLLHUP: the next write() tells which.
    }
}

void QtComPort::ThrowNotOpen() const
{
    if (!lostReason_.isEmpty())
        Throw(QStringLiteral("%1: the connection was lost (%2)").arg(Port, lostReason_));
    Throw(QStringLiteral("%1: the port is not open").arg(Port));
}

void QtComPort::DataArrived()
{
    // Quiet until this delivery: the watcher wakes no more until the line
    // has gone quiet again.
    if (hangUpWatch_)
        hangUpWatch_->setEnabled(false);
    if (frameTimer_.isActive() || deliveryQueued_)
        return;
    const qint64 since = sinceDelivery_.elapsed();
    if (since >= FrameIntervalMs)
        ScheduleDelivery();  // a frame is due: at once
    else
        frameTimer_.start(int(FrameIntervalMs - since));
}

void QtComPort::ScheduleDelivery()
{
    if (deliveryQueued_)
        return;
    deliveryQueued_ = true;
    QMetaObject::invokeMethod(this, &QtComPort::Deliver, Qt::QueuedConnection);
}

bool QtComPort::ReadAvailable()
{
    // What QSerialPort already holds came first.
    if (port_->bytesAvailable() > 0)
        pending_.append(port_->readAll());
    const int fd = int(port_->handle());
    qint64& got = lastRead_;
    got = 0;
    for (;;) {
        if (got >= ReadBufferBytes)
            return true;  // the rest on the next frame
        QByteArray buf(64 * 1024, Qt::Uninitialized);
        const ssize_t n = ::read(fd, buf.data(), size_t(buf.size()));
        if (n > 0) {
            const bool drained = n < buf.size();  // a raw tty hands over all it has
            buf.truncate(n);
            pending_.append(std::move(buf));
            got += n;
            if (drained)
                return true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (n == 0) {
            // A raw tty reads 0 bytes when it has none; a hung-up line says
            // so by poll().
            pollfd pfd{fd, POLLIN, 0};
            if (::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL))) {
                lossReason_.clear();
                return false;
            }
            return true;
        }
        // A read error: the device went away.
        lossReason_ = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
}

void QtComPort::Deliver()
{
    deliveryQueued_ = false;
    if (delivering_) {
        // A handler is still running (it spins the event loop): the bytes
        // wait in the kernel's queue until it has returned.
        frameTimer_.start(FrameIntervalMs);
        return;
    }

    QPointer<QtComPort> alive(this);
    struct Reset {
        QPointer<QtComPort>& p;
        ~Reset()
        {
            if (p)
                p->delivering_ = false;
        }
    } reset{alive};
    delivering_ = true;
    sinceDelivery_.restart();

    bool lineOk = true;
    lastRead_ = 0;
    if (port_->isOpen())
        lineOk = ReadAvailable();
    const bool gotBytes = !pending_.isEmpty();
    while (!pending_.isEmpty()) {
        // Handed on in pieces no larger than the driver's input queue, as the
        // module's line delivers them: framing results (a packet's longest
        // length between two buffer-limit checks) do not depend on how long
        // the program waited before this read.
        const QByteArray chunk = pending_.takeFirst();
        const quint64 closes = closes_;
        for (qsizetype at = 0; at < chunk.size() && closes == closes_; at += DriverChunkBytes) {
            if (OnReceive)
                OnReceive(QByteArrayView(chunk.constData() + at, std::min<qsizetype>(DriverChunkBytes, chunk.size() - at)));
            if (!alive)
                return;
        }
    }
    if (!port_->isOpen())
        return;
    if (!lineOk) {
        ScheduleLoss(lossReason_);
        return;
    }
    if (lastRead_ >= BurstBytes)
        ScheduleDelivery();  // faster than any serial line (a local flood): no pause
    else if (gotBytes)  // more are likely: look again next frame, a frame after this look began
        frameTimer_.start(int(std::max<qint64>(1, FrameIntervalMs - sinceDelivery_.elapsed())));
    else if (hangUpWatch_)
        hangUpWatch_->setEnabled(true);  // quiet: wake on the next byte
}

void QtComPort::OnPortError(int error)
{
    // Called from inside QSerialPort: only note it, act from the event loop.
    if (error == QSerialPort::ResourceError || error == QSerialPort::ReadError) {
        if (port_->isOpen())
            ScheduleLoss(port_->errorString());
    }
}

void QtComPort::ScheduleLoss(const QString& reason)
{
    if (lossScheduled_ == session_)
        return;
    lossScheduled_ = session_;
    const quint64 session = session_;
    QMetaObject::invokeMethod(
        this, [this, session, reason] { LoseLine(session, reason); }, Qt::QueuedConnection);
}

void QtComPort::LoseLine(quint64 session, const QString& reason)
{
    if (session != session_ || !port_->isOpen())
        return;
    // A read error on a hung-up line carries a stale text: name the cause.
    pollfd pfd{int(port_->handle()), POLLIN, 0};
    const bool hungUp = ::poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLHUP);
    // Keep what arrived before the loss; it is still handed on.
    ReadAvailable();
    frameTimer_.stop();
    StopWatch();
    port_->close();
    port_->clearError();
    pty_ = false;
    ++session_;
    lost_ = true;
    lostReason_ = hungUp ? QStringLiteral("the device hung up")
                         : !reason.isEmpty() ? reason : QStringLiteral("line error");
    if (!pending_.isEmpty())
        ScheduleDelivery();
    emit LineLost(lostReason_);
}

void QtComPort::StopWatch()
{
    if (hangUpWatch_) {
        // May run inside the watcher's own signal: disable now, delete later.
        hangUpWatch_->setEnabled(false);
        hangUpWatch_->deleteLater();
        hangUpWatch_ = nullptr;
    }
}

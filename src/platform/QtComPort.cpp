#include "QtComPort.h"

#include "PortReader.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLockFile>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QSerialPort>

#include <algorithm>
#include <limits>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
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

// "in use by ..." for a device another program holds.
static QString InUseText(const QString& device, const QString& detail)
{
    const QString holders = PortHolders(device);
    QString text = holders.isEmpty() ? QStringLiteral("%1 is in use by another program").arg(device)
                                     : QStringLiteral("%1 is in use by %2").arg(device, holders);
    if (!detail.isEmpty())
        text += QStringLiteral(" (%1)").arg(detail);
    return text;
}

QString SerialDevicePath(const QString& portName)
{
    // "./ttyX" and "../ttyX" name a path from the working folder, as they do
    // everywhere else; "pts/3" is a name under /dev.
    if (portName.startsWith(QLatin1Char('/')) || portName.startsWith(QLatin1String("./")) ||
        portName.startsWith(QLatin1String("../")))
        return portName;
    return QStringLiteral("/dev/") + portName;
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
    frameTimer_.setSingleShot(true);
    frameTimer_.setTimerType(Qt::PreciseTimer);
    connect(&frameTimer_, &QTimer::timeout, this, &QtComPort::ScheduleDelivery);
    sinceDelivery_.start();
}

QtComPort::~QtComPort()
{
    Close();
}

void QtComPort::Open()
{
    Close();

    // The real name: locks taken under it hold whichever name (a link, the
    // /dev/pts/N behind it) another program uses.
    const QString path = SerialDevicePath(Port);
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QString device = canonical.isEmpty() ? path : canonical;

    const int fd = ::open(QFile::encodeName(device).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        Throw(err == EBUSY ? InUseText(device, SystemErrorText(err)) : SystemErrorText(err));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        Throw(err == EWOULDBLOCK ? InUseText(device, QString()) : SystemErrorText(err));
    }

    port_->setPortName(device);
    port_->setBaudRate(QSerialPort::Baud115200);
    port_->setDataBits(QSerialPort::Data8);
    port_->setParity(QSerialPort::EvenParity);
    port_->setStopBits(QSerialPort::OneStop);
    port_->setFlowControl(QSerialPort::NoFlowControl);

    // Write-only: QSerialPort configures the line and takes its lock file,
    // but never reads; the reader thread does.
    bool ok = port_->open(QIODevice::WriteOnly);
    if (!ok && port_->error() == QSerialPort::UnsupportedOperationError && IsPseudoTerminal(device)) {
        // Some kernels refuse parity on a pty instead of ignoring it; a pty
        // carries no parity bit anyway.
        port_->setParity(QSerialPort::NoParity);
        ok = port_->open(QIODevice::WriteOnly);
    }
    if (!ok) {
        QString text = port_->errorString();
        if (port_->error() == QSerialPort::PermissionError && ::access(QFile::encodeName(device).constData(), W_OK) == 0)
            text = InUseText(device, text);  // the lock file is someone else's
        port_->setParity(QSerialPort::EvenParity);
        port_->clearError();
        ::close(fd);
        Throw(text);
    }

    ++session_;
    device_ = device;
    lostReason_.clear();
    readFd_ = fd;
    pty_ = IsPtySlaveDescriptor(fd);
    // The thread is stopped before this object goes (Close() in the
    // destructor), so it may post to it.
    try {
        reader_ = std::make_unique<PortReader>(fd, ReadBufferBytes, [this] {
            // On the reader thread: only post; the UI thread acts.
            QMetaObject::invokeMethod(this, &QtComPort::DataArrived, Qt::QueuedConnection);
        });
    } catch (const std::exception&) {
        Release();  // not left half open: the device is free again
        throw;
    }
}

void QtComPort::Close()
{
    ++session_;  // drops queued deliveries of the old opening
    ++closes_;   // ends a delivery in progress
    frameTimer_.stop();
    Release();
    pending_.clear();
    lostReason_.clear();
}

qint64 QtComPort::QueuedBytes() const
{
    qint64 n = reader_ ? reader_->QueuedBytes() : 0;
    for (const StampedChunk& c : pending_)
        n += c.bytes.size();
    return n;
}

void QtComPort::Release()
{
    if (reader_) {
        reader_->Stop();
        reader_.reset();
    }
    if (port_->isOpen())
        port_->close();
    port_->clearError();
    if (readFd_ >= 0) {
        ::close(readFd_);  // also drops the flock
        readFd_ = -1;
    }
    pty_ = false;
}

bool QtComPort::Connected() const
{
    // The reader runs from a successful Open() until Close() or the loss of
    // the line.
    return reader_ != nullptr;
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
    // The first chunk after a quiet spell, or the end of the line.
    if (!reader_ || frameTimer_.isActive() || deliveryQueued_)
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
    const quint64 session = session_;
    QMetaObject::invokeMethod(
        this,
        [this, session] {
            deliveryQueued_ = false;
            if (session == session_)
                Deliver();
        },
        Qt::QueuedConnection);
}

void QtComPort::Deliver()
{
    if (delivering_) {
        // A handler is still running (it spins the event loop): the reader
        // thread goes on reading and stamping; the chunks are handed on after
        // it has returned.
        frameTimer_.start(FrameIntervalMs);
        return;
    }
    if (!reader_)
        return;
    sinceDelivery_.restart();
    const qsizetype taken = HandOn(std::numeric_limits<qint64>::max());
    if (taken < 0 || !reader_)
        return;  // closed by a handler

    QString reason;
    if (reader_->Ended(&reason)) {
        LoseLine(reason);
        return;
    }
    if (taken >= BurstBytes)
        ScheduleDelivery();  // faster than any serial line (a local flood): no pause
    else if (taken > 0)  // more are likely: look again next frame, a frame after this look began
        frameTimer_.start(int(std::max<qint64>(1, FrameIntervalMs - sinceDelivery_.elapsed())));
    else if (!reader_->ArmIfEmpty())
        ScheduleDelivery();  // came in meanwhile: no wake-up was asked for it
}

void QtComPort::DeliverUntil(const ArrivalStamp& t)
{
    if (!delivering_ && reader_)
        HandOn(t.monoNs);
}

void QtComPort::StopReading()
{
    if (delivering_ || !reader_)
        return;
    frameTimer_.stop();
    reader_->Stop();
    HandOn(std::numeric_limits<qint64>::max());
}

qsizetype QtComPort::HandOn(qint64 untilMonoNs)
{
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

    const qsizetype taken = reader_->Take(pending_, ReadBufferBytes, untilMonoNs);
    const quint64 closes = closes_;
    while (!pending_.empty() && closes == closes_) {
        // Handed on in pieces no larger than the driver's input queue, as the
        // module's line delivers them: framing results (a packet's longest
        // length between two buffer-limit checks) do not depend on how long
        // the program waited before this look.
        const StampedChunk chunk = std::move(pending_.front());
        pending_.pop_front();
        for (qsizetype at = 0; at < chunk.bytes.size() && closes == closes_; at += DriverChunkBytes) {
            if (OnReceive)
                OnReceive(QByteArrayView(chunk.bytes.constData() + at,
                                         std::min<qsizetype>(DriverChunkBytes, chunk.bytes.size() - at)),
                          chunk.at);
            if (!alive)
                return -1;
        }
    }
    return closes == closes_ ? taken : -1;
}

void QtComPort::LoseLine(const QString& reason)
{
    frameTimer_.stop();
    Release();
    ++session_;
    lostReason_ = reason.isEmpty() ? QStringLiteral("the device hung up") : reason;
    const QString said = lostReason_;
    QPointer<QtComPort> alive(this);
    emit LineLost(said);
    if (alive && OnLineLost)
        OnLineLost(said);
}

QString PortHolders(const QString& path)
{
    struct stat target;
    if (::stat(QFile::encodeName(path).constData(), &target) != 0)
        return QString();
    const qint64 self = ::getpid();
    QStringList names;
    auto add = [&](qint64 pid) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        QString program = comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll()).trimmed() : QString();
        if (program.isEmpty())
            program = QStringLiteral("a program");
        const QString text = QStringLiteral("%1 (PID %2)").arg(program).arg(pid);
        if (!names.contains(text))
            names << text;
    };
    // Processes that have the device open.
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& p : pids) {
        bool isPid = false;
        const qint64 pid = p.toLongLong(&isPid);
        if (!isPid || pid == self)
            continue;
        const QString fdDir = QStringLiteral("/proc/%1/fd").arg(pid);
        const QStringList fds = QDir(fdDir).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& f : fds) {
            struct stat st;
            if (::stat(QFile::encodeName(fdDir + u'/' + f).constData(), &st) == 0 && S_ISCHR(st.st_mode) &&
                st.st_rdev == target.st_rdev) {
                add(pid);
                break;
            }
        }
    }
    // The lock file of the device, as QSerialPort and other serial programs
    // write it (LCK..name with '/' as '_').
    QString lockName = path;
    if (lockName.startsWith(QLatin1String("/dev/")))
        lockName = lockName.mid(5);
    lockName.replace(u'/', u'_');
    for (const char* dir : {"/var/lock", "/run/lock", "/tmp"}) {
        QLockFile lock(QString::fromLatin1(dir) + QStringLiteral("/LCK..") + lockName);
        qint64 pid = 0;
        QString host, app;
        if (lock.getLockInfo(&pid, &host, &app) && pid > 0 && pid != self && QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid))) {
            add(pid);
            break;
        }
    }
    return names.join(QLatin1String(", "));
}

#include "PortReader.h"

#include <algorithm>
#include <utility>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

PortReader::PortReader(int fd, qsizetype capacity, std::function<void()> wake)
    : fd_(fd), capacity_(capacity), wake_(std::move(wake))
{
    // Without its stop signal the thread could never be told to stop (it
    // waits in poll() with no time-out): no start then.
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd_ < 0) {
        const int err = errno;
        throw std::runtime_error(QStringLiteral("cannot start the port's reader: %1 (error %2)")
                                     .arg(QString::fromLocal8Bit(std::strerror(err)))
                                     .arg(err)
                                     .toLocal8Bit()
                                     .toStdString());
    }
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (...) {
        ::close(stopFd_);
        throw;
    }
}

PortReader::~PortReader()
{
    Stop();
    ::close(stopFd_);
}

void PortReader::Stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    room_.notify_all();
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t n = ::write(stopFd_, &one, sizeof one);
    if (thread_.joinable())
        thread_.join();
}

qsizetype PortReader::Take(std::deque<StampedChunk>& out, qsizetype maxBytes, qint64 untilMonoNs)
{
    qsizetype taken = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        while (!queue_.empty() && taken < maxBytes && queue_.front().at.monoNs <= untilMonoNs) {
            taken += queue_.front().bytes.size();
            out.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
        queued_ -= taken;
    }
    if (taken > 0)
        room_.notify_one();
    return taken;
}

bool PortReader::ArmIfEmpty()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!queue_.empty() || ended_)
        return false;
    armed_ = true;
    return true;
}

bool PortReader::Ended(QString* reason) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ended_ || !queue_.empty())
        return false;
    if (reason)
        *reason = endReason_;
    return true;
}

qsizetype PortReader::QueuedBytes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return queued_;
}

void PortReader::Push(StampedChunk&& chunk)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queued_ += chunk.bytes.size();
        queue_.push_back(std::move(chunk));
        wake = std::exchange(armed_, false);
    }
    if (wake && wake_)
        wake_();
}

void PortReader::End(const QString& reason)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        endReason_ = reason;
        armed_ = false;
    }
    // Always: the consumer must learn of the end even if it is not armed.
    if (wake_)
        wake_();
}

void PortReader::Run()
{
    // Ahead of the program's other threads where the system allows it: the
    // kernel throws away what is unread when the line hangs up, so the
    // bytes must be taken in as they come even on a busy machine. Without
    // the right to raise it the thread keeps the common priority.
    [[maybe_unused]] const int raised = ::setpriority(PRIO_PROCESS, ::gettid(), -10);

    QByteArray buf(ReadBytes, Qt::Uninitialized);
    int emptyReads = 0;
    for (;;) {
        {
            // A full queue: stop reading, so the kernel's queue fills and the
            // sender waits, until the consumer has taken some.
            std::unique_lock<std::mutex> lock(mutex_);
            room_.wait(lock, [this] { return stop_ || queued_ < capacity_; });
            if (stop_)
                return;
        }
        pollfd pfd[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        const int r = ::poll(pfd, 2, -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            End(QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        if (pfd[1].revents)
            continue;  // Stop(): the flag says so at the top
        if (pfd[0].revents & POLLNVAL) {
            End(QString::fromLocal8Bit(std::strerror(EBADF)));
            return;
        }
        if (!(pfd[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        const ssize_t n = ::read(fd_, buf.data(), size_t(buf.size()));
        const ArrivalStamp at = ArrivalStamp::Now();
        if (n > 0) {
            emptyReads = 0;
            Push(StampedChunk{QByteArray(buf.constData(), n), at});
            continue;
        }
        const int err = n < 0 ? errno : 0;
        if (n < 0 && (err == EINTR || err == EAGAIN || err == EWOULDBLOCK))
            continue;
        // A pty whose other end closed reads EIO once it is empty; a hung-up
        // tty reads 0 bytes and polls HUP. A raw tty may also read 0 with
        // nothing there: only a hang-up (or a run of them) ends the line.
        const bool hungUp = err == EIO || (pfd[0].revents & (POLLHUP | POLLERR)) || (n == 0 && ++emptyReads >= 3);
        if (n < 0 && err != EIO) {
            End(QString::fromLocal8Bit(std::strerror(err)));
            return;
        }
        if (hungUp) {
            End(QString());
            return;
        }
    }
}

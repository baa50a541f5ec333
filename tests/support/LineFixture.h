#pragma once
// A module's side of a pseudo-terminal line for the time-base tests: paced
// writes, and a plain reader of the same bytes (poll, read, stamp) to hold
// the program's figures against.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <thread>
#include <utility>

#include <csignal>
#include <initializer_list>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace linefixture {

inline qint64 MonoNs()
{
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

constexpr int PacketBytes = 5;

inline QByteArray Packet(int i)
{
    return QByteArray::fromRawData("\xF8\x00", 2) + QByteArray(1, char(i & 0x7F)) +
           QByteArray(1, char((i >> 7) & 0x7F)) + QByteArray(1, char(0x55));
}

// Chunks as a reader saw them: the stream offset at each chunk's end and the
// chunk's monotonic time.
struct Arrivals {
    QList<qint64> ends;
    QList<qint64> ns;
    qint64 total = 0;
    void Add(qsizetype n, qint64 at)
    {
        total += n;
        ends << total;
        ns << at;
    }
    // Time at which packet i (0-based) was complete: the chunk holding its
    // last byte.
    QList<qint64> PacketTimes(int packets) const
    {
        QList<qint64> t;
        qsizetype c = 0;
        for (int i = 0; i < packets; ++i) {
            const qint64 last = qint64(i + 1) * PacketBytes;
            while (c < ends.size() && ends[c] < last)
                ++c;
            t << (c < ns.size() ? ns[c] : -1);
        }
        return t;
    }
};

// The largest step between two consecutive packets, and where it is.
inline std::pair<qint64, int> LargestStep(const QList<qint64>& t)
{
    qint64 best = 0;
    int at = -1;
    for (int i = 1; i < t.size(); ++i)
        if (t[i] - t[i - 1] > best) {
            best = t[i] - t[i - 1];
            at = i;
        }
    return {best, at};
}

// The module and the plain reader run at the priority the port's reader
// thread asks for, so that on a busy machine all three wait alike.
inline void RaisePriority()
{
    [[maybe_unused]] const int raised = ::setpriority(PRIO_PROCESS, ::gettid(), -10);
}

// A plain reader of a pty slave on a thread of its own: poll, read, stamp.
class PlainReader {
public:
    explicit PlainReader(const QString& slave)
    {
        fd_ = ::open(QFile::encodeName(slave).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ >= 0)
            thread_ = std::thread([this] { Run(); });
    }
    ~PlainReader()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool IsValid() const { return fd_ >= 0; }
    qint64 Total() const { return total_; }
    // Only once the thread is done with the stream (Total() reached).
    const Arrivals& Seen() const { return seen_; }

private:
    void Run()
    {
        RaisePriority();
        char buf[4096];
        while (!stop_) {
            pollfd pfd{fd_, POLLIN, 0};
            if (::poll(&pfd, 1, 50) <= 0)
                continue;
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            const qint64 at = MonoNs();
            if (n > 0) {
                seen_.Add(n, at);
                total_ = seen_.total;
            } else if (n == 0 || errno != EAGAIN) {
                return;
            }
        }
    }

    int fd_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<qint64> total_{0};
    Arrivals seen_;
};

// Writes every byte to the master, waiting for room.
inline bool WriteAll(int master, const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(master, data, size_t(size));
        if (n > 0) {
            data += n;
            size -= n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd pfd{master, POLLOUT, 0};
        ::poll(&pfd, 1, 1000);
    }
    return true;
}

inline void SleepUntil(qint64 ns)
{
    timespec ts{time_t(ns / 1000000000), long(ns % 1000000000)};
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

// Packets 0..packets-1 at 300/s, one packet a write, to each master at the
// same moment; with a pause of pauseMs before packet `before`.
inline void StreamTo(std::initializer_list<int> masters, int packets, int before = 0, int pauseMs = 0)
{
    RaisePriority();
    const qint64 periodNs = 1000000000 / 300;
    qint64 next = MonoNs();
    for (int i = 0; i < packets; ++i) {
        if (i == before && pauseMs > 0)
            next += qint64(pauseMs) * 1000000;
        SleepUntil(next);
        const QByteArray p = Packet(i);
        for (int m : masters)
            WriteAll(m, p.constData(), p.size());
        next += periodNs;
    }
}

// Another program holding a line as picocom does: a child process that opens
// it and takes flock(LOCK_EX), then waits; killed and reaped on destruction.
class FlockHolder {
public:
    explicit FlockHolder(const QString& path)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        const QByteArray name = QFile::encodeName(path);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(name.constData(), O_RDWR | O_NOCTTY);
            const char ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
            [[maybe_unused]] const ssize_t n = ::write(ready[1], &ok, 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char ok = 0;
        held_ = pid_ > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 'y';
        ::close(ready[0]);
    }
    ~FlockHolder()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    FlockHolder(const FlockHolder&) = delete;
    FlockHolder& operator=(const FlockHolder&) = delete;
    bool Held() const { return held_; }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    bool held_ = false;
};

}  // namespace linefixture

using namespace linefixture;

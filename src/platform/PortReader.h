#pragma once
// The receive side of an open port: a thread of its own that blocks on the
// descriptor and stamps each chunk as read() returns it, so a chunk's time
// is when its bytes came off the line however late the program gets round to
// them.
//
// The chunks wait in a bounded queue. Once capacity bytes are queued the
// thread reads no more until the consumer takes some: the kernel's queue
// fills and the sender waits, so nothing is dropped and memory does not grow
// without end. The read that filled it may take the queue past capacity, by
// less than ReadBytes.
//
// Stopping: Stop() sets a flag and signals an eventfd that the thread polls
// beside the descriptor, and wakes it when it waits for room; it returns once
// the thread has ended. Without the eventfd the reader does not start (the
// constructor throws).
//
// Waking the consumer: the thread calls wake() (from its own thread) when it
// queues a chunk, or meets the end of the line, while the consumer is armed
// (see ArmIfEmpty). A consumer that keeps taking chunks without arming is
// never woken, so it decides how often it looks.
//
// End of the line: on a hang-up or a read error the thread reads what the
// descriptor still gives, then queues the end after the last chunk: Take()
// hands on every byte read before the loss, and only then does Ended()
// report it.

#include "ComPort.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

struct StampedChunk {
    QByteArray bytes;
    ArrivalStamp at;
};

class PortReader {
public:
    // fd stays owned by the caller and must stay open until Stop() returned.
    // Throws std::runtime_error, with the system's reason, when the thread
    // cannot be started.
    PortReader(int fd, qsizetype capacity, std::function<void()> wake);
    ~PortReader();
    PortReader(const PortReader&) = delete;
    PortReader& operator=(const PortReader&) = delete;

    // Stops the thread and waits for it; what was queued stays takeable.
    void Stop();

    // Moves queued chunks to out, in order, until at least maxBytes were
    // taken, the queue is empty or the next chunk was read after
    // untilMonoNs. Returns the bytes taken.
    qsizetype Take(std::deque<StampedChunk>& out, qsizetype maxBytes,
                   qint64 untilMonoNs = std::numeric_limits<qint64>::max());
    // Arms the wake-up when nothing is queued and the line has not ended;
    // false (not armed) when there is something to take.
    bool ArmIfEmpty();
    // The line ended and every chunk before the end has been taken. reason
    // is empty for a hang-up, else the read error's text.
    bool Ended(QString* reason = nullptr) const;
    qsizetype QueuedBytes() const;

    // Largest read, in bytes.
    static constexpr qsizetype ReadBytes = 64 * 1024;

private:
    void Run();
    void Push(StampedChunk&& chunk);
    void End(const QString& reason);

    const int fd_;
    const qsizetype capacity_;
    const std::function<void()> wake_;
    int stopFd_ = -1;  // eventfd: wakes the thread's poll() for Stop()

    mutable std::mutex mutex_;
    std::condition_variable room_;  // Take() or Stop(): the thread waits on it while the queue is full
    std::deque<StampedChunk> queue_;
    qsizetype queued_ = 0;
    bool armed_ = true;
    bool stop_ = false;
    bool ended_ = false;
    QString endReason_;
    std::thread thread_;
};

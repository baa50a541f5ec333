// The port's reader thread on its own, over a pipe: the test writes at one
// end and takes the stamped chunks as the port would. A full queue holds the
// sender back without losing a byte, Stop() returns wherever the thread
// waits, Take() keeps arrival order and stops at the given time, and the end
// of the line comes after its last chunk.

#include "PortReader.h"

#include <QtTest>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Long enough for any step on a loaded machine; a hang fails, it is no measure.
constexpr int GuardMs = 20000;

// A pipe: the reader takes the read end (non-blocking, as the port opens its
// device), the test writes at the other.
struct Pipe {
    int r = -1;
    int w = -1;
    Pipe()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        r = fds[0];
        w = fds[1];
        ::fcntl(r, F_SETFL, ::fcntl(r, F_GETFL) | O_NONBLOCK);
        ::fcntl(w, F_SETFL, ::fcntl(w, F_GETFL) | O_NONBLOCK);
    }
    ~Pipe()
    {
        CloseWrite();
        if (r >= 0)
            ::close(r);
    }
    bool IsValid() const { return r >= 0 && w >= 0; }
    void CloseWrite()
    {
        if (w >= 0)
            ::close(w);
        w = -1;
    }
    bool Send(const QByteArray& bytes) const
    {
        return ::write(w, bytes.constData(), size_t(bytes.size())) == bytes.size();
    }
    // Bytes written and not yet read by anyone.
    qsizetype Waiting() const
    {
        int n = 0;
        return ::ioctl(r, FIONREAD, &n) == 0 ? n : -1;
    }
};

// Byte i of an endless stream that shows where a byte went missing.
char StreamByte(qint64 i)
{
    return char((i * 7 + i / 251) & 0xFF);
}

// Takes every queued chunk.
std::deque<StampedChunk> TakeAll(PortReader& reader)
{
    std::deque<StampedChunk> out;
    reader.Take(out, std::numeric_limits<qsizetype>::max());
    return out;
}

QByteArray Joined(const std::deque<StampedChunk>& chunks)
{
    QByteArray all;
    for (const StampedChunk& c : chunks)
        all += c.bytes;
    return all;
}

// Runs Stop() on a thread of its own: true when it returned within the
// guard. On a hang the reader is left behind (it cannot be destroyed).
bool StopsInTime(std::unique_ptr<PortReader>& reader)
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> stopped = done->get_future();
    PortReader* r = reader.get();
    std::thread([r, done] {
        r->Stop();
        done->set_value();
    }).detach();
    if (stopped.wait_for(std::chrono::milliseconds(GuardMs)) == std::future_status::ready)
        return true;
    (void)reader.release();
    return false;
}

}  // namespace

class TestPortReader : public QObject {
    Q_OBJECT

private slots:
    void chunksKeepArrivalOrderAndStamps();
    void takeStopsAtTimeAndSize_data();
    void takeStopsAtTimeAndSize();
    void wakesOnlyWhenArmed();
    void fullQueueHoldsTheSenderBack();
    void stopReturnsWhereverTheThreadWaits_data();
    void stopReturnsWhereverTheThreadWaits();
    void endComesAfterTheLastChunk();
    void noDescriptorForStopFailsTheStart();
};

// Each piece written once the one before is queued is a chunk of its own,
// stamped between its write and the moment it was seen queued.
void TestPortReader::chunksKeepArrivalOrderAndStamps()
{
    Pipe pipe;
    QVERIFY(pipe.IsValid());
    PortReader reader(pipe.r, 1 << 20, nullptr);

    const QList<QByteArray> pieces{"first", QByteArray("\0\xF8\x01", 3), "third piece", "4"};
    QList<qint64> before, after;
    qsizetype queued = 0;
    for (const QByteArray& piece : pieces) {
        before << ArrivalStamp::Now().monoNs;
        QVERIFY(pipe.Send(piece));
        queued += piece.size();
        QTRY_COMPARE_WITH_TIMEOUT(reader.QueuedBytes(), queued, GuardMs);
        after << ArrivalStamp::Now().monoNs;
    }

    const std::deque<StampedChunk> got = TakeAll(reader);
    QCOMPARE(qsizetype(got.size()), pieces.size());
    for (int i = 0; i < pieces.size(); ++i) {
        QCOMPARE(got[i].bytes, pieces[i]);
        QVERIFY2(got[i].at.monoNs >= before[i] && got[i].at.monoNs <= after[i], qPrintable(QString::number(i)));
        QVERIFY(got[i].at.utcUs > 0);
    }
    QCOMPARE(reader.QueuedBytes(), 0);
}

void TestPortReader::takeStopsAtTimeAndSize_data()
{
    QTest::addColumn<QList<int>>("sizes");      // pieces, each a chunk
    QTest::addColumn<int>("cutBefore");         // take until a moment before this piece (-1: no limit)
    QTest::addColumn<int>("maxBytes");
    QTest::addColumn<int>("expectedChunks");    // chunks the first Take() moves

    const QList<int> three{3, 5, 7};
    QTest::newRow("no limits: all") << three << -1 << 1000 << 3;
    QTest::newRow("until before the first: none") << three << 0 << 1000 << 0;
    QTest::newRow("until before the second: the first") << three << 1 << 1000 << 1;
    QTest::newRow("until before the third: two") << three << 2 << 1000 << 2;
    QTest::newRow("size 0: none") << three << -1 << 0 << 0;
    QTest::newRow("size 1: a whole chunk") << three << -1 << 1 << 1;
    QTest::newRow("size within the second: up to its end") << three << -1 << 4 << 2;
    QTest::newRow("size at a chunk's end") << three << -1 << 8 << 2;
    QTest::newRow("time before size") << three << 1 << 8 << 1;
    QTest::newRow("size before time") << three << 2 << 1 << 1;
}

// Take() moves whole chunks from the front, until at least maxBytes were
// taken or the next chunk came after the given moment; the rest stays, in
// order, for the next Take().
void TestPortReader::takeStopsAtTimeAndSize()
{
    QFETCH(QList<int>, sizes);
    QFETCH(int, cutBefore);
    QFETCH(int, maxBytes);
    QFETCH(int, expectedChunks);

    Pipe pipe;
    QVERIFY(pipe.IsValid());
    PortReader reader(pipe.r, 1 << 20, nullptr);
    qint64 until = std::numeric_limits<qint64>::max();
    QList<QByteArray> pieces;
    qsizetype queued = 0;
    for (int i = 0; i < sizes.size(); ++i) {
        if (i == cutBefore)
            until = ArrivalStamp::Now().monoNs;
        pieces << QByteArray(sizes[i], char('a' + i));
        QVERIFY(pipe.Send(pieces.back()));
        queued += sizes[i];
        QTRY_COMPARE_WITH_TIMEOUT(reader.QueuedBytes(), queued, GuardMs);
    }

    std::deque<StampedChunk> first;
    const qsizetype taken = reader.Take(first, maxBytes, until);
    QCOMPARE(int(first.size()), expectedChunks);
    qsizetype expectedBytes = 0;
    for (int i = 0; i < expectedChunks; ++i) {
        QCOMPARE(first[i].bytes, pieces[i]);
        QVERIFY(first[i].at.monoNs <= until);
        expectedBytes += sizes[i];
    }
    QCOMPARE(taken, expectedBytes);
    QCOMPARE(reader.QueuedBytes(), queued - taken);

    const std::deque<StampedChunk> rest = TakeAll(reader);
    QCOMPARE(int(rest.size()), sizes.size() - expectedChunks);
    for (int i = 0; i < int(rest.size()); ++i) {
        QCOMPARE(rest[i].bytes, pieces[expectedChunks + i]);
        if (cutBefore >= 0 && expectedChunks + i >= cutBefore)
            QVERIFY(rest[i].at.monoNs > until);
    }
}

// The first chunk after the consumer armed wakes it, once; later chunks do
// not, until it arms again with nothing queued.
void TestPortReader::wakesOnlyWhenArmed()
{
    Pipe pipe;
    QVERIFY(pipe.IsValid());
    std::atomic<int> wakes{0};
    PortReader reader(pipe.r, 1 << 20, [&wakes] { ++wakes; });

    QVERIFY(pipe.Send("a"));
    QTRY_COMPARE_WITH_TIMEOUT(wakes.load(), 1, GuardMs);
    QVERIFY(pipe.Send("b"));
    QTRY_COMPARE_WITH_TIMEOUT(reader.QueuedBytes(), 2, GuardMs);
    QCOMPARE(wakes.load(), 1);
    QVERIFY(!reader.ArmIfEmpty());  // something to take: not armed

    QCOMPARE(Joined(TakeAll(reader)), QByteArray("ab"));
    QVERIFY(reader.ArmIfEmpty());
    QVERIFY(pipe.Send("c"));
    QTRY_COMPARE_WITH_TIMEOUT(wakes.load(), 2, GuardMs);
    QCOMPARE(reader.QueuedBytes(), 1);
}

// A consumer that does not take: the thread stops reading once the queue is
// full, the pipe fills and the sender waits. Every byte written is either
// queued or still in the pipe, the queue stays within its bound, and once
// taken the bytes come in the order they were written.
void TestPortReader::fullQueueHoldsTheSenderBack()
{
    Pipe pipe;
    QVERIFY(pipe.IsValid());
    constexpr qsizetype Capacity = 4096;
    PortReader reader(pipe.r, Capacity, nullptr);

    qint64 written = 0;
    QByteArray block(8192, Qt::Uninitialized);
    // Writes until the pipe takes no more; false on a failed write.
    auto writeUntilFull = [&] {
        for (;;) {
            for (qsizetype i = 0; i < block.size(); ++i)
                block[i] = StreamByte(written + i);
            const ssize_t n = ::write(pipe.w, block.constData(), size_t(block.size()));
            if (n > 0) {
                written += n;
                continue;
            }
            return n < 0 && errno == EAGAIN;
        }
    };

    QByteArray taken;
    for (int round = 0; round < 3; ++round) {
        // Fill until the reader's queue is full: from then on it reads no
        // more, so the pipe stays full too.
        QDeadlineTimer guard(GuardMs);
        while (reader.QueuedBytes() < Capacity) {
            QVERIFY(writeUntilFull());
            QVERIFY2(!guard.hasExpired(), qPrintable(QStringLiteral("queued %1").arg(reader.QueuedBytes())));
            pollfd p{pipe.w, POLLOUT, 0};
            ::poll(&p, 1, 10);
        }
        QVERIFY(writeUntilFull());
        const qsizetype queued = reader.QueuedBytes();
        QVERIFY2(queued < Capacity + PortReader::ReadBytes, qPrintable(QString::number(queued)));
        // Held back: the pipe still takes nothing, the reader read nothing more.
        QCOMPARE(::write(pipe.w, "x", 1), ssize_t(-1));
        QCOMPARE(errno, EAGAIN);
        QCOMPARE(reader.QueuedBytes(), queued);
        // Nothing lost between the pipe and the queue.
        QCOMPARE(written, qint64(taken.size()) + queued + pipe.Waiting());

        taken += Joined(TakeAll(reader));  // room again: the reader goes on
    }

    // The rest, up to the end of the line.
    pipe.CloseWrite();
    QDeadlineTimer guard(GuardMs);
    while (!reader.Ended()) {
        taken += Joined(TakeAll(reader));
        QVERIFY(!guard.hasExpired());
        QTest::qWait(1);
    }
    QCOMPARE(qint64(taken.size()), written);
    for (qsizetype i = 0; i < taken.size(); ++i)
        if (taken[i] != StreamByte(i))
            QFAIL(qPrintable(QStringLiteral("byte %1 of %2 differs").arg(i).arg(taken.size())));
}

void TestPortReader::stopReturnsWhereverTheThreadWaits_data()
{
    QTest::addColumn<QString>("state");
    QTest::newRow("just started") << "started";
    QTest::newRow("waiting for bytes") << "idle";
    QTest::newRow("waiting for room in a full queue") << "full";
    QTest::newRow("after the end of the line") << "ended";
}

// Stop() returns promptly whether the thread waits for bytes, for room or has
// already ended; what was queued stays takeable.
void TestPortReader::stopReturnsWhereverTheThreadWaits()
{
    QFETCH(QString, state);
    Pipe pipe;
    QVERIFY(pipe.IsValid());
    std::atomic<int> wakes{0};
    auto reader = std::make_unique<PortReader>(pipe.r, 16, [&wakes] { ++wakes; });

    QByteArray sent;
    if (state != "started") {
        sent = state == "full" ? QByteArray(64, 'f') : QByteArray("abc");
        QVERIFY(pipe.Send(sent));
        QTRY_COMPARE_WITH_TIMEOUT(reader->QueuedBytes(), sent.size(), GuardMs);
    }
    if (state == "ended") {
        pipe.CloseWrite();
        QTRY_COMPARE_WITH_TIMEOUT(wakes.load(), 2, GuardMs);  // the chunk, then the end
    }
    if (state == "full")
        QVERIFY(pipe.Send("more"));  // waits in the pipe: the queue is over its 16 bytes

    QVERIFY2(StopsInTime(reader), "Stop() did not return");
    QCOMPARE(Joined(TakeAll(*reader)), sent);
    reader->Stop();  // again: harmless
    if (state == "full")
        QCOMPARE(pipe.Waiting(), 4);  // nothing read after the stop
}

// A hang-up is queued after the last chunk: Ended() only once every chunk
// before it was taken, and the consumer is woken for it even when not armed.
void TestPortReader::endComesAfterTheLastChunk()
{
    Pipe pipe;
    QVERIFY(pipe.IsValid());
    std::atomic<int> wakes{0};
    PortReader reader(pipe.r, 1 << 20, [&wakes] { ++wakes; });

    QVERIFY(pipe.Send("last words"));
    QTRY_COMPARE_WITH_TIMEOUT(wakes.load(), 1, GuardMs);  // the chunk; not armed after it
    pipe.CloseWrite();
    QTRY_COMPARE_WITH_TIMEOUT(wakes.load(), 2, GuardMs);  // the end
    QString reason = QStringLiteral("unset");
    QVERIFY(!reader.Ended(&reason));
    QCOMPARE(reason, QStringLiteral("unset"));
    QVERIFY(!reader.ArmIfEmpty());

    QCOMPARE(Joined(TakeAll(reader)), QByteArray("last words"));
    QVERIFY(reader.Ended(&reason));
    QVERIFY2(reason.isEmpty(), qPrintable(reason));  // a hang-up, not a read error
    QVERIFY(!reader.ArmIfEmpty());                   // nothing more will come
}

// Without a descriptor to spare for its stop signal the reader does not
// start (a reader it could not stop would hang the port's Close()): the
// constructor throws with the system's reason. Tried in a child process
// whose descriptor limit is lowered to the descriptors it has.
void TestPortReader::noDescriptorForStopFailsTheStart()
{
    Pipe line;
    QVERIFY(line.IsValid());
    int result[2];
    QVERIFY(::pipe2(result, O_CLOEXEC) == 0);

    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        ::close(result[0]);
        // The lowest free descriptor becomes the limit: no new one can be made.
        const int next = ::fcntl(result[1], F_DUPFD, 0);
        ::close(next);
        // Only the soft limit, so that it can be raised again.
        rlimit old{};
        ::getrlimit(RLIMIT_NOFILE, &old);
        const rlimit low{rlim_t(next), old.rlim_max};
        QByteArray said = "no limit";
        if (::setrlimit(RLIMIT_NOFILE, &low) == 0) {
            try {
                // Not destroyed: a reader that started without its stop
                // signal could not be stopped.
                [[maybe_unused]] auto* reader = new PortReader(line.r, 1024, nullptr);
                said = "started";
            } catch (const std::runtime_error& e) {
                // Descriptors back before e is touched: the sanitizer's check
                // of an object's type opens a pipe.
                ::setrlimit(RLIMIT_NOFILE, &old);
                said = QByteArray("threw: ") + e.what();
            }
        }
        [[maybe_unused]] const ssize_t n = ::write(result[1], said.constData(), size_t(said.size()));
        ::_exit(0);
    }
    ::close(result[1]);
    QByteArray said;
    QDeadlineTimer guard(GuardMs);
    for (;;) {
        pollfd p{result[0], POLLIN, 0};
        QVERIFY2(::poll(&p, 1, int(guard.remainingTime())) > 0, "the child said nothing");
        char buf[512];
        const ssize_t n = ::read(result[0], buf, sizeof buf);
        if (n <= 0)
            break;
        said.append(buf, n);
    }
    ::close(result[0]);
    ::waitpid(child, nullptr, 0);
    QVERIFY2(said.startsWith("threw: "), said.constData());
    QVERIFY2(said.contains(std::strerror(EMFILE)), said.constData());
}

QTEST_GUILESS_MAIN(TestPortReader)
#include "tst_portreader.moc"

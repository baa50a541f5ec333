// Writing queued packets to a port that takes only part of what it is
// offered, or nothing for a while: no byte lost or doubled, packets reported
// sent only once whole.

#include "OutputQueue.h"

#include <QtTest>

#include <cerrno>

using namespace tqsim;

namespace {

OutPacket Packet(int n, std::size_t size)
{
    OutPacket p{n % 3 == 0 ? OutPacket::Kind::Status : OutPacket::Kind::Data, {}};
    p.bytes.push_back(0xF8);
    for (std::size_t i = 1; i < size; ++i)
        p.bytes.push_back(static_cast<std::uint8_t>((n * 7 + i) % 248));
    return p;
}

}  // namespace

class TestOutputQueue : public QObject {
    Q_OBJECT

private slots:
    void partialWrites_data();
    void partialWrites();
    void failedWriteKeepsTheBytes();
    void clearRestartsAtPacketBoundary();
};

void TestOutputQueue::partialWrites_data()
{
    // What the port takes on successive calls, cycled: n bytes at most, 0 for
    // nothing, -1 for EAGAIN.
    QTest::addColumn<QList<int>>("takes");

    QTest::newRow("everything at once") << QList<int>{1 << 20};
    QTest::newRow("one byte at a time") << QList<int>{1};
    QTest::newRow("EAGAIN between writes") << QList<int>{7, -1, 3, -1};
    QTest::newRow("odd sizes and full port") << QList<int>{5, 0, 13, 1, -1, 64};
}

void TestOutputQueue::partialWrites()
{
    QFETCH(QList<int>, takes);

    OutputQueue queue;
    std::vector<std::uint8_t> expected;
    std::vector<std::uint8_t> port;
    std::vector<std::size_t> packetEnds;
    int pushed = 0;
    int sentCount = 0;
    qsizetype call = 0;

    const OutputQueue::WriteFn write = [&](const std::uint8_t* data, std::size_t size) -> long {
        const int take = takes[call++ % takes.size()];
        if (take < 0) {
            errno = EAGAIN;
            return -1;
        }
        const std::size_t n = std::min<std::size_t>(size, static_cast<std::size_t>(take));
        port.insert(port.end(), data, data + n);
        return static_cast<long>(n);
    };
    const OutputQueue::SentFn sent = [&](const OutPacket& p) {
        // Reported in order, and only once its last byte is out.
        QVERIFY(port.size() >= packetEnds[static_cast<std::size_t>(sentCount)]);
        QCOMPARE(p.bytes.size(), packetEnds[sentCount] - (sentCount ? packetEnds[sentCount - 1] : 0));
        ++sentCount;
    };

    // Packets keep arriving while the port is busy.
    for (int round = 0; round < 200; ++round) {
        for (int i = 0; i < round % 4; ++i) {
            OutPacket p = Packet(pushed, 2 + static_cast<std::size_t>(pushed % 9));
            ++pushed;
            expected.insert(expected.end(), p.bytes.begin(), p.bytes.end());
            packetEnds.push_back(expected.size());
            queue.push(std::move(p));
        }
        queue.flush(write, sent);
        QCOMPARE(queue.pendingBytes(), expected.size() - port.size());
    }
    for (int guard = 0; !queue.empty() && guard < 100000; ++guard)
        queue.flush(write, sent);

    QVERIFY(queue.empty());
    QCOMPARE(port.size(), expected.size());
    QVERIFY(port == expected);
    QCOMPARE(sentCount, pushed);
}

void TestOutputQueue::failedWriteKeepsTheBytes()
{
    OutputQueue queue;
    queue.push(Packet(1, 10));
    queue.push(Packet(2, 3));
    int sent = 0;
    const auto failing = [](const std::uint8_t*, std::size_t) -> long {
        errno = EIO;
        return -1;
    };
    QCOMPARE(queue.flush(failing, [&](const OutPacket&) { ++sent; }), OutputQueue::Result::Failed);
    QCOMPARE(errno, EIO);
    QCOMPARE(queue.pendingBytes(), std::size_t(13));

    std::vector<std::uint8_t> port;
    const auto taking = [&](const std::uint8_t* d, std::size_t n) -> long {
        port.insert(port.end(), d, d + n);
        return static_cast<long>(n);
    };
    QCOMPARE(queue.flush(taking, [&](const OutPacket&) { ++sent; }), OutputQueue::Result::Drained);
    QCOMPARE(port.size(), std::size_t(13));
    QCOMPARE(sent, 2);
}

void TestOutputQueue::clearRestartsAtPacketBoundary()
{
    // The port is reopened with a packet half written: the rest of it and
    // everything queued behind it are dropped, and what comes next is whole.
    OutputQueue queue;
    std::vector<std::uint8_t> port;
    const auto takeFour = [&](const std::uint8_t* d, std::size_t n) -> long {
        if (port.size() >= 4) {
            errno = EAGAIN;
            return -1;
        }
        const std::size_t k = std::min<std::size_t>(n, 4 - port.size());
        port.insert(port.end(), d, d + k);
        return static_cast<long>(k);
    };
    std::vector<int> sent;
    const auto record = [&](const OutPacket& p) { sent.push_back(static_cast<int>(p.bytes.size())); };
    queue.push(Packet(1, 10));
    queue.push(Packet(2, 5));
    QCOMPARE(queue.flush(takeFour, record), OutputQueue::Result::WouldBlock);
    queue.clear();
    QVERIFY(queue.empty());

    port.clear();
    const OutPacket next = Packet(3, 6);
    queue.push(next);
    const auto takeAll = [&](const std::uint8_t* d, std::size_t n) -> long {
        port.insert(port.end(), d, d + n);
        return static_cast<long>(n);
    };
    QCOMPARE(queue.flush(takeAll, record), OutputQueue::Result::Drained);
    QVERIFY(port == next.bytes);
    QCOMPARE(sent, std::vector<int>{6});
}

QTEST_GUILESS_MAIN(TestOutputQueue)
#include "tst_outputqueue.moc"

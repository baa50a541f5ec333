// PacketFramer against the plain reference framer on random streams: same
// packets, in the same order, and the same pending bytes after every chunk.

#include "HexBytes.h"
#include "ModuleLink.h"
#include "PacketFramer.h"
#include "ReferenceFramer.h"

#include <QtTest>

#include <array>
#include <random>

namespace {

// Used only in failure messages. The order must match the framers and ref arrays in moduleStreams,
// which share the index.
const std::array<const char*, 5> FramerNames{"data", "pulse", "resp", "status", "ident"};

// All randomness of a test comes from one generator with the row's seed, so running a failed row
// again with the same standard library repeats the same stream.
class Random {
public:
    explicit Random(unsigned seed) : rng_(seed) {}
    int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool Chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    // Both bounds are inclusive. Callers narrow them to keep certain values out, such as 0, which
    // would end an identification early.
    char Byte(int lo = 0, int hi = 255) { return static_cast<char>(Int(lo, hi)); }
    QByteArray Bytes(int n, int lo = 0, int hi = 255)
    {
        // Leaving the bytes uninitialized is fine because the loop below writes every one of them.
        QByteArray b(n, Qt::Uninitialized);
        for (char& c : b)
            c = Byte(lo, hi);
        return b;
    }

private:
    std::mt19937 rng_;
};

// One piece of what a module (or a noisy line) might send.
QByteArray ModuleItem(Random& r, int dataSize)
{
    const int kind = r.Int(0, 99);
    // A start byte and size - 1 random bytes. The body may hold start bytes of other packet kinds,
    // or its own, so framers also begin packets in the middle of an item.
    auto sized = [&](char start, int size) { return start + r.Bytes(size - 1); };
    if (kind < 30)
        return sized('\xF8', dataSize);
    if (kind < 40)
        return sized('\xF9', 3);
    if (kind < 50)
        return sized('\xFA', 3);
    if (kind < 58)
        return sized('\xFC', 6);
    if (kind < 66)  // identification with a short text
        return '\xFD' + r.Bytes(r.Int(0, 40), 1, 255) + '\0';
    if (kind < 68)  // identification longer than the buffer limit
        return '\xFD' + r.Bytes(r.Int(1000, 2500), 1, 255) + '\0';
    // At least 1025 bytes with no 00 among them, so the identification framer's limit of 1024
    // comes into play unless a later item brings a 00 in time.
    if (kind < 70)  // identification that never ends
        return '\xFD' + r.Bytes(r.Int(1024, 3000), 1, 255);
    if (kind < 85)  // line noise
        return r.Bytes(r.Int(1, 20));
    // The highest value, F7, lies just below the lowest start byte, F8, so no framer can start a
    // packet in this run.
    if (kind < 88)  // a long run without any start byte
        return r.Bytes(r.Int(1000, 3000), 0, 0xF7);
    // a packet cut short
    const QByteArray whole = kind < 94 ? sized('\xF8', dataSize) : sized('\xFC', 6);
    // Keeps the start byte and drops at least the last byte, so a framer fills the packet up from
    // whatever item follows. This needs a dataSize of 2 or more, or the range would be empty;
    // moduleStreams stays within 2 to 10.
    return whole.left(r.Int(1, whole.size() - 1));
}

// Nearly half the chunks are 1 to 8 bytes, which splits packets at many places; the large ones
// hold many packets at once. Two in a hundred are empty, which must change nothing.
int ChunkSize(Random& r)
{
    const int k = r.Int(0, 99);
    if (k < 2)
        return 0;
    if (k < 50)
        return r.Int(1, 8);
    if (k < 80)
        return r.Int(1, 100);
    if (k < 95)
        return r.Int(100, 2000);
    return r.Int(2000, 8000);
}

// Brackets around each packet show where the two sides cut differently even when the bytes are the
// same.
QString Mismatch(const QString& where, const QList<QByteArray>& got, const std::vector<std::string>& want)
{
    QStringList g, w;
    for (const QByteArray& p : got)
        g << HexText(p);
    for (const std::string& p : want)
        w << HexText(AsQt(p));
    return QStringLiteral("%1:\n   got  [%2]\n   want [%3]").arg(where, g.join(QStringLiteral("] [")), w.join(QStringLiteral("] [")));
}

// Compares what one framer delivered for a chunk and what it holds after it.
bool Same(const QString& where, const PacketFramer& f, const QList<QByteArray>& got, const ReferenceFramer& ref,
          const std::vector<std::string>& want, QString* why)
{
    // The counts are compared first, so that the loop cannot index past the end of want.
    bool same = got.size() == qsizetype(want.size());
    for (qsizetype i = 0; same && i < got.size(); ++i)
        same = AsStd(got[i]) == want[size_t(i)];
    if (!same) {
        *why = Mismatch(where, got, want);
        return false;
    }
    // The pending bytes and the flag are compared even when the packets agree. A difference here
    // might change a packet only many chunks later, far from its cause.
    if (AsStd(f.Pending()) != ref.Pending() || f.InPacket() != ref.InPacket()) {
        *why = QStringLiteral("%1: pending %2 (flag %3), want %4 (flag %5)")
                   .arg(where, HexText(f.Pending()))
                   .arg(f.InPacket())
                   .arg(HexText(AsQt(ref.Pending())))
                   .arg(ref.InPacket());
        return false;
    }
    return true;
}

}  // namespace

class TestFramerDifferential : public QObject {
    Q_OBJECT

private slots:
    void moduleStreams_data();
    void moduleStreams();
    void randomSettings_data();
    void randomSettings();
};

void TestFramerDifferential::moduleStreams_data()
{
    QTest::addColumn<unsigned>("seed");
    for (unsigned seed : {1u, 2u, 3u, 17u, 4242u, 90210u})
        QTest::addRow("seed %u", seed) << seed;
}

// The five module framers on a mixed stream of every packet kind, noise,
// long and endless identifications and runs past the buffer limit, cut into
// chunks of random size; now and then the setup is confirmed again with the
// same or another number of channels.
void TestFramerDifferential::moduleStreams()
{
    QFETCH(unsigned, seed);
    Random r(seed);

    ModuleFramers m;
    // Must come before the first Feed. The reference framers below are given by hand the settings
    // that this call is expected to produce.
    m.ConfigureStartStop();
    const std::array<PacketFramer*, 5> framers{&m.ComDataPacket1, &m.PulsePacket, &m.RespPacket, &m.StatusPacket,
                                               &m.IdentPacket};
    // The first four cut by size alone; only the identification framer has size 0 and cuts at its
    // stop byte 00. The data framer's limit is far above the length of the whole stream, so it is
    // not reached here.
    std::array<ReferenceFramer, 5> ref{ReferenceFramer(0xF8, std::nullopt, 9, 10000000),
                                       ReferenceFramer(0xF9, std::nullopt, 3, 1024),
                                       ReferenceFramer(0xFA, std::nullopt, 3, 1024),
                                       ReferenceFramer(0xFC, std::nullopt, 6, 1024),
                                       ReferenceFramer(0xFD, 0x00, 0, 1024)};
    std::array<QList<QByteArray>, 5> got;
    std::array<int, 5> delivered{};
    // The handler copies each packet out of the view, so the collected packets don't depend on the
    // framer's buffer.
    for (int i = 0; i < 5; ++i)
        framers[i]->SetHandler([&got, i](PacketFramer&, QByteArrayView p) { got[i] << p.toByteArray(); });

    int dataSize = 9;
    QByteArray queue;
    qsizetype sent = 0;
    int chunkNo = 0;
    int nextChunk = ChunkSize(r);
    while (sent < 400000) {
        queue += ModuleItem(r, dataSize);
        // Chunks are cut without regard to where items end, and the remainder stays queued for the
        // next one. A chunk size of 0 also enters the loop, feeds an empty chunk and then draws a
        // new size, so the loop moves on.
        while (queue.size() >= nextChunk) {
            if (r.Chance(0.02)) {
                // Half the time the size stays as it is, and pending bytes must survive; a
                // different size must drop them. Items already queued keep the old size, so the
                // data framer also meets packets of the wrong length.
                dataSize = r.Chance(0.5) ? dataSize : r.Int(2, 10);
                m.ComDataPacket1.SetSize(dataSize);
                ref[0].SetSize(dataSize);
            }
            const QByteArray chunk = queue.left(nextChunk);
            queue.remove(0, nextChunk);
            sent += chunk.size();
            // Emptied before each chunk, because the reference returns only the packets which that
            // chunk completes.
            for (auto& g : got)
                g.clear();
            m.Feed(chunk);
            for (int i = 0; i < 5; ++i) {
                const std::vector<std::string> want = ref[i].Feed(AsStd(chunk));
                QString why;
                const QString where = QStringLiteral("chunk %1, %2 framer").arg(chunkNo).arg(QLatin1String(FramerNames[i]));
                QVERIFY2(Same(where, *framers[i], got[i], ref[i], want, &why), qPrintable(why));
                // Counting want is enough, as the check above has shown that got holds the same
                // packets.
                delivered[i] += int(want.size());
            }
            ++chunkNo;
            nextChunk = ChunkSize(r);
        }
    }
    // The stream really held packets of every kind.
    for (int i = 0; i < 5; ++i)
        QVERIFY2(delivered[i] > 100, FramerNames[i]);
}

void TestFramerDifferential::randomSettings_data()
{
    QTest::addColumn<unsigned>("seed");
    for (unsigned seed : {5u, 6u, 7u, 8u, 1234u})
        QTest::addRow("seed %u", seed) << seed;
}

// One framer with random settings on a stream of few byte values, so start
// and stop bytes are everywhere, with small buffer limits and random
// settings changes (to the same or to another value) between chunks.
void TestFramerDifferential::randomSettings()
{
    QFETCH(unsigned, seed);
    Random r(seed);
    // With no stop byte and a size of 0 nothing can be cut, and bytes collect after a start byte
    // until the limit empties them.
    auto anyStop = [&]() -> std::optional<std::uint8_t> {
        if (r.Chance(0.3))
            return std::nullopt;
        return std::uint8_t(r.Int(0, 3));
    };

    for (int round = 0; round < 400; ++round) {
        PacketFramer::Config c;
        c.StartByte = std::uint8_t(r.Int(0, 3));
        c.StopByte = anyStop();
        c.Size = r.Chance(0.4) ? 0 : r.Int(1, 8);
        // The limit may be below the packet size. With size 8 and limit 5, five pending bytes are
        // dropped at the end of a chunk, but eight bytes arriving together are still cut as a
        // packet, since cutting comes before the limit check.
        c.MaxBufferSize = r.Int(1, 40);
        PacketFramer f(c);
        ReferenceFramer ref(c.StartByte, c.StopByte, c.Size, c.MaxBufferSize);
        QList<QByteArray> got;
        f.SetHandler([&got](PacketFramer&, QByteArrayView p) { got << p.toByteArray(); });

        const int length = r.Int(0, 400);
        for (int at = 0, chunkNo = 0; at < length; ++chunkNo) {
            if (r.Chance(0.05)) {
                // Setting the present value again must keep the pending bytes, and a new value
                // must drop them. Both framers get the same v, so a new draw that happens to equal
                // the old value does no harm.
                const bool same = r.Chance(0.5);
                const PacketFramer::Config now = f.Settings();
                switch (r.Int(0, 3)) {
                case 0: {
                    const auto v = same ? now.StartByte : std::uint8_t(r.Int(0, 3));
                    f.SetStartByte(v);
                    ref.SetStartByte(v);
                    break;
                }
                case 1: {
                    const auto v = same ? now.StopByte : anyStop();
                    f.SetStopByte(v);
                    ref.SetStopByte(v);
                    break;
                }
                case 2: {
                    const int v = same ? now.Size : r.Int(0, 8);
                    f.SetSize(v);
                    ref.SetSize(v);
                    break;
                }
                default: {
                    const int v = same ? now.MaxBufferSize : r.Int(1, 40);
                    f.SetMaxBufferSize(v);
                    ref.SetMaxBufferSize(v);
                    break;
                }
                }
            }
            // Stops exactly at length: at 390 of 400, a draw of 25 becomes 10. A draw of 0 feeds
            // an empty chunk and leaves at where it was.
            const int n = std::min(r.Int(0, 30), length - at);
            // Nine chunks in ten use only the values 0 to 3, the range the start and stop bytes
            // are drawn from.
            QByteArray chunk = r.Chance(0.9) ? r.Bytes(n, 0, 3) : r.Bytes(n);
            at += n;
            got.clear();
            f.Feed(chunk);
            const std::vector<std::string> want = ref.Feed(AsStd(chunk));
            const PacketFramer::Config s = f.Settings();
            const QString where = QStringLiteral("round %1 chunk %2 (start %3 stop %4 size %5 limit %6)")
                                      .arg(round)
                                      .arg(chunkNo)
                                      .arg(s.StartByte)
                                      .arg(s.StopByte ? QString::number(*s.StopByte) : QStringLiteral("none"))
                                      .arg(s.Size)
                                      .arg(s.MaxBufferSize);
            QString why;
            QVERIFY2(Same(where, f, got, ref, want, &why), qPrintable(why));
        }
    }
}

QTEST_GUILESS_MAIN(TestFramerDifferential)
#include "tst_framerdifferential.moc"

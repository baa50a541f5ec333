// Framing of the received byte stream by the five module framers, settings
// changes, the buffer limit, and handlers that re-enter their framer.

#include "HexBytes.h"
#include "ModuleLink.h"
#include "PacketFramer.h"
#include "ReferenceFramer.h"

#include <QEventLoop>
#include <QTimer>
#include <QtTest>

#include <array>
#include <numeric>
#include <stdexcept>

using Chunks = QList<QByteArray>;

namespace {

// Used in failure messages, and indexed in the same order as RecordingFramers::All() and
// ReferenceFramers::r.
const std::array<const char*, 5> FramerNames{"data", "pulse", "resp", "status", "ident"};

// "[packet] [packet] ~ pending", the way the table rows are written.
QString OutcomeText(const QList<QByteArray>& packets, QByteArrayView pending)
{
    QStringList parts;
    for (const QByteArray& p : packets)
        parts << u'[' + HexText(p) + u']';
    // The "~" is written even when nothing is pending, so an outcome has a separator in every
    // case: a lone F9 00 48 packet gives "[F9 00 48] ~".
    parts << (pending.isEmpty() ? QStringLiteral("~") : QStringLiteral("~ ") + HexText(pending));
    return parts.join(u' ');
}

// Rewrites a hand-written outcome in the canonical form of OutcomeText.
QString Normalized(const QString& text)
{
    // The tilde divides delivered packets from pending bytes, so a row text without one is a
    // mistake in the table and trips the assertion.
    const qsizetype tilde = text.indexOf(u'~');
    Q_ASSERT(tilde >= 0);
    QList<QByteArray> packets;
    const QString head = text.left(tilde);
    // Takes the brackets pair by pair. The row text is parsed to bytes and printed again, so
    // shorthand such as 11*1023 and differences in spacing cannot make a comparison fail.
    for (qsizetype open = head.indexOf(u'['); open >= 0; open = head.indexOf(u'[', open + 1)) {
        const qsizetype close = head.indexOf(u']', open);
        packets << Hex(QStringView(head).mid(open + 1, close - open - 1));
    }
    return OutcomeText(packets, Hex(QStringView(text).mid(tilde + 1)));
}

// The module's five framers as the window sets them up, recording packets.
struct RecordingFramers {
    // The handlers set in the constructor capture this, so the object must stay where it was
    // built: a copy's handlers would still record into the original.
    ModuleFramers f;
    std::array<QList<QByteArray>, 5> packets;

    explicit RecordingFramers(int dataSize)
    {
        // Start and stop bytes must be set before any bytes are fed, because changing a setting
        // discards what is pending.
        f.ConfigureStartStop();
        f.ComDataPacket1.SetSize(dataSize);
        for (int i = 0; i < 5; ++i)
            All()[i]->SetHandler([this, i](PacketFramer&, QByteArrayView p) { packets[i].append(p.toByteArray()); });
    }
    // The order defines the index used throughout this test: 0 data, 1 pulse, 2 resp, 3 status, 4
    // ident. It must match packets, FramerNames and the reference array.
    std::array<PacketFramer*, 5> All()
    {
        return {&f.ComDataPacket1, &f.PulsePacket, &f.RespPacket, &f.StatusPacket, &f.IdentPacket};
    }
    void Feed(const Chunks& chunks)
    {
        for (const QByteArray& c : chunks)
            f.Feed(c);
    }
    // Combines what the handler recorded so far with what the framer still holds, so lost,
    // duplicated and leftover bytes all show up in one string.
    QString Outcome(int i) { return OutcomeText(packets[i], All()[i]->Pending()); }
};

// The same five framers built from the reference.
struct ReferenceFramers {
    // The constructor arguments are start byte, stop byte, size and buffer limit, and repeat the
    // values checked in moduleFramersConfiguration. Size 0 goes with the identification packet,
    // which ends at its stop byte instead.
    std::array<ReferenceFramer, 5> r;
    std::array<QList<QByteArray>, 5> packets;

    explicit ReferenceFramers(int dataSize)
        : r{ReferenceFramer(0xF8, std::nullopt, dataSize, 10000000), ReferenceFramer(0xF9, std::nullopt, 3, 1024),
            ReferenceFramer(0xFA, std::nullopt, 3, 1024), ReferenceFramer(0xFC, std::nullopt, 6, 1024),
            ReferenceFramer(0xFD, 0x00, 0, 1024)}
    {
    }
    // Hands a chunk to the five framers in turn. They share no state, so a byte consumed by one is
    // still seen by the others, as with the module's framers.
    void Feed(const Chunks& chunks)
    {
        for (const QByteArray& c : chunks)
            for (int i = 0; i < 5; ++i)
                for (const std::string& p : r[i].Feed(AsStd(c)))
                    packets[i].append(QByteArray(p.data(), qsizetype(p.size())));
    }
    QString Outcome(int i) { return OutcomeText(packets[i], AsQt(r[i].Pending())); }
};

// The given chunks, the whole stream at once, byte by byte, and the stream
// split in two at every offset.
QList<std::pair<QString, Chunks>> Chunkings(const Chunks& given)
{
    // The first chunk is the starting value of the sum and the rest are appended to it. An empty
    // list has no first chunk, hence the separate case.
    const QByteArray stream = given.isEmpty() ? QByteArray() : std::accumulate(given.begin() + 1, given.end(), given.first());
    QList<std::pair<QString, Chunks>> ways;
    ways.append({QStringLiteral("as given"), given});
    ways.append({QStringLiteral("whole"), Chunks{stream}});
    Chunks bytes;
    for (char b : stream)
        bytes.append(QByteArray(1, b));
    ways.append({QStringLiteral("byte by byte"), bytes});
    // Cuts run from 1 to size - 1, so neither half is empty. A 9-byte stream gives 8 splits and,
    // with the three ways above, 11 chunkings.
    for (qsizetype cut = 1; cut < stream.size(); ++cut)
        ways.append({QStringLiteral("split at %1").arg(cut), Chunks{stream.left(cut), stream.mid(cut)}});
    return ways;
}

// A framer's flag is set exactly when its pending bytes begin with its
// start byte (an accepted start byte is never dropped, and a framer with the
// flag clear has no start byte pending).
bool FlagMatchesPending(const PacketFramer& f)
{
    // The cast to an unsigned byte matters: where char is signed, 0xF8 would read as -8 and not
    // equal the start byte 248.
    const QByteArrayView p = f.Pending();
    return f.InPacket() == (!p.isEmpty() && static_cast<std::uint8_t>(p[0]) == f.Settings().StartByte);
}

}  // namespace

// Checks the framers from several sides. The stream tests run table rows through RecordingFramers
// and compare with hand-written outcomes and with an independent reference; the other tests change
// settings mid-packet or let a handler feed, reconfigure, replace itself or throw. Outcomes are
// mostly compared as OutcomeText strings, which show packets and pending bytes together.
class TestPacketFramer : public QObject {
    Q_OBJECT

private slots:
    void moduleFramersConfiguration();

    void streamCases_data();
    void streamCases();

    void dataFramerLimit();

    void changingSettings_data();
    void changingSettings();

    void feedFromHandler();
    void feedFromHandlerThroughEventLoop();
    void feedOwnPendingBytes();
    void settingsChangeFromHandler_data();
    void settingsChangeFromHandler();
    void replaceHandlerFromHandler();
    void throwingHandler();
};

void TestPacketFramer::moduleFramersConfiguration()
{
    ModuleFramers m;
    struct Want {
        PacketFramer* f;
        std::uint8_t start;
        std::optional<std::uint8_t> stop;
        int size;
        int limit;
    };
    // Holds pointers into m, so m must outlive the table. Size 0 for the identification framer
    // means that its stop byte 00 ends the packet.
    const Want want[] = {
        {&m.ComDataPacket1, 0xF8, std::nullopt, 9, 10000000},
        {&m.PulsePacket, 0xF9, std::nullopt, 3, 1024},
        {&m.RespPacket, 0xFA, std::nullopt, 3, 1024},
        {&m.StatusPacket, 0xFC, std::nullopt, 6, 1024},
        {&m.IdentPacket, 0xFD, std::uint8_t(0x00), 0, 1024},
    };
    // Size and limit must be right straight after construction, before ConfigureStartStop has run;
    // start and stop bytes are checked after it.
    for (const Want& w : want) {
        QCOMPARE(w.f->Settings().Size, w.size);
        QCOMPARE(w.f->Settings().MaxBufferSize, w.limit);
    }
    // The second pass also confirms that configuring the start and stop bytes leaves size and
    // limit alone and starts with nothing pending.
    m.ConfigureStartStop();
    for (const Want& w : want) {
        QCOMPARE(w.f->Settings().StartByte, w.start);
        QCOMPARE(w.f->Settings().StopByte, w.stop);
        QCOMPARE(w.f->Settings().Size, w.size);
        QCOMPARE(w.f->Settings().MaxBufferSize, w.limit);
        QVERIFY(w.f->Pending().isEmpty());
        QVERIFY(!w.f->InPacket());
    }
}

// Each row: the data packet size, the chunks, and for each framer the
// packets it delivers and the bytes it holds afterwards ("[..] [..] ~ ..").
// Rows where no buffer limit is reached depend only on the byte stream: every
// way of cutting it into chunks must give the same outcome. Where a limit is
// reached the chunk boundaries matter (the limit is checked once per chunk):
// the given chunks must give the outcome of the row, and every other cutting
// must agree with the reference framer.
void TestPacketFramer::streamCases_data()
{
    QTest::addColumn<int>("dataSize");
    QTest::addColumn<Chunks>("chunks");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("pulse");
    QTest::addColumn<QString>("resp");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("ident");
    QTest::addColumn<bool>("limitReached");

    // Every framer sees the whole stream. Pulse cuts its three bytes and keeps the rest, as it
    // finds no further F9 there; status drops F9 00 48 once it finds FC; the others find no start
    // byte and hold all nine bytes.
    QTest::newRow("pulse and status packet in one chunk")
        << 9 << Chunks{Hex("F9 00 48 FC 00 1F 00 35 00")}
        << "~ F9 00 48 FC 00 1F 00 35 00"
        << "[F9 00 48] ~ FC 00 1F 00 35 00"
        << "~ F9 00 48 FC 00 1F 00 35 00"
        << "[FC 00 1F 00 35 00] ~"
        << "~ F9 00 48 FC 00 1F 00 35 00" << false;
    QTest::newRow("data packet completed by the second chunk")
        << 6 << Chunks{Hex("F8 00 10"), Hex("20 30 40")}
        << "[F8 00 10 20 30 40] ~"
        << "~ F8 00 10 20 30 40" << "~ F8 00 10 20 30 40" << "~ F8 00 10 20 30 40" << "~ F8 00 10 20 30 40"
        << false;
    QTest::newRow("second data start byte stays pending")
        << 6 << Chunks{Hex("F8 00 10 20 30 40 F8 00")}
        << "[F8 00 10 20 30 40] ~ F8 00"
        << "~ F8 00 10 20 30 40 F8 00" << "~ F8 00 10 20 30 40 F8 00" << "~ F8 00 10 20 30 40 F8 00"
        << "~ F8 00 10 20 30 40 F8 00" << false;
    QTest::newRow("bytes before a start byte are dropped")
        << 9 << Chunks{Hex("12 34 F9 00 48")}
        << "~ 12 34 F9 00 48" << "[F9 00 48] ~" << "~ 12 34 F9 00 48" << "~ 12 34 F9 00 48"
        << "~ 12 34 F9 00 48" << false;
    // The same F8 plays two roles: status counts it as its fifth byte, while the data framer drops
    // the four bytes before it and waits with F8 00.
    QTest::newRow("start byte value inside a sized packet is content")
        << 9 << Chunks{Hex("FC 00 1F 00 F8 00")}
        << "~ F8 00" << "~ FC 00 1F 00 F8 00" << "~ FC 00 1F 00 F8 00" << "[FC 00 1F 00 F8 00] ~"
        << "~ FC 00 1F 00 F8 00" << false;
    // After a start byte is accepted, the size alone decides where the packet ends: the first
    // three F9 form a packet, and the fourth starts the next one.
    QTest::newRow("sized packet takes its own start byte as content")
        << 9 << Chunks{Hex("F9 F9 F9 F9 F9")}
        << "~ F9 F9 F9 F9 F9" << "[F9 F9 F9] ~ F9 F9" << "~ F9 F9 F9 F9 F9" << "~ F9 F9 F9 F9 F9"
        << "~ F9 F9 F9 F9 F9" << false;
    // The stray 33 between packets goes away when the following FA is found, and the last FA waits
    // for two more bytes.
    QTest::newRow("several packets of one kind in order")
        << 9 << Chunks{Hex("FA 00 01 FA 07 02 33 FA 00 03 FA")}
        << "~ FA 00 01 FA 07 02 33 FA 00 03 FA" << "~ FA 00 01 FA 07 02 33 FA 00 03 FA"
        << "[FA 00 01] [FA 07 02] [FA 00 03] ~ FA"
        << "~ FA 00 01 FA 07 02 33 FA 00 03 FA" << "~ FA 00 01 FA 07 02 33 FA 00 03 FA" << false;
    // The smallest data size: two leading bytes and no channel values. With eight channels it is 2
    // + 8 = 10, as in the next row.
    QTest::newRow("no channel: two-byte data packets")
        << 2 << Chunks{Hex("F8 F8 F8 01 F8")}
        << "[F8 F8] [F8 01] ~ F8"
        << "~ F8 F8 F8 01 F8" << "~ F8 F8 F8 01 F8" << "~ F8 F8 F8 01 F8" << "~ F8 F8 F8 01 F8" << false;
    QTest::newRow("all channels: ten-byte data packets")
        << 10 << Chunks{Hex("F8 00 01 02 03 04 05 06 07 F7 F8 00")}
        << "[F8 00 01 02 03 04 05 06 07 F7] ~ F8 00"
        << "~ F8 00 01 02 03 04 05 06 07 F7 F8 00" << "~ F8 00 01 02 03 04 05 06 07 F7 F8 00"
        << "~ F8 00 01 02 03 04 05 06 07 F7 F8 00" << "~ F8 00 01 02 03 04 05 06 07 F7 F8 00" << false;
    QTest::newRow("identification with empty text")
        << 9 << Chunks{Hex("FD 00")}
        << "~ FD 00" << "~ FD 00" << "~ FD 00" << "~ FD 00" << "[FD 00] ~" << false;
    QTest::newRow("identification waits for its stop byte")
        << 9 << Chunks{Hex("FD 41 42"), Hex("43")}
        << "~ FD 41 42 43" << "~ FD 41 42 43" << "~ FD 41 42 43" << "~ FD 41 42 43" << "~ FD 41 42 43" << false;
    // The pulse framer cuts F9 FD 42 out of the middle of the text, because framers know nothing
    // of each other's packets. The identification framer runs to the first 00 after its start byte
    // and keeps the inner FD as text.
    QTest::newRow("identification text holds other start bytes")
        << 9 << Chunks{Hex("FD 41 F9 FD 42 00 07")}
        << "~ FD 41 F9 FD 42 00 07" << "[F9 FD 42] ~ 00 07" << "~ FD 41 F9 FD 42 00 07"
        << "~ FD 41 F9 FD 42 00 07" << "[FD 41 F9 FD 42 00] ~ 07" << false;
    // The leading 00 41 00 is dropped as bytes before a start byte. What follows gives FD 42 00
    // and FD 00, and the final FD waits.
    QTest::newRow("stop byte before a start byte ends nothing")
        << 9 << Chunks{Hex("00 41 00 FD 42 00 FD 00 FD")}
        << "~ 00 41 00 FD 42 00 FD 00 FD" << "~ 00 41 00 FD 42 00 FD 00 FD" << "~ 00 41 00 FD 42 00 FD 00 FD"
        << "~ 00 41 00 FD 42 00 FD 00 FD" << "[FD 42 00] [FD 00] ~ FD" << false;
    QTest::newRow("every kind interleaved")
        << 3 << Chunks{Hex("F8 01 02 F9 00 03 FA 00 04 FC 00 5F 00 35 00 FD 55 00 F8 F8 F8")}
        << "[F8 01 02] [F8 F8 F8] ~"
        << "[F9 00 03] ~ FA 00 04 FC 00 5F 00 35 00 FD 55 00 F8 F8 F8"
        << "[FA 00 04] ~ FC 00 5F 00 35 00 FD 55 00 F8 F8 F8"
        << "[FC 00 5F 00 35 00] ~ FD 55 00 F8 F8 F8"
        << "[FD 55 00] ~ F8 F8 F8" << false;
    // One byte below the limit of 1024, so the bytes stay even though no framer can use them yet.
    QTest::newRow("1023 bytes without a start byte are kept")
        << 9 << Chunks{Hex("11*1023")}
        << "~ 11*1023" << "~ 11*1023" << "~ 11*1023" << "~ 11*1023" << "~ 11*1023" << false;

    // The limit is checked after the chunk is framed. Pulse finds F9, drops the 1024 bytes before
    // it and keeps two; the other small framers hold 1026 bytes without a start byte and are
    // emptied. The data framer's limit is 10000000, so it keeps everything.
    QTest::newRow("1023 pending bytes, then 55 F9 00")
        << 9 << Chunks{Hex("11*1023"), Hex("55 F9 00")}
        << "~ 11*1023 55 F9 00" << "~ F9 00" << "~" << "~" << "~" << true;
    // Reaching the limit is enough to empty the buffer; it need not be exceeded.
    QTest::newRow("1024 bytes without a start byte are dropped")
        << 9 << Chunks{Hex("11*1024")}
        << "~ 11*1024" << "~" << "~" << "~" << "~" << true;
    QTest::newRow("limit counts only the bytes from the start byte on")
        << 9 << Chunks{Hex("11*2000 F9 00")}
        << "~ 11*2000 F9 00" << "~ F9 00" << "~" << "~" << "~" << true;
    // FD and 1023 text bytes make 1024, so the unfinished packet is discarded. The tail 41 41 00
    // then has no start byte and ends nothing, and framing picks up again at the next FD.
    QTest::newRow("identification without stop byte over the limit")
        << 9 << Chunks{Hex("FD 41*1023"), Hex("41 41 00"), Hex("FD 42 00")}
        << "~ FD 41*1025 00 FD 42 00" << "~ 41 41 00 FD 42 00" << "~ 41 41 00 FD 42 00"
        << "~ 41 41 00 FD 42 00" << "[FD 42 00] ~" << true;
    // The packet is 1102 bytes long, over the limit, yet is delivered because its stop byte comes
    // in the same chunk and packets are cut before the check. One F9 remains.
    QTest::newRow("long identification completed within one chunk")
        << 9 << Chunks{Hex("FD 41*1100 00 F9")}
        << "~ FD 41*1100 00 F9" << "~ F9" << "~" << "~" << "[FD 41*1100 00] ~ F9" << true;
    // Cutting the packet leaves 1030 bytes without a start byte, which is still at least 1024, so
    // they go too.
    QTest::newRow("packet cut before the limit empties the rest")
        << 9 << Chunks{Hex("F9 00 05 22*1030")}
        << "~ F9 00 05 22*1030" << "[F9 00 05] ~" << "~" << "~" << "~" << true;
}

void TestPacketFramer::streamCases()
{
    QFETCH(int, dataSize);
    QFETCH(Chunks, chunks);
    QFETCH(QString, data);
    QFETCH(QString, pulse);
    QFETCH(QString, resp);
    QFETCH(QString, status);
    QFETCH(QString, ident);
    QFETCH(bool, limitReached);
    // Listed in framer index order, which the loops below rely on.
    const std::array<QString, 5> expected{Normalized(data), Normalized(pulse), Normalized(resp),
                                          Normalized(status), Normalized(ident)};

    // The reference must agree with the row too, as other checks trust it.
    ReferenceFramers given(dataSize);
    given.Feed(chunks);
    for (int i = 0; i < 5; ++i)
        QCOMPARE(given.Outcome(i), expected[i]);

    for (const auto& [way, cut] : Chunkings(chunks)) {
        // A fresh set for each chunking, so no pending bytes or recorded packets carry over from
        // the one before.
        RecordingFramers framers(dataSize);
        framers.Feed(cut);
        std::array<QString, 5> want = expected;
        // At a limit the outcome depends on the cutting. In the row "1023 pending bytes, then 55
        // F9 00" fed byte by byte, 55 is the 1024th byte and empties the buffers, so F9 00 stays
        // pending in the resp framer too, unlike in the row.
        if (limitReached && way != QLatin1String("as given")) {
            ReferenceFramers ref(dataSize);
            ref.Feed(cut);
            for (int i = 0; i < 5; ++i)
                want[i] = ref.Outcome(i);
        }
        for (int i = 0; i < 5; ++i) {
            const QString got = framers.Outcome(i);
            QVERIFY2(got == want[i], qPrintable(QStringLiteral("%1, %2 framer:\n   got  %3\n   want %4")
                                                    .arg(way, QLatin1String(FramerNames[i]), got, want[i])));
            // Checked for each chunking as well, since equal packets and pending bytes would not
            // reveal a wrong in-packet flag.
            QVERIFY2(FlagMatchesPending(*framers.All()[i]),
                     qPrintable(QStringLiteral("%1, %2 framer: in-packet flag").arg(way, QLatin1String(FramerNames[i]))));
        }
    }
}

void TestPacketFramer::dataFramerLimit()
{
    RecordingFramers m(9);
    // 0x11 is no start byte, so nothing is cut and the buffer just grows to one byte below the
    // limit of 10000000.
    m.f.Feed(QByteArray(9999999, 0x11));
    QCOMPARE(m.f.ComDataPacket1.Pending().size(), 9999999);
    // The byte that reaches the limit empties the buffer. The full packet fed next shows that the
    // framer still works afterwards.
    m.f.Feed(QByteArray(1, 0x11));
    QVERIFY(m.f.ComDataPacket1.Pending().isEmpty());
    m.f.Feed(Hex("F8 00 01 02 03 04 05 06 07"));
    QCOMPARE(m.packets[0], QList<QByteArray>{Hex("F8 00 01 02 03 04 05 06 07")});
}

// The data framer (size 6) holds the half packet F8 00 10 when a setting is
// given; then a further chunk arrives.
void TestPacketFramer::changingSettings_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<int>("value");  // stop byte -1: none
    QTest::addColumn<bool>("keeps");
    QTest::addColumn<QByteArray>("next");
    QTest::addColumn<QString>("outcome");

    // These three bytes complete the held F8 00 10 to six. Where the held half is discarded they
    // have no start byte before them, so those rows add a whole new packet.
    const QByteArray rest = Hex("20 30 40");
    const QByteArray restThenPacket = Hex("20 30 40 F8 01 02 03 04 05");
    QTest::newRow("same size (same channel count)") << "size" << 6 << true << rest << "[F8 00 10 20 30 40] ~";
    // The new size applies to the next packet: F8 01 02 03 04 is cut and 05 is left over.
    QTest::newRow("different size") << "size" << 5 << false << restThenPacket << "[F8 01 02 03 04] ~ 05";
    QTest::newRow("same start byte") << "start" << 0xF8 << true << rest << "[F8 00 10 20 30 40] ~";
    // With 0x20 as start byte the former filler begins a packet, and the F8 inside it is content:
    // six bytes are cut and 03 04 05 remain.
    QTest::newRow("different start byte") << "start" << 0x20 << false << restThenPacket << "[20 30 40 F8 01 02] ~ 03 04 05";
    QTest::newRow("same stop byte (none)") << "stop" << -1 << true << rest << "[F8 00 10 20 30 40] ~";
    // No 00 follows the start byte, so this packet is delivered because it reaches size 6, even
    // though a stop byte is set.
    QTest::newRow("different stop byte") << "stop" << 0x00 << false << restThenPacket << "[F8 01 02 03 04 05] ~";
    QTest::newRow("same buffer limit") << "limit" << 10000000 << true << rest << "[F8 00 10 20 30 40] ~";
    QTest::newRow("different buffer limit") << "limit" << 100 << false << restThenPacket << "[F8 01 02 03 04 05] ~";
    QTest::newRow("clear") << "clear" << 0 << false << restThenPacket << "[F8 01 02 03 04 05] ~";
}

void TestPacketFramer::changingSettings()
{
    QFETCH(QString, setting);
    QFETCH(int, value);
    QFETCH(bool, keeps);
    QFETCH(QByteArray, next);
    QFETCH(QString, outcome);

    RecordingFramers m(6);
    PacketFramer& f = m.f.ComDataPacket1;
    // The leading 11 is dropped when F8 is found, which leaves a half packet with the flag set for
    // the setting to act on.
    f.Feed(Hex("11 F8 00 10"));
    QCOMPARE(HexText(f.Pending()), QStringLiteral("F8 00 10"));
    QVERIFY(f.InPacket());

    // Setting a value equal to the current one must leave the half packet alone; a different
    // value, or Clear, must discard it and reset the flag.
    if (setting == u"size")
        f.SetSize(value);
    else if (setting == u"start")
        f.SetStartByte(std::uint8_t(value));
    else if (setting == u"stop")
        f.SetStopByte(value < 0 ? std::nullopt : std::optional<std::uint8_t>(std::uint8_t(value)));
    else if (setting == u"limit")
        f.SetMaxBufferSize(value);
    else
        f.Clear();

    QCOMPARE(f.InPacket(), keeps);
    QCOMPARE(HexText(f.Pending()), keeps ? QStringLiteral("F8 00 10") : QString());
    f.Feed(next);
    QCOMPARE(m.Outcome(0), Normalized(outcome));
}

// A chunk fed from inside a handler is framed after the rest of the chunk
// being framed, and the packet view stays valid even when that chunk makes
// the framer's buffer grow.
void TestPacketFramer::feedFromHandler()
{
    // The settings are start byte, stop byte, size and buffer limit, in that order.
    PacketFramer f({0xF9, std::nullopt, 3, 1024});
    QByteArray many;
    for (int i = 0; i < 20000; ++i)
        many += Hex("F9 00 33");
    QList<QByteArray> got;
    QByteArray pendingInHandler;
    bool viewIntact = false;
    f.SetHandler([&](PacketFramer& sender, QByteArrayView packet) {
        const QByteArray copy = packet.toByteArray();
        got << copy;
        // Feeds during the first packet only; the 20000 packets that follow come back through this
        // same handler.
        if (got.size() == 1) {
            sender.Feed(many);
            // The copy was taken before the nested Feed, so a view left pointing at moved or
            // overwritten bytes would differ from it.
            viewIntact = packet == copy;
            // Still shows the rest of the outer chunk and not the 60000 fed bytes, which wait
            // until that chunk is done.
            pendingInHandler = sender.Pending().toByteArray();
        }
    });
    f.Feed(Hex("F9 00 01 F9 00 02"));
    QVERIFY(viewIntact);
    QCOMPARE(HexText(pendingInHandler), QStringLiteral("F9 00 02"));
    // Two packets from the outer chunk and 20000 from the nested one. The 60000 bytes are far
    // above the limit of 1024, but being cut into packets they leave nothing pending.
    QCOMPARE(got.size(), 20002);
    QCOMPARE(got[0], Hex("F9 00 01"));
    QCOMPARE(got[1], Hex("F9 00 02"));
    QCOMPARE(got[2], Hex("F9 00 33"));
    QCOMPARE(got.last(), Hex("F9 00 33"));
    QVERIFY(f.Pending().isEmpty());

    // Each packet feeds the next one: all are framed by the one outer Feed.
    got.clear();
    f.SetHandler([&](PacketFramer& sender, QByteArrayView packet) {
        got << packet.toByteArray();
        // Stops the chain at 5, which gives six packets, 0 to 5. The explicit length 2 is needed
        // because the literal contains a NUL.
        if (packet[2] < 5)
            sender.Feed(QByteArray::fromRawData("\xF9\x00", 2) + char(packet[2] + 1));
    });
    f.Feed(Hex("F9 00 00"));
    QCOMPARE(got, (QList<QByteArray>{Hex("F9 00 00"), Hex("F9 00 01"), Hex("F9 00 02"), Hex("F9 00 03"),
                                     Hex("F9 00 04"), Hex("F9 00 05")}));
}

// A handler that runs the event loop (as a modal dialog does) while bytes
// arrive for the same framer.
void TestPacketFramer::feedFromHandlerThroughEventLoop()
{
    PacketFramer f({0xF9, std::nullopt, 3, 1024});
    QList<QByteArray> got;
    f.SetHandler([&](PacketFramer& sender, QByteArrayView packet) {
        got << packet.toByteArray();
        // Without this condition the second packet would start another loop, which feeds 00 07 F9
        // again and completes yet another packet, without end.
        if (got.size() == 1) {
            QEventLoop loop;
            // The timer fires inside loop.exec(), so this Feed runs while the outer one is still
            // in the handler. Its bytes are queued behind the outer chunk's last F9, and together
            // they form F9 00 07 with a new F9 pending.
            QTimer::singleShot(0, &loop, [&] {
                sender.Feed(Hex("00 07 F9"));
                loop.quit();
            });
            loop.exec();
        }
    });
    f.Feed(Hex("F9 00 01 F9"));
    QCOMPARE(got, (QList<QByteArray>{Hex("F9 00 01"), Hex("F9 00 07")}));
    QCOMPARE(HexText(f.Pending()), QStringLiteral("F9"));
}

// Chunks that are views into the framer's own buffer.
void TestPacketFramer::feedOwnPendingBytes()
{
    PacketFramer f({0xF9, std::nullopt, 3, 1024});
    QList<QByteArray> got;
    f.SetHandler([&](PacketFramer& sender, QByteArrayView packet) {
        got << packet.toByteArray();
        // Feeds the packet back once; feeding it back on each call would go on forever.
        if (got.size() == 1)
            sender.Feed(packet);
    });
    f.Feed(Hex("F9 00"));
    // The argument points into the buffer it is appended to, so Feed has to cope with that buffer
    // growing or moving while it reads the chunk.
    f.Feed(f.Pending());
    // F9 00 F9 00, then the fed-back packet: 00 dropped, F9 00 F9 cut again.
    QCOMPARE(got, (QList<QByteArray>{Hex("F9 00 F9"), Hex("F9 00 F9")}));
    QVERIFY(f.Pending().isEmpty());
    QVERIFY(!f.InPacket());
}

// The data framer (size 3) reconfigured by its own handler on the first
// packet of the chunk F8 01 02 F8 03 04 05 F8 06 07 08; then F8 09 0A 0B.
void TestPacketFramer::settingsChangeFromHandler_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("afterFirst");
    QTest::addColumn<QString>("afterSecond");

    // The first chunk gives three packets with 05 dropped between the second and third, and 08 is
    // left. The next chunk then yields F8 09 0A and leaves 0B.
    QTest::newRow("same size: nothing changes")
        << "same size" << "[F8 01 02] [F8 03 04] [F8 06 07] ~ 08" << "[F8 01 02] [F8 03 04] [F8 06 07] [F8 09 0A] ~ 0B";
    QTest::newRow("different size: rest of the chunk dropped")
        << "size 4" << "[F8 01 02] ~" << "[F8 01 02] [F8 09 0A 0B] ~";
    QTest::newRow("clear: rest of the chunk dropped")
        << "clear" << "[F8 01 02] ~" << "[F8 01 02] [F8 09 0A] ~ 0B";
    // In the next chunk F8 09 0A are now bytes before a start byte and are dropped, and 0B begins
    // a new packet.
    QTest::newRow("different start byte")
        << "start 0B" << "[F8 01 02] ~" << "[F8 01 02] ~ 0B";
    QTest::newRow("feed, then different size: fed chunk dropped too")
        << "feed, size 4" << "[F8 01 02] ~" << "[F8 01 02] [F8 09 0A 0B] ~";
    // Compared with the row above, only the order differs: a change discards what was fed before
    // it, and a chunk fed after it is framed as F8 AA BB CC with size 4.
    QTest::newRow("different size, then feed: fed chunk framed with the new size")
        << "size 4, feed" << "[F8 01 02] [F8 AA BB CC] ~" << "[F8 01 02] [F8 AA BB CC] [F8 09 0A 0B] ~";
}

void TestPacketFramer::settingsChangeFromHandler()
{
    QFETCH(QString, action);
    QFETCH(QString, afterFirst);
    QFETCH(QString, afterSecond);

    PacketFramer f({0xF8, std::nullopt, 3, 10000000});
    QList<QByteArray> got;
    f.SetHandler([&](PacketFramer& sender, QByteArrayView packet) {
        got << packet.toByteArray();
        // The action belongs to the first packet; later ones are just recorded.
        if (got.size() > 1)
            return;
        if (action == u"same size") {
            sender.SetSize(3);
        } else if (action == u"size 4") {
            sender.SetSize(4);
        } else if (action == u"clear") {
            sender.Clear();
        } else if (action == u"start 0B") {
            sender.SetStartByte(0x0B);
        } else if (action == u"feed, size 4") {
            sender.Feed(Hex("F8 AA BB CC"));
            sender.SetSize(4);
        } else if (action == u"size 4, feed") {
            sender.SetSize(4);
            sender.Feed(Hex("F8 AA BB CC"));
        }
    });
    f.Feed(Hex("F8 01 02 F8 03 04 05 F8 06 07 08"));
    QCOMPARE(OutcomeText(got, f.Pending()), Normalized(afterFirst));
    // A change made in the middle of Feed must leave flag and buffer in step once Feed returns.
    QVERIFY(FlagMatchesPending(f));
    f.Feed(Hex("F8 09 0A 0B"));
    QCOMPARE(OutcomeText(got, f.Pending()), Normalized(afterSecond));
    QVERIFY(FlagMatchesPending(f));
}

// The running handler replaces itself; it must stay alive until it returns.
void TestPacketFramer::replaceHandlerFromHandler()
{
    PacketFramer f({0xF9, std::nullopt, 3, 1024});
    QStringList log;
    const std::string state(1000, 'a');  // large capture: stored on the heap
    f.SetHandler([&log, state](PacketFramer& sender, QByteArrayView packet) {
        // Set and replaced again before the next packet, so "second" must not appear in the log.
        sender.SetHandler([&log](PacketFramer&, QByteArrayView p) { log << QStringLiteral("second ") + HexText(p); });
        sender.SetHandler([&log](PacketFramer&, QByteArrayView p) { log << QStringLiteral("third ") + HexText(p); });
        // Reads the captures after both replacements. If SetHandler destroyed the running handler
        // at once, log and state would be gone by now.
        log << QStringLiteral("first ") + HexText(packet) + u' ' + QString::number(state.size());
    });
    f.Feed(Hex("F9 00 01 F9 00 02"));
    f.Feed(Hex("F9 00 03"));
    // The new handler takes over from the next packet, within the same chunk.
    QCOMPARE(log, (QStringList{"first F9 00 01 1000", "third F9 00 02", "third F9 00 03"}));
}

// A handler that throws neither stops its framer's chunk nor keeps the other
// framers from their turn; the failure comes out of Feed afterwards.
void TestPacketFramer::throwingHandler()
{
    RecordingFramers m(9);
    // Replaces the recording handler, so it records the packet itself, and does so before throwing
    // so that the failing packet is counted.
    m.f.PulsePacket.SetHandler([&](PacketFramer&, QByteArrayView packet) {
        m.packets[1] << packet.toByteArray();
        if (packet[2] == 1)
            throw std::runtime_error("handler failed");
    });
    // Pulse throws on its first packet, yet its second is cut, the resp framer gets its turn and
    // the trailing F9 stays pending; the exception reaches the caller after that.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, m.f.Feed(Hex("F9 00 01 F9 00 02 FA 00 03 F9")));
    QCOMPARE(m.Outcome(1), Normalized("[F9 00 01] [F9 00 02] ~ F9"));
    QCOMPARE(m.Outcome(2), Normalized("[FA 00 03] ~ F9"));
    // Completes the held F9 to F9 00 04, which shows that the earlier failure left the framer
    // usable and that the exception is not thrown again.
    m.f.Feed(Hex("00 04"));
    QCOMPARE(m.Outcome(1), Normalized("[F9 00 01] [F9 00 02] [F9 00 04] ~"));
}

// The application object that this main() creates is also what the QEventLoop in
// feedFromHandlerThroughEventLoop needs to run.
QTEST_GUILESS_MAIN(TestPacketFramer)
#include "tst_packetframer.moc"

// The analyzer's counters and decoded packets on streams with known
// contents, whole and cut into chunks in several ways.

#include "HexBytes.h"
#include "LinkAnalyzer.h"
#include "PacketText.h"

#include <QtTest>

namespace {

// Feeds byte streams with known contents to a LinkAnalyzer and compares what it reports with
// expected text and numbers. Analyze runs a fresh analyzer per stream and chunk size and returns a
// Run, whose counters CountsText flattens into one string. The table-driven test repeats each
// stream for five chunk sizes, while the others look at an overlong identification, time stamps
// and the data packet size. A configuration command has to be passed to Sent before the data bytes
// arrive, because the analyzer takes the data packet length from it.
struct Run {
    QStringList lines;  // kind and decoded contents, one per packet
    LinkCounts counts;
    // Bytes of a packet begun but not finished when the stream ends; taken from Stats(), not from
    // LinkCounts.
    quint64 open = 0;
};

// Feeds stream in chunks of at most step bytes (0: whole), after a
// configuration for mask, all at time 0.
Run Analyze(const QByteArray& stream, ChannelMask mask, qsizetype step)
{
    LinkAnalyzer a;
    ModuleSettings s;
    s.Channels = mask;
    // Sets the data packet length to two bytes plus one per channel in the mask; without it the
    // analyzer would expect 9 bytes.
    a.Sent(BuildConfigCommand(s), 0);
    Run r;
    // Holds references to the locals a and r, so it may run only while Analyze does.
    a.OnPacket = [&](PacketKind kind, QByteArrayView packet, qint64) {
        r.lines << QLatin1String(PacketKindName(kind)) + u' ' + DescribePacket(kind, packet, a.DataChannels());
    };
    if (step <= 0)
        step = std::max<qsizetype>(1, stream.size());
    // The last chunk may be shorter: 22 bytes in steps of 7 arrive as 7, 7, 7 and 1.
    for (qsizetype i = 0; i < stream.size(); i += step)
        a.Received(QByteArrayView(stream).sliced(i, std::min(step, stream.size() - i)), 0);
    r.counts = a.Counts();
    r.open = a.Stats().OpenBytes();
    return r;
}

// One string for all counters, so a failed comparison shows them together; the table rows must
// keep this order and spelling.
QString CountsText(const Run& r)
{
    const LinkCounts& c = r.counts;
    return QStringLiteral("data=%1 pulse=%2 resp=%3 status=%4 ident=%5 stray=%6 cut=%7 open=%8 bytes=%9")
        .arg(c.Of(PacketKind::Data))
        .arg(c.Of(PacketKind::Pulse))
        .arg(c.Of(PacketKind::Resp))
        .arg(c.Of(PacketKind::Status))
        .arg(c.Of(PacketKind::Ident))
        .arg(c.StrayBytes)
        .arg(c.IdentCut)
        .arg(r.open)
        .arg(c.Bytes);
}

const char* const StatusLine =
    "status Resp. Wave: Transmitted; Chest: Connected; RA: Connected; LA: Connected; RL: Connected; LL: Connected; "
    "Transmission: 100 / sec; Amplification: Stage 2; Filter: 50 Hz + EMG; Mode: Normal";

}  // namespace

// Each test builds its own analyzer, so no state passes between them. QtTest pairs streams_data
// with streams by name.
class TestLinkStats : public QObject {
    Q_OBJECT

private slots:
    void streams_data();
    void streams();
    void chunkSplitsInsideIdentification();
    void timesOfDataPackets();
    void configurationResizesDataPackets();
};

void TestLinkStats::streams_data()
{
    // The column names and types must match the QFETCH lines in streams, and each row gives its
    // values in this order.
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<int>("mask");
    QTest::addColumn<QString>("counts");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("clean")
        << Hex("F8 00 10 20 30 F9 00 48 FA 00 0F FC 00 5F 00 35 00 F8 01 11 21 31") << 0x07
        << "data=2 pulse=1 resp=1 status=1 ident=0 stray=0 cut=0 open=0 bytes=22"
        << QStringList{"data b1=0 I=16 II=32 III=48", "pulse Pulse: 72", "resp Resp.: 15", StatusLine,
                       "data b1=1 I=17 II=33 III=49"};
    QTest::newRow("junk between packets")
        << Hex("12 34 F8 00 10 20 30 55 F9 00 48 66 77") << 0x07
        << "data=1 pulse=1 resp=0 status=0 ident=0 stray=5 cut=0 open=0 bytes=13"
        << QStringList{"data b1=0 I=16 II=32 III=48", "pulse Pulse: 72"};
    // Packets may overlap: F8 takes F9 00 48 FA as its four following bytes, yet F9 00 48 also
    // counts as a pulse and FA 00 0F as a resp. The pulse is listed first because it is complete
    // one byte before the data packet.
    QTest::newRow("start byte in junk takes the next bytes")
        << Hex("F8 F9 00 48 FA 00 0F") << 0x07
        << "data=1 pulse=1 resp=1 status=0 ident=0 stray=0 cut=0 open=0 bytes=7"
        << QStringList{"pulse Pulse: 72", "data b1=249 I=0 II=72 III=250", "resp Resp.: 15"};
    // The start byte FD is stray too once the identification is dropped: 1 + 1100 = 1101.
    QTest::newRow("cut identification")
        << Hex("F9 00 48 FD 41*1100") << 0x07
        << "data=0 pulse=1 resp=0 status=0 ident=0 stray=1101 cut=1 open=0 bytes=1104"
        << QStringList{"pulse Pulse: 72"};
    QTest::newRow("junk without a start byte is no cut identification")
        << Hex("41*1100 F9 00 48") << 0x07
        << "data=0 pulse=1 resp=0 status=0 ident=0 stray=1100 cut=0 open=0 bytes=1103"
        << QStringList{"pulse Pulse: 72"};
    // Eight channels make data packets of 10 bytes. The identification's carriage return and
    // backslash come out escaped.
    QTest::newRow("all kinds mixed")
        << Hex("FD 54 51 0D 5C 00 F8 05 01 02 03 04 05 06 07 08 FA 00 0C FC 00 5F 00 35 00 F9 00 3C "
               "F8 06 F7 F6 F5 F4 F3 F2 F1 F0")
        << 0xFF << "data=2 pulse=1 resp=1 status=1 ident=1 stray=0 cut=0 open=0 bytes=38"
        << QStringList{"ident Identification: TQ\\r\\\\",
                       "data b1=5 I=1 II=2 III=3 aVR=4 aVL=5 aVF=6 C1=7 Resp=8",
                       "resp Resp.: 12",
                       StatusLine,
                       "pulse Pulse: 60",
                       "data b1=6 I=247 II=246 III=245 aVR=244 aVL=243 aVF=242 C1=241 Resp=240"};
    QTest::newRow("half a packet at the end is open, not stray")
        << Hex("F9 00 48 F8 00 10") << 0x07
        << "data=0 pulse=1 resp=0 status=0 ident=0 stray=0 cut=0 open=3 bytes=6" << QStringList{"pulse Pulse: 72"};
    // 0x94 has bits 2, 4 and 7 set, so the three values belong to III, aVL and Resp.
    QTest::newRow("channels by name, mask with gaps")
        << Hex("F8 09 64 65 66") << 0x94
        << "data=1 pulse=0 resp=0 status=0 ident=0 stray=0 cut=0 open=0 bytes=5"
        << QStringList{"data b1=9 III=100 aVL=101 Resp=102"};
    // With an empty mask a data packet is just F8 and the byte after it.
    QTest::newRow("no channels")
        << Hex("F8 00 F8 01 F9 00 50") << 0x00
        << "data=2 pulse=1 resp=0 status=0 ident=0 stray=0 cut=0 open=0 bytes=7"
        << QStringList{"data b1=0", "data b1=1", "pulse Pulse: 80"};
    QTest::newRow("empty identification")
        << Hex("FD 00 FA 00 10") << 0x07
        << "data=0 pulse=0 resp=1 status=0 ident=1 stray=0 cut=0 open=0 bytes=5"
        << QStringList{"ident Identification: ", "resp Resp.: 16"};
}

void TestLinkStats::streams()
{
    QFETCH(QByteArray, stream);
    QFETCH(int, mask);
    QFETCH(QString, counts);
    QFETCH(QStringList, lines);

    // Chunk splits: the same results whatever the chunks, and one chunk
    // counted per piece.
    for (const qsizetype step : {qsizetype(0), qsizetype(1), qsizetype(2), qsizetype(7), qsizetype(16)}) {
        const Run r = Analyze(stream, static_cast<ChannelMask>(mask), step);
        QCOMPARE(CountsText(r), counts);
        QCOMPARE(r.lines, lines);
        // Rounds up, as a shorter last chunk counts too: 22 bytes in steps of 7 give (22 + 6) / 7
        // = 4.
        const qsizetype pieces = step == 0 ? 1 : (stream.size() + step - 1) / step;
        QCOMPARE(r.counts.Chunks, quint64(pieces));
    }
}

// An identification whose stop byte comes only after the framer's limit is
// cut when it arrives in pieces, but whole when it arrives in one chunk.
void TestLinkStats::chunkSplitsInsideIdentification()
{
    const QByteArray stream = Hex("FD 41*1100 00 F9 00 48");
    const Run whole = Analyze(stream, 0x07, 0);
    QCOMPARE(CountsText(whole), QStringLiteral("data=0 pulse=1 resp=0 status=0 ident=1 stray=0 cut=0 open=0 bytes=1105"));
    QCOMPARE(whole.lines.front(), QStringLiteral("ident Identification: ") + QString(1100, u'A'));

    // Stray are FD, the 1100 letters and the late stop byte, 1102 in all; the pulse packet after
    // them is still found.
    const Run pieces = Analyze(stream, 0x07, 100);
    QCOMPARE(CountsText(pieces), QStringLiteral("data=0 pulse=1 resp=0 status=0 ident=0 stray=1102 cut=1 open=0 bytes=1105"));
    QCOMPARE(pieces.lines, QStringList{"pulse Pulse: 72"});
}

void TestLinkStats::timesOfDataPackets()
{
    LinkAnalyzer a;
    ModuleSettings s;
    a.Sent(BuildConfigCommand(s), 0);  // I+II+III: 5 bytes
    QList<qint64> times;
    a.OnPacket = [&](PacketKind, QByteArrayView, qint64 us) { times << us; };
    // One whole packet and four of the next one's five bytes. The second is finished by the
    // following call and so gets that call's time, 11000.
    a.Received(Hex("F8 00 01 02 03 F8 01 01 02"), 1000);
    a.Received(Hex("03"), 11000);
    a.Received(Hex("F8 02 01 02 03"), 41000);
    a.Received(Hex("F9 00 48"), 100000);  // no data packet: no gap
    QCOMPARE(times, (QList<qint64>{1000, 11000, 41000, 100000}));
    const LinkCounts& c = a.Counts();
    QCOMPARE(c.FirstDataUs, qint64(1000));
    QCOMPARE(c.LastDataUs, qint64(41000));
    // The data packets lie 10000 and 30000 us apart; the longer gap counts.
    QCOMPARE(c.LongestReadPauseUs, qint64(30000));
    // Three packets span two intervals in 40000 us, hence 50 per second.
    QCOMPARE(c.DataRate(), 2 * 1e6 / 40000);
}

void TestLinkStats::configurationResizesDataPackets()
{
    LinkAnalyzer a;
    QCOMPARE(a.DataPacketSize(), 9);  // as the window before its first setup
    QVERIFY(!a.DataChannels());
    QStringList lines;
    a.OnPacket = [&](PacketKind kind, QByteArrayView p, qint64) { lines << DescribePacket(kind, p, a.DataChannels()); };
    a.Received(Hex("F8 00 01 02 03 04 05 06 07"), 0);
    // Before any configuration the values are labelled by position, not by channel name.
    QCOMPARE(lines, QStringList{"b1=0 1=1 2=2 3=3 4=4 5=5 6=6 7=7"});

    ModuleSettings s;
    s.Channels = 0x03;
    a.Sent(BuildConfigCommand(s), 0);
    // Two channels: 2 + 2 bytes.
    QCOMPARE(a.DataPacketSize(), 4);
    a.Sent(IdentifyCommand, 0);  // other commands change nothing
    QCOMPARE(a.DataPacketSize(), 4);
    a.Received(Hex("F8 01 0A 0B"), 0);
    QCOMPARE(lines.back(), QStringLiteral("b1=1 I=10 II=11"));
    QCOMPARE(a.Configured()->Channels, ChannelMask(0x03));
}

QTEST_APPLESS_MAIN(TestLinkStats)
#include "tst_linkstats.moc"

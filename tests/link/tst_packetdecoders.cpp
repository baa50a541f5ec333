// What the pulse, respiration, status and identification packets show.

#include "HexBytes.h"
#include "PacketDecoders.h"

#include <QtTest>

// Table-driven checks of the packet decoders. Qt Test runs a test slot once per row of the slot
// with the same name plus _data, and QFETCH reads a row's columns by name, so names and types must
// match on both sides. Packets are handed in complete, with no framer involved.
class TestPacketDecoders : public QObject {
    Q_OBJECT

private slots:
    void dataPacket_data();
    void dataPacket();
    void pulseAndResp_data();
    void pulseAndResp();
    void status_data();
    void status();
    void modeCodes_data();
    void modeCodes();
    void ident_data();
    void ident();
};

void TestPacketDecoders::dataPacket_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<int>("mask");
    QTest::addColumn<QByteArray>("channels");  // the eight values, I .. Resp
    // Offset 1 holds 0x11 and does not show up in the result: channel values start at offset 2.
    QTest::newRow("I+II+III") << Hex("F8 11 7C 82 7E") << 0x07 << Hex("7C 82 7E 00 00 00 00 00");
    QTest::newRow("all eight") << Hex("F8 00 01 02 03 04 05 06 07 08") << 0xFF << Hex("01 02 03 04 05 06 07 08");
    // 0x92 is 1001 0010 in binary, so AA goes to index 1, BB to index 4 and CC to index 7, while
    // the unselected channels stay 0.
    QTest::newRow("bytes go to the mask's channels in order")
        << Hex("F8 00 AA BB CC") << 0x92 << Hex("00 AA 00 00 BB 00 00 CC");
    QTest::newRow("Resp alone") << Hex("F8 00 FF") << 0x80 << Hex("00 00 00 00 00 00 00 FF");
    QTest::newRow("short packet: missing channels 0") << Hex("F8 00 10") << 0x07 << Hex("10 00 00 00 00 00 00 00");
    QTest::newRow("start bytes only") << Hex("F8 00") << 0xFF << Hex("00*8");
    QTest::newRow("bytes beyond the mask ignored") << Hex("F8 00 10 20 30") << 0x01 << Hex("10 00 00 00 00 00 00 00");
    QTest::newRow("no channels") << Hex("F8 00 10") << 0x00 << Hex("00*8");
}

void TestPacketDecoders::dataPacket()
{
    QFETCH(QByteArray, packet);
    QFETCH(int, mask);
    QFETCH(QByteArray, channels);
    const auto values = DecodeDataPacket(packet, static_cast<ChannelMask>(mask));
    // Reads exactly eight bytes through the pointer, so the decoder's result must hold at least
    // eight one-byte elements.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(values.data()), 8), channels);
}

void TestPacketDecoders::pulseAndResp_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QString>("pulse");
    QTest::addColumn<QString>("resp");
    QTest::newRow("zero") << Hex("F9 00 00") << "Pulse: 0" << "Resp.: 0";
    QTest::newRow("255") << Hex("F9 00 FF") << "Pulse: 255" << "Resp.: 255";
    // 0x48 is 72 and comes from offset 2; the 0xFF before it must not leak into the number.
    QTest::newRow("offset 1 has no effect") << Hex("FA FF 48") << "Pulse: 72" << "Resp.: 72";
    QTest::newRow("no leading zeros") << Hex("F9 00 07") << "Pulse: 7" << "Resp.: 7";
    QTest::newRow("short packet") << Hex("F9 00") << "Pulse: 0" << "Resp.: 0";
    QTest::newRow("empty packet") << QByteArray() << "Pulse: 0" << "Resp.: 0";
    QTest::newRow("long packet") << Hex("F9 00 64 13") << "Pulse: 100" << "Resp.: 100";
}

void TestPacketDecoders::pulseAndResp()
{
    QFETCH(QByteArray, packet);
    QFETCH(QString, pulse);
    QFETCH(QString, resp);
    // Both decoders get the same packet, so F9 rows also go through RespText and the FA row
    // through PulseText: neither text may depend on the start byte.
    QCOMPARE(PulseText(packet), pulse);
    QCOMPARE(RespText(packet), resp);
}

// Columns: the packet, then the texts "respWave|chest|RA|LA|RL|LL",
// "transmission|amplification|filter" and the mode text ("-" for none).
void TestPacketDecoders::status_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("panels");
    QTest::addColumn<QString>("mode");

    const QString allOn = "Resp. Wave: Transmitted|Connected|Connected|Connected|Connected|Connected";
    const QString allOff = "Resp. Wave: NOT transmitted|NOT connected|NOT connected|NOT connected|NOT connected|NOT connected";

    // In 0x5F, bit 0x40 is the resp. wave and the low five bits are the electrodes. 0x35 is 0011
    // 0101: bits 0-1 give 100 / sec, bits 2-3 Stage 2, bit 4 EMG and bits 5-6 50 Hz.
    QTest::newRow("all connected, 100/sec, stage 2, 50 Hz + EMG, normal")
        << Hex("FC 00 5F 00 35 00") << allOn
        << "Transmission: 100 / sec|Amplification: Stage 2|Filter: 50 Hz + EMG" << "Mode: Normal";
    // 0xA0 sets 0x80 and 0x20, which no text reflects. Of the mode byte 0x1A the low four bits
    // count: 10, Error.
    QTest::newRow("unread bits set only, mode 10 with high bits")
        << Hex("FC 00 A0 00 00 1A") << allOff
        << "Transmission: 50 / sec|Amplification: Stage 1|Filter: Off" << "Mode: Error";
    // 0x15 sets bits 0, 2 and 4 and connects Chest, LA and LL. The next row's 0x4A sets bits 1 and
    // 3 for RA and RL, plus 0x40 for the resp. wave.
    QTest::newRow("each electrode bit on its own label")
        << Hex("FC 00 15 00 00 00")
        << "Resp. Wave: NOT transmitted|Connected|NOT connected|Connected|NOT connected|Connected"
        << "Transmission: 50 / sec|Amplification: Stage 1|Filter: Off" << "Mode: Normal";
    QTest::newRow("the other electrode bits")
        << Hex("FC 00 4A 00 00 00")
        << "Resp. Wave: Transmitted|NOT connected|Connected|NOT connected|Connected|NOT connected"
        << "Transmission: 50 / sec|Amplification: Stage 1|Filter: Off" << "Mode: Normal";
    QTest::newRow("300/sec, stage 4, 60 Hz, simulation, unread bytes set")
        << Hex("FC FF 00 FF CF 08") << allOff
        << "Transmission: 300 / sec|Amplification: Stage 4|Filter: 60 Hz" << "Mode: Simulation";
    QTest::newRow("150/sec, stage 3, off + EMG, bit 0x80 unread")
        << Hex("FC 00 00 00 9A 01") << allOff
        << "Transmission: 150 / sec|Amplification: Stage 3|Filter: Off + EMG" << "Mode: Normal + Pace";
    QTest::newRow("mode code 2 has no text")
        << Hex("FC 00 5F 00 35 02") << allOn
        << "Transmission: 100 / sec|Amplification: Stage 2|Filter: 50 Hz + EMG" << "-";
    QTest::newRow("mains filter code 3")
        << Hex("FC 00 00 00 60 04") << allOff
        << "Transmission: 50 / sec|Amplification: Stage 1|Filter: ?" << "Mode: Initializing";
    QTest::newRow("mains filter code 3 with EMG")
        << Hex("FC 00 00 00 71 05") << allOff
        << "Transmission: 100 / sec|Amplification: Stage 1|Filter: ? + EMG" << "Mode: Searching";
    QTest::newRow("short packet: missing bytes read as 0")
        << Hex("FC 00 5F") << allOn
        << "Transmission: 50 / sec|Amplification: Stage 1|Filter: Off" << "Mode: Normal";
    QTest::newRow("empty packet") << QByteArray() << allOff
                                  << "Transmission: 50 / sec|Amplification: Stage 1|Filter: Off" << "Mode: Normal";
}

void TestPacketDecoders::status()
{
    QFETCH(QByteArray, packet);
    QFETCH(QString, box);
    QFETCH(QString, panels);
    QFETCH(QString, mode);
    const StatusTexts t = DecodeStatus(packet);
    // Joining the texts lets one comparison cover a whole group; the order here must follow the
    // column layout described above status_data.
    QCOMPARE(QStringList({t.RespWave, t.Chest, t.RA, t.LA, t.RL, t.LL}).join(u'|'), box);
    QCOMPARE(QStringList({t.Transmission, t.Amplification, t.Filter}).join(u'|'), panels);
    // Mode is optional, and "-" stands for a code without a text.
    QCOMPARE(t.Mode.value_or(QStringLiteral("-")), mode);
}

void TestPacketDecoders::modeCodes_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("mode");
    // Indexed by mode code, so the list needs 16 entries, with "-" where a code has no text.
    const QStringList texts{"Mode: Normal", "Mode: Normal + Pace", "-", "-", "Mode: Initializing",
                            "Mode: Searching", "-", "-", "Mode: Simulation", "-", "Mode: Error",
                            "-", "-", "-", "-", "-"};
    for (int code = 0; code < 16; ++code) {
        QTest::addRow("code %d", code) << code << texts[code];
        // For code 8 this sends 0xF8 and still expects Simulation, since the high four bits must
        // be ignored.
        QTest::addRow("code %d, high bits set", code) << (code | 0xF0) << texts[code];
    }
}

void TestPacketDecoders::modeCodes()
{
    QFETCH(int, code);
    QFETCH(QString, mode);
    QByteArray packet = Hex("FC 00 00 00 00 00");
    packet[5] = char(code);
    QCOMPARE(DecodeStatus(packet).Mode.value_or(QStringLiteral("-")), mode);
}

void TestPacketDecoders::ident_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QString>("text");
    QTest::newRow("ABC") << Hex("FD 41 42 43 00") << "ABC";
    QTest::newRow("empty text") << Hex("FD 00") << "";
    QTest::newRow("8-bit bytes as Latin-1") << Hex("FD E9 FF 80 00") << QString::fromUtf8("\u00E9\u00FF\u0080");
    // The stop byte is appended as a char because a QByteArray built from a C string ends at the
    // first NUL.
    QTest::newRow("markup is text") << (QByteArray("\xFD<b>x</b>") + '\0') << "<b>x</b>";
    // Just the first byte and the final 00 are framing; the second FD and the F8 are ordinary
    // Latin-1 text.
    QTest::newRow("start and stop values inside") << Hex("FD FD F8 00") << QString::fromUtf8("\u00FD\u00F8");
    QTest::newRow("only the start byte") << Hex("FD") << "";
    QTest::newRow("empty packet") << QByteArray() << "";
}

void TestPacketDecoders::ident()
{
    QFETCH(QByteArray, packet);
    QFETCH(QString, text);
    QCOMPARE(IdentText(packet), text);
}

// Supplies main() with a QCoreApplication and no GUI. The moc include below is needed because the
// Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestPacketDecoders)
#include "tst_packetdecoders.moc"

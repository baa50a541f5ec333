// The simulator's command parser: the four commands cut out of the received
// bytes however they are split, with junk and broken commands in between.

#include "CommandParser.h"

#include <QtTest>

using namespace tqsim;

namespace {

// Turns a command into one line of text, so that expected results can be listed as strings. The
// mask is written as two lower-case hex digits, 7 as "07".
QString Describe(const Command& c)
{
    switch (c.kind) {
    case Command::Kind::Configure: {
        const SimSettings& s = c.settings;
        return QStringLiteral("config rate%1 amp%2 filter%3 mode%4 emg%5 mask%6")
            .arg(s.rateCode)
            .arg(s.amp)
            .arg(s.filter)
            .arg(s.mode)
            .arg(s.emg ? 1 : 0)
            .arg(s.mask, 2, 16, QLatin1Char('0'));
    }
    case Command::Kind::Electrodes: return QStringLiteral("q0");
    case Command::Kind::Calibrate: return QStringLiteral("K");
    case Command::Kind::Identify: return QStringLiteral("I");
    }
    return {};
}

// Feeds the chunks to one parser, so a command begun in one chunk can be finished by the next.
// Each call starts with a new parser and carries nothing over from the run before.
QStringList ParseChunks(const QList<QByteArray>& chunks)
{
    CommandParser parser;
    QStringList out;
    for (const QByteArray& chunk : chunks) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(chunk.constData());
        for (const Command& c : parser.feed(std::span<const std::uint8_t>(data, static_cast<std::size_t>(chunk.size()))))
            out << Describe(c);
    }
    return out;
}

// Takes the size explicitly, because a QByteArray made from the text alone would stop at the first
// zero byte and lose a mask of 00.
QByteArray Bytes(const char* text, int size) { return QByteArray(text, size); }

}  // namespace

class TestCommandParser : public QObject {
    Q_OBJECT

private slots:
    void parsesHoweverSplit_data();
    void parsesHoweverSplit();
};

void TestCommandParser::parsesHoweverSplit_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("expected");

    // The fields in order: S and rate, A and amplification, a fixed 5, the filter, M and mode, E
    // and EMG, then C and the mask as one raw byte. That makes 12 bytes.
    const QByteArray config = "S1A151M0E0C\x07";
    const QString configText = "config rate1 amp1 filter1 mode0 emg0 mask07";

    QTest::newRow("configuration") << config << QStringList{configText};
    // The rate digits 0, 1 and 2 are their own codes, while 7 stands for code 3; the digit 3
    // itself is refused further down.
    QTest::newRow("rate 7 is code 3, every field at its top")
        << QByteArray("S7A352M1E1C\xFF") << QStringList{"config rate3 amp3 filter2 mode1 emg1 maskff"};
    QTest::newRow("rate 0, mask 00") << Bytes("S0A050M0E0C\0", 12)
                                     << QStringList{"config rate0 amp0 filter0 mode0 emg0 mask00"};
    QTest::newRow("rate 2, mask is the letter K") << QByteArray("S2A251M0E1CK")
                                                  << QStringList{"config rate2 amp2 filter1 mode0 emg1 mask4b"};
    // The byte after C is always the mask, even if it looks like a command: S is taken as 0x53,
    // and the K behind it counts on its own.
    QTest::newRow("mask S does not start a configuration")
        << QByteArray("S1A151M0E0CSK") << QStringList{"config rate1 amp1 filter1 mode0 emg0 mask53", "K"};
    QTest::newRow("electrodes") << QByteArray("q0") << QStringList{"q0"};
    QTest::newRow("calibrate") << QByteArray("K") << QStringList{"K"};
    QTest::newRow("identify") << QByteArray("I") << QStringList{"I"};
    QTest::newRow("all four in a row") << config + "q0KI" << QStringList{configText, "q0", "K", "I"};
    QTest::newRow("junk between commands")
        << Bytes("\xF8\x00zz", 4) + config + "ab\xFF" + "q0" + "xyz" + "K" + Bytes("\x00\x01", 2) + "I"
        << QStringList{configText, "q0", "K", "I"};
    QTest::newRow("letters are case-sensitive") << QByteArray("s1a151m0e0c\x07kiQ0") << QStringList{};

    // What is left of the refused configuration is skipped as junk, and the K after it is still
    // found.
    QTest::newRow("invalid rate 3 drops the configuration") << QByteArray("S3A151M0E0C\x07") + "K"
                                                            << QStringList{"K"};
    QTest::newRow("invalid amplification 4") << QByteArray("S1A451M0E0C\x07") << QStringList{};
    QTest::newRow("invalid filter 3") << QByteArray("S1A153M0E0C\x07") << QStringList{};
    QTest::newRow("invalid mode 2") << QByteArray("S1A151M2E0C\x07") << QStringList{};
    QTest::newRow("invalid EMG 2") << QByteArray("S1A151M0E2C\x07") << QStringList{};
    QTest::newRow("wrong letter B for A") << QByteArray("S1B151M0E0C\x07") << QStringList{};
    QTest::newRow("wrong digit 6 for 5") << QByteArray("S1A161M0E0C\x07") << QStringList{};
    // The second S arrives where the filter digit should be. It ends the broken configuration and
    // must itself count as the start of the next one.
    QTest::newRow("broken configuration, then a whole one")
        << QByteArray("S1A15") + "S2A051M1E0C\x01" << QStringList{"config rate2 amp0 filter1 mode1 emg0 mask01"};
    // K stands where the fixed 5 belongs; it breaks the configuration and is still carried out.
    QTest::newRow("command cutting into a configuration") << QByteArray("S1A1KI") << QStringList{"K", "I"};
    QTest::newRow("q followed by 1 is dropped") << QByteArray("q1K") << QStringList{"K"};
    // The second q replaces the first as a possible start, so the 0 completes it.
    QTest::newRow("q q 0") << QByteArray("qq0") << QStringList{"q0"};
    QTest::newRow("q then I") << QByteArray("qI") << QStringList{"I"};
    QTest::newRow("configuration twice") << config + config << QStringList{configText, configText};
}

// Parses each input whole, byte by byte and cut in two at each position; the result must be the
// same.
void TestCommandParser::parsesHoweverSplit()
{
    QFETCH(QByteArray, input);
    QFETCH(QStringList, expected);

    QCOMPARE(ParseChunks({input}), expected);

    QList<QByteArray> single;
    for (char c : input)
        single << QByteArray(1, c);
    QCOMPARE(ParseChunks(single), expected);

    // Both ends are included, so the parser also gets an empty chunk, once before and once after
    // the full input.
    for (int cut = 0; cut <= input.size(); ++cut) {
        const QStringList got = ParseChunks({input.left(cut), input.mid(cut)});
        if (got != expected)
            QFAIL(qPrintable(QStringLiteral("split at %1: got [%2]").arg(cut).arg(got.join(", "))));
    }
}

QTEST_GUILESS_MAIN(TestCommandParser)
#include "tst_commandparser.moc"

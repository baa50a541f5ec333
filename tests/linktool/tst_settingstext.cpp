// The settings line of the command line and the configuration command it
// gives, read back from captured commands; the text of sent commands.

#include "HexBytes.h"
#include "PacketText.h"
#include "SettingsText.h"

#include <QtTest>

// Checks the conversions between a settings line, a ModuleSettings value and the 12-byte
// configuration command, and the wording used to show commands and times. A line goes through
// ParseSettingsText, whose Error text tells whether it was accepted, and BuildConfigCommand turns
// the settings into bytes. DecodeConfigCommand and SettingsToText lead back to text, and the round
// trip joins both directions. Methods ending in _data fill the table for the method of the same
// name, which runs once per row; no state passes between rows.
class TestSettingsText : public QObject {
    Q_OBJECT

private slots:
    void parses_data();
    void parses();
    void refuses_data();
    void refuses();
    void textRoundTrip();
    void decodesCommands_data();
    void decodesCommands();
    void escapes();
};

// The rows fix the byte layout: choices are ASCII digits, the last byte is a bit mask of channels.
// With every bit counted from 0, C1+Resp sets bits 6 and 7, hence C0. The amp digit is one less
// than the stage, so amp=4 gives 33. The rate digit is no running index: 50, 100 and 150 give 30,
// 31 and 32, but 300 gives 37.
void TestSettingsText::parses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("command");  // as hex
    QTest::newRow("empty: design values") << "" << "53 31 41 31 35 31 4D 30 45 30 43 07";
    QTest::newRow("issue example") << "rate=300,amp=2,filter=50,mode=monitoring,emg=off,channels=I+II+III"
                                   << "53 37 41 31 35 31 4D 30 45 30 43 07";
    QTest::newRow("each field") << "rate=50,amp=4,filter=off,emg=on,channels=C1+Resp"
                                << "53 30 41 33 35 30 4D 30 45 31 43 C0";
    QTest::newRow("150, 60 Hz, stage 1") << "rate=150,filter=60,amp=1" << "53 32 41 30 35 32 4D 30 45 30 43 07";
    QTest::newRow("case and blanks") << " Rate = 100 , CHANNELS = avr+AVL+avf , Emg=ON "
                                     << "53 31 41 31 35 31 4D 30 45 31 43 38";
    // Simulation alone widens the mask to FF, but a channel list in the same line wins. The parser
    // therefore has to tell channels left out from channels given.
    QTest::newRow("simulation takes all channels") << "mode=simulation" << "53 31 41 31 35 31 4D 31 45 30 43 FF";
    QTest::newRow("simulation with channels given") << "mode=simulation,channels=II"
                                                    << "53 31 41 31 35 31 4D 31 45 30 43 02";
    QTest::newRow("no channels") << "channels=none" << "53 31 41 31 35 31 4D 30 45 30 43 00";
    QTest::newRow("all channels") << "channels=all" << "53 31 41 31 35 31 4D 30 45 30 43 FF";
}

void TestSettingsText::parses()
{
    QFETCH(QString, text);
    QFETCH(QString, command);
    const SettingsTextResult r = ParseSettingsText(text);
    // Checked before the bytes, so that a refused line reports the parser's own message and not a
    // mismatch in the command.
    QVERIFY2(r.Error.isEmpty(), qPrintable(r.Error));
    QCOMPARE(HexText(BuildConfigCommand(r.Settings)), command);
}

// The expected texts are beginnings, not whole messages: refuses() compares with startsWith, so a
// long list of allowed values may be cut off, as in the channel rows. The start must still name
// the field and quote the value at fault.
void TestSettingsText::refuses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");
    QTest::newRow("rate") << "rate=75" << "rate: '75' is not allowed (allowed: 50, 100, 150, 300)";
    QTest::newRow("amp 0") << "amp=0" << "amp: '0' is not allowed (allowed: 1, 2, 3, 4 (Stage 1 to Stage 4))";
    QTest::newRow("amp word") << "amp=two" << "amp: 'two' is not allowed";
    QTest::newRow("filter") << "filter=55" << "filter: '55' is not allowed (allowed: off, 50, 60)";
    QTest::newRow("mode") << "mode=demo" << "mode: 'demo' is not allowed (allowed: monitoring, simulation)";
    QTest::newRow("emg") << "emg=yes" << "emg: 'yes' is not allowed (allowed: on, off)";
    QTest::newRow("channel") << "channels=I+V1" << "channels: 'V1' is not allowed (allowed: I, II, III, aVR";
    QTest::newRow("empty channel") << "channels=I++II" << "channels: '' is not allowed";
    QTest::newRow("a channel twice") << "channels=I+I" << "channels: 'I' is named twice";
    QTest::newRow("a channel twice, other spelling") << "channels=resp+II+Resp" << "channels: 'Resp' is named twice";
    QTest::newRow("unknown field") << "speed=300"
                                   << "unknown field 'speed' (fields: rate, amp, filter, mode, emg, channels)";
    QTest::newRow("no value") << "rate" << "rate needs a value: rate=VALUE";
    QTest::newRow("twice") << "rate=50,rate=100" << "rate is given twice";
    QTest::newRow("trailing comma") << "rate=50," << "empty field";
}

void TestSettingsText::refuses()
{
    QFETCH(QString, text);
    QFETCH(QString, error);
    const SettingsTextResult r = ParseSettingsText(text);
    QVERIFY2(r.Error.startsWith(error), qPrintable(r.Error));
}

// The first three loops and the mode loop, times four masks, give 384 settings. Each goes to text
// and back, and separately to bytes and back. Mask 0 must be written so that it parses as no
// channels, and simulation must name its channels, since otherwise 07 would come back as FF.
void TestSettingsText::textRoundTrip()
{
    // Every combination of the radio choices and a few channel sets.
    for (std::uint8_t t = 0; t < 4; ++t)
        for (std::uint8_t a = 0; a < 4; ++a)
            for (std::uint8_t f = 0; f < 3; ++f)
                for (std::uint8_t m = 0; m < 2; ++m)
                    for (const ChannelMask mask : {ChannelMask(0), ChannelMask(0x07), ChannelMask(0xA5), ChannelMask(0xFF)}) {
                        // The emg switch follows the lowest bit of t, so it is on for t = 1 and 3;
                        // both values occur without a fifth choice loop. The initializers go by
                        // position and depend on the order of the fields.
                        ModuleSettings s{t, a, f, m, bool(t & 1), mask};
                        const QString text = SettingsToText(s);
                        const SettingsTextResult back = ParseSettingsText(text);
                        QVERIFY2(back.Error.isEmpty(), qPrintable(text));
                        QCOMPARE(BuildConfigCommand(back.Settings), BuildConfigCommand(s));
                        const auto decoded = DecodeConfigCommand(BuildConfigCommand(s));
                        QVERIFY(decoded);
                        QCOMPARE(SettingsToText(*decoded), text);
                    }
    QCOMPARE(SettingsToText(ModuleSettings{}),
             QStringLiteral("rate=100,amp=2,filter=50,mode=monitoring,emg=off,channels=I+II+III"));
}

// A command is explained only if it decodes completely. A rate digit outside the known ones, or 11
// bytes in place of 12, falls back to "bytes" with escaped text. In a decoded command the mask
// stands as lower-case hex in angle brackets.
void TestSettingsText::decodesCommands_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("design configuration")
        << Hex("53 31 41 31 35 31 4D 30 45 30 43 07")
        << "config S1A151M0E0C<07> (rate=100,amp=2,filter=50,mode=monitoring,emg=off,channels=I+II+III)";
    QTest::newRow("300 per second is sent as 7")
        << Hex("53 37 41 33 35 32 4D 31 45 31 43 FF")
        << "config S7A352M1E1C<ff> (rate=300,amp=4,filter=60,mode=simulation,emg=on,"
           "channels=I+II+III+aVR+aVL+aVF+C1+Resp)";
    QTest::newRow("rate character 3 is no configuration") << Hex("53 33 41 31 35 31 4D 30 45 30 43 07")
                                                          << "bytes S3A151M0E0C\\x07";
    QTest::newRow("short configuration") << Hex("53 31 41 31 35 31 4D 30 45 30 43") << "bytes S1A151M0E0C";
    QTest::newRow("electrodes") << Hex("71 30") << "electrodes q0";
    QTest::newRow("calibrate") << Hex("4B") << "calibrate K";
    QTest::newRow("identify") << Hex("49") << "identify I";
}

void TestSettingsText::decodesCommands()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(DescribeCommand(bytes), text);
}

// Bytes 01, 7F and 9F are control codes and become \x escapes, while A0 and E9 pass through as the
// Latin-1 characters of the same number. A backslash is doubled to keep escapes unambiguous.
// TimeText turns microseconds into seconds with six decimals, padded to 13 characters so that
// columns line up.
void TestSettingsText::escapes()
{
    QCOMPARE(EscapedText(Hex("54 51 0D 0A 09 5C 01 7F 9F A0 E9 41")), QStringLiteral("TQ\\r\\n\\t\\\\\\x01\\x7f\\x9f\u00A0\u00E9A"));
    QCOMPARE(TimeText(0), QStringLiteral("     0.000000"));
    QCOMPARE(TimeText(12345678), QStringLiteral("    12.345678"));
}

QTEST_APPLESS_MAIN(TestSettingsText)
#include "tst_settingstext.moc"

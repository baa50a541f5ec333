// The commands written to the module.

#include "Commands.h"
#include "HexBytes.h"

#include <QtTest>

// Makes ModuleSettings usable as a test table column, which stores its values in QVariants.
Q_DECLARE_METATYPE(ModuleSettings)

class TestCommands : public QObject {
    Q_OBJECT

private slots:
    void configCommand_data();
    void configCommand();
    void channelCount_data();
    void channelCount();
    void otherCommands();
};

void TestCommands::configCommand_data()
{
    QTest::addColumn<ModuleSettings>("settings");
    QTest::addColumn<QByteArray>("bytes");

    // Starts from default settings for each row, so the expected bytes differ from the first row
    // only where the changed field is sent.
    auto with = [](auto change) {
        ModuleSettings s;  // design values
        change(s);
        return s;
    };
    // Six pairs of a letter and a value. The first five values are ASCII digits, the last one is
    // the raw channel mask: 43 07 is 'C' followed by the byte 7, not by the digit '7' (37).
    QTest::newRow("design values") << ModuleSettings{} << Hex("53 31 41 31 35 31 4D 30 45 30 43 07");
    QTest::newRow("50 per second") << with([](ModuleSettings& s) { s.TransIndex = 0; })
                                   << Hex("53 30 41 31 35 31 4D 30 45 30 43 07");
    QTest::newRow("150 per second") << with([](ModuleSettings& s) { s.TransIndex = 2; })
                                    << Hex("53 32 41 31 35 31 4D 30 45 30 43 07");
    // The one rate index not sent as its own digit: index 3 goes out as 37, while 0 to 2 go out as
    // 30 to 32.
    QTest::newRow("300 per second is sent as 7") << with([](ModuleSettings& s) { s.TransIndex = 3; })
                                                 << Hex("53 37 41 31 35 31 4D 30 45 30 43 07");
    QTest::newRow("no channel: mask byte 00") << with([](ModuleSettings& s) { s.Channels = 0; })
                                              << Hex("53 31 41 31 35 31 4D 30 45 30 43 00");
    QTest::newRow("all eight channels") << with([](ModuleSettings& s) { s.Channels = 0xFF; })
                                        << Hex("53 31 41 31 35 31 4D 30 45 30 43 FF");
    QTest::newRow("resp and C1 only") << with([](ModuleSettings& s) { s.Channels = 0xC0; })
                                      << Hex("53 31 41 31 35 31 4D 30 45 30 43 C0");
    QTest::newRow("EMG filter on") << with([](ModuleSettings& s) { s.Emg = true; })
                                   << Hex("53 31 41 31 35 31 4D 30 45 31 43 07");
    // Indexes count from 0, so stage 4 is AmpIndex 3 and goes out as 33.
    QTest::newRow("stage 4, 60 Hz, simulation")
        << with([](ModuleSettings& s) {
               s.AmpIndex = 3;
               s.FilterIndex = 2;
               s.ModeIndex = 1;
           })
        << Hex("53 31 41 33 35 32 4D 31 45 30 43 07");
    QTest::newRow("stage 1, filter off") << with([](ModuleSettings& s) {
        s.AmpIndex = 0;
        s.FilterIndex = 0;
    }) << Hex("53 31 41 30 35 30 4D 30 45 30 43 07");
}

void TestCommands::configCommand()
{
    QFETCH(ModuleSettings, settings);
    QFETCH(QByteArray, bytes);
    const QByteArray cmd = BuildConfigCommand(settings);
    // Holds for a mask of 00 too: that last byte belongs to the command and must not be lost as a
    // string terminator.
    QCOMPARE(cmd.size(), 12);
    QCOMPARE(HexText(cmd), HexText(bytes));
}

void TestCommands::channelCount_data()
{
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("count");
    QTest::newRow("none") << 0x00 << 0;
    QTest::newRow("I only") << 0x01 << 1;
    QTest::newRow("Resp only") << 0x80 << 1;
    QTest::newRow("I, II, III") << 0x07 << 3;
    // 0xAA is 10101010 in binary, so four bits are set.
    QTest::newRow("alternate") << 0xAA << 4;
    QTest::newRow("all") << 0xFF << 8;
}

void TestCommands::channelCount()
{
    QFETCH(int, mask);
    QFETCH(int, count);
    QCOMPARE(ChannelCountOf(ChannelMask(mask)), count);
    // A data packet is two bytes longer than its channel count: mask 0x07 gives 5 bytes, 0xFF
    // gives 10, and an empty mask still gives 2.
    QCOMPARE(DataPacketSize(ChannelMask(mask)), count + 2);
}

void TestCommands::otherCommands()
{
    QCOMPARE(HexText(ElectrodesCommand), QStringLiteral("71 30"));
    QCOMPARE(HexText(CalibrateCommand), QStringLiteral("4B"));
    QCOMPARE(HexText(IdentifyCommand), QStringLiteral("49"));
}

QTEST_GUILESS_MAIN(TestCommands)
#include "tst_commands.moc"

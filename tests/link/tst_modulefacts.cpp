// The module's tables: rate codes, the fewest samples of an exact
// duration, the electrodes by name and bit, the mode names; and a status
// packet's fields.

#include "HexBytes.h"
#include "ModuleFacts.h"
#include "PacketDecoders.h"

#include <QtTest>

class TestModuleFacts : public QObject {
    Q_OBJECT

private slots:
    void rateCodes_data();
    void rateCodes();
    void exactDurationStep_data();
    void exactDurationStep();
    void electrodeBits_data();
    void electrodeBits();
    void electrodeNames_data();
    void electrodeNames();
    void modeNames_data();
    void modeNames();
    void statusFields_data();
    void statusFields();
};

void TestModuleFacts::rateCodes_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("rate");  // 0: no such code
    QTest::newRow("0") << 0 << 50;
    QTest::newRow("1") << 1 << 100;
    QTest::newRow("2") << 2 << 150;
    QTest::newRow("3 (sent as '7')") << 3 << 300;
    // Codes outside 0 to 3, negative ones included, give 0 rather than a nearby rate.
    QTest::newRow("4") << 4 << 0;
    QTest::newRow("-1") << -1 << 0;
}

void TestModuleFacts::rateCodes()
{
    QFETCH(int, code);
    QFETCH(int, rate);
    QCOMPARE(RateOfCode(code), rate);
    // The way back is checked only for real rates, since 0 here means that the code has none.
    if (rate)
        QCOMPARE(CodeOfRate(rate), std::optional<int>(code));
}

void TestModuleFacts::exactDurationStep_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("step");
    QTest::newRow("50: 2 ms each") << 50 << 1;
    QTest::newRow("100: 1 ms each") << 100 << 1;
    // One sample lasts 100000 / 150 = 666.67 units of 10 µs, which is not whole; three last 2000
    // units, or 20 ms.
    QTest::newRow("150: 3 samples make 20 ms") << 150 << 3;
    QTest::newRow("300: 3 samples make 10 ms") << 300 << 3;
    // 100000 and 7 share no factor, so only 7 samples together come out whole.
    QTest::newRow("a rate the module lacks: 7") << 7 << 7;
    // One sample is exactly 400 units, so the step is 1 although no rate code stands for 250.
    QTest::newRow("a rate the module lacks: 250") << 250 << 1;
    QTest::newRow("no rate") << 0 << 0;
}

void TestModuleFacts::exactDurationStep()
{
    QFETCH(int, rate);
    QFETCH(int, step);
    QCOMPARE(ExactDurationStep(rate), step);
    // A step of 0 goes with rate 0, and the remainders below would then divide by zero.
    if (step) {
        // step samples last a whole number of 10 µs units, fewer do not.
        QCOMPARE(qint64(step) * 100000 % rate, 0);
        // Shows that no smaller step would do. For 300, one sample leaves a remainder of 100 and
        // two leave 200; only three leave 0.
        for (int k = 1; k < step; ++k)
            QVERIFY(qint64(k) * 100000 % rate != 0);
    }
}

void TestModuleFacts::electrodeBits_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("bit");
    QTest::newRow("LL") << "LL" << 0x01;
    QTest::newRow("RL") << "RL" << 0x02;
    QTest::newRow("LA") << "LA" << 0x04;
    QTest::newRow("RA") << "RA" << 0x08;
    QTest::newRow("C, the chest") << "C" << 0x10;
    // Names must match exactly, in case and without blanks; whatever does not match gives 0, which
    // is no electrode's bit.
    QTest::newRow("lower case is no name") << "la" << 0;
    QTest::newRow("the channel C1 is no electrode") << "C1" << 0;
    QTest::newRow("blank around it") << " RA" << 0;
    QTest::newRow("empty") << "" << 0;
}

void TestModuleFacts::electrodeBits()
{
    QFETCH(QString, name);
    QFETCH(int, bit);
    QCOMPARE(int(ElectrodeBit(name.toStdString())), bit);
}

void TestModuleFacts::electrodeNames_data()
{
    QTest::addColumn<int>("bits");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("names");
    QTest::newRow("all, for a help text") << int(AllElectrodes) << ", " << "LL, RL, LA, RA, C";
    QTest::newRow("all") << int(AllElectrodes) << "," << "LL,RL,LA,RA,C";
    // 0x18 is 0x08 for RA plus 0x10 for C; names come out from the lowest bit up.
    QTest::newRow("bit order, not the order asked") << 0x18 << "," << "RA,C";
    // 0x41 is 0x40 plus 0x01. Bit 0x40 reports respiration in a status packet and must add neither
    // a name nor a separator.
    QTest::newRow("the respiration bit is no electrode") << 0x41 << "," << "LL";
    QTest::newRow("none") << 0 << "," << "";
}

void TestModuleFacts::electrodeNames()
{
    QFETCH(int, bits);
    QFETCH(QString, separator);
    QFETCH(QString, names);
    QCOMPARE(QString::fromStdString(JoinElectrodeNames(std::uint8_t(bits), separator.toStdString())), names);
}

void TestModuleFacts::modeNames_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("name");  // empty: none
    QTest::addColumn<bool>("monitoring");
    QTest::addColumn<bool>("simulation");
    QTest::newRow("0") << 0 << "Normal" << true << false;
    QTest::newRow("1") << 1 << "Normal + Pace" << true << false;
    // A code without a name is neither monitoring nor simulation. Named codes can be neither as
    // well, such as 4, 5 and 10.
    QTest::newRow("2") << 2 << "" << false << false;
    QTest::newRow("4") << 4 << "Initializing" << false << false;
    QTest::newRow("5") << 5 << "Searching" << false << false;
    QTest::newRow("8") << 8 << "Simulation" << false << true;
    QTest::newRow("10") << 10 << "Error" << false << false;
    QTest::newRow("15") << 15 << "" << false << false;
}

void TestModuleFacts::modeNames()
{
    QFETCH(int, code);
    QFETCH(QString, name);
    QFETCH(bool, monitoring);
    QFETCH(bool, simulation);
    const char* got = ModeName(code);
    // ModeName returns null for a code without a name. The null QString made from it compares
    // equal to the empty name in the table.
    QCOMPARE(got ? QString::fromLatin1(got) : QString(), name);
    QCOMPARE(IsMonitoringMode(code), monitoring);
    QCOMPARE(IsSimulationMode(code), simulation);
}

// Fields "electrodes resp rateCode rate amp filter emg mode", or "-" for none.
void TestModuleFacts::statusFields_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QString>("fields");
    // 5F holds the electrodes in its low five bits (1F) and respiration in bit 0x40. 35 is
    // 00110101 in binary: from the low end, two bits of rate code (1), two of amplifier (1), one
    // for EMG (1) and two of filter (1).
    QTest::newRow("all connected, 100/s, stage 2, 50 Hz + EMG, normal")
        << Hex("FC 00 5F 00 35 00") << "1f 1 1 100 1 1 1 0";
    // A0 has only bits 0x80 and 0x20 set, and 80 only its top bit; none of them belongs to a
    // field. Of 1A only the low four bits count, which gives mode 10.
    QTest::newRow("bits outside the fields are left out")
        << Hex("FC 00 A0 00 80 1A") << "0 0 0 50 0 0 0 10";
    // The second and fourth bytes are FF here and 00 in the other rows, and no field changes with
    // them. CF gives rate code 3, amplifier 3, EMG off and filter 2.
    QTest::newRow("300/s, stage 4, 60 Hz, simulation") << Hex("FC FF 00 FF CF 08") << "0 0 3 300 3 2 0 8";
    QTest::newRow("150/s, stage 3, EMG, pace") << Hex("FC 00 15 00 9A 01") << "15 0 2 150 2 0 1 1";
    QTest::newRow("mains filter code 3") << Hex("FC 00 4A 00 71 05") << "a 1 1 100 0 3 1 5";
    QTest::newRow("longer than 6 bytes: the first 6") << Hex("FC 00 01 00 00 04 FF") << "1 0 0 50 0 0 0 4";
    // A short packet gives no fields at all, rather than the ones its bytes could still fill.
    QTest::newRow("5 bytes: none") << Hex("FC 00 5F 00 35") << "-";
    QTest::newRow("empty: none") << QByteArray() << "-";
}

void TestModuleFacts::statusFields()
{
    QFETCH(QByteArray, packet);
    QFETCH(QString, fields);
    const auto f = DecodeStatusFields(packet);
    // Electrodes are printed in hex and the other fields in decimal, so mode 10 in the table is
    // ten, while electrodes 15 are 0x15.
    const QString got = !f ? QStringLiteral("-")
                           : QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8")
                                 .arg(QString::number(f->Electrodes, 16))
                                 .arg(int(f->RespWave))
                                 .arg(f->RateCode)
                                 .arg(f->Rate)
                                 .arg(f->AmpCode)
                                 .arg(f->FilterCode)
                                 .arg(int(f->Emg))
                                 .arg(f->ModeCode);
    QCOMPARE(got, fields);
}

QTEST_APPLESS_MAIN(TestModuleFacts)
#include "tst_modulefacts.moc"

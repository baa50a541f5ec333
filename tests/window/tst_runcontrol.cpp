// Read and Stop, live intake through the window, and the end of a run by the
// full buffer.

#include "DataFile.h"
#include "FormFixture.h"

#include <QTemporaryDir>

namespace {

// Plays both the operator and the serial line: the tests click Read and Stop, feed bytes through
// the fixture's port, and check buttons, status text, recording and saved files. Vis gathers the
// button states so that one stage of a run can be checked in a single condition. Answers are
// queued before the step that raises a question, and a hook can inspect the window while a box is
// open. A run that fills the buffer ends later, from the event loop, so those tests wait for the
// end instead of checking at once.
struct Vis {
    bool setup, read, save, load, print, indicators;
};

// Reads the widgets' own hidden flags. The indicators member is true when all six are showing, so
// false can still mean that some of them are; IndicatorsAllHidden covers the opposite case.
Vis Visibility(const TForm1& f)
{
    return {!f.SetupButton->isHidden(), !f.ReadButton->isHidden(), !f.SaveButton->isHidden(),
            !f.LoadButton->isHidden(), !f.PrintButton->isHidden(),
            !f.PulsePanel->isHidden() && !f.RespPanel->isHidden() && !f.StatusButton->isHidden() &&
                !f.IdentButton->isHidden() && !f.ElecButton->isHidden() && !f.CalButton->isHidden()};
}

bool IndicatorsAllHidden(const TForm1& f)
{
    return f.PulsePanel->isHidden() && f.RespPanel->isHidden() && f.StatusButton->isHidden() &&
           f.IdentButton->isHidden() && f.ElecButton->isHidden() && f.CalButton->isHidden();
}

QByteArray DataPacket(const QByteArray& samples)
{
    // The explicit length keeps the second byte, a 0 that would otherwise end the literal.
    return QByteArray("\xF8\x00", 2) + samples;
}

// n data packets of three channels, back to back.
QByteArray Packets(int n)
{
    // One packet is 5 bytes, two of start and three of channels, so Packets(1000) is a chunk of
    // 5000 bytes. Zero gives an empty array.
    return DataPacket(QByteArray("\x10\x20\x30", 3)).repeated(n);
}

} // namespace

class RunControlTest : public QObject {
    Q_OBJECT
private slots:
    void readWithoutPort();
    void visibilityThroughARun_data();
    void visibilityThroughARun();
    void questionAskedWhileIndicatorsShow();
    void readAfterUnsavedRun();
    void decodingByCheckBoxes_data();
    void decodingByCheckBoxes();
    void packetWhileIdleChangesNothing();
    void statusCountsPackets();
    void setupConfirmedDuringRun_data();
    void setupConfirmedDuringRun();
    void fullBufferEndsRun();
    void fullBufferSaveFailureKeepsReceiving();
    void recordedRunSavesIdentically();
};

void RunControlTest::readWithoutPort()
{
    FormFixture fx;
    TForm1& f = fx.Make();
    // Calling the handler directly reaches its port check whatever the button shows.
    f.ReadButtonClick();
    QCOMPARE(fx.dialogs.Kinds(), QStringList({"message"}));
    QCOMPARE(fx.dialogs.shown[0].text, QStringLiteral("Please define Com-Port first"));
    QCOMPARE(int(f.ReadState), 0);
    QCOMPARE(f.ReadButton->text(), QStringLiteral("Read"));
    QCOMPARE(fx.Panel(5), QStringLiteral("Status: "));
}

void RunControlTest::visibilityThroughARun_data()
{
    QTest::addColumn<int>("samples");
    QTest::addColumn<bool>("answerYes");
    QTest::addColumn<bool>("saveShown");
    // The queued answer goes unused in this row, because a run without samples asks nothing.
    QTest::newRow("Stop before any sample") << 0 << false << false;
    QTest::newRow("Stop after samples, No") << 3 << false << true;
    // No file name is queued, so the file dialog that follows Yes is cancelled. Save is then not
    // offered, unlike after a plain No.
    QTest::newRow("Stop after samples, Yes then cancel") << 3 << true << false;
}

void RunControlTest::visibilityThroughARun()
{
    QFETCH(int, samples);
    QFETCH(bool, answerYes);
    QFETCH(bool, saveShown);
    FormFixture fx;
    TForm1& f = fx.Make();
    fx.Confirm("COM3");
    Vis v = Visibility(f);
    QVERIFY(v.setup && v.read && v.load && !v.save && !v.print && !v.indicators);

    fx.Click(f.ReadButton);
    v = Visibility(f);
    // During a run Read, now labelled Stop, is the one button of the five left, which keeps Setup
    // and Load away from the recording in progress.
    QVERIFY(!v.setup && v.read && !v.save && !v.load && !v.print && v.indicators);
    QCOMPARE(f.ReadButton->text(), QStringLiteral("Stop"));
    // The tests see ReadState at 3 while a run records and at 0 when none is under way.
    QCOMPARE(int(f.ReadState), 3);
    QCOMPARE(fx.Panel(5), QStringLiteral("Status: Receiving... "));

    for (int i = 0; i < samples; ++i)
        fx.port.Receive(DataPacket(QByteArray("\x10\x20\x30", 3)));
    // Queued before Stop because the question opens and is answered inside that click.
    fx.dialogs.confirmAnswers.enqueue(answerYes);
    fx.Click(f.ReadButton);

    QCOMPARE(int(f.ReadState), 0);
    QCOMPARE(f.ReadButton->text(), QStringLiteral("Read"));
    QCOMPARE(fx.Panel(5), QStringLiteral("Status: Idle"));
    QVERIFY(IndicatorsAllHidden(f));
    v = Visibility(f);
    QVERIFY(v.read);
    if (samples == 0) {
        // Stopping an empty run with the port still connected leaves Read alone on offer. The
        // other buttons return once a run has samples.
        QVERIFY(!v.setup && !v.load && !v.print && !v.save);
        QVERIFY(fx.dialogs.shown.isEmpty());
    } else {
        QVERIFY(v.setup && v.load && v.print);
        QCOMPARE(v.save, saveShown);
        QCOMPARE(fx.dialogs.shown[0].kind, QStringLiteral("confirm"));
        QCOMPARE(fx.dialogs.shown[0].text, QStringLiteral("Do you want to save te actual Data?"));
    }
    // The recording stays until the next run.
    QCOMPARE(f.PacketCount(), samples);
    QVERIFY(fx.port.Connected());
    // The count covers the whole test, so the single write was made before the run, while the port
    // was being set up.
    QCOMPARE(fx.port.writes.size(), 1);  // a run sends nothing
}

void RunControlTest::questionAskedWhileIndicatorsShow()
{
    FormFixture fx;
    TForm1& f = fx.Make();
    fx.Confirm("COM3");
    fx.Click(f.ReadButton);
    fx.port.Receive(DataPacket(QByteArray("\x01\x02\x03", 3)));
    bool indicatorsDuringQuestion = false, printDuringQuestion = false;
    // Starting at -1 makes the test fail if the question is never asked, since the hook would then
    // leave the value alone.
    int packetsDuringQuestion = -1;
    fx.dialogs.whileShown = [&](const ScriptedDialogs::Shown& s) {
        // The hook is called for other kinds of dialog too, and just the save question matters
        // here.
        if (s.kind != "confirm")
            return;
        indicatorsDuringQuestion = Visibility(f).indicators;
        printDuringQuestion = Visibility(f).print;
        // Data packets while the question is open are ignored.
        fx.port.Receive(DataPacket(QByteArray("\x05\x06\x07", 3)));
        packetsDuringQuestion = f.PacketCount();
    };
    fx.Click(f.ReadButton);
    // Fixes the order at the end of a run: Print appears first, then the question is asked, and
    // the indicators are hidden after the answer.
    QVERIFY(indicatorsDuringQuestion);
    QVERIFY(printDuringQuestion);
    // The packet sent from the hook is not added, so the question concerns exactly the samples
    // that were there when it opened.
    QCOMPARE(packetsDuringQuestion, 1);
    QVERIFY(IndicatorsAllHidden(f));
}

void RunControlTest::readAfterUnsavedRun()
{
    FormFixture fx;
    TForm1& f = fx.Make();
    fx.Confirm("COM3");
    fx.Click(f.ReadButton);
    for (int i = 0; i < 5; ++i)
        fx.port.Receive(DataPacket(QByteArray("\x50\x60\x70", 3)));
    fx.Click(f.ReadButton);  // answered No
    QVERIFY(FormFixture::Shown(f.SaveButton));
    const int questions = fx.dialogs.Count("confirm");
    fx.Click(f.ReadButton);
    // Starting again discards the unsaved samples without a second question; the No given at Stop
    // was the operator's decision.
    QCOMPARE(fx.dialogs.Count("confirm"), questions);
    QCOMPARE(f.PacketCount(), 0);
    QVERIFY(f.SaveButton->isHidden());
    // A new run starts with an empty plot: the next sample goes to column 31, and LastX sits one
    // column to its left.
    QCOMPARE(f.Plot.CursorX, 31);
    QCOMPARE(f.Plot.LastX, 30);
}

void RunControlTest::decodingByCheckBoxes_data()
{
    QTest::addColumn<int>("mask");
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QByteArray>("channels");
    // 0x85 has bits 0, 2 and 7 set, so the bytes 10, 20 and 30 go to channels 0, 2 and 7 and the
    // unticked ones stay 0. The 0xAA in the second byte does not reach the channels.
    QTest::newRow("I, III, Resp") << 0x85 << QByteArray::fromHex("F8AA102030") << QByteArray::fromHex("1000200000000030");
    QTest::newRow("all eight") << 0xFF << QByteArray::fromHex("F80001020304050607F7")
                               << QByteArray::fromHex("01020304050607F7");
    QTest::newRow("bytes above 247 stored as received") << 0x01 << QByteArray::fromHex("F800FF")
                                                        << QByteArray::fromHex("FF00000000000000");
}

void RunControlTest::decodingByCheckBoxes()
{
    QFETCH(int, mask);
    QFETCH(QByteArray, packet);
    QFETCH(QByteArray, channels);
    FormFixture fx;
    TForm1& f = fx.Make();
    fx.Click(f.SetupButton);
    fx.SetChannels(std::uint8_t(mask));
    f.ComSetupBox->setEditText("COM3");
    QTest::mouseClick(f.SetupOKButton, Qt::LeftButton);
    fx.Click(f.ReadButton);
    fx.port.Receive(packet);
    QCOMPARE(f.PacketCount(), 1);
    const TSampleRecord& r = f.Recording.Newest();
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(r.Channels), 8), channels);
    // The time is a fraction of a day. The fixture's clock stands at 12:00:00.250, so this is
    // 43200250 / 86400000, just over 0.5.
    QCOMPARE(r.TimeOfDay, (12 * 3600000.0 + 250) / 86400000.0);
}

void RunControlTest::packetWhileIdleChangesNothing()
{
    FormFixture fx;
    TForm1& f = fx.Make();
    fx.Confirm("COM3");
    const QImage before = f.Plot.Bitmap;
    fx.port.Receive(DataPacket(QByteArray("\x10\x20\x30", 3)));
    QCOMPARE(f.PacketCount(), 0);
    QCOMPARE(fx.Panel(5), QStringLiteral("Status: "));
    QCOMPARE(f.Plot.Bitmap, before);
    // The count alone would miss a sample written into the buffer but not counted, so the first
    // slot is checked as well.
    QCOMPARE(f.Recording.SampleBuffer()[0].Channels[0], std::uint8_t(0));

    // Boxes changed and cancelled: a ticked channel beyond the packet gets 0.
    fx.Click(f.SetupButton);
    f.CH_VR->setChecked(true);
    fx.Click(f.SetupCancelButton);
    fx.Click(f.ReadButton);
    fx.port.Receive(DataPacket(QByteArray("\x10\x20\x30", 3)));
    const TSampleRecord& r = f.Recording.Newest();
    // The packet still carries three channel bytes. The third goes to index 2, and index 3, ticked
    // but without a byte, must read 0 and not something left over.
    QCOMPARE(r.Channels[2], std::uint8_t(0x30));
    QCOMPARE(r.Channels[3], std::uint8_t(0));
}

void RunControlTest::statusCountsPackets()
{
    FormFixture fx;
    TForm1& f = fx.Make();
    fx.Confirm("COM3");
    fx.Click(f.ReadButton);
    const QByteArray chunk = Packets(12);
    fx.port.Receive(chunk);
    QCOMPARE(fx.Panel(5), QStringLiteral("Status: Receiving... 12 packets"));
    // Each sample moves the cursor one column, even when all twelve arrive in one chunk: 31 + 12 =
    // 43.
    QCOMPARE(f.Plot.CursorX, 31 + 12);
}

void RunControlTest::setupConfirmedDuringRun_data()
{
    QTest::addColumn<bool>("portFails");
    QTest::addColumn<int>("packets");
    QTest::newRow("port gone") << true << 50;
    QTest::newRow("port opens") << false << 50;
    QTest::newRow("port gone, nothing recorded") << true << 0;
}

// The setup panel stays open while a run starts; its OK during the run must
// leave the run stoppable, and must not offer Load, which would replace the
// recording being made.
void RunControlTest::setupConfirmedDuringRun()
{
    QFETCH(bool, portFails);
    QFETCH(int, packets);
    FormFixture fx;
    TForm1& f = fx.Make();
    fx.Confirm("COM3");
    // Setup is opened before Read is clicked, since the button itself is hidden during a run.
    fx.Click(f.SetupButton);
    fx.Click(f.ReadButton);
    if (packets > 0)
        fx.port.Receive(Packets(packets));
    QCOMPARE(f.PacketCount(), packets);

    // Set after the first Confirm, so the port opens normally there and fails when the panel is
    // confirmed again.
    fx.port.failOpen = portFails;
    fx.Click(f.SetupOKButton);
    QCOMPARE(fx.dialogs.Count("message"), portFails ? 1 : 0);
    QVERIFY(f.ReadButton->isVisible());
    QCOMPARE(f.ReadButton->text(), QStringLiteral("Stop"));
    QVERIFY(!f.LoadButton->isVisible());

    fx.dialogs.confirmAnswers.enqueue(false);
    fx.Click(f.ReadButton);  // Stop
    QCOMPARE(int(f.ReadState), 0);
    QCOMPARE(fx.dialogs.Count("confirm"), packets > 0 ? 1 : 0);
    QCOMPARE(f.SaveButton->isVisible(), packets > 0);
    // Without a port the files are offered even after a run that recorded
    // nothing, and a new port can be set up.
    QCOMPARE(f.LoadButton->isVisible(), packets > 0 || portFails);
    QVERIFY(f.SetupButton->isVisible());
}

void RunControlTest::fullBufferEndsRun()
{
    FormFixture fx;
    TForm1& f = fx.Make();
    fx.Confirm("COM3");
    fx.Click(f.ReadButton);
    const QByteArray packet = Packets(1);
    const QByteArray chunk = Packets(1000);
    for (int i = 0; i < 99; ++i)
        fx.port.Receive(chunk);
    QCOMPARE(f.PacketCount(), 99000);
    QVERIFY(fx.dialogs.shown.isEmpty());
    // The 100000th packet arrives in the middle of a chunk.
    QByteArray last;
    // The buffer holds 99000 samples, so i = 999 brings the 100000th and the last five packets
    // find it full. Values below 200 cannot be taken for start bytes.
    for (int i = 0; i < 1005; ++i)
        last += DataPacket(QByteArray(3, char(i % 200)));
    // The save question comes once the delivery has returned, and while it
    // is open the link goes on being read: a pulse packet shows at once and
    // data packets beyond the capacity are dropped.
    bool delivering = false;
    // Records whether the box opened while Receive was still running. A box opened there would
    // hold up the port's own delivery until it was answered.
    bool askedWhileDelivering = false;
    QString pulseWhileAsked;
    fx.dialogs.whileShown = [&](const ScriptedDialogs::Shown& s) {
        if (s.kind != QStringLiteral("confirm"))
            return;
        askedWhileDelivering = delivering;
        // 0xF9 starts a pulse packet, and its value 0x42 is the 66 expected below. The data packet
        // after it must leave the count at 100000.
        fx.port.Receive(QByteArray::fromHex("F90042") + packet);
        pulseWhileAsked = f.PulsePanel->text();
    };
    delivering = true;
    fx.port.Receive(last);
    delivering = false;
    QCOMPARE(f.PacketCount(), 100000);
    // The end of the run is still pending when Receive returns, so the check repeats while events
    // are processed.
    QTRY_COMPARE(int(f.ReadState), 0);
    QCOMPARE(fx.dialogs.Count("confirm"), 1);
    QVERIFY(!askedWhileDelivering);
    QCOMPARE(pulseWhileAsked, QStringLiteral("Pulse: 66"));
    QCOMPARE(f.PacketCount(), 100000);
    // The last slot holds the packet with i = 999, whose value is 999 % 200 = 199. A later packet
    // written over it would show a smaller number.
    QCOMPARE(f.Recording.SampleBuffer()[99999].Channels[0], std::uint8_t(999 % 200));
    QCOMPARE(fx.Panel(5), QStringLiteral("Status: Idle"));
    QCOMPARE(f.ReadButton->text(), QStringLiteral("Read"));
    fx.port.Receive(packet);
    QCOMPARE(f.PacketCount(), 100000);
}

void RunControlTest::fullBufferSaveFailureKeepsReceiving()
{
    FormFixture fx;
    TForm1& f = fx.Make();
    fx.Confirm("COM3");
    fx.Click(f.ReadButton);
    const QByteArray chunk = Packets(100000);
    // Yes, then a name in a folder that does not exist: writing fails.
    fx.dialogs.confirmAnswers.enqueue(true);
    fx.dialogs.fileAnswers.enqueue(QStringLiteral("/nonexistent-folder/x/rec.log"));
    // The whole recording arrives as one chunk of 500000 bytes, followed by a pulse packet with
    // the value 0x50, which is 80.
    fx.port.Receive(chunk + QByteArray::fromHex("F90050"));
    QCOMPARE(f.PacketCount(), 100000);
    // The pulse packet after the 100000th sample in the same chunk is
    // handled before the run ends and the save is asked for.
    QCOMPARE(f.PulsePanel->text(), QStringLiteral("Pulse: 80"));
    QCOMPARE(fx.dialogs.Count("confirm"), 0);
    QTRY_COMPARE(fx.dialogs.Count("exception"), 1);
    // The run ends even though the save failed, and the samples stay in memory for another
    // attempt.
    QCOMPARE(int(f.ReadState), 0);
    // Pulse packets are still handled with no run under way; what stops with the run is the
    // recording of data packets.
    fx.port.Receive(QByteArray::fromHex("F90051"));
    QCOMPARE(f.PulsePanel->text(), QStringLiteral("Pulse: 81"));
    // The recording can be saved elsewhere afterwards.
    QTemporaryDir dir;
    fx.dialogs.confirmAnswers.enqueue(true);
    fx.dialogs.fileAnswers.enqueue(dir.filePath("rec.log"));
    fx.Click(f.SaveButton);  // offered again after the failure
    // A 16-byte header and 100000 records of 16 bytes make 1600016.
    QCOMPARE(QFileInfo(dir.filePath("rec.dat")).size(), qint64(1600016));
}

void RunControlTest::recordedRunSavesIdentically()
{
    FormFixture fx;
    TForm1& f = fx.Make();
    fx.Click(f.SetupButton);
    fx.SetChannels(0xFF);
    f.ComSetupBox->setEditText("COM3");
    QTest::mouseClick(f.SetupOKButton, Qt::LeftButton);
    fx.Click(f.ReadButton);
    QList<QByteArray> sent;
    QByteArray stream;
    for (int i = 0; i < 2500; ++i) {
        QByteArray s(8, 0);
        for (int c = 0; c < 8; ++c)
            s[c] = char((i * 7 + c * 31) % 248);
        sent << s;
        stream += DataPacket(s);
        // After every fiftieth data packet come two packets of other kinds, which must neither
        // become samples nor disturb those around them.
        if (i % 50 == 0)
            stream += QByteArray::fromHex("F90048FA0011");
    }
    // Data packets are 10 bytes long here, so chunks of 37 cut them at shifting places, and a
    // piece must be kept until the next chunk. The stream is 25300 bytes, and the last chunk has
    // 29.
    for (int pos = 0; pos < stream.size(); pos += 37) {
        fx.port.Receive(stream.mid(pos, 37));
        // The clock moves between chunks, so the stored times differ along the recording and the
        // comparison below can notice a mix-up.
        fx.clock.Advance(3);
    }
    QTemporaryDir dir;
    fx.dialogs.confirmAnswers.enqueue(true);
    fx.dialogs.fileAnswers.enqueue(dir.filePath("run.log"));
    fx.Click(f.ReadButton);
    QVERIFY(f.SaveButton->isHidden());
    QCOMPARE(f.DataFileName, dir.filePath("run.dat"));

    QFile dat(f.DataFileName);
    QVERIFY(dat.open(QIODevice::ReadOnly));
    TSampleRecord header;
    // The header is as long as a record and can be read as one. Its byte 8 then appears as
    // Channels[0], because the time fills the first eight bytes.
    QVERIFY(ReadRecord(dat, header));
    QCOMPARE(header.Channels[0], std::uint8_t(5));
    for (int i = 0; i < sent.size(); ++i) {
        TSampleRecord r;
        QVERIFY(ReadRecord(dat, r));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(r.Channels), 8), sent[i]);
        QCOMPARE(r.TimeOfDay, f.Recording.SampleBuffer()[i].TimeOfDay);
    }
    // Nothing may follow the 2500 records, so the extra packets in the stream left no trace in the
    // file.
    QVERIFY(dat.atEnd());
    QFile log(dir.filePath("run.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    // Five lines besides the 2500 sample lines make 2505.
    QCOMPARE(log.readAll().count("\r\n"), 5 + sent.size());
}

QTEST_MAIN(RunControlTest)
#include "tst_runcontrol.moc"

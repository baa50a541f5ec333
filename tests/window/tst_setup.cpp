// The setup panel: the port list, confirming, cancelling, and the
// configuration that a confirmation sends.

#include "FormFixture.h"

namespace {
// The twelve command bytes for the panel's untouched choices. fromHex skips the blank between the
// two halves, and the last byte is the channel mask 0x07.
const QByteArray DesignCommand = QByteArray::fromHex("533141313531 4D3045304307");
}

// Each slot builds its own form on a fixture whose port, port list and dialogs are under the
// test's control, then works the panel by clicks and reads back what reached the port, the dialogs
// and the form. The order matters throughout: failure switches and choices have to be set before
// OK is clicked, because that click opens the port and sends the command in one go. The fixture
// records port calls and writes in sequence, so a slot can check both their content and their
// order.
class SetupTest : public QObject {
    Q_OBJECT
private slots:
    void panelControlsAtDesign();
    void portListSortedAndTextKept();
    void portListUnreadable();
    void confirm_data();
    void confirm();
    void confirmTwiceReopens();
    void cancelAfterChanges();
    void noChannelTicked();
    void simulationTicksAll();
    void commandWriteFails();
    void commandBytes_data();
    void commandBytes();
};

void SetupTest::panelControlsAtDesign()
{
    FormFixture fx;
    TForm1& f = fx.Make();
    // Geometry is relative to the parent widget, which is why EMGON and the channel boxes start
    // near (10, 20) although their groups lie further down. The font size is in pixels.
    struct Row {
        QWidget* w;
        QRect r;
        int px;
    };
    const Row rows[] = {
        {f.ComSetupBox, {10, 30, 159, 24}, 15},  {f.TransBox, {10, 69, 119, 109}, 17},
        {f.FilterBox, {148, 69, 119, 90}, 17},   {f.EMGBox, {148, 167, 119, 51}, 17},
        {f.EMGON, {10, 20, 80, 21}, 17},         {f.ChannelBox, {10, 187, 119, 188}, 17},
        {f.CH_I, {10, 20, 61, 21}, 17},          {f.CH_II, {10, 39, 61, 21}, 17},
        {f.CH_III, {10, 59, 61, 21}, 17},        {f.CH_VR, {10, 79, 61, 21}, 17},
        {f.CH_VL, {10, 98, 119, 21}, 17},        {f.CH_VF, {10, 118, 70, 21}, 17},
        {f.CH_C1, {10, 138, 80, 21}, 17},        {f.CH_RE, {10, 158, 70, 20}, 17},
        {f.ModeBox, {148, 226, 119, 71}, 17},    {f.AmpBox, {148, 305, 119, 110}, 17},
        {f.SetupOKButton, {10, 423, 109, 31}, 17}, {f.SetupCancelButton, {148, 423, 109, 31}, 17},
    };
    for (const Row& r : rows) {
        QCOMPARE(r.w->geometry(), r.r);
        QCOMPARE(r.w->font().pixelSize(), r.px);
    }
    QVERIFY(f.ComSetupBox->isEditable());
    QCOMPARE(f.ComSetupBox->currentText(), QStringLiteral("Com-Port"));
    // The combo box starts with a text but no items; the list is filled when Setup is clicked.
    QCOMPARE(f.ComSetupBox->count(), 0);
    QCOMPARE(f.ComSetupBox->toolTip(), QStringLiteral("Choose Serial Port (only available COM-Ports are shown)"));
    QCOMPARE(f.TransBox->ItemIndex(), 1);
    QCOMPARE(f.FilterBox->ItemIndex(), 1);
    QCOMPARE(f.ModeBox->ItemIndex(), 0);
    QCOMPARE(f.AmpBox->ItemIndex(), 1);
    QCOMPARE(f.TransBox->Item(3), QStringLiteral("300 / sec"));
    QCOMPARE(f.FilterBox->Item(2), QStringLiteral("60 Hz"));
    QCOMPARE(f.AmpBox->Item(0), QStringLiteral("Stage 1"));
    QCOMPARE(f.ModeBox->Item(1), QStringLiteral("Simulation"));
    // The three lowest mask bits. Other slots show more of the order: unticking CH_II clears 0x02,
    // unticking CH_C1 clears 0x40.
    QCOMPARE(f.CheckedChannels(), ChannelMask(0x07));
    QVERIFY(!f.EMGON->isChecked());
    QCOMPARE(f.CH_RE->text(), QStringLiteral("Resp."));
}

void SetupTest::portListSortedAndTextKept()
{
    FormFixture fx;
    // Out of order on purpose, with one name twice and one in small letters.
    fx.ports = {"COM2", "COM10", "COM1", "com3", "COM1"};
    TForm1& f = fx.Make();
    fx.Click(f.SetupButton);
    QVERIFY(FormFixture::Shown(f.SetupBox));
    QVERIFY(f.SetupBox->isEnabled());
    QStringList items;
    for (int i = 0; i < f.ComSetupBox->count(); ++i)
        items << f.ComSetupBox->itemText(i);
    // Names are ordered character by character, so COM10 comes before COM2. The duplicate is kept
    // and the spelling is not changed.
    QCOMPARE(items, QStringList({"COM1", "COM1", "COM10", "COM2", "com3"}));
    QCOMPARE(f.ComSetupBox->currentText(), QStringLiteral("Com-Port"));

    // Reopening refreshes the list; the text typed last stays.
    f.ComSetupBox->setEditText(QStringLiteral("COM10"));
    fx.ports = {"ttyS0"};
    fx.Click(f.SetupButton);
    QCOMPARE(f.ComSetupBox->count(), 1);
    // COM10 is no longer in the list, yet the typed text stays; only the items are replaced.
    QCOMPARE(f.ComSetupBox->currentText(), QStringLiteral("COM10"));
}

void SetupTest::portListUnreadable()
{
    FormFixture fx;
    TForm1& f = fx.Make();
    // A first, successful opening fills the list, so that the failed one has items it could lose.
    fx.Click(f.SetupButton);
    fx.Click(f.SetupCancelButton);
    fx.listFails = true;
    fx.Click(f.SetupButton);
    QCOMPARE(fx.dialogs.Kinds(), QStringList({"exception"}));
    QCOMPARE(fx.dialogs.shown[0].caption, QStringLiteral("TQ3190 Test-Software"));
    // The failure ends the click before the panel is shown or enabled, so the user cannot confirm
    // from a list that could not be read.
    QVERIFY(f.SetupBox->isHidden());
    QVERIFY(!f.SetupBox->isEnabled());
    QCOMPARE(f.ComSetupBox->count(), 2);  // the items stay as they were
}

void SetupTest::confirm_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("fail");  // "", "open", "dtr", "rts"
    // Accepted means that the name was found in the list, not that the port could be opened: the
    // three failing rows are accepted but send nothing.
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("panel0");
    QTest::addColumn<bool>("sent");
    // The blank in the panel text counts. A refused name leaves "Port: " with the blank, as at the
    // start, while a port that fails shows "Port:" without it.
    QTest::newRow("unchanged Com-Port") << "Com-Port" << "" << false << "Port: " << false;
    QTest::newRow("listed name") << "COM3" << "" << true << "Port: COM3" << true;
    // Opened and shown under the listed spelling: device names are
    // case-sensitive.
    QTest::newRow("other letter case") << "com3" << "" << true << "Port: COM3" << true;
    // The typed name is not trimmed before it is looked up, so one blank too many makes it
    // unknown.
    QTest::newRow("trailing blank") << "COM3 " << "" << false << "Port: " << false;
    QTest::newRow("not listed") << "COM7" << "" << false << "Port: " << false;
    QTest::newRow("open fails") << "COM3" << "open" << true << "Port:" << false;
    QTest::newRow("DTR fails") << "COM3" << "dtr" << true << "Port:" << false;
    QTest::newRow("RTS fails") << "COM3" << "rts" << true << "Port:" << false;
}

void SetupTest::confirm()
{
    QFETCH(QString, typed);
    QFETCH(QString, fail);
    QFETCH(bool, accepted);
    QFETCH(QString, panel0);
    QFETCH(bool, sent);
    FormFixture fx;
    TForm1& f = fx.Make();
    fx.port.failOpen = fail == "open";
    fx.port.failDTR = fail == "dtr";
    fx.port.failRTS = fail == "rts";
    // Differs from the preset index 1 and from the starting TransIndex 0, so the later checks can
    // tell whether the choice was taken over.
    f.TransBox->SetItemIndex(3);
    // QImage shares its pixels until one side is written to, so this copy keeps the old picture
    // when the plot is redrawn.
    const QImage before = f.Plot.Bitmap;

    fx.Confirm(typed);

    QVERIFY(f.SetupBox->isHidden());
    QVERIFY(!f.SetupBox->isEnabled());
    QCOMPARE(fx.Panel(0), panel0);
    // A refused name never reaches the port, not even with a close. The panel just closes without
    // a message, the text goes back to "Com-Port" and settings and plot stay as they were.
    if (!accepted) {
        QCOMPARE(f.ComSetupBox->currentText(), QStringLiteral("Com-Port"));
        QVERIFY(fx.port.calls.isEmpty());
        QVERIFY(fx.dialogs.shown.isEmpty());
        QCOMPARE(f.Plot.Bitmap, before);
        QVERIFY(f.ReadButton->isHidden());
        QCOMPARE(int(f.TransIndex), 0);
        return;
    }
    const QString opened = typed.toUpper();  // the listed spelling, "COM3"
    QCOMPARE(fx.port.Port, opened);
    // The port is closed before each opening, even the first, so a port still held from an earlier
    // confirmation is released.
    QCOMPARE(fx.port.calls.first(), QStringLiteral("close"));
    QCOMPARE(fx.port.calls.at(1), QStringLiteral("open ") + opened);
    QCOMPARE(f.ReadButton->isHidden(), !sent);
    QCOMPARE(f.LoadButton->isHidden(), !sent);
    if (sent) {
        QVERIFY(fx.dialogs.shown.isEmpty());
        // Both lines have to be set before the command is written; a failure at one of them ends
        // the sequence there.
        QCOMPARE(fx.port.calls, QStringList({"close", "open " + opened, "dtr", "rts", "write"}));
        QVERIFY(fx.port.dtr && fx.port.rts);
        QCOMPARE(int(f.TransIndex), 3);
        QCOMPARE(int(f.AmpIndex), 1);
        QCOMPARE(int(f.FilterIndex), 1);
        QCOMPARE(int(f.ModeIndex), 0);
        QCOMPARE(fx.port.writes.size(), 1);
        // The rate digit is not always the index: index 3 is sent as '7', while 0, 1 and 2 are
        // sent as themselves.
        QCOMPARE(fx.port.writes[0][1], '7');
        QCOMPARE(f.Plot.BandHeight[1], 215);  // the grid of three bands
    } else {
        QCOMPARE(fx.dialogs.Kinds(), QStringList({"message"}));
        QCOMPARE(fx.dialogs.shown[0].text, QStringLiteral("Com-Port not available !!!"));
        QCOMPARE(fx.dialogs.shown[0].caption, QStringLiteral("TQ3190 Test-Software"));
        // Without a working port nothing is taken over: no command goes out, the index stays 0 and
        // the grid is not drawn.
        QVERIFY(fx.port.writes.isEmpty());
        QCOMPARE(int(f.TransIndex), 0);
        QCOMPARE(f.Plot.Bitmap, before);
        // A line failure after a good opening leaves the port open.
        QCOMPARE(fx.port.Connected(), fail != "open");
    }
}

void SetupTest::confirmTwiceReopens()
{
    FormFixture fx;
    TForm1& f = fx.Make();
    fx.Confirm("COM3");
    fx.Confirm("COM3");
    // The second confirmation runs the whole sequence again although name and choices are the
    // same; there is no shortcut for an unchanged setup.
    QCOMPARE(fx.port.calls, QStringList({"close", "open COM3", "dtr", "rts", "write", "close", "open COM3", "dtr",
                                         "rts", "write"}));
    QCOMPARE(fx.port.writes[0], DesignCommand);
    QCOMPARE(fx.port.writes[1], DesignCommand);
    QVERIFY(f.ReadButton->isVisible());
}

void SetupTest::cancelAfterChanges()
{
    FormFixture fx;
    TForm1& f = fx.Make();
    fx.Confirm("COM3");
    const int bandsBefore = f.Plot.BandHeight[1];
    fx.Click(f.SetupButton);
    f.CH_II->setChecked(false);
    f.AmpBox->SetItemIndex(3);
    fx.Click(f.SetupCancelButton);
    QVERIFY(f.SetupBox->isHidden());
    // Still the one command from the first confirmation: changed controls have no effect on port,
    // settings, framer or plot until OK is clicked.
    QCOMPARE(fx.port.writes.size(), 1);
    QCOMPARE(int(f.AmpIndex), 1);
    // The packet size is 2 plus the number of ticked channels: 5 for three, 4 once CH_II is off,
    // and 2 for none.
    QCOMPARE(f.Framers.ComDataPacket1.Settings().Size, 5);
    QCOMPARE(f.Plot.BandHeight[1], bandsBefore);
    // Reopened: the choices are still shown, unticked stays unticked.
    fx.Click(f.SetupButton);
    QCOMPARE(f.AmpBox->ItemIndex(), 3);
    QVERIFY(!f.CH_II->isChecked());
    // Clicked directly, since the panel is already open and still holds COM3.
    QTest::mouseClick(f.SetupOKButton, Qt::LeftButton);
    QCOMPARE(int(f.AmpIndex), 3);
    QCOMPARE(fx.port.writes.size(), 2);
    QCOMPARE(fx.port.writes[1].at(3), '3');
    // 0x07 without the CH_II bit 0x02 leaves 0x05.
    QCOMPARE(quint8(fx.port.writes[1].at(11)), quint8(0x05));
    QCOMPARE(f.Framers.ComDataPacket1.Settings().Size, 4);
}

void SetupTest::noChannelTicked()
{
    FormFixture fx;
    TForm1& f = fx.Make();
    fx.Confirm("COM3");
    // Nine entries because the bands are counted from 1 to 8; the copies below need room for the
    // whole arrays.
    int heights[9], bases[9];
    std::copy(std::begin(f.Plot.BandHeight), std::end(f.Plot.BandHeight), heights);
    std::copy(std::begin(f.Plot.BandBase), std::end(f.Plot.BandBase), bases);
    const QImage grid = f.Plot.Bitmap;
    fx.SetChannels(0);
    f.Plot.Canvas1.FillRect(QRect(0, 0, 50, 50));  // scribble, to see the grid redrawn
    fx.Confirm("COM3");
    QCOMPARE(f.Framers.ComDataPacket1.Settings().Size, 2);
    // The command keeps its full length with an empty mask: the last byte is sent as zero, not
    // left out.
    QCOMPARE(fx.port.writes.last().size(), 12);
    QCOMPARE(quint8(fx.port.writes.last().at(11)), quint8(0));
    // With no channel there is nothing to divide the plot by, so the bands of the last setup stay
    // in force.
    QVERIFY(std::equal(std::begin(heights), std::end(heights), f.Plot.BandHeight));
    QVERIFY(std::equal(std::begin(bases), std::end(bases), f.Plot.BandBase));
    QCOMPARE(f.Plot.Bitmap, grid);
}

void SetupTest::simulationTicksAll()
{
    FormFixture fx;
    TForm1& f = fx.Make();
    fx.Click(f.SetupButton);
    fx.Click(f.ModeBox->Button(1));
    QCOMPARE(f.CheckedChannels(), ChannelMask(0xFF));
    fx.Click(f.ModeBox->Button(0));
    // Leaving simulation does not bring back the earlier ticks.
    QCOMPARE(f.CheckedChannels(), ChannelMask(0xFF));
    f.CH_C1->setChecked(false);
    // After that each box can be changed alone again: 0xFF without 0x40 is 0xBF.
    QCOMPARE(f.CheckedChannels(), ChannelMask(0xBF));
    QVERIFY(fx.port.writes.isEmpty());
}

void SetupTest::commandWriteFails()
{
    FormFixture fx;
    TForm1& f = fx.Make();
    fx.port.failWrite = true;
    f.TransBox->SetItemIndex(0);
    fx.Confirm("COM3");
    // A failed write comes through as an exception with its own text, unlike a failed opening,
    // which gives the fixed message.
    QCOMPARE(fx.dialogs.Kinds(), QStringList({"exception"}));
    QCOMPARE(fx.dialogs.shown[0].text, QStringLiteral("write failed"));
    // The panel closes only after the command was written, so here it stays open for another try.
    QVERIFY(FormFixture::Shown(f.SetupBox));
    QVERIFY(f.SetupBox->isEnabled());
    QCOMPARE(int(f.TransIndex), 0);
    // The bands start at 0, so 215 shows that the grid was laid out before the write and is not
    // undone when that fails.
    QCOMPARE(f.Plot.BandHeight[3], 215);
    // The program goes on: a second try works.
    fx.port.failWrite = false;
    QTest::mouseClick(f.SetupOKButton, Qt::LeftButton);
    QVERIFY(f.SetupBox->isHidden());
    // The failed attempt is not recorded, so only the second one counts.
    QCOMPARE(fx.port.writes.size(), 1);
}

void SetupTest::commandBytes_data()
{
    QTest::addColumn<int>("trans");
    QTest::addColumn<int>("amp");
    QTest::addColumn<int>("filter");
    QTest::addColumn<bool>("emg");
    QTest::addColumn<int>("mask");
    QTest::addColumn<QByteArray>("command");
    QTest::newRow("design") << 1 << 1 << 1 << false << 0x07 << DesignCommand;
    // Read by position: rate digit at 1, stage at 3, filter at 5, EMG at 9 and the mask as a raw
    // byte at 11. Here index 3 gives '7', and stage and filter 0 give '0'.
    QTest::newRow("300 per second") << 3 << 0 << 0 << false << 0x01 << QByteArray("S7A050M0E0C\x01", 12);
    QTest::newRow("all channels, EMG, 60 Hz, stage 4")
        << 2 << 3 << 2 << true << 0xFF << QByteArray("S2A352M0E1C\xFF", 12);
    // The explicit length is needed: without it the array would end at the zero byte and hold only
    // 11 bytes.
    QTest::newRow("no channel") << 0 << 1 << 1 << false << 0x00 << QByteArray("S0A151M0E0C\x00", 12);
}

void SetupTest::commandBytes()
{
    QFETCH(int, trans);
    QFETCH(int, amp);
    QFETCH(int, filter);
    QFETCH(bool, emg);
    QFETCH(int, mask);
    QFETCH(QByteArray, command);
    FormFixture fx;
    TForm1& f = fx.Make();
    fx.Click(f.SetupButton);
    f.TransBox->SetItemIndex(trans);
    f.AmpBox->SetItemIndex(amp);
    f.FilterBox->SetItemIndex(filter);
    f.EMGON->setChecked(emg);
    fx.SetChannels(std::uint8_t(mask));
    // Has to be a listed name, or the confirmation would be refused and nothing written.
    f.ComSetupBox->setEditText("COM1");
    QTest::mouseClick(f.SetupOKButton, Qt::LeftButton);
    QCOMPARE(fx.port.writes.size(), 1);
    QCOMPARE(fx.port.writes[0], command);
}

QTEST_MAIN(SetupTest)
#include "tst_setup.moc"

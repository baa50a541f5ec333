// Pulse, respiration, status and identification packets as the window shows
// them, and the module command buttons.

#include "FormFixture.h"

// Feeds packet bytes to a window through its scripted serial port and compares labels, panels and
// boxes with the expected texts; in the other direction it clicks the module buttons and reads
// what was written to the port. Qt Test calls init and cleanup around each test function and each
// data row, so a row starts from a new window with COM3 confirmed and no run started. Tests that
// use the module buttons click ReadButton first, because Click accepts only what is shown and
// enabled. The clock test makes its own window and judges it by pixels.
class IndicatorsTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void pulseAndResp_data();
    void pulseAndResp();
    void status_data();
    void status();
    void modeWithoutTextKeepsPanel();
    void ident_data();
    void ident();
    void hideThenNextPacket();
    void commandButtons();
    void packetsSplitAcrossChunks();
    void clockOnScreenEverySecond();

private:
    std::unique_ptr<FormFixture> fx;
};

void IndicatorsTest::init()
{
    fx = std::make_unique<FormFixture>();
    fx->Make();
    fx->Confirm("COM3");
}

void IndicatorsTest::cleanup()
{
    // Runs after a failed test too. The fixture declares its form last, so the window is destroyed
    // before the dialogs, clock and port it points to.
    fx.reset();
}

// Each row also names the panel its packet must leave alone: that one still shows the bare caption
// without a number. The value is the third byte, 0x12 giving 18.
void IndicatorsTest::pulseAndResp_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QString>("pulse");
    QTest::addColumn<QString>("resp");
    QTest::newRow("pulse 0") << QByteArray::fromHex("F90000") << "Pulse: 0" << "Resp.:";
    QTest::newRow("pulse 255, offset 1 ignored") << QByteArray::fromHex("F977FF") << "Pulse: 255" << "Resp.:";
    QTest::newRow("resp 18") << QByteArray::fromHex("FA0012") << "Pulse:" << "Resp.: 18";
}

void IndicatorsTest::pulseAndResp()
{
    QFETCH(QByteArray, packet);
    QFETCH(QString, pulse);
    QFETCH(QString, resp);
    fx->port.Receive(packet);
    QCOMPARE(fx->form->PulsePanel->text(), pulse);
    QCOMPARE(fx->form->RespPanel->text(), resp);
    // Updated although hidden: no run is on.
    QVERIFY(fx->form->PulsePanel->isHidden());
}

// 0x5F and 0xA0 in the third byte are complements, so the first two rows together cover each of
// its bits. In the fifth byte the low two bits go with the rate (00, 01, 11 give 50, 100, 300) and
// the next two with the stage (00, 01, 11 give 1, 2, 4).
void IndicatorsTest::status_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QStringList>("labels");  // resp, chest, RA, LA, RL, LL
    QTest::addColumn<QStringList>("panels");  // 1..4
    QTest::newRow("all connected") << QByteArray::fromHex("FC005F003500")
                                   << QStringList{"Resp. Wave: Transmitted", "Connected", "Connected", "Connected",
                                                  "Connected", "Connected"}
                                   << QStringList{"Transmission: 100 / sec", "Amplification: Stage 2",
                                                  "Filter: 50 Hz + EMG", "Mode: Normal"};
    QTest::newRow("unread bits") << QByteArray::fromHex("FC00A000001A")
                                 << QStringList{"Resp. Wave: NOT transmitted", "NOT connected", "NOT connected",
                                                "NOT connected", "NOT connected", "NOT connected"}
                                 << QStringList{"Transmission: 50 / sec", "Amplification: Stage 1", "Filter: Off",
                                                "Mode: Error"};
    QTest::newRow("RA only, 300/s, stage 4, 60 Hz, simulation")
        << QByteArray::fromHex("FC0008004F08")
        << QStringList{"Resp. Wave: NOT transmitted", "NOT connected", "Connected", "NOT connected", "NOT connected",
                       "NOT connected"}
        << QStringList{"Transmission: 300 / sec", "Amplification: Stage 4", "Filter: 60 Hz", "Mode: Simulation"};
}

void IndicatorsTest::status()
{
    QFETCH(QByteArray, packet);
    QFETCH(QStringList, labels);
    QFETCH(QStringList, panels);
    TForm1& f = *fx->form;
    fx->port.Receive(packet);
    QCOMPARE(QStringList({f.RespLabel->text(), f.ChestLabel->text(), f.RALabel->text(), f.LALabel->text(),
                          f.RLLabel->text(), f.LLLabel->text()}),
             labels);
    QCOMPARE(QStringList({fx->Panel(1), fx->Panel(2), fx->Panel(3), fx->Panel(4)}), panels);
}

// A mode code without a text leaves panel 4 as it was, be it the bare caption or an earlier mode.
// The rate in panel 1 shows that the rest of such a packet is still taken over.
void IndicatorsTest::modeWithoutTextKeepsPanel()
{
    fx->port.Receive(QByteArray::fromHex("FC005F003502"));
    QCOMPARE(fx->Panel(4), QStringLiteral("Mode:"));
    QCOMPARE(fx->Panel(1), QStringLiteral("Transmission: 100 / sec"));
    fx->port.Receive(QByteArray::fromHex("FC005F003504"));
    QCOMPARE(fx->Panel(4), QStringLiteral("Mode: Initializing"));
    fx->port.Receive(QByteArray::fromHex("FC005F00350F"));
    QCOMPARE(fx->Panel(4), QStringLiteral("Mode: Initializing"));
    // The filter code 3 has no item; the link goes on and the mode is shown.
    fx->port.Receive(QByteArray::fromHex("FC005F007505") + QByteArray::fromHex("F90042"));
    QCOMPARE(fx->Panel(4), QStringLiteral("Mode: Searching"));
    QCOMPARE(fx->form->PulsePanel->text(), QStringLiteral("Pulse: 66"));
}

void IndicatorsTest::ident_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QString>("text");
    QTest::newRow("ABC") << QByteArray::fromHex("FD41424300") << "Identification: ABC";
    QTest::newRow("empty") << QByteArray::fromHex("FD00") << "Identification: ";
    // The length is passed because QByteArray would otherwise stop at the closing zero and drop
    // it: 0xFD, 31 characters and the zero make 33.
    QTest::newRow("markup shown literally") << QByteArray("\xFD<b>x</b><img src=\"/etc/passwd\">\x00", 33)
                                            << "Identification: <b>x</b><img src=\"/etc/passwd\">";
    QTest::newRow("8-bit and control bytes") << QByteArray("\xFD\xB5V\x01\x0D\x00", 6)
                                             << QString::fromLatin1("Identification: \xB5V\x01\x0D");
}

void IndicatorsTest::ident()
{
    QFETCH(QByteArray, packet);
    QFETCH(QString, text);
    fx->port.Receive(packet);
    QCOMPARE(fx->form->IdentLabel->text(), text);
    // A QLabel left on its default format would detect the tags and render them instead of showing
    // them as characters.
    QCOMPARE(fx->form->IdentLabel->textFormat(), Qt::PlainText);
    QVERIFY(FormFixture::Shown(fx->form->IdentBox));
}

void IndicatorsTest::hideThenNextPacket()
{
    TForm1& f = *fx->form;
    fx->Click(f.ReadButton);  // the module buttons are offered during a run
    fx->Click(f.StatusButton);
    QVERIFY(FormFixture::Shown(f.StatusBox));
    fx->Click(f.StatusHideButton);
    QVERIFY(f.StatusBox->isHidden());
    fx->port.Receive(QByteArray::fromHex("FC005F003500"));
    QCOMPARE(f.ChestLabel->text(), QStringLiteral("Connected"));
    // A status packet updates the labels but does not reopen a hidden box; an identification
    // packet, below, does reopen its own.
    QVERIFY(f.StatusBox->isHidden());

    fx->port.Receive(QByteArray::fromHex("FD41424300"));
    QVERIFY(FormFixture::Shown(f.IdentBox));
    fx->Click(f.IdentHideButton);
    QVERIFY(f.IdentBox->isHidden());
    fx->port.Receive(QByteArray::fromHex("FD4400"));
    QVERIFY(FormFixture::Shown(f.IdentBox));
    QCOMPARE(f.IdentLabel->text(), QStringLiteral("Identification: D"));
    // Ending the run leaves both boxes as they are.
    fx->Click(f.ReadButton);
    QVERIFY(FormFixture::Shown(f.IdentBox));
}

void IndicatorsTest::commandButtons()
{
    TForm1& f = *fx->form;
    fx->Click(f.ReadButton);
    // Drops whatever was written before, so that the list holds the three commands alone.
    fx->port.writes.clear();
    fx->Click(f.ElecButton);
    fx->Click(f.CalButton);
    fx->Click(f.IdentButton);
    QCOMPARE(fx->port.writes, QList<QByteArray>({"q0", "K", "I"}));
    // A failed write is reported and the program goes on.
    fx->port.failWrite = true;
    fx->Click(f.IdentButton);
    QCOMPARE(fx->dialogs.Kinds(), QStringList({"exception"}));
    fx->port.failWrite = false;
    fx->Click(f.CalButton);
    // The last entry before the failure was "I", so a "K" here can only come from this second
    // click.
    QCOMPARE(fx->port.writes.last(), QByteArray("K"));
}

// The stream is 18 bytes: two that start no packet, then pulse, status, identification and
// respiration. Cuts 1 to 17 hit each boundary and each place inside a packet. A new window per cut
// keeps texts of an earlier cut from passing the check.
void IndicatorsTest::packetsSplitAcrossChunks()
{
    const QByteArray stream = QByteArray::fromHex("1234F90048FC005F003500FD414200FA0009");
    for (int cut = 1; cut < stream.size(); ++cut) {
        FormFixture local;
        local.Make();
        local.Confirm("COM3");
        local.port.Receive(stream.left(cut));
        local.port.Receive(stream.mid(cut));
        QCOMPARE(local.form->PulsePanel->text(), QStringLiteral("Pulse: 72"));
        QCOMPARE(local.form->RespPanel->text(), QStringLiteral("Resp.: 9"));
        QCOMPARE(local.form->IdentLabel->text(), QStringLiteral("Identification: AB"));
        QCOMPARE(local.form->ChestLabel->text(), QStringLiteral("Connected"));
    }
}

// What the screen shows of the clock's panel follows every second, also in
// an idle window whose only wake-ups are the clock timer's own. Read from
// the window's flushed pixels (grab() would paint afresh and hide a paint
// that never came).
void IndicatorsTest::clockOnScreenEverySecond()
{
    // Replaces the window from init with one on which no port has been confirmed.
    TForm1& f = fx->Make();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    TStatusBar* bar = f.StatusBar1;
    const QRect panel = bar->PanelRect(6);
    const QRect onWindow(bar->mapTo(&f, panel.topLeft()), panel.size());
    // Both pictures are brought to one format, since images of different formats do not compare
    // equal.
    auto onScreen = [&] { return f.screen()->grabWindow(f.winId()).toImage().copy(onWindow).convertToFormat(QImage::Format_RGB32); };
    auto painted = [&] { return bar->grab(panel).toImage().convertToFormat(QImage::Format_RGB32); };

    // One tick every 200 ms stands for the one-second timer: far more than a
    // frame of the screen between two ticks.
    f.Timer1.setInterval(200);
    QImage expected;
    QStringList stale;
    int ticks = 0;
    QEventLoop loop;
    // Declared last and so destroyed first, which cuts the connection before the locals the lambda
    // refers to are gone.
    QObject guard;
    // Connected after the window's own handler: runs once the new time is set.
    connect(&f.Timer1, &QTimer::timeout, &guard, [&] {
        // The new text is set but not yet painted here, so the screen must still match the picture
        // taken at the previous tick. The first tick has nothing to compare, and the number
        // recorded is that of the tick whose paint is missing.
        if (!expected.isNull() && onScreen() != expected)
            stale << QStringLiteral("tick %1").arg(ticks);
        expected = painted();
        fx->clock.Advance(1000);
        if (++ticks == 8)
            loop.quit();
    });
    fx->clock.Set(QDateTime(QDate(2026, 12, 16), QTime(4, 14, 58, 100)));
    // Ends the wait if the timer stops firing; the tick count then fails the test instead of
    // hanging it.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    QCOMPARE(ticks, 8);
    QVERIFY2(stale.isEmpty(), qPrintable(stale.join(u' ')));
    // The first tick shows 04:14:58 and the clock advances only after it, so the eighth shows
    // seven seconds more.
    QCOMPARE(fx->Panel(6), QStringLiteral("04:15:05"));
}

QTEST_MAIN(IndicatorsTest)
#include "tst_indicators.moc"

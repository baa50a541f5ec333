// A port whose line goes away: the window says so with the reason, a run
// ends as "Stop" ends it, the operator is never left without "Setup", and a
// port plugged in again under the same name is set up without a restart.
// Also the reason beneath "Com-Port not available !!!", and the edges of a
// run: "Read" and "Stop" take in what came off the line before the click.

#include "FormFixture.h"
#include "PtyPair.h"
#include "QtComPort.h"

#include <QTemporaryDir>

#include <memory>

namespace {

// A data packet of three channels (I, II, III ticked at design) whose first
// channel byte numbers it (1..247: below the start bytes).
QByteArray Numbered(int n)
{
    QByteArray p("\xF8\x00", 2);
    p += char(n);
    p += char(0x20);
    p += char(0x30);
    return p;
}

QByteArray NumberedRange(int first, int last)
{
    QByteArray out;
    for (int n = first; n <= last; ++n)
        out += Numbered(n);
    return out;
}

// The numbers of the recorded samples, in order.
QList<int> RecordedNumbers(const TForm1& f)
{
    QList<int> out;
    for (int i = 0; i < f.PacketCount(); ++i)
        out << f.Recording.SampleBuffer()[i].Channels[0];
    return out;
}

QList<int> Range(int first, int last)
{
    QList<int> out;
    for (int n = first; n <= last; ++n)
        out << n;
    return out;
}

// A stamp well after every chunk read so far: a chunk the reader thread will
// read after the click.
ArrivalStamp Later()
{
    ArrivalStamp at = ArrivalStamp::Now();
    at.monoNs += qint64(3600) * 1000 * 1000 * 1000;
    return at;
}

// The window on the real serial port, opened through a link that the test
// points at a new pseudo-terminal each time the "adapter" is plugged in.
struct PtyForm {
    ScriptedDialogs dialogs;
    FixedClock clock{QDateTime(QDate(2026, 12, 16), QTime(12, 0, 0, 250))};
    QtComPort port;
    QTemporaryDir dir;
    QString link;
    std::unique_ptr<PtyPair> pty;
    std::unique_ptr<TForm1> form;  // last: closed before the port goes

    TForm1& Make()
    {
        link = dir.filePath(QStringLiteral("ttyUSB0"));
        TFormPlatform p;
        p.dialogs = &dialogs;
        p.clock = &clock;
        p.port = &port;
        p.listPorts = [this] { return QStringList{link}; };
        p.locale = QLocale::c();
        form = std::make_unique<TForm1>(p);
        form->show();
        return *form;
    }
    // A new adapter behind the same name.
    bool Plug()
    {
        pty = std::make_unique<PtyPair>();
        QFile::remove(link);
        return pty->IsValid() && QFile::link(pty->SlavePath(), link);
    }
    void Unplug() { pty->CloseMaster(); }
    void Click(QAbstractButton* b)
    {
        QVERIFY2(b->isVisibleTo(form.get()) && b->isEnabled(), qPrintable(b->text() + " is not offered"));
        QTest::mouseClick(b, Qt::LeftButton);
    }
    void Confirm()
    {
        Click(form->SetupButton);
        form->ComSetupBox->setEditText(link);
        Click(form->SetupOKButton);
    }
    QString Panel(int i) const { return form->StatusBar1->Text(i); }
};

} // namespace

class LostPortTest : public QObject {
    Q_OBJECT
private slots:
    void lineLost_data();
    void lineLost();
    void paintedAfterLoss();
    void readAfterLossAsksForPort();
    void lossWhileSaveQuestionOpen();
    void notAvailableGivesReason_data();
    void notAvailableGivesReason();
    void clickTakesWhatCameBefore();
    void clickBetweenTwoPacketsOnRealPort();
    void unplugAndReplug();
};

void LostPortTest::lineLost_data()
{
    QTest::addColumn<bool>("running");
    QTest::addColumn<int>("samples");
    QTest::newRow("idle") << false << 0;
    QTest::newRow("run, nothing recorded yet") << true << 0;
    QTest::newRow("run with samples") << true << 12;
}

void LostPortTest::lineLost()
{
    QFETCH(bool, running);
    QFETCH(int, samples);
    FormFixture fx;
    TForm1& f = fx.Make();
    fx.Confirm("COM3");
    if (running) {
        fx.Click(f.ReadButton);
        fx.port.Receive(NumberedRange(1, samples));
    } else {
        // An earlier run without a sample left "Read" alone.
        fx.Click(f.ReadButton);
        fx.Click(f.ReadButton);
        QVERIFY(f.SetupButton->isHidden());
    }
    QString statusWhileAsked;
    fx.dialogs.whileShown = [&](const ScriptedDialogs::Shown& s) {
        if (s.kind == QStringLiteral("message"))
            statusWhileAsked = fx.Panel(5);
    };

    fx.port.Lose(QStringLiteral("the device hung up"));
    // Said once the port's delivery has returned.
    QVERIFY(fx.dialogs.shown.isEmpty());
    QTRY_VERIFY(!fx.dialogs.shown.isEmpty());

    QStringList kinds{"message"};
    if (samples > 0)
        kinds << "confirm";  // the save question, as after "Stop"
    QCOMPARE(fx.dialogs.Kinds(), kinds);
    QCOMPARE(fx.dialogs.shown[0].text, QStringLiteral("Com-Port lost !!!"));
    QCOMPARE(fx.dialogs.shown[0].detail, QStringLiteral("COM3: the device hung up"));
    QCOMPARE(statusWhileAsked, QStringLiteral("Status: Line lost: the device hung up"));
    QCOMPARE(fx.Panel(5), QStringLiteral("Status: Line lost: the device hung up"));
    QCOMPARE(fx.Panel(0), QStringLiteral("Port:"));

    QCOMPARE(int(f.ReadState), 0);
    QCOMPARE(f.ReadButton->text(), QStringLiteral("Read"));
    QCOMPARE(f.PacketCount(), samples);
    // The operator can set up a port again and reach the files.
    QVERIFY(FormFixture::Shown(f.SetupButton));
    QVERIFY(FormFixture::Shown(f.LoadButton));
    QVERIFY(FormFixture::Shown(f.ReadButton));
    QCOMPARE(FormFixture::Shown(f.PrintButton), running);
    QCOMPARE(FormFixture::Shown(f.SaveButton), samples > 0);  // the question was answered No
    for (QWidget* w : {static_cast<QWidget*>(f.PulsePanel), static_cast<QWidget*>(f.RespPanel),
                       static_cast<QWidget*>(f.StatusButton), static_cast<QWidget*>(f.IdentButton),
                       static_cast<QWidget*>(f.ElecButton), static_cast<QWidget*>(f.CalButton)})
        QVERIFY2(w->isHidden(), qPrintable(w->objectName()));
    // Nothing more comes of it.
    QCoreApplication::processEvents();
    QCOMPARE(fx.dialogs.shown.size(), kinds.size());
}

// What the window paints: during an empty run the place of "Setup" shows
// the window's background; after the loss the button is painted there again,
// and the run's buttons are gone.
void LostPortTest::paintedAfterLoss()
{
    FormFixture fx;
    TForm1& f = fx.Make();
    fx.Confirm("COM3");
    const QRect setupAt = f.SetupButton->geometry();
    const QRect calAt = f.CalButton->geometry();
    const QImage idle = f.grab().toImage();
    fx.Click(f.ReadButton);
    const QImage running = f.grab().toImage();
    QVERIFY(running.copy(setupAt) != idle.copy(setupAt));  // Setup hidden
    QVERIFY(running.copy(calAt) != idle.copy(calAt));      // Calibrate shown

    fx.port.Lose();
    QTRY_COMPARE(fx.dialogs.Count("message"), 1);
    const QImage after = f.grab().toImage();
    QCOMPARE(after.copy(setupAt), idle.copy(setupAt));
    QCOMPARE(after.copy(calAt), idle.copy(calAt));
}

void LostPortTest::readAfterLossAsksForPort()
{
    FormFixture fx;
    TForm1& f = fx.Make();
    fx.Confirm("COM3");
    fx.port.Lose();
    QTRY_COMPARE(fx.dialogs.Count("message"), 1);
    // Every further "Read" asks for a port and starts nothing.
    for (int i = 0; i < 3; ++i) {
        fx.Click(f.ReadButton);
        QCOMPARE(fx.dialogs.shown.last().text, QStringLiteral("Please define Com-Port first"));
        QCOMPARE(f.ReadButton->text(), QStringLiteral("Read"));
        QCOMPARE(int(f.ReadState), 0);
    }
    // The way out it points to is offered: the port is back, Setup and OK.
    fx.Confirm("COM3");
    QVERIFY(fx.port.Connected());
    QCOMPARE(fx.Panel(0), QStringLiteral("Port: COM3"));
    fx.Click(f.ReadButton);
    QCOMPARE(f.ReadButton->text(), QStringLiteral("Stop"));
    fx.port.Receive(NumberedRange(1, 4));
    QCOMPARE(f.PacketCount(), 4);
}

// The loss comes while the operator answers another question: it is said
// after that, once, and the run it ended is not ended twice.
void LostPortTest::lossWhileSaveQuestionOpen()
{
    FormFixture fx;
    TForm1& f = fx.Make();
    fx.Confirm("COM3");
    fx.Click(f.ReadButton);
    fx.port.Receive(NumberedRange(1, 5));
    fx.dialogs.whileShown = [&](const ScriptedDialogs::Shown& s) {
        if (s.kind == QStringLiteral("confirm") && fx.port.Connected())
            fx.port.Lose();
    };
    fx.Click(f.ReadButton);  // Stop: the question, during which the line goes
    QTRY_COMPARE(fx.dialogs.Count("message"), 1);
    QCOMPARE(fx.dialogs.Kinds(), QStringList({"confirm", "message"}));
    QCOMPARE(int(f.ReadState), 0);
    QVERIFY(FormFixture::Shown(f.SetupButton));
}

void LostPortTest::notAvailableGivesReason_data()
{
    QTest::addColumn<QString>("fail");
    QTest::newRow("open") << "open";
    QTest::newRow("DTR") << "dtr";
    QTest::newRow("RTS") << "rts";
}

void LostPortTest::notAvailableGivesReason()
{
    QFETCH(QString, fail);
    FormFixture fx;
    TForm1& f = fx.Make();
    fx.port.failOpen = fail == "open";
    fx.port.failDTR = fail == "dtr";
    fx.port.failRTS = fail == "rts";
    fx.Confirm("COM3");
    QCOMPARE(fx.dialogs.Kinds(), QStringList({"message"}));
    // The window's own words, and beneath them the port layer's reason.
    QCOMPARE(fx.dialogs.shown[0].text, QStringLiteral("Com-Port not available !!!"));
    const QString reason = fail == "open" ? QStringLiteral("cannot open port")
                                          : QStringLiteral("cannot set ") + fail.toUpper();
    QVERIFY2(fx.dialogs.shown[0].detail.startsWith(reason), qPrintable(fx.dialogs.shown[0].detail));
    QVERIFY(f.ReadButton->isHidden());
}

// Packets the reader thread stamped before "Read" are not recorded; those
// stamped before "Stop" are, though the frame that would hand them on has
// not come yet.
void LostPortTest::clickTakesWhatCameBefore()
{
    FormFixture fx;
    TForm1& f = fx.Make();
    fx.Confirm("COM3");
    fx.port.Hold(NumberedRange(1, 9), ArrivalStamp::Now());
    fx.port.Hold(NumberedRange(10, 14), Later());
    fx.Click(f.ReadButton);
    QCOMPARE(fx.port.HeldChunks(), 1);
    QCOMPARE(f.PacketCount(), 0);
    fx.port.DeliverHeld();  // the next frame
    QCOMPARE(RecordedNumbers(f), Range(10, 14));

    fx.port.Hold(NumberedRange(15, 17), ArrivalStamp::Now());
    fx.port.Hold(NumberedRange(18, 20), Later());
    fx.Click(f.ReadButton);  // Stop: the question is answered No
    QCOMPARE(RecordedNumbers(f), Range(10, 17));
    fx.port.DeliverHeld();
    QCOMPARE(RecordedNumbers(f), Range(10, 17));
}

// The same on the real port: the line's packets numbered, each click between
// two of them, the port's own frame never due within the test.
void LostPortTest::clickBetweenTwoPacketsOnRealPort()
{
    PtyForm fx;
    fx.port.FrameIntervalMs = 3600 * 1000;
    TForm1& f = fx.Make();
    QVERIFY(fx.Plug());
    fx.Confirm();
    QVERIFY(fx.dialogs.shown.isEmpty());
    QVERIFY(fx.port.Connected());

    const qint64 packet = Numbered(1).size();
    QVERIFY(fx.pty->Send(NumberedRange(1, 7)));
    QTRY_COMPARE(fx.port.QueuedBytes(), 7 * packet);
    fx.Click(f.ReadButton);
    QCOMPARE(fx.port.QueuedBytes(), 0);
    QCOMPARE(f.PacketCount(), 0);

    QVERIFY(fx.pty->Send(NumberedRange(8, 19)));
    QTRY_COMPARE(fx.port.QueuedBytes(), 12 * packet);
    fx.Click(f.ReadButton);  // Stop, answered No
    QCOMPARE(RecordedNumbers(f), Range(8, 19));

    QVERIFY(fx.pty->Send(NumberedRange(20, 22)));
    QTRY_COMPARE(fx.port.QueuedBytes(), 3 * packet);
    fx.port.DeliverUntil(Later());
    QCOMPARE(RecordedNumbers(f), Range(8, 19));
}

// The adapter is pulled during a run and plugged in again under the same
// name, ten times: each time the window says so, ends the run with the
// save question, and Setup/OK opens the new device without a restart.
void LostPortTest::unplugAndReplug()
{
    PtyForm fx;
    TForm1& f = fx.Make();
    int first = 1;
    for (int cycle = 0; cycle < 10; ++cycle) {
        QVERIFY(fx.Plug());
        const int boxes = int(fx.dialogs.shown.size());
        fx.Confirm();
        QCOMPARE(int(fx.dialogs.shown.size()), boxes);
        QVERIFY(fx.port.Connected());
        QCOMPARE(fx.Panel(0), QStringLiteral("Port: ") + fx.link);
        fx.Click(f.ReadButton);
        QCOMPARE(f.ReadButton->text(), QStringLiteral("Stop"));

        const int n = 20 + cycle;
        QVERIFY(fx.pty->Send(NumberedRange(first, first + n - 1)));
        QTRY_COMPARE(f.PacketCount(), n);
        fx.Unplug();
        QTRY_COMPARE(fx.dialogs.Count("confirm"), cycle + 1);

        QCOMPARE(fx.dialogs.shown[boxes].text, QStringLiteral("Com-Port lost !!!"));
        QCOMPARE(fx.dialogs.shown[boxes].detail, fx.link + QStringLiteral(": the device hung up"));
        QCOMPARE(fx.Panel(5), QStringLiteral("Status: Line lost: the device hung up"));
        QVERIFY(!fx.port.Connected());
        QCOMPARE(f.ReadButton->text(), QStringLiteral("Read"));
        // Every sample up to the loss was kept.
        QCOMPARE(RecordedNumbers(f), Range(first, first + n - 1));
        QVERIFY(FormFixture::Shown(f.SetupButton));
        first = (first + n) % 200 + 1;
    }
}

QTEST_MAIN(LostPortTest)
#include "tst_lostport.moc"

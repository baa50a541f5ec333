// Loading a recording through the window, replaying it, and printing.

#include "DataFile.h"
#include "FormFixture.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

// Drives the window through loading, replaying, saving and printing, with scripted dialogs, a
// scripted port and real files in a temporary folder. The helpers here build file headers, records
// and serial packets in memory, and the tests compare those bytes with what the window shows,
// keeps and writes back. Setup builds the window and confirms a port, so it runs before a test
// touches the form. Dialog answers wait in queues and must be filled before the click that uses
// them; a dialog that finds its queue empty is declined.
QByteArray Header(std::uint8_t mark, char fill = 0)
{
    // The header is as long as one record, and the loader accepts it when byte 8 is 5. The fill
    // lets a test give the remaining bytes a recognisable value.
    QByteArray h(16, fill);
    h[8] = char(mark);
    return h;
}

QByteArray Records(int n, int seed = 1)
{
    QByteArray out;
    for (int i = 0; i < n; ++i) {
        TSampleRecord r;
        // 43200000 ms after midnight is 12:00:00, and the records follow 10 ms apart, so record 99
        // is stamped 12:00:00.990.
        r.TimeOfDay = TimeOfDayFromMs(43200000 + i * 10);
        // The modulus keeps the values at 0 to 247, below the 0xF8 that starts a data packet. With
        // seed 1, record 50 gets 50 * 8 * 7 % 248 = 72 in its last channel.
        for (int c = 0; c < 8; ++c)
            r.Channels[c] = std::uint8_t((i * (c + seed) * 7) % 248);
        char b[16];
        EncodeRecord(r, b);
        out.append(b, 16);
    }
    return out;
}

bool Write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // A short write counts as a failure too. The file closes when f goes out of scope, so the
    // bytes are flushed before the window opens it.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A printer factory that prints to a PDF file.
std::function<std::unique_ptr<QPrinter>()> PdfPrinter(const QString& path)
{
    return [path] {
        auto p = std::make_unique<QPrinter>(QPrinter::HighResolution);
        p->setOutputFormat(QPrinter::PdfFormat);
        p->setOutputFileName(path);
        return p;
    };
}

QByteArray DataPacket(int i)
{
    // The length is passed because the second byte is 0, which would end a plain C string. Eight
    // channel bytes follow, matching the eight channels that Setup ticks.
    QByteArray p("\xF8\x00", 2);
    for (int c = 0; c < 8; ++c)
        p += char((i * (c + 1) * 7) % 248);
    return p;
}

} // namespace

class LoadPrintTest : public QObject {
    Q_OBJECT
private slots:
    void load_data();
    void load();
    void loadFailsToOpen();
    void replayEqualsLive();
    void headerCarriedIntoNextSave();
    void loadWhileSaveShownThenSave();
    void printCancelled();
    void printsHeadingWithDataFileName();
    void printDialogKeepsChoices();

private:
    // A window after one confirmed setup with all eight channels.
    void Setup(FormFixture& fx)
    {
        // Make creates the window, so tests that replace makePrinter do it before calling Setup.
        TForm1& f = fx.Make();
        fx.Click(f.SetupButton);
        fx.SetChannels(0xFF);
        f.ComSetupBox->setEditText("COM3");
        QTest::mouseClick(f.SetupOKButton, Qt::LeftButton);
    }
};

void LoadPrintTest::load_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("rejected");
    QTest::addColumn<int>("samples");
    QTest::newRow("15 bytes") << QByteArray(15, 0) << true << 0;
    QTest::newRow("byte 8 is 4") << Header(4) << true << 0;
    QTest::newRow("header only") << Header(5, 0x11) << false << 0;
    // The 7 trailing bytes cannot fill a 16-byte record and are dropped without an error.
    QTest::newRow("100 records and a short piece") << Header(5) + Records(100) + QByteArray(7, 1) << false << 100;
    // One record more than the recording can hold: the surplus is ignored and the file still
    // counts as valid.
    QTest::newRow("100001 records") << Header(5) + Records(100001) << false << 100000;
}

void LoadPrintTest::load()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, rejected);
    QFETCH(int, samples);
    QTemporaryDir dir;
    const QString path = dir.filePath("x.dat");
    QVERIFY(Write(path, bytes));
    FormFixture fx;
    Setup(fx);
    TForm1& f = fx.form.operator*();
    // An earlier recording that the load replaces.
    fx.Click(f.ReadButton);
    fx.port.Receive(DataPacket(1) + DataPacket(2));
    fx.Click(f.ReadButton);  // No: "Save" stays offered
    // The run above left Print showing. Hiding it here means that a visible button further down
    // can come from the load alone.
    f.PrintButton->setVisible(false);

    fx.dialogs.fileAnswers.enqueue(path);
    fx.Click(f.LoadButton);

    // A rejected file replaces the old recording as well: the two samples received above are gone,
    // and DataFileName names the new file.
    QCOMPARE(f.PacketCount(), samples);
    QCOMPARE(f.DataFileName, path);
    QCOMPARE(fx.Panel(5), QStringLiteral("Status: Idle"));
    QCOMPARE(f.PrintButton->isHidden(), samples == 0);
    QVERIFY(FormFixture::Shown(f.SaveButton));  // not touched by loading
    QCOMPARE(fx.dialogs.Count("error"), rejected ? 1 : 0);
    if (rejected) {
        const auto& box = fx.dialogs.shown.last();
        QCOMPARE(box.caption, QStringLiteral(" Error reading File"));
        QCOMPARE(box.text, QStringLiteral("Invalid File Type"));
    }
    // The header bytes are kept even when the file is rejected. For the 15-byte file just 15 bytes
    // are compared, since nothing was read for the last one.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(&f.FileHeader), qMin<qsizetype>(16, bytes.size())),
             bytes.left(16));
    if (samples > 0) {
        // The header takes the first 16 bytes, so record k starts at 16 * (k + 1). With 100
        // samples the last one, index 99, is at byte 1600.
        const TSampleRecord& last = f.Recording.SampleBuffer()[samples - 1];
        char b[16];
        EncodeRecord(last, b);
        QCOMPARE(QByteArray(b, 16), bytes.mid(16 * samples, 16));
    } else {
        // The plot shows the empty frame: nothing right of the grid's origin
        // but grid and background.
        QCOMPARE(f.Plot.CursorX, 31);
    }
}

void LoadPrintTest::loadFailsToOpen()
{
    QTemporaryDir dir;
    FormFixture fx;
    Setup(fx);
    TForm1& f = *fx.form;
    const QImage before = f.Plot.Bitmap;
    // The folder exists but the file does not, so the failure comes from opening it, after the
    // file dialog has been answered.
    fx.dialogs.fileAnswers.enqueue(dir.filePath("vanished.dat"));
    fx.Click(f.LoadButton);
    QCOMPARE(fx.dialogs.Kinds(), QStringList({"file", "exception"}));
    QVERIFY(f.DataFileName.isEmpty());
    QCOMPARE(f.Plot.Bitmap, before);
    QCOMPARE(fx.Panel(5), QStringLiteral("Status: "));
    QVERIFY(!QFile::exists(dir.filePath("vanished.dat")));

    // Cancelling changes nothing and shows nothing more.
    fx.Click(f.LoadButton);
    // The file queue is empty now, so the dialog is cancelled: one more "file" entry and no second
    // exception.
    QCOMPARE(fx.dialogs.Kinds(), QStringList({"file", "exception", "file"}));
    QCOMPARE(f.Plot.Bitmap, before);
}

void LoadPrintTest::replayEqualsLive()
{
    QTemporaryDir dir;
    FormFixture fx;
    Setup(fx);
    TForm1& f = *fx.form;
    fx.Click(f.ReadButton);
    for (int i = 0; i < 1000; ++i) {
        fx.port.Receive(DataPacket(i));
        fx.clock.Advance(10);
    }
    // Stop asks both questions within the one click. Choosing live.log also produces live.dat
    // beside it, which is the file loaded below.
    fx.dialogs.confirmAnswers.enqueue(true);
    fx.dialogs.fileAnswers.enqueue(dir.filePath("live.log"));
    fx.Click(f.ReadButton);
    const QImage live = f.Plot.Bitmap.copy();
    const int cursor = f.Plot.CursorX;
    int lastY[9];
    std::copy(std::begin(f.Plot.LastY), std::end(f.Plot.LastY), lastY);
    QCOMPARE(cursor, 91);  // samples 941..1000 at x = 31..90

    f.Plot.DrawBasic();  // scribble over the trace; the load draws it again
    fx.dialogs.fileAnswers.enqueue(dir.filePath("live.dat"));
    fx.Click(f.LoadButton);
    QCOMPARE(f.PacketCount(), 1000);
    QCOMPARE(fx.Panel(5), QStringLiteral("Status: Idle"));
    // The plot's drawing position has to match as well as its pixels, or the next sample drawn
    // would continue from the wrong place.
    QCOMPARE(f.Plot.CursorX, cursor);
    QCOMPARE(f.Plot.LastX, 90);
    QVERIFY(std::equal(std::begin(lastY), std::end(lastY), f.Plot.LastY));
    QCOMPARE(f.Plot.Bitmap, live);
}

void LoadPrintTest::headerCarriedIntoNextSave()
{
    QTemporaryDir dir;
    // fromHex skips the spaces. 0xAA lands at index 8, and the bytes all differ, so a shifted or
    // partly copied header would show.
    QByteArray header = QByteArray::fromHex("0102030405060708 AA 0B0C0D0E0F1011");
    QVERIFY(Write(dir.filePath("in.dat"), header + Records(3)));
    FormFixture fx;
    Setup(fx);
    TForm1& f = *fx.form;
    fx.dialogs.fileAnswers.enqueue(dir.filePath("in.dat"));
    fx.Click(f.LoadButton);  // rejected: byte 8 is not 5, but its bytes are kept
    QCOMPARE(f.PacketCount(), 0);
    fx.dialogs.confirmAnswers.enqueue(true);
    fx.dialogs.fileAnswers.enqueue(dir.filePath("out.log"));
    // The handler is called directly because no run has ended here, so the Save button is not
    // offered.
    f.SaveButtonClick();
    QFile out(dir.filePath("out.dat"));
    QVERIFY(out.open(QIODevice::ReadOnly));
    header[8] = 5;
    // No samples were loaded, so the saved file is the 16-byte header alone, with byte 8 set to 5
    // and the others carried over.
    QCOMPARE(out.readAll(), header);
}

void LoadPrintTest::loadWhileSaveShownThenSave()
{
    QTemporaryDir dir;
    const QByteArray body = Records(250, 3);
    QVERIFY(Write(dir.filePath("in.dat"), Header(5) + body));
    FormFixture fx;
    Setup(fx);
    TForm1& f = *fx.form;
    fx.Click(f.ReadButton);
    fx.port.Receive(DataPacket(7));
    fx.Click(f.ReadButton);  // No
    QVERIFY(FormFixture::Shown(f.SaveButton));
    fx.dialogs.fileAnswers.enqueue(dir.filePath("in.dat"));
    fx.Click(f.LoadButton);
    // The load replaces the one sample received live, so the Save still on offer now writes the
    // 250 loaded records.
    QCOMPARE(f.PacketCount(), 250);
    fx.dialogs.confirmAnswers.enqueue(true);
    fx.dialogs.fileAnswers.enqueue(dir.filePath("again.log"));
    fx.Click(f.SaveButton);
    QVERIFY(f.SaveButton->isHidden());
    QFile out(dir.filePath("again.dat"));
    QVERIFY(out.open(QIODevice::ReadOnly));
    QCOMPARE(out.readAll(), Header(5) + body);
    QFile log(dir.filePath("again.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    // The text log has five lines besides its one line per sample: 250 + 5 = 255.
    QCOMPARE(log.readAll().count("\r\n"), 255);
}

void LoadPrintTest::printCancelled()
{
    QTemporaryDir dir;
    FormFixture fx;
    const QString pdf = dir.filePath("page.pdf");
    fx.makePrinter = PdfPrinter(pdf);
    Setup(fx);
    // Nothing is recorded, so Print is not on offer and its handler is called directly. The empty
    // answer queue cancels the dialog.
    fx.form->PrintButtonClick();
    QCOMPARE(fx.dialogs.Kinds(), QStringList({"print"}));
    QVERIFY(!QFile::exists(pdf));
}

void LoadPrintTest::printsHeadingWithDataFileName()
{
    QTemporaryDir dir;
    FormFixture fx;
    const QString pdf = dir.filePath("page.pdf");
    fx.makePrinter = PdfPrinter(pdf);
    Setup(fx);
    TForm1& f = *fx.form;
    QVERIFY(Write(dir.filePath("rec.dat"), Header(5) + Records(20)));
    fx.dialogs.fileAnswers.enqueue(dir.filePath("rec.dat"));
    fx.Click(f.LoadButton);
    fx.dialogs.printAnswers.enqueue(true);
    fx.Click(f.PrintButton);
    // Checked before the search for pdftotext, so a machine without that tool still proves that a
    // page was written.
    QVERIFY(QFileInfo(pdf).size() > 0);
    const QString pdftotext = QStandardPaths::findExecutable("pdftotext");
    if (pdftotext.isEmpty())
        QSKIP("pdftotext is not installed");
    QProcess p;
    p.start(pdftotext, {pdf, "-"});
    QVERIFY(p.waitForFinished(30000));
    // simplified() turns line breaks and runs of blanks into single spaces, so the page layout
    // cannot break the searches below.
    const QString text = QString::fromUtf8(p.readAllStandardOutput()).simplified();
    QVERIFY2(text.contains("Corvan GmbH / "), qPrintable(text));
    QVERIFY2(text.contains("rec.dat / "), qPrintable(text));
    QVERIFY2(text.contains("12:00:00"), qPrintable(text));
}

// The print dialog opens with what the operator chose the time before: the
// printer, the output file and the settings live as long as the window.
void LoadPrintTest::printDialogKeepsChoices()
{
    QTemporaryDir dir;
    FormFixture fx;
    int printersMade = 0;
    fx.makePrinter = [&] {
        ++printersMade;
        return PdfPrinter(dir.filePath("default.pdf"))();
    };
    Setup(fx);
    const QString chosen = dir.filePath("chosen.pdf");
    // The hook stands in for the operator and changes the printer while the dialog is open.
    fx.dialogs.inPrintDialog = [&](QPrinter& p) {
        p.setOutputFileName(chosen);
        p.setCopyCount(2);
    };
    fx.dialogs.printAnswers.enqueue(true);
    fx.form->PrintButtonClick();
    QVERIFY(QFileInfo(chosen).size() > 0);

    int copies = 0;
    fx.dialogs.inPrintDialog = [&](QPrinter& p) { copies = p.copyCount(); };
    fx.form->PrintButtonClick();  // cancelled
    fx.form->PrintButtonClick();
    QCOMPARE(fx.dialogs.Count("print"), 3);
    // Entry 0 is the first, confirmed dialog. The two later ones open with the chosen file, and
    // cancelling one of them does not bring back default.pdf.
    QCOMPARE(fx.dialogs.shown[1].text, chosen);
    QCOMPARE(fx.dialogs.shown[2].text, chosen);
    QCOMPARE(copies, 2);
    QCOMPARE(printersMade, 1);
}

QTEST_MAIN(LoadPrintTest)
#include "tst_loadprint.moc"

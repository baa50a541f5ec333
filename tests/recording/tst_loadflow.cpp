// Loading a .dat file: the dialog, the header test, the capacity, failures;
// and the fast replay against the sample-by-sample one.

#include "Dialogs.h"
#include "LoadFlow.h"
#include "ReferenceReplay.h"
#include "RecordingTestSupport.h"
#include "ScriptedDialogs.h"

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>

namespace {

// These stand-for answers let a static data row name a case whose path exists later:
// nothingChanges makes the real file name inside its own fixture's temporary folder. Cancel
// becomes an empty optional, while the others become a path.
const QString Cancel = QStringLiteral("<cancel>");
const QString Missing = QStringLiteral("<missing>");
const QString Folder = QStringLiteral("<folder>");
const QString Fifo = QStringLiteral("<fifo>");
// The fixture's data file name before loading. A load that gives up early has to leave it, while a
// rejected or a loaded file replaces it.
const QString PreviousDataFile = QStringLiteral("/earlier/previous.dat");

// count records with random channel bytes; the times advance 3 ms a record.
QByteArray RandomBody(qint64 count, unsigned seed)
{
    // A fixed seed gives the same body in each run, so a failing row can be repeated.
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    QByteArray body;
    body.reserve(count * 16);
    for (qint64 i = 0; i < count; ++i) {
        TSampleRecord r;
        // The remainder keeps the time inside one day: the largest value is 36000000 + 49999999 =
        // 85999999 ms, below 86400000. i is 64 bits wide, so i * 3 does not overflow before the
        // remainder is taken.
        r.TimeOfDay = TimeOfDayFromMs(int(36000000 + i * 3 % 50000000));
        for (auto& c : r.Channels)
            c = std::uint8_t(byte(gen));
        body += RecordBytes(r);
    }
    return body;
}

QByteArray HeaderBytes(const QByteArray& hex) { return QByteArray::fromHex(hex); }

// Copies the records straight from memory, without EncodeRecord. Comparing the result with file
// content, as accepted() does, therefore also requires a record in memory to have the same 16
// bytes as in the file. The caller keeps from + count within the buffer.
QByteArray BufferBytes(const TRecording& rec, int from, int count)
{
    return QByteArray(reinterpret_cast<const char*>(rec.SampleBuffer() + from), 16 * count);
}

// The y at which ShowGraph draws value v in band k.
int TraceY(const TPlot& plot, int k, int v)
{
    // Value 0 lies on the band's base line and 247 lies the usable height, band height less gap,
    // above it. Bytes from 248 to 255 go a little higher: with a usable height of 60, 255 gives
    // 61.94 and so 62 pixels. The rounding has to match the drawing code, since the tests compare
    // single pixels.
    return plot.BandBase[k]
        - int(std::nearbyint(v / 247.0 * (plot.BandHeight[k] - plot.BandGap)));
}

// Everything LoadDataFile touches, with an earlier recording on the plot.
struct LoadFixture {
    QTemporaryDir dir;
    ScriptedDialogs dialogs;
    TFileDialog OpenDialog1{TFileDialog::Open, QStringLiteral("ECG Data Files|*.dat"), {}, {}};
    TRecording recording;
    TSampleRecord FileHeader;
    QString DataFileName = PreviousDataFile;
    TPlot plot;
    QStringList statuses;
    // Declared after the members it is built from, because members are initialised in order of
    // declaration.
    LoadContext ctx{dialogs, OpenDialog1, recording, FileHeader, DataFileName, plot,
                    [this](const QString& s) { statuses << s; }};

    LoadFixture()
    {
        SetUpPlot(plot, Profile::Wide);
        // Fifty samples are stored and then drawn with their running count, so that both a cleared
        // recording and a cleared plot can be told from an untouched one.
        FillRandom(recording, 50, 11);
        for (int i = 0; i < recording.PacketCount; ++i)
            plot.PlotSample(recording.SampleBuffer()[i], i + 1);
        // A header of 0xAA bytes shows how much of it a load has overwritten: after a 15-byte file
        // the last byte is still 0xAA.
        DecodeRecord(QByteArray(16, '\xAA').constData(), FileHeader);
    }
    QString Path(const QString& name) const { return dir.filePath(name); }
};

// A copy of the state a load may change, taken before the call and compared afterwards. The
// records and the header are copied as bytes, and the QImage detaches from the plot's bitmap once
// that is painted on, so later changes do not reach the snapshot.
struct Snapshot {
    int packetCount, cursorX, lastX;
    QByteArray records, header;
    QImage image;
    QString dataFileName;

    explicit Snapshot(const LoadFixture& f)
        : packetCount(f.recording.PacketCount), cursorX(f.plot.CursorX), lastX(f.plot.LastX),
          records(BufferBytes(f.recording, 0, 60)), header(RecordBytes(f.FileHeader)),
          image(f.plot.Bitmap), dataFileName(f.DataFileName)
    {
    }
    bool SameAs(const LoadFixture& f) const
    {
        return packetCount == f.recording.PacketCount && cursorX == f.plot.CursorX
            && lastX == f.plot.LastX && records == BufferBytes(f.recording, 0, 60)
            && header == RecordBytes(f.FileHeader) && image == f.plot.Bitmap
            && dataFileName == f.DataFileName;
    }
};

// The plot as DrawBasic leaves it after SetUpPlot.
QImage EmptyFrame(Profile p)
{
    TPlot plot;
    SetUpPlot(plot, p);
    return plot.Bitmap;
}

} // namespace

// Each test builds its own fixture or its own pair of plots, so no state passes from one row to
// the next. The first tests drive LoadDataFile through scripted dialog answers; the last one calls
// ReplayFast directly and holds it against ReplayReference.
class TestLoadFlow : public QObject {
    Q_OBJECT

private slots:
    void nothingChanges_data();
    void nothingChanges();
    void rejected_data();
    void rejected();
    void accepted_data();
    void accepted();
    void thousandSamplesShowLastSweep();

    void fastReplayMatchesReference_data();
    void fastReplayMatchesReference();
};

// The rows split by how the load ends: no choice of file returns Cancelled, while a name that
// cannot be loaded from throws. In both cases the earlier recording has to survive.
void TestLoadFlow::nothingChanges_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("throws");
    QTest::newRow("cancel") << Cancel << false;
    QTest::newRow("empty name") << QString() << false;
    QTest::newRow("file vanished") << Missing << true;
    QTest::newRow("a folder") << Folder << true;
    // Nobody writes to it: an open that waited for a writer, or a read that
    // waited for its end, would hang the window for good.
    QTest::newRow("a FIFO") << Fifo << true;
}

void TestLoadFlow::nothingChanges()
{
    QFETCH(QString, answer);
    QFETCH(bool, throws);

    LoadFixture f;
    QString name = answer;
    if (answer == Cancel)
        f.dialogs.fileAnswers.enqueue(std::nullopt);
    else {
        if (answer == Missing)
            name = f.Path("gone.dat");
        if (answer == Folder) {
            name = f.Path("folder.dat");
            QVERIFY(QDir(f.dir.path()).mkdir("folder.dat"));
        }
        if (answer == Fifo) {
            name = f.Path("fifo.dat");
            QCOMPARE(::mkfifo(QFile::encodeName(name).constData(), 0644), 0);
        }
        f.dialogs.fileAnswers.enqueue(name);
    }
    // Taken after the answer is queued and the file is prepared, so the comparison covers
    // LoadDataFile alone.
    const Snapshot before(f);

    if (throws) {
        try {
            LoadDataFile(f.ctx);
            QFAIL("no exception");
        } catch (const std::runtime_error& e) {
            // The message has to name the file. The fixed reason is checked for the folder and the
            // FIFO; for a missing file the wording is left open.
            QVERIFY2(QString::fromUtf8(e.what()).contains(name), e.what());
            if (answer == Fifo || answer == Folder)
                QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("Not a regular file")), e.what());
        }
    } else {
        QCOMPARE(LoadDataFile(f.ctx), LoadResult::Cancelled);
    }
    QVERIFY(before.SameAs(f));
    QVERIFY(f.statuses.isEmpty());
    // One file dialog and no error box: these failures reach the caller as an exception, unlike a
    // wrong file type, which is reported in a box.
    QCOMPARE(f.dialogs.Kinds(), QStringList{"file"});
    // Opening for read and write must not create a missing file.
    if (answer == Missing)
        QVERIFY(!QFile::exists(name));
}

void TestLoadFlow::rejected_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("headerAfter");

    const QByteArray aa(16, '\xAA');
    const QByteArray good = HeaderBytes("0102030405060708050a0b0c0d0e0f10");
    // Byte 8, counted from 0, is 05 here, so the length alone causes the rejection. The 15 bytes
    // read replace the start of the old header and its last byte stays 0xAA.
    QTest::newRow("15 bytes") << good.left(15) << good.left(15) + aa.right(1);
    QTest::newRow("empty file") << QByteArray() << aa;
    QTest::newRow("byte 8 is 4") << HeaderBytes("00000000000000000400000000000000")
                                 << HeaderBytes("00000000000000000400000000000000");
    // Valid records behind a wrong header must not be loaded.
    QTest::newRow("byte 8 is 4, samples follow")
        << HeaderBytes("00000000000000000400000000000000") + RandomBody(3, 1)
        << HeaderBytes("00000000000000000400000000000000");
}

// Unlike a cancelled or failed opening, a rejected file has already replaced the earlier state:
// the recording is empty, the plot shows the bare frame, and the name and header come from the new
// file.
void TestLoadFlow::rejected()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, headerAfter);

    LoadFixture f;
    const QString name = f.Path("bad.dat");
    QVERIFY(WriteBytes(name, content));
    f.dialogs.fileAnswers.enqueue(name);

    QCOMPARE(LoadDataFile(f.ctx), LoadResult::Rejected);
    QCOMPARE(f.recording.PacketCount, 0);
    QVERIFY(f.plot.Bitmap == EmptyFrame(Profile::Wide));
    QCOMPARE(f.DataFileName, name);
    QCOMPARE(RecordBytes(f.FileHeader), headerAfter);
    QCOMPARE(f.statuses, QStringList{"Status: Idle"});
    QCOMPARE(f.dialogs.Kinds(), (QStringList{"file", "error"}));
    // Entry 0 is the file dialog, so the error box is entry 1.
    QCOMPARE(f.dialogs.shown[1].caption, QStringLiteral(" Error reading File"));
    QCOMPARE(f.dialogs.shown[1].text, QStringLiteral("Invalid File Type"));
    // The file is left as it was.
    QCOMPARE(ReadAll(name), content);
}

void TestLoadFlow::accepted_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("samples");

    // Sixteen different bytes with the 5 at byte 8, so that a shifted or partly copied header
    // fails the comparison.
    const QByteArray header = HeaderBytes("0102030405060708050a0b0c0d0e0f10");
    QTest::newRow("header only") << header << 0;
    QTest::newRow("one sample") << header + RandomBody(1, 2) << 1;
    // Seven bytes do not make a record, so they are not counted and the file is still accepted.
    QTest::newRow("100 samples and 7 bytes") << header + RandomBody(100, 3) + "1234567" << 100;
    // The header and 100001 samples make 100002 records. The recording holds 100000 samples, so
    // the last one is dropped without an error.
    QTest::newRow("100002 records") << header + RandomBody(100001, 4) << 100000;
}

void TestLoadFlow::accepted()
{
    QFETCH(QByteArray, content);
    QFETCH(int, samples);

    LoadFixture f;
    const QString name = f.Path("good.dat");
    QVERIFY(WriteBytes(name, content));
    f.dialogs.fileAnswers.enqueue(name);

    QCOMPARE(LoadDataFile(f.ctx), LoadResult::Loaded);
    QCOMPARE(f.recording.PacketCount, samples);
    // Skips the 16 header bytes; for 100 samples this compares bytes 16 to 1615 of the file.
    QCOMPARE(BufferBytes(f.recording, 0, samples), content.mid(16, 16 * samples));
    QCOMPARE(RecordBytes(f.FileHeader), content.left(16));
    QCOMPARE(f.DataFileName, name);
    QCOMPARE(f.dialogs.Kinds(), QStringList{"file"});
    QCOMPARE(f.statuses.last(), QStringLiteral("Status: Idle"));
    // Without samples there is no loading text, just the final idle one. Otherwise the text before
    // it has to carry the full count.
    if (samples == 0) {
        QCOMPARE(f.statuses.size(), 1);
        QVERIFY(f.plot.Bitmap == EmptyFrame(Profile::Wide));
    } else {
        QCOMPARE(f.statuses.at(f.statuses.size() - 2),
                 QStringLiteral("Status: Loading... %1 packets").arg(samples));
    }
    QCOMPARE(ReadAll(name), content);
}

// In the wide profile a sweep covers 970 - 30 = 940 samples. Of 1000 samples, 60 fall into the
// second sweep, at x = 31 to 90, which leaves LastX at 90 and CursorX at 91.
void TestLoadFlow::thousandSamplesShowLastSweep()
{
    LoadFixture f;
    const QByteArray body = RandomBody(1000, 5);
    const QString name = f.Path("thousand.dat");
    QVERIFY(WriteBytes(name, HeaderBytes("00000000000000000500000000000000") + body));
    f.dialogs.fileAnswers.enqueue(name);
    QCOMPARE(LoadDataFile(f.ctx), LoadResult::Loaded);

    QCOMPARE(f.recording.PacketCount, 1000);
    QCOMPARE(f.plot.CursorX, 91);
    QCOMPARE(f.plot.LastX, 90);
    QCOMPARE(f.statuses.last(), QStringLiteral("Status: Idle"));

    const TPlot& p = f.plot;
    const TSampleRecord* s = f.recording.SampleBuffer();
    for (int k = 1; k <= 8; ++k) {
        // pixel() returns a colour with its alpha part, so the channel colour is made opaque
        // before comparing.
        const QRgb colour = ChannelColor(k) | 0xff000000u;
        // LastY belongs to the newest sample, the 1000th, which has index 999.
        QCOMPARE(p.LastY[k], TraceY(p, k, s[999].Channels[k - 1]));
        // The last sweep's trace goes on from sample 940 at the left edge...
        QCOMPARE(p.Bitmap.pixel(30, TraceY(p, k, s[939].Channels[k - 1])), colour);
        // ... through samples 941 to 999 at x = 31 to 89 ...
        for (int i = 940; i < 999; ++i)
            QCOMPARE(p.Bitmap.pixel(31 + i - 940, TraceY(p, k, s[i].Channels[k - 1])), colour);
        // ... and nothing of an earlier sweep is left to the right of it.
        for (int x = 91; x < p.Bitmap.width(); ++x)
            for (int y = p.BandBase[k] - p.BandHeight[k]; y <= p.BandBase[k]; ++y)
                if (p.Bitmap.pixel(x, y) == colour)
                    QFAIL(qPrintable(QStringLiteral("trace of channel %1 at x=%2 y=%3").arg(k).arg(x).arg(y)));
    }
}

// A 0 for startCursor or plotRight means "leave as set up", so a row cannot ask for a real 0
// there.
void TestLoadFlow::fastReplayMatchesReference_data()
{
    QTest::addColumn<int>("profile");
    QTest::addColumn<qint64>("records");
    QTest::addColumn<int>("extraBytes");      // a short piece behind the records
    QTest::addColumn<int>("startCursor");     // 0: as DrawBasic leaves it
    QTest::addColumn<int>("startCount");      // PacketCount before the replay
    QTest::addColumn<int>("plotRight");       // 0: the profile's

    // The counts sit on and beside the places where a replay in blocks could go wrong: nothing,
    // one sample, the ends of the wide profile's first and second sweeps (940 and 1880), and the
    // capacity.
    const qint64 counts[] = {0, 1, 2, 939, 940, 941, 1000, 1880, 1881, 100000, 100003};
    for (int p = 0; p < 2; ++p) {
        const char* name = p == 0 ? "wide" : "compact";
        for (qint64 n : counts)
            QTest::addRow("%s %lld", name, n) << p << n << 0 << 0 << 0 << 0;
        // PlotRight less LeftMargin: 970 - 30 = 940 and 755 - 25 = 730. The fixed counts do not
        // meet the compact profile's sweep ends, so the next rows add them.
        const int sweep = p == 0 ? 940 : 730;
        QTest::addRow("%s one sweep exactly", name) << p << qint64(sweep) << 0 << 0 << 0 << 0;
        QTest::addRow("%s one sweep + 1", name) << p << qint64(sweep + 1) << 0 << 0 << 0 << 0;
        QTest::addRow("%s three sweeps exactly", name) << p << qint64(3 * sweep) << 0 << 0 << 0 << 0;
        QTest::addRow("%s 941 + 7 bytes", name) << p << qint64(941) << 7 << 0 << 0 << 0;
        QTest::addRow("%s 0 + 9 bytes", name) << p << qint64(0) << 9 << 0 << 0 << 0;
    }
    // Cursor states other than the fresh frame (wide: PlotRight 970).
    QTest::newRow("cursor mid-sweep") << 0 << qint64(2000) << 0 << 500 << 0 << 0;
    // 300 samples from x = 500 stay short of PlotRight, so this row ends without a wrap, while the
    // 2000 above wrap.
    QTest::newRow("cursor mid-sweep, few") << 0 << qint64(300) << 0 << 500 << 0 << 0;
    QTest::newRow("cursor at PlotRight") << 0 << qint64(1000) << 0 << 970 << 0 << 0;
    QTest::newRow("cursor past PlotRight, one") << 0 << qint64(1) << 0 << 971 << 0 << 0;
    QTest::newRow("cursor past PlotRight, many") << 0 << qint64(5000) << 0 << 1200 << 0 << 0;
    QTest::newRow("cursor left of the plot") << 0 << qint64(1500) << 0 << -40 << 0 << 0;
    // A recording that already holds samples: lines from the first replayed
    // sample, and the capacity reached early.
    QTest::newRow("continuing, wraps at once") << 0 << qint64(30) << 0 << 971 << 99990 << 0;
    QTest::newRow("continuing, mid-sweep") << 0 << qint64(30) << 3 << 200 << 99000 << 0;
    // Nothing may be read, drawn or reported when the recording is already full.
    QTest::newRow("recording full") << 0 << qint64(30) << 0 << 0 << 100000 << 0;
    // Sweeps of one sample.
    QTest::newRow("PlotRight = LeftMargin + 1") << 0 << qint64(25) << 0 << 0 << 0 << 31;
    QTest::newRow("PlotRight = LeftMargin") << 0 << qint64(25) << 0 << 0 << 0 << 30;
}

// Runs both replays from identical plots, buffers and bytes, then compares each result they leave:
// count, buffer, device position, cursor, last points, status and image.
void TestLoadFlow::fastReplayMatchesReference()
{
    QFETCH(int, profile);
    QFETCH(qint64, records);
    QFETCH(int, extraBytes);
    QFETCH(int, startCursor);
    QFETCH(int, startCount);
    QFETCH(int, plotRight);

    TPlot ref;
    SetUpPlot(ref, profile == 0 ? Profile::Wide : Profile::Compact);
    if (plotRight)
        ref.PlotRight = plotRight;
    if (startCursor)
        ref.CursorX = startCursor;
    // Sets a previous point one pixel left of the cursor. The heights differ by channel, 10 pixels
    // above the base for channel 1 and 80 for channel 8, so a line begun from the wrong channel's
    // point shows up.
    ref.LastX = ref.CursorX - 1;
    for (int k = 1; k <= 8; ++k)
        ref.LastY[k] = ref.BandBase[k] - 10 * k;
    // Copied after the last change to ref; anything set later would have to be set on both.
    TPlot fast(ref);

    // Both buffers start with the same leftovers, so that a short last piece
    // shows where it lands.
    TRecording refRec, fastRec;
    // Fills the whole buffer, not just the part in use, because the later comparison covers all of
    // it. The cast to void* states that overwriting the objects byte by byte is intended.
    std::memset(static_cast<void*>(refRec.SampleBuffer()), 0x5A, 16 * SampleCapacity);
    std::memset(static_cast<void*>(fastRec.SampleBuffer()), 0x5A, 16 * SampleCapacity);
    refRec.PacketCount = fastRec.PacketCount = startCount;

    // The body has no header, since both replays start behind it. The extra bytes are 0x33, which
    // differs from the 0x5A in the buffers, so a short piece can be seen where it lands.
    QByteArray body = RandomBody(records, 42) + QByteArray(extraBytes, '\x33');
    // Both devices read the same array, each with its own position, so body has to outlive them.
    QBuffer refDev(&body), fastDev(&body);
    refDev.open(QIODevice::ReadWrite);
    fastDev.open(QIODevice::ReadWrite);

    QStringList refStatus, fastStatus;
    ReplayReference(refDev, refRec, ref, [&](const QString& s) { refStatus << s; });
    ReplayFast(fastDev, fastRec, fast, [&](const QString& s) { fastStatus << s; });

    QCOMPARE(fastRec.PacketCount, refRec.PacketCount);
    // Checks the count against plain arithmetic as well, so that two replays wrong in the same way
    // do not pass: 99990 + 30 has to give 100000.
    QCOMPARE(fastRec.PacketCount,
             int(std::min<qint64>(SampleCapacity, startCount + records)));
    QVERIFY(std::memcmp(fastRec.SampleBuffer(), refRec.SampleBuffer(), 16 * SampleCapacity) == 0);
    // The fast replay must not read further ahead than the plain one, whether it stops at the
    // capacity or at a short last piece.
    QCOMPARE(fastDev.pos(), refDev.pos());
    QCOMPARE(fast.CursorX, ref.CursorX);
    QCOMPARE(fast.LastX, ref.LastX);
    for (int k = 1; k <= 8; ++k)
        QCOMPARE(fast.LastY[k], ref.LastY[k]);
    // The plain replay reports after each record, the fast one just once with the final count.
    // With no record read, both stay silent.
    QCOMPARE(fastStatus.isEmpty(), refStatus.isEmpty());
    if (!refStatus.isEmpty()) {
        QCOMPARE(fastStatus, QStringList{refStatus.last()});
    }
    // The images come last because a failed QCOMPARE leaves the function at once: files are saved
    // when the state agrees and the pixels alone differ.
    if (fast.Bitmap != ref.Bitmap) {
        const QString where = QDir::temp().filePath(QStringLiteral("replay-%1").arg(QTest::currentDataTag()));
        ref.Bitmap.save(where + "-ref.png");
        fast.Bitmap.save(where + "-fast.png");
        QFAIL(qPrintable("images differ, see " + where + "-*.png"));
    }
}

// Painting text on a QImage needs a QGuiApplication, which QTEST_GUILESS_MAIN would not create.
QTEST_MAIN(TestLoadFlow)
#include "tst_loadflow.moc"

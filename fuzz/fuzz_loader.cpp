// The .dat reader and the replay on arbitrary files, through the recording
// library alone: no window, and a small plot whose geometry comes from the
// input, so that a sweep holds 1..64 samples and a short file already wraps
// many times.
//
// Per input:
// - LoadDataFile (open answered with a temporary file holding the input):
//   PacketCount <= 100000; with a valid header (16 bytes read, byte 8 = 5)
//   PacketCount == min(100000, (size - 16) / 16), else 0 and the
//   "Invalid File Type" box; FileHeader holds the bytes read (the rest keeps
//   what it held); the recording holds the file's records; a short last
//   piece lands in the next free record.
// - ReadDataFile on the same file: the same verdict, header and records.
// - On bodies of up to 2000 records and twelve sweeps, ReplayFast against
//   ReplayReference (every sample drawn, every status reported), after up to
//   twelve sweeps of live samples: the same end state (pixels,
//   counts, cursor, last points, buffer, last status text), also when the
//   replay continues a recording already under way.
//
// Input: byte 0 = channel mask of the bands; byte 1 = flags:
//   bit 0: the file is the rest of the input repeated up to the length in
//          bytes 3..5 (little-endian, at most 0x1FFFFF), to reach the capacity;
//   bits 1-7: samples plotted live before the compared replays (x 8);
// byte 2 = geometry: bits 0-5: samples per sweep - 1 (PlotRight - LeftMargin);
//   bit 6: a band gap of 3 pixels; bit 7: a left margin of 25 pixels, else 6.
// The rest is the file.

#include "DataFile.h"
#include "DataReader.h"
#include "Dialogs.h"
#include "Formats.h"
#include "FuzzCheck.h"
#include "LoadFlow.h"
#include "Plot.h"
#include "ReferenceReplay.h"
#include "SampleRecord.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <bit>
#include <cstdlib>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "records are compared as raw bytes");

namespace {

QTemporaryDir* dir = nullptr;
TimeFormatter* formats = nullptr;
TRecording* recording = nullptr;
TRecording* refRecording = nullptr;

// The operator of a load: the open dialog returns the given name; error
// boxes are counted.
class LoadOperator final : public Dialogs {
public:
    explicit LoadOperator(QString name) : name_(std::move(name)) {}

    int errorBoxes = 0;
    QString lastError;

    void Message(const QString&) override { FUZZ_CHECK(false, "a message box during a load"); }
    void Message(const QString&, const QString&) override { FUZZ_CHECK(false, "a message box during a load"); }
    void ErrorBox(const QString&, const QString& text) override
    {
        ++errorBoxes;
        lastError = text;
    }
    bool Confirm(const QString&) override
    {
        FUZZ_CHECK(false, "a question during a load");
        return false;
    }
    bool Execute(TFileDialog& dlg) override
    {
        FUZZ_CHECK(dlg.kind == TFileDialog::Open, "a save dialog during a load");
        dlg.FileName = name_;
        return true;
    }
    bool ExecutePrint(QPrinter&) override
    {
        FUZZ_CHECK(false, "a print dialog during a load");
        return false;
    }
    void ShowError(const QString& text) override { FUZZ_CHECK(false, "error box: %s", qPrintable(text)); }

private:
    QString name_;
};

struct Geometry {
    std::uint8_t mask = 0;
    int perSweep = 1;
    int leftMargin = 6;
    int bandGap = 0;
};

// A plot laid out as a window's profile lays it out, at the given geometry:
// PlotRect covers the whole bitmap (what the fast replay relies on); the
// bands share 96 pixels of height.
void SetUpPlot(TPlot& plot, const Geometry& g)
{
    const int right = 2 * g.leftMargin + g.perSweep;
    const int bottom = g.leftMargin + 8 * 12;
    plot.PlotRect = {0, 0, right, bottom};
    plot.LeftMargin = std::uint8_t(g.leftMargin);
    plot.BandGap = std::uint8_t(g.bandGap);
    plot.TimeLabelShift = 5;
    plot.LabelFontSize = 6;
    plot.TimeFontSize = 5;
    plot.PlotRight = right - g.leftMargin;
    plot.FormatTime = [](double t) { return formats->TimeOfDay(t); };
    plot.CreateBitmap(right, bottom);
    if (g.mask != 0)
        plot.LayoutBands(g.mask);
    plot.DrawBasic();
}

QByteArray HeaderBytes(const TSampleRecord& r)
{
    char b[16];
    EncodeRecord(r, b);
    return QByteArray(b, 16);
}

// The header and records a reader left, against the file.
void CheckRead(const QByteArray& file, const TRecording& rec, const TSampleRecord& header,
               const QByteArray& headerBefore, bool valid, const char* who)
{
    const qint64 size = file.size();
    FUZZ_CHECK(rec.PacketCount >= 0 && rec.PacketCount <= SampleCapacity, "%s: PacketCount %d", who,
               rec.PacketCount);
    const int expected = valid ? int(std::min<qint64>(SampleCapacity, (size - 16) / 16)) : 0;
    FUZZ_CHECK(rec.PacketCount == expected, "%s: PacketCount %d, expected %d (size %lld)", who, rec.PacketCount,
               expected, (long long)size);

    // The header: the bytes read, the rest as before.
    const QByteArray h = HeaderBytes(header);
    const qsizetype read = std::min<qint64>(16, size);
    FUZZ_CHECK(h.left(read) == file.left(read), "%s: the header does not hold the bytes read", who);
    FUZZ_CHECK(h.mid(read) == headerBefore.mid(read), "%s: the header lost bytes it did not read", who);

    // The records, and a short last piece in the next free record.
    if (rec.PacketCount > 0)
        FUZZ_CHECK(std::memcmp(rec.SampleBuffer(), file.constData() + 16, size_t(rec.PacketCount) * 16) == 0,
                   "%s: records differ from the file", who);
    if (valid && rec.PacketCount < SampleCapacity) {
        const qint64 piece = (size - 16) % 16;
        if (piece > 0)
            FUZZ_CHECK(std::memcmp(&rec.SampleBuffer()[rec.PacketCount],
                                   file.constData() + 16 + qint64(rec.PacketCount) * 16, size_t(piece)) == 0,
                       "%s: the short last piece did not land in the next record", who);
    }
}

void CheckLoad(const QByteArray& file, const Geometry& g)
{
    const QString name = dir->filePath(QStringLiteral("input.dat"));
    {
        QFile f(name);
        FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate), "cannot write the input file");
        FUZZ_CHECK(f.write(file) == file.size(), "cannot write the input file");
    }
    const qint64 size = file.size();
    const bool valid = size >= 16 && std::uint8_t(file[8]) == FileTypeMark;
    TSampleRecord before;
    std::memset(static_cast<void*>(&before), 0xA5, sizeof before);
    const QByteArray headerBefore = HeaderBytes(before);

    // The load as the window's Load runs it.
    LoadOperator dialogs(name);
    TFileDialog open;
    open.kind = TFileDialog::Open;
    TRecording& rec = *recording;
    rec.PacketCount = 1234;  // a recording from before
    std::memset(static_cast<void*>(rec.SampleBuffer()), 0x5A, 16 * 2);
    TSampleRecord header = before;
    QString dataFileName = QStringLiteral("before.dat");
    TPlot plot;
    SetUpPlot(plot, g);
    QString lastStatus;
    LoadContext ctx{dialogs, open, rec, header, dataFileName, plot,
                    [&](const QString& s) { lastStatus = s; }};

    const LoadResult result = LoadDataFile(ctx);

    FUZZ_CHECK(result == (valid ? LoadResult::Loaded : LoadResult::Rejected), "result %d for size %lld",
               int(result), (long long)size);
    FUZZ_CHECK(dataFileName == name, "DataFileName not set");
    FUZZ_CHECK(lastStatus == QLatin1String("Status: Idle"), "last status text");
    FUZZ_CHECK(dialogs.errorBoxes == (valid ? 0 : 1), "error boxes: %d", dialogs.errorBoxes);
    if (!valid)
        FUZZ_CHECK(dialogs.lastError == QLatin1String("Invalid File Type"), "error text");
    CheckRead(file, rec, header, headerBefore, valid, "LoadDataFile");
    FUZZ_CHECK(plot.CursorX >= plot.LeftMargin + 1 && plot.CursorX <= plot.PlotRight + 1, "CursorX %d",
               plot.CursorX);

    // The reader the converter uses, on the same file.
    rec.PacketCount = 1234;
    header = before;
    QString error;
    const DataFileRead read = ReadDataFile(name, rec, header, &error);
    FUZZ_CHECK(read == (valid ? DataFileRead::Read : DataFileRead::InvalidFileType), "ReadDataFile gave %d",
               int(read));
    CheckRead(file, rec, header, headerBefore, valid, "ReadDataFile");
}

// ReplayFast against ReplayReference on the same body, after `live` samples
// plotted as live intake does.
void CompareReplays(const QByteArray& body, const Geometry& g, int live)
{
    TPlot ref;
    SetUpPlot(ref, g);
    TRecording& refRec = *refRecording;
    TRecording& fastRec = *recording;
    refRec.PacketCount = 0;
    for (int i = 0; i < live; ++i) {
        TSampleRecord& r = refRec.Append();
        r.TimeOfDay = TimeOfDayFromMs(43200000 + i * 3);
        for (int k = 0; k < 8; ++k)
            r.Channels[k] = std::uint8_t(i * 13 + k * 29);
        ref.PlotSample(r, refRec.PacketCount);
    }
    TPlot fast(ref);
    std::memset(static_cast<void*>(fastRec.SampleBuffer()), 0x5A, 16 * 4096);
    std::memset(static_cast<void*>(refRec.SampleBuffer() + live), 0x5A, 16 * (4096 - live));
    std::memcpy(static_cast<void*>(fastRec.SampleBuffer()), refRec.SampleBuffer(), size_t(live) * 16);
    fastRec.PacketCount = refRec.PacketCount;

    QByteArray bytes = body;
    QBuffer refDev(&bytes), fastDev(&bytes);
    refDev.open(QIODevice::ReadOnly);
    fastDev.open(QIODevice::ReadOnly);
    QString refStatus, fastStatus;
    ReplayReference(refDev, refRec, ref, [&](const QString& s) { refStatus = s; });
    ReplayFast(fastDev, fastRec, fast, [&](const QString& s) { fastStatus = s; });

    FUZZ_CHECK(fastRec.PacketCount == refRec.PacketCount, "PacketCount %d vs %d", fastRec.PacketCount,
               refRec.PacketCount);
    FUZZ_CHECK(std::memcmp(fastRec.SampleBuffer(), refRec.SampleBuffer(), 16 * 4096) == 0, "buffers differ");
    FUZZ_CHECK(fastStatus == refStatus, "status texts differ");
    FUZZ_CHECK(fast.CursorX == ref.CursorX, "CursorX %d vs %d", fast.CursorX, ref.CursorX);
    FUZZ_CHECK(fast.LastX == ref.LastX, "LastX %d vs %d", fast.LastX, ref.LastX);
    for (int k = 1; k <= 8; ++k)
        FUZZ_CHECK(fast.LastY[k] == ref.LastY[k], "LastY[%d] %d vs %d", k, fast.LastY[k], ref.LastY[k]);
    FUZZ_CHECK(fast.Bitmap == ref.Bitmap, "pixels differ");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // The plot's text needs a font database, hence a GUI application; the
    // offscreen platform makes no window.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    new QGuiApplication(*argc, *argv);
    dir = new QTemporaryDir;
    formats = new TimeFormatter(QLocale::c());
    recording = new TRecording;
    refRecording = new TRecording;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    Geometry g;
    g.mask = in.Byte();
    const std::uint8_t flags = in.Byte();
    const std::uint8_t geometry = in.Byte();
    g.perSweep = (geometry & 0x3F) + 1;
    g.bandGap = geometry & 0x40 ? 3 : 0;
    g.leftMargin = geometry & 0x80 ? 25 : 6;
    qint64 tiled = -1;
    if (flags & 1) {
        tiled = in.Byte();
        tiled |= qint64(in.Byte()) << 8;
        tiled |= qint64(in.Byte() & 0x1F) << 16;
    }
    std::size_t got = 0;
    const std::uint8_t* p = in.Take(in.Left(), got);
    QByteArray file(reinterpret_cast<const char*>(p), qsizetype(got));
    if (tiled >= 0) {
        // Doubled, then topped up, in a buffer kept from run to run: files of
        // up to 2 MB in a few copies and without fresh pages every time.
        static QByteArray big;
        big.resize(file.isEmpty() ? 0 : tiled);
        char* out = big.data();
        qint64 filled = std::min<qint64>(file.size(), big.size());
        std::memcpy(out, file.constData(), size_t(filled));
        while (filled > 0 && filled < big.size()) {
            const qint64 n = std::min<qint64>(filled, big.size() - filled);
            std::memcpy(out + filled, out, size_t(n));
            filled += n;
        }
        file = big;
    }

    CheckLoad(file, g);

    // The fast replay against the reference, which draws every sample and
    // every frame: on bodies of at most 2000 records and a dozen sweeps, after
    // at most a dozen sweeps of live samples (the plot's text is most of the
    // time of a run, and more sweeps take the same paths).
    const qint64 sweeps = 12;
    const int live = int(std::min<qint64>((flags >> 1) * 8, sweeps * g.perSweep));
    if (file.size() - 16 <= 16 * std::min<qint64>(2000, sweeps * g.perSweep))
        CompareReplays(file.size() > 16 ? file.mid(16) : QByteArray(), g, live);
    return 0;
}

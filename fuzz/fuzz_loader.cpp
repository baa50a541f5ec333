// The .dat loader on arbitrary files: LoadDataFile through a temporary file
// onto a plot in the wide profile, with the invariants of a load checked:
// - PacketCount <= 100000; with a valid header (16 bytes read, byte 8 = 5)
//   PacketCount == min(100000, (size - 16) / 16), else 0 and the
//   "Invalid File Type" box;
// - FileHeader holds the bytes read (the rest keeps what it held);
// - the recording holds the file's records; a short last piece lands in the
//   next free record.
// On small files ReplayFast is also compared with ReplayReference: the same
// end state (pixels, counts, cursor, last points, buffer, last status text),
// also when the replay continues a recording already under way.
//
// Input: byte 0 = channel mask of the bands; byte 1 = flags:
//   bit 0: the file is the rest of the input repeated up to the length in
//          bytes 2..4 (little-endian, at most 0x1FFFFF), to reach the capacity;
//   bits 1-7: samples plotted live before the compared replays (x 8).
// The rest is the file.

#include "DataFile.h"
#include "Dialogs.h"
#include "Formats.h"
#include "FuzzCheck.h"
#include "LayoutProfile.h"
#include "LoadFlow.h"
#include "ReferenceReplay.h"
#include "Plot.h"
#include "SampleRecord.h"
#include "ScriptedDialogs.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

static_assert(std::endian::native == std::endian::little, "records are compared as raw bytes");

namespace {

QGuiApplication* app = nullptr;
QTemporaryDir* dir = nullptr;
TimeFormatter* formats = nullptr;
TRecording* recording = nullptr;
TRecording* refRecording = nullptr;

// The plot as the window's creation and setup leave it in the wide profile.
void DrawWidePlot(TPlot& plot, std::uint8_t mask)
{
    const LayoutProfile p = WideProfile();
    plot.PlotRect = {0, 0, p.plotRight, p.plotBottom};
    plot.LeftMargin = std::uint8_t(p.leftMargin);
    plot.BandGap = std::uint8_t(p.bandGap);
    plot.TimeLabelShift = std::uint8_t(p.timeLabelShift);
    plot.LabelFontSize = p.labelFontSize;
    plot.TimeFontSize = p.timeFontSize;
    plot.PlotRight = plot.PlotRect.Right - plot.LeftMargin;
    plot.FormatTime = [](double t) { return formats->TimeOfDay(t); };
    plot.CreateBitmap(p.grafik.width(), p.grafik.height());
    if (mask != 0)
        plot.LayoutBands(mask);
    plot.DrawBasic();
}

// The same, from a copy made once per channel mask (drawing the frame is the
// slow part of a run).
void SetUpWidePlot(TPlot& plot, std::uint8_t mask)
{
    static std::map<std::uint8_t, TPlot> made;
    auto it = made.find(mask);
    if (it == made.end()) {
        it = made.emplace(mask, TPlot()).first;
        DrawWidePlot(it->second, mask);
    }
    plot = it->second;
}

QByteArray HeaderBytes(const TSampleRecord& r)
{
    char b[16];
    EncodeRecord(r, b);
    return QByteArray(b, 16);
}

void CheckLoad(const QByteArray& file, std::uint8_t mask)
{
    const QString name = dir->filePath(QStringLiteral("input.dat"));
    {
        QFile f(name);
        FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate), "cannot write the input file");
        FUZZ_CHECK(f.write(file) == file.size(), "cannot write the input file");
    }

    ScriptedDialogs dialogs;
    dialogs.fileAnswers.enqueue(name);
    TFileDialog open;
    open.kind = TFileDialog::Open;
    TRecording& rec = *recording;
    rec.PacketCount = 1234;  // a recording from before
    std::memset(static_cast<void*>(rec.SampleBuffer()), 0x5A, 16 * 2);
    TSampleRecord header;
    std::memset(static_cast<void*>(&header), 0xA5, sizeof header);
    const QByteArray headerBefore = HeaderBytes(header);
    QString dataFileName = QStringLiteral("before.dat");
    TPlot plot;
    SetUpWidePlot(plot, mask);
    QString lastStatus;
    LoadContext ctx{dialogs, open, rec, header, dataFileName, plot,
                    [&](const QString& s) { lastStatus = s; }};

    const LoadResult result = LoadDataFile(ctx);

    const qint64 size = file.size();
    const bool valid = size >= 16 && std::uint8_t(file[8]) == FileTypeMark;
    FUZZ_CHECK(result == (valid ? LoadResult::Loaded : LoadResult::Rejected), "result %d for size %lld",
               int(result), (long long)size);
    FUZZ_CHECK(dataFileName == name, "DataFileName not set");
    FUZZ_CHECK(lastStatus == QLatin1String("Status: Idle"), "last status text");
    FUZZ_CHECK(rec.PacketCount >= 0 && rec.PacketCount <= SampleCapacity, "PacketCount %d", rec.PacketCount);
    const int expected = valid ? int(std::min<qint64>(SampleCapacity, (size - 16) / 16)) : 0;
    FUZZ_CHECK(rec.PacketCount == expected, "PacketCount %d, expected %d (size %lld)", rec.PacketCount, expected,
               (long long)size);
    FUZZ_CHECK(dialogs.Count(QStringLiteral("error")) == (valid ? 0 : 1), "error boxes: %d",
               dialogs.Count(QStringLiteral("error")));
    if (!valid)
        FUZZ_CHECK(dialogs.shown.last().text == QLatin1String("Invalid File Type"), "error text");

    // FileHeader: the bytes read, the rest as before.
    const QByteArray h = HeaderBytes(header);
    const qsizetype read = std::min<qint64>(16, size);
    FUZZ_CHECK(h.left(read) == file.left(read), "FileHeader does not hold the bytes read");
    FUZZ_CHECK(h.mid(read) == headerBefore.mid(read), "FileHeader lost bytes it did not read");

    // The records, and a short last piece in the next free record.
    if (rec.PacketCount > 0)
        FUZZ_CHECK(std::memcmp(rec.SampleBuffer(), file.constData() + 16, size_t(rec.PacketCount) * 16) == 0,
                   "records differ from the file");
    if (valid && rec.PacketCount < SampleCapacity) {
        const qint64 piece = (size - 16) % 16;
        if (piece > 0)
            FUZZ_CHECK(std::memcmp(&rec.SampleBuffer()[rec.PacketCount],
                                   file.constData() + 16 + qint64(rec.PacketCount) * 16, size_t(piece)) == 0,
                       "the short last piece did not land in the next record");
    }
    FUZZ_CHECK(plot.CursorX >= plot.LeftMargin + 1 && plot.CursorX <= plot.PlotRight + 1, "CursorX %d",
               plot.CursorX);
}

// ReplayFast against ReplayReference on the same body, after `live` samples
// plotted as live intake does.
void CompareReplays(const QByteArray& body, std::uint8_t mask, int live)
{
    TPlot ref;
    SetUpWidePlot(ref, mask);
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
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    app = new QGuiApplication(*argc, *argv);
    dir = new QTemporaryDir;
    formats = new TimeFormatter(QLocale::c());
    recording = new TRecording;
    refRecording = new TRecording;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    const std::uint8_t mask = in.Byte();
    const std::uint8_t flags = in.Byte();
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
        QByteArray big;
        if (!file.isEmpty()) {
            big.reserve(tiled);
            while (big.size() < tiled)
                big.append(file.constData(), std::min<qint64>(file.size(), tiled - big.size()));
        }
        file = big;
    }

    CheckLoad(file, mask);

    // Small bodies: the fast replay against the reference.
    const QByteArray body = file.size() > 16 ? file.mid(16) : QByteArray();
    if (body.size() <= 16 * 2000)
        CompareReplays(body, mask, (flags >> 1) * 8);
    return 0;
}

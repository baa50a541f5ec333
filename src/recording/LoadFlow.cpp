#include "LoadFlow.h"

#include "DataFile.h"
#include "DataReader.h"
#include "Dialogs.h"
#include "Plot.h"

#include <QFile>

#include <stdexcept>


namespace {

QString LoadingText(int packetCount)
{
    return QStringLiteral("Status: Loading... %1 packets").arg(packetCount);
}

} // namespace

// Reads the whole body at once, then draws only the samples of the last
// sweep: everything an earlier sweep drew is erased by the DrawBasic that
// starts the last one. What carries over from the sweeps before is the
// cursor and LastY of the sample just before the last sweep, which one
// undrawn ShowGraph call sets.
void ReplayFast(QIODevice& dev, TRecording& rec, TPlot& plot,
                const std::function<void(const QString&)>& setStatus)
{
    const int first = rec.PacketCount;  // samples already in the recording
    if (first >= SampleCapacity)
        return;
    TSampleRecord* buffer = rec.SampleBuffer();

    // The body in one go (the file's records are the buffer's bytes).
    const int n = ReadDataRecords(dev, rec);
    if (n == 0)
        return;

    // Where each sample is drawn: the sweep in progress goes on from CursorX
    // up to PlotRight; every later sweep starts at LeftMargin + 1 and holds
    // PlotRight - LeftMargin samples (at least one).
    const int L = plot.LeftMargin;
    const int R = plot.PlotRight;
    const qint64 x0 = plot.CursorX;
    const qint64 inFirstSweep = x0 > R ? 0 : qint64(R) - x0 + 1;
    const qint64 perSweep = std::max(1, R - L);

    qint64 start = 0;  // index (within this replay) of the last sweep's first sample
    if (n > inFirstSweep) {
        start = inFirstSweep + (n - 1 - inFirstSweep) / perSweep * perSweep;
        // Cursor just before the wrap that starts the last sweep.
        const qint64 wrapX = start == inFirstSweep ? x0 + inFirstSweep : qint64(L) + 1 + perSweep;
        if (start > 0) {
            // The sample before sets LastY; what it draws is erased by the
            // wrap, so it is drawn as a first sample (no lines).
            plot.CursorX = int(wrapX - 1);
            plot.ShowGraph(buffer[first + start - 1], 1);
        }
        plot.CursorX = int(wrapX);
    }
    for (qint64 i = start; i < n; ++i)
        plot.PlotSample(buffer[first + i], first + int(i) + 1);
    setStatus(LoadingText(rec.PacketCount));
}

LoadResult LoadDataFile(LoadContext& ctx)
{
    if (!ctx.dialogs.Execute(ctx.OpenDialog1) || ctx.OpenDialog1.FileName.isEmpty())
        return LoadResult::Cancelled;
    const QString name = ctx.OpenDialog1.FileName;

    QFile DataFile;
    OpenRegularFileForReading(DataFile, name);

    ctx.DataFileName = name;
    ctx.recording.Start();
    ctx.plot.DrawBasic();

    if (!ReadDataHeader(DataFile, ctx.FileHeader)) {
        ctx.dialogs.ErrorBox(QStringLiteral(" Error reading File"),
                             QStringLiteral("Invalid File Type"));
        ctx.SetStatus(QStringLiteral("Status: Idle"));
        DataFile.close();
        return LoadResult::Rejected;
    }

    ReplayFast(DataFile, ctx.recording, ctx.plot, ctx.SetStatus);
    ctx.SetStatus(QStringLiteral("Status: Idle"));
    DataFile.close();
    return LoadResult::Loaded;
}

// The main window's heavy paths, end to end through its handlers: live
// intake of data packets, loading a full recording (with the straightforward
// replay beside it), saving a full recording, and how often the plot is
// repainted while packets arrive.

#include "BenchForm.h"

#include "DataFile.h"
#include "LoadFlow.h"
#include "ReferenceReplay.h"
#include "PlotView.h"
#include "StatusBar.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <stdexcept>
#include <vector>

namespace {

// Data packets of 8 channels, one chunk each, a full sweep (940 samples in
// the wide profile) per iteration, so every iteration but the first of a run
// holds one frame redraw. The run is restarted before the buffer is full.
void BM_Receive(benchmark::State& state)
{
    BenchForm b;
    TForm1& f = *b.form;
    const int sweep = f.Plot.PlotRight - f.Plot.LeftMargin;
    std::vector<QByteArray> packets;
    for (int i = 0; i < sweep; ++i)
        packets.push_back(DataPacket8(i));
    b.NewRun();

    for (auto _ : state) {
        if (f.PacketCount() + sweep > SampleCapacity) {
            state.PauseTiming();
            b.NewRun();
            state.ResumeTiming();
        }
        for (const QByteArray& p : packets)
            b.port.Receive(p);
    }
    if (f.PacketCount() == 0)
        state.SkipWithError("no packet was taken in");
    state.SetItemsProcessed(state.iterations() * sweep);
    state.counters["per_packet"] = benchmark::Counter(double(state.iterations() * sweep),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Receive)->Unit(benchmark::kMicrosecond);

// A .dat file of 100000 samples of 8 channels.
struct RecordingFile {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("full.dat"));

    RecordingFile()
    {
        TRecording rec;
        FillRecording(rec, SampleCapacity);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write the recording file");
        TSampleRecord header;
        header.Channels[0] = FileTypeMark;
        WriteRecord(f, header);
        for (int i = 0; i < rec.PacketCount; ++i)
            WriteRecord(f, rec.SampleBuffer()[i]);
    }
};

// The straightforward load: the steps of LoadButtonClick, with every sample
// drawn and every status text written as it is read.
void LoadReference(TForm1& f, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
        throw std::runtime_error("cannot open the recording file");
    f.DataFileName = path;
    f.Recording.Start();
    f.Plot.DrawBasic();
    if (!ReadRecord(file, f.FileHeader) || !IsDataFileHeader(f.FileHeader))
        throw std::runtime_error("not a data file");
    ReplayReference(file, f.Recording, f.Plot, [&f](const QString& s) { f.StatusBar1->SetText(5, s); });
    f.StatusBar1->SetText(5, QStringLiteral("Status: Idle"));
    if (f.Recording.PacketCount > 0)
        f.PrintButton->setVisible(true);
}

// LoadButtonClick with the open dialog answering at once: what is timed is
// everything after the dialog's return.
void BM_Load(benchmark::State& state)
{
    RecordingFile file;
    BenchForm b;
    TForm1& f = *b.form;

    // Both loads must leave the same plot and recording.
    LoadReference(f, file.path);
    const QImage expected = f.Plot.Bitmap.copy();
    b.dialogs.fileAnswers.enqueue(file.path);
    f.LoadButtonClick();
    if (f.PacketCount() != SampleCapacity || f.Plot.Bitmap != expected) {
        state.SkipWithError("the load differs from the straightforward replay");
        return;
    }

    for (auto _ : state) {
        b.dialogs.fileAnswers.enqueue(file.path);
        f.LoadButtonClick();
    }
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

void BM_LoadReference(benchmark::State& state)
{
    RecordingFile file;
    BenchForm b;
    for (auto _ : state)
        LoadReference(*b.form, file.path);
}
BENCHMARK(BM_LoadReference)->Unit(benchmark::kMillisecond);

// FileSave of 100000 samples: Yes, then a new name in a temporary folder.
void BM_Save(benchmark::State& state)
{
    QTemporaryDir dir;
    BenchForm b;
    TForm1& f = *b.form;
    FillRecording(f.Recording, SampleCapacity);
    int n = 0;
    for (auto _ : state) {
        const QString log = dir.filePath(QStringLiteral("rec%1.log").arg(n++));
        b.dialogs.confirmAnswers.enqueue(true);
        b.dialogs.fileAnswers.enqueue(log);
        f.FileSave();
        state.PauseTiming();
        if (QFile(f.DataFileName).size() != 16 * (SampleCapacity + 1))
            state.SkipWithError("the data file is incomplete");
        QFile::remove(log);
        QFile::remove(f.DataFileName);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond);

// 300 packets a second for two seconds with the event loop running: how
// often the plot is repainted.
void BM_LivePaints(benchmark::State& state)
{
    BenchForm b;
    TForm1& f = *b.form;
    b.NewRun();
    const double rate = 300.0;
    double paints = 0, packets = 0, seconds = 0;

    for (auto _ : state) {
        const quint64 paints0 = f.Grafik->PaintCount();
        const int count0 = f.PacketCount();
        QEventLoop loop;
        QElapsedTimer clock;
        int sent = 0;
        QTimer feed;
        feed.setTimerType(Qt::PreciseTimer);
        feed.setInterval(1);
        QObject::connect(&feed, &QTimer::timeout, [&] {
            const int due = int(clock.nsecsElapsed() * rate / 1e9);
            for (; sent < due; ++sent)
                b.port.Receive(DataPacket8(sent));
        });
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        clock.start();
        feed.start();
        loop.exec();
        seconds += clock.nsecsElapsed() / 1e9;
        paints += double(f.Grafik->PaintCount() - paints0);
        packets += f.PacketCount() - count0;
    }
    state.counters["paints_per_s"] = paints / seconds;
    state.counters["packets_per_s"] = packets / seconds;
}
BENCHMARK(BM_LivePaints)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// tq-convert's work on a full recording: 100000 samples, all eight channels,
// at 300 per second, read from a .dat (with its .log) and written as EDF+ or
// CSV, rename included; and on an hour's tq-link capture of the same, with
// the most memory the conversion adds.

#include "Capture.h"
#include "Commands.h"
#include "Converter.h"
#include "DataFile.h"
#include "Formats.h"
#include "LogFile.h"
#include "MemoryProbe.h"
#include "SampleRecord.h"

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

namespace {

struct Fixture {
    QTemporaryDir dir;
    QString dat;

    Fixture()
    {
        dat = dir.filePath("rec.dat");
        QFile d(dat), l(dir.filePath("rec.log"));
        if (!d.open(QIODevice::WriteOnly) || !l.open(QIODevice::WriteOnly))
            return;
        const TimeFormatter fmt(QLocale::c());
        WriteLogHead(l, l.fileName(), fmt.DateTime(QDateTime(QDate(2026, 12, 16), QTime(12, 0))));
        TSampleRecord r;
        r.Channels[0] = FileTypeMark;
        WriteRecord(d, r);
        for (int i = 0; i < SampleCapacity; ++i) {
            r.TimeOfDay = TimeOfDayFromMs(10 * 3600000 + int(std::llround(i * 1000.0 / 300)));
            for (int c = 0; c < 8; ++c)
                r.Channels[c] = std::uint8_t(124 + 60 * std::sin(i * 0.01 + c));
            WriteRecord(d, r);
            WriteSampleLine(l, r, fmt.TimeOfDay(r.TimeOfDay));
        }
    }
};

void Run(benchmark::State& state, const char* output)
{
    static Fixture fx;
    ConvertOptions o;
    o.input = fx.dat;
    o.output = fx.dir.filePath(QString::fromLatin1(output));
    o.format = o.output.endsWith(".csv") ? OutputFormat::Csv : OutputFormat::Edf;
    o.force = true;  // each iteration replaces the last one's file
    for (auto _ : state) {
        const ConvertResult r = Convert(o);
        if (!r.ok) {
            state.SkipWithError(qPrintable(r.error));
            break;
        }
    }
    state.counters["samples_per_s"] = benchmark::Counter(double(SampleCapacity), benchmark::Counter::kIsIterationInvariantRate);
}

// An hour at 300 per second, all eight channels: the packets come in chunks
// of five, as a line read every 16 ms delivers them, with a status packet a
// second.
struct HourCapture {
    static constexpr int Samples = 300 * 3600;
    QTemporaryDir dir;
    QString path;

    HourCapture()
    {
        path = dir.filePath("hour.tqcap");
        CaptureWriter w;
        if (!w.Open(path, 1797411600LL * 1000000))
            return;
        ModuleSettings s;
        s.TransIndex = 3;
        s.Channels = 0xFF;
        w.Write(1000, CaptureDirection::Sent, BuildConfigCommand(s));
        QByteArray chunk;
        for (int i = 0; i < Samples; ++i) {
            if (i % 300 == 0)
                chunk += QByteArray::fromHex("fe0003000000");
            chunk += char(0xF8);
            chunk += char(0);
            for (int c = 0; c < 8; ++c)
                chunk += char(124 + 60 * std::sin(i * 0.01 + c));
            if (i % 5 == 4) {
                w.Write(10000 + std::llround(i * 1e6 / 300) + 200, CaptureDirection::Received, chunk);
                chunk.clear();
            }
        }
    }
};

void BM_ConvertCaptureHour(benchmark::State& state)
{
    static HourCapture fx;
    ConvertOptions o;
    o.input = fx.path;
    o.output = fx.dir.filePath("hour.edf");
    o.force = true;
    long addedKb = 0;
    for (auto _ : state) {
        ConvertResult r;
        addedKb = std::max(addedKb, testsupport::PeakAddedKb([&] { r = Convert(o); }));
        if (!r.ok) {
            state.SkipWithError(qPrintable(r.error));
            break;
        }
    }
    state.counters["samples_per_s"] = benchmark::Counter(double(HourCapture::Samples), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_added_kib"] = double(addedKb);
}

void BM_ConvertEdf(benchmark::State& state) { Run(state, "out.edf"); }
void BM_ConvertCsv(benchmark::State& state) { Run(state, "out.csv"); }

} // namespace

BENCHMARK(BM_ConvertEdf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertCsv)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertCaptureHour)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_MAIN();

// tq-convert's work on a full recording: 100000 samples, all eight channels,
// at 300 per second, read from a .dat (with its .log) and written as EDF+ or
// CSV, rename included.

#include "Converter.h"
#include "DataFile.h"
#include "Formats.h"
#include "LogFile.h"
#include "SampleRecord.h"

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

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

void BM_ConvertEdf(benchmark::State& state) { Run(state, "out.edf"); }
void BM_ConvertCsv(benchmark::State& state) { Run(state, "out.csv"); }

} // namespace

BENCHMARK(BM_ConvertEdf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertCsv)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();

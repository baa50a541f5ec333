// tq-link --replay: a capture file read record by record and run through the
// analyzer (five framers and the counters), with and without the decoded
// line of every packet. The argument is the size of the captured chunks.

#include "Capture.h"
#include "LinkAnalyzer.h"
#include "PacketText.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QTemporaryDir>

#include <random>

namespace {

// Eight channels at 300 packets a second with the 1 Hz packets, an
// identification answer and a little junk, as the module sends it.
QByteArray MixedStream(int size)
{
    std::mt19937 gen(1);
    std::uniform_int_distribution<int> sample(0, 247);
    QByteArray s;
    for (int i = 0; s.size() < size; ++i) {
        s.append(char(0xF8)).append(char(i & 0x7F));
        for (int k = 0; k < 8; ++k)
            s.append(char(sample(gen)));
        switch (i % 300) {
        case 50: s.append("\xF9\x00\x48", 3); break;
        case 100: s.append("\xFA\x00\x0F", 3); break;
        case 150: s.append("\xFC\x00\x5F\x00\x27\x00", 6); break;
        case 200: s.append("\xFDTQ31900 V2.11 SN 0042\0", 24); break;
        case 250: s.append("\x12\x34\x00\x7F", 4); break;
        default: break;
        }
    }
    return s;
}

constexpr int StreamSize = 16 << 20;

// A capture of the stream in chunks of chunkSize, 100 us apart, after the
// configuration command; written once per chunk size.
QString CaptureFile(int chunkSize)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench-%1.tqcap").arg(chunkSize));
    if (QFileInfo::exists(path))
        return path;
    const QByteArray stream = MixedStream(StreamSize);
    CaptureWriter w;
    w.Open(path, 0);
    ModuleSettings s;
    s.TransIndex = 3;
    s.Channels = 0xFF;
    w.Write(0, CaptureDirection::Sent, BuildConfigCommand(s));
    // Written in one go: the writer's write per record is not what is measured.
    for (qsizetype i = 0; i < stream.size(); i += chunkSize)
        w.Write(10 + i * 100 / chunkSize, CaptureDirection::Received,
                QByteArrayView(stream).sliced(i, std::min<qsizetype>(chunkSize, stream.size() - i)));
    return path;
}

void Replay(benchmark::State& state, bool decode)
{
    const QString path = CaptureFile(static_cast<int>(state.range(0)));
    qint64 bytes = 0;
    for (auto _ : state) {
        CaptureReader reader;
        if (!reader.Open(path)) {
            state.SkipWithError("capture not readable");
            return;
        }
        LinkAnalyzer analyzer;
        qsizetype text = 0;
        if (decode)
            analyzer.OnPacket = [&](PacketKind kind, QByteArrayView p, qint64 us) {
                const QString line = TimeText(us) + QLatin1String(PacketKindName(kind)) + DescribePacket(kind, p, analyzer.DataChannels());
                text += line.toUtf8().size();
            };
        CaptureRecord r;
        while (reader.Next(r)) {
            if (r.Direction == CaptureDirection::Sent)
                analyzer.Sent(r.Bytes, r.TimeUs);
            else
                analyzer.Received(r.Bytes, r.TimeUs);
        }
        bytes += static_cast<qint64>(analyzer.Counts().Bytes);
        benchmark::DoNotOptimize(analyzer.Counts().StrayBytes);
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(bytes);
}

void BM_LinkReplay(benchmark::State& state) { Replay(state, false); }
void BM_LinkReplayDecode(benchmark::State& state) { Replay(state, true); }

}  // namespace

BENCHMARK(BM_LinkReplay)->Arg(16)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinkReplayDecode)->Arg(64)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

// The five framers together (ModuleFramers::Feed) on a realistic mixed
// stream and on the worst cases, fed in chunks of the size given as the
// benchmark's argument.

#include "ModuleLink.h"

#include <benchmark/benchmark.h>

#include <QByteArray>

#include <random>

namespace {

QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b.append(char(v));
    return b;
}

// One second of what the module sends at 300 data packets a second with
// eight channels: data packets of 10 bytes, the pulse, respiration and
// status packets once a second, an identification answer, and a little
// junk (bytes that fit no packet) in between.
QByteArray MixedSecond(std::mt19937& gen)
{
    std::uniform_int_distribution<int> sample(0, 247);
    QByteArray s;
    for (int i = 0; i < 300; ++i) {
        s.append(char(0xF8));
        s.append(char(i & 0x7F));
        for (int k = 0; k < 8; ++k)
            s.append(char(sample(gen)));
        switch (i) {
        case 50: s += Bytes({0xF9, 0x00, 72}); break;
        case 100: s += Bytes({0xFA, 0x00, 15}); break;
        case 150: s += Bytes({0xFC, 0x00, 0x5F, 0x00, 0x27, 0x00}); break;
        case 200: s += QByteArray("\xFDTQ31900 V2.11 SN 0042\0", 24); break;
        case 250: s += Bytes({0x12, 0x34, 0x00, 0x7F}); break;  // junk
        default: break;
        }
    }
    return s;
}

// A long run without any start byte: bytes 0x00..0xF7 only.
QByteArray NoStartBytes(std::mt19937& gen, int size)
{
    std::uniform_int_distribution<int> b(0, 0xF7);
    QByteArray s(size, '\0');
    for (char& c : s)
        c = char(b(gen));
    return s;
}

// Identification packets with a text of 1000 characters each.
QByteArray LongIdents(int size)
{
    QByteArray one(1, char(0xFD));
    for (int i = 0; i < 1000; ++i)
        one.append(char('A' + i % 26));
    one.append('\0');
    QByteArray s;
    while (s.size() < size)
        s += one;
    return s;
}

constexpr int StreamSize = 1 << 20;

void FeedInChunks(benchmark::State& state, const QByteArray& stream)
{
    ModuleFramers framers;
    framers.ConfigureStartStop();
    framers.ComDataPacket1.SetSize(10);
    long packets = 0;
    auto count = [&packets](PacketFramer&, QByteArrayView p) { packets += p.size() > 0; };
    for (PacketFramer* f : {&framers.ComDataPacket1, &framers.PulsePacket, &framers.RespPacket,
                            &framers.StatusPacket, &framers.IdentPacket})
        f->SetHandler(count);

    const qsizetype chunk = state.range(0);
    for (auto _ : state) {
        for (qsizetype at = 0; at < stream.size(); at += chunk)
            framers.Feed(QByteArrayView(stream).sliced(at, std::min(chunk, stream.size() - at)));
        benchmark::DoNotOptimize(packets);
    }
    state.SetBytesProcessed(state.iterations() * stream.size());
    state.counters["packets"] = benchmark::Counter(double(packets), benchmark::Counter::kAvgIterations);
}

void BM_FramingMixed(benchmark::State& state)
{
    std::mt19937 gen(1);
    QByteArray stream;
    while (stream.size() < StreamSize)
        stream += MixedSecond(gen);
    FeedInChunks(state, stream);
}

void BM_FramingNoStartByte(benchmark::State& state)
{
    std::mt19937 gen(2);
    FeedInChunks(state, NoStartBytes(gen, StreamSize));
}

void BM_FramingLongIdent(benchmark::State& state)
{
    FeedInChunks(state, LongIdents(StreamSize));
}

}  // namespace

// Chunk sizes: a few bytes as a slow line delivers them, up to the 1024
// bytes of the driver's input queue.
BENCHMARK(BM_FramingMixed)->Arg(16)->Arg(64)->Arg(256)->Arg(1024);
BENCHMARK(BM_FramingNoStartByte)->Arg(16)->Arg(64)->Arg(256)->Arg(1024);
BENCHMARK(BM_FramingLongIdent)->Arg(16)->Arg(64)->Arg(256)->Arg(1024);

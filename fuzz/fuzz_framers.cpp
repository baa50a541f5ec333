// The five module framers, fed one stream in chunks of sizes taken from the
// input, against the plain reference framer: the same packets in the same
// order, the same pending bytes and in-packet flag after every chunk.
//
// Input: a sequence of operations, each starting with one byte c:
//   c = 00nnnnnn  a chunk of the next n bytes (0..63)
//   c = 01nnnnnn  a chunk of the next (n + 1) * 8 bytes
//   c = 10nnnnnn  a chunk of (n + 1) * 32 copies of the next byte (long runs:
//                 no start byte for a while, an identification without 0x00)
//   c = 11nnnnnn  n <= 8: the data packet size becomes n + 2 (a new setup);
//                 n == 9: handlers start/stop throwing on every third packet;
//                 n == 10: the next byte (0..8 of them follow) is fed again
//                 from inside the first handler call of each framer and chunk;
//                 otherwise an empty chunk.

#include "FuzzCheck.h"
#include "ModuleLink.h"
#include "PacketFramer.h"
#include "ReferenceFramer.h"

#include <QByteArray>

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct HandlerFailure : std::runtime_error {
    HandlerFailure() : std::runtime_error("handler failed") {}
};

struct Harness {
    ModuleFramers real;
    std::array<ReferenceFramer, 5> ref;
    std::array<PacketFramer*, 5> framers;
    std::array<std::vector<std::string>, 5> got;  // packets of the current chunk
    std::array<bool, 5> injected{};
    bool throwing = false;
    int delivered = 0;
    bool threw = false;
    std::string inject;  // fed from inside a handler; empty: nothing

    Harness()
    {
        real.ConfigureStartStop();
        framers = {&real.ComDataPacket1, &real.PulsePacket, &real.RespPacket, &real.StatusPacket,
                   &real.IdentPacket};
        for (int i = 0; i < 5; ++i) {
            const PacketFramer::Config& c = framers[i]->Settings();
            ref[i] = ReferenceFramer(c.StartByte, c.StopByte, c.Size, c.MaxBufferSize);
            framers[i]->SetHandler([this, i](PacketFramer& sender, QByteArrayView p) {
                FUZZ_CHECK(&sender == framers[i], "framer %d: wrong sender", i);
                got[i].emplace_back(p.data(), size_t(p.size()));
                if (!inject.empty() && !injected[i]) {
                    injected[i] = true;
                    sender.Feed(QByteArrayView(inject.data(), qsizetype(inject.size())));
                }
                if (throwing && ++delivered % 3 == 0) {
                    threw = true;
                    throw HandlerFailure();
                }
            });
        }
    }

    void Feed(const std::string& chunk)
    {
        for (auto& g : got)
            g.clear();
        injected = {};
        threw = false;
        bool thrown = false;
        try {
            real.Feed(QByteArrayView(chunk.data(), qsizetype(chunk.size())));
        } catch (const HandlerFailure&) {
            thrown = true;
        }
        FUZZ_CHECK(thrown == threw, "a handler threw: %d, Feed threw: %d", int(threw), int(thrown));

        for (int i = 0; i < 5; ++i) {
            // The framer fed `inject` from inside its first handler call, if
            // the chunk completed a packet; the reference sees it appended.
            std::vector<std::string> want;
            if (!inject.empty()) {
                ReferenceFramer probe = ref[i];
                if (!probe.Feed(chunk).empty())
                    want = ref[i].Feed(chunk + inject);
                else
                    want = ref[i].Feed(chunk);
            } else {
                want = ref[i].Feed(chunk);
            }
            FUZZ_CHECK(got[i].size() == want.size(), "framer %d: %zu packets, reference %zu", i,
                       got[i].size(), want.size());
            for (size_t k = 0; k < want.size(); ++k)
                FUZZ_CHECK(got[i][k] == want[k], "framer %d: packet %zu differs (size %zu vs %zu)", i, k,
                           got[i][k].size(), want[k].size());
            const QByteArrayView pending = framers[i]->Pending();
            const std::string& refPending = ref[i].Pending();
            FUZZ_CHECK(std::string(pending.data(), size_t(pending.size())) == refPending,
                       "framer %d: pending %lld bytes, reference %zu", i, (long long)pending.size(),
                       refPending.size());
            FUZZ_CHECK(framers[i]->InPacket() == ref[i].InPacket(), "framer %d: in-packet flag differs", i);
            FUZZ_CHECK(pending.size() < framers[i]->Settings().MaxBufferSize,
                       "framer %d: %lld pending bytes reach the limit", i, (long long)pending.size());
        }
    }

    void SetDataSize(int n)
    {
        real.ComDataPacket1.SetSize(n);
        ref[0].SetSize(n);
        FUZZ_CHECK(real.ComDataPacket1.Pending().size() == qsizetype(ref[0].Pending().size()),
                   "SetSize: pending differs");
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Harness h;
    FuzzInput in(data, size);
    while (!in.Empty()) {
        const std::uint8_t c = in.Byte();
        const int n = c & 63;
        std::size_t got = 0;
        switch (c >> 6) {
        case 0: {
            const std::uint8_t* p = in.Take(size_t(n), got);
            h.Feed(std::string(reinterpret_cast<const char*>(p), got));
            break;
        }
        case 1: {
            const std::uint8_t* p = in.Take(size_t(n + 1) * 8, got);
            h.Feed(std::string(reinterpret_cast<const char*>(p), got));
            break;
        }
        case 2: {
            const char b = char(in.Byte());
            h.Feed(std::string(size_t(n + 1) * 32, b));
            break;
        }
        default:
            if (n <= 8) {
                h.SetDataSize(n + 2);
            } else if (n == 9) {
                h.throwing = !h.throwing;
            } else if (n == 10) {
                const std::uint8_t* p = in.Take(in.Byte() % 9, got);
                h.inject.assign(reinterpret_cast<const char*>(p), got);
            } else {
                h.Feed(std::string());
            }
            break;
        }
    }
    return 0;
}

// The simulator's command parser on arbitrary bytes in arbitrary chunks,
// against a plain parser of the whole stream written from the command rules.
//
// Input: byte 0 seeds the chunk sizes; the rest is the stream.

#include "CommandParser.h"
#include "FuzzCheck.h"

#include <span>
#include <vector>

using namespace tqsim;

namespace {

// Value of the byte at position j (1..11) of a configuration, or -1 when the
// byte does not fit there.
int ConfigValue(int j, std::uint8_t b)
{
    switch (j) {
    case 1: return b == '0' ? 0 : b == '1' ? 1 : b == '2' ? 2 : b == '7' ? 3 : -1;
    case 2: return b == 'A' ? 0 : -1;
    case 3: return b >= '0' && b <= '3' ? b - '0' : -1;
    case 4: return b == '5' ? 0 : -1;
    case 5: return b >= '0' && b <= '2' ? b - '0' : -1;
    case 6: return b == 'M' ? 0 : -1;
    case 7: return b >= '0' && b <= '1' ? b - '0' : -1;
    case 8: return b == 'E' ? 0 : -1;
    case 9: return b >= '0' && b <= '1' ? b - '0' : -1;
    case 10: return b == 'C' ? 0 : -1;
    default: return b;  // the mask: any byte
    }
}

// The commands of a whole stream. A broken configuration or "q0" is dropped
// and the byte that broke it is looked at again; an unfinished one at the
// end yields nothing.
std::vector<Command> ParseWhole(const std::uint8_t* s, std::size_t n)
{
    std::vector<Command> out;
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t b = s[i];
        if (b == 'K') {
            out.push_back({Command::Kind::Calibrate, {}});
            ++i;
        } else if (b == 'I') {
            out.push_back({Command::Kind::Identify, {}});
            ++i;
        } else if (b == 'q') {
            if (i + 1 >= n)
                break;
            if (s[i + 1] == '0') {
                out.push_back({Command::Kind::Electrodes, {}});
                i += 2;
            } else {
                i += 1;
            }
        } else if (b == 'S') {
            SimSettings st;
            std::size_t j = 1;
            for (; j <= 11; ++j) {
                if (i + j >= n)
                    return out;
                const int v = ConfigValue(int(j), s[i + j]);
                if (v < 0)
                    break;
                switch (j) {
                case 1: st.rateCode = v; break;
                case 3: st.amp = v; break;
                case 5: st.filter = v; break;
                case 7: st.mode = v; break;
                case 9: st.emg = v == 1; break;
                case 11: st.mask = std::uint8_t(v); break;
                default: break;
                }
            }
            if (j <= 11) {
                i += j;  // look at the breaking byte again
            } else {
                out.push_back({Command::Kind::Configure, st});
                i += 12;
            }
        } else {
            ++i;
        }
    }
    return out;
}

bool Same(const Command& a, const Command& b)
{
    if (a.kind != b.kind)
        return false;
    return a.kind != Command::Kind::Configure || a.settings == b.settings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::uint32_t seed = data[0];
    const std::uint8_t* s = data + 1;
    const std::size_t n = size - 1;

    CommandParser parser;
    std::vector<Command> got;
    std::size_t pos = 0;
    while (pos < n) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t len = std::min<std::size_t>(n - pos, (seed >> 16) % 17);
        parser.feed(std::span<const std::uint8_t>(s + pos, len), got);
        pos += len;
    }
    const std::vector<Command> want = ParseWhole(s, n);
    FUZZ_CHECK(got.size() == want.size(), "%zu commands, reference %zu", got.size(), want.size());
    for (std::size_t k = 0; k < want.size(); ++k) {
        FUZZ_CHECK(Same(got[k], want[k]), "command %zu differs (kind %d vs %d)", k, int(got[k].kind),
                   int(want[k].kind));
        if (got[k].kind == Command::Kind::Configure) {
            const SimSettings& st = got[k].settings;
            FUZZ_CHECK(st.rateCode >= 0 && st.rateCode <= 3 && st.amp >= 0 && st.amp <= 3 && st.filter >= 0 &&
                           st.filter <= 2 && st.mode >= 0 && st.mode <= 1,
                       "configuration out of range");
            (void)st.samplesPerSecond();
        }
    }
    return 0;
}

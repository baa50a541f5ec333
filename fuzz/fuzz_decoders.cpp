// The pulse, respiration, status and identification decoders on arbitrary
// packets, checked against the byte layouts they decode.

#include "FuzzCheck.h"
#include "PacketDecoders.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

namespace {

// A byte past the end counts as 0, so short packets have an expected result too. The cast keeps
// bytes from 0x80 up from turning negative.
std::uint8_t At(QByteArrayView p, qsizetype i)
{
    return i < p.size() ? std::uint8_t(p[i]) : 0;
}

bool IsConnectedText(const QString& s)
{
    return s == QLatin1String("Connected") || s == QLatin1String("NOT connected");
}

// The text is checked first because the comparison below only tells "Connected" from everything
// else: with the bit clear, any wrong text would pass it.
void CheckConnected(const QString& s, std::uint8_t bits, std::uint8_t mask, const char* name)
{
    FUZZ_CHECK(IsConnectedText(s), "%s: unexpected text", name);
    FUZZ_CHECK((s == QLatin1String("Connected")) == bool(bits & mask), "%s: wrong state", name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView p(reinterpret_cast<const char*>(data), qsizetype(size));

    // Pulse and respiration: the byte at offset 2 in decimal.
    const QString pulse = PulseText(p);
    const QString resp = RespText(p);
    FUZZ_CHECK(pulse == QLatin1String("Pulse: ") + QString::number(At(p, 2)), "pulse text");
    FUZZ_CHECK(resp == QLatin1String("Resp.: ") + QString::number(At(p, 2)), "resp text");

    // Status.
    const StatusTexts t = DecodeStatus(p);
    const std::uint8_t lines = At(p, 2);
    const std::uint8_t settings = At(p, 4);
    // Only the low four bits select the mode; the high four must not change the result.
    const std::uint8_t mode = At(p, 5) & 0x0F;
    FUZZ_CHECK(t.RespWave == ((lines & 0x40) ? QLatin1String("Resp. Wave: Transmitted")
                                              : QLatin1String("Resp. Wave: NOT transmitted")),
               "resp wave");
    CheckConnected(t.Chest, lines, 0x10, "chest");
    CheckConnected(t.RA, lines, 0x08, "RA");
    CheckConnected(t.LA, lines, 0x04, "LA");
    CheckConnected(t.RL, lines, 0x02, "RL");
    CheckConnected(t.LL, lines, 0x01, "LL");
    static const QStringList trans{"50 / sec", "100 / sec", "150 / sec", "300 / sec"};
    static const QStringList amp{"Stage 1", "Stage 2", "Stage 3", "Stage 4"};
    // Example for the settings byte: 0x36 has low bits 2, so "150 / sec"; the next two bits are 1,
    // so "Stage 2"; bits 5 and 6 are 1 and bit 4 is set, so "Filter: 50 Hz + EMG".
    FUZZ_CHECK(t.Transmission == QLatin1String("Transmission: ") + trans[settings & 3], "transmission");
    FUZZ_CHECK(t.Amplification == QLatin1String("Amplification: ") + amp[(settings >> 2) & 3], "amplification");
    const int filter = (settings >> 5) & 3;
    FUZZ_CHECK(t.Filter.startsWith(QLatin1String("Filter: ")), "filter prefix");
    FUZZ_CHECK(t.Filter.endsWith(QLatin1String(" + EMG")) == bool(settings & 0x10), "EMG suffix");
    static const QStringList filters{"Off", "50 Hz", "60 Hz"};
    // The value 3 has no entry in the list, so only its prefix and suffix are checked.
    if (filter < 3)
        FUZZ_CHECK(t.Filter == QLatin1String("Filter: ") + filters[filter] +
                                   ((settings & 0x10) ? QLatin1String(" + EMG") : QLatin1String("")),
                   "filter text");
    // For these six values a text must be present, for the other ten it must be absent; of the
    // text itself only the prefix is compared.
    const bool hasMode = mode == 0 || mode == 1 || mode == 4 || mode == 5 || mode == 8 || mode == 10;
    FUZZ_CHECK(t.Mode.has_value() == hasMode, "mode %d: text present %d", mode, int(t.Mode.has_value()));
    if (t.Mode)
        FUZZ_CHECK(t.Mode->startsWith(QLatin1String("Mode: ")), "mode prefix");

    // Identification: the bytes between the first and the last, one
    // character per byte.
    const QString ident = IdentText(p);
    // Handled apart because size is unsigned and size - 2 would wrap below 2.
    if (size < 2) {
        FUZZ_CHECK(ident.isEmpty(), "ident of a packet shorter than 2");
    } else {
        FUZZ_CHECK(ident.size() == qsizetype(size - 2), "ident length %lld for %zu bytes",
                   (long long)ident.size(), size);
        // A packet of 5 bytes gives 3 characters, from data[1] to data[3]. Comparing code units
        // with unsigned bytes means that a zero byte must not end the text and 0x80 to 0xFF must
        // keep their values.
        for (qsizetype i = 0; i < ident.size(); ++i)
            FUZZ_CHECK(ident[i].unicode() == data[i + 1], "ident character %lld", (long long)i);
    }
    return 0;
}

/*
 * Builds the 12-byte configuration command from the settings and reads one back. Both directions
 * share one layout, a fixed character at each even offset with its value right after it, so a
 * change to one needs the same change in the other. Building checks no ranges; decoding refuses an
 * index outside its range but takes the mask byte as it is.
 */
#include "Commands.h"

#include <bit>

namespace {
char RateChar(std::uint8_t transIndex)
{
    // 300 per second is sent as the digit seven, not "3". Indexes the setup
    // panel never gives (above 3) follow the plain digit rule.
    return transIndex == 3 ? '7' : static_cast<char>(0x30 + transIndex);
}

char Digit(std::uint8_t index)
{
    return static_cast<char>(0x30 + index);
}
}  // namespace

QByteArray BuildConfigCommand(const ModuleSettings& s)
{
    QByteArray cmd;
    cmd.reserve(12);
    cmd.append('S').append(RateChar(s.TransIndex));
    cmd.append('A').append(Digit(s.AmpIndex));
    cmd.append('5').append(Digit(s.FilterIndex));
    cmd.append('M').append(Digit(s.ModeIndex));
    cmd.append('E').append(s.Emg ? '1' : '0');
    // The mask goes out as a raw byte, not a digit: channels I, II and III give 0x07.
    cmd.append('C').append(static_cast<char>(s.Channels));
    return cmd;
}

std::optional<ModuleSettings> DecodeConfigCommand(QByteArrayView c)
{
    // The size is tested first, so a shorter command such as "q0" is refused before its bytes are
    // indexed.
    if (c.size() != 12 || c[0] != 'S' || c[2] != 'A' || c[4] != '5' || c[6] != 'M' || c[8] != 'E' || c[10] != 'C')
        return std::nullopt;
    ModuleSettings s;
    // Inverse of RateChar(): '7' is index 3, and '3' is refused.
    switch (c[1]) {
    case '0': s.TransIndex = 0; break;
    case '1': s.TransIndex = 1; break;
    case '2': s.TransIndex = 2; break;
    case '7': s.TransIndex = 3; break;
    default: return std::nullopt;
    }
    if (c[3] < '0' || c[3] > '3' || c[5] < '0' || c[5] > '2' || c[7] < '0' || c[7] > '1' || c[9] < '0' || c[9] > '1')
        return std::nullopt;
    s.AmpIndex = static_cast<std::uint8_t>(c[3] - '0');
    s.FilterIndex = static_cast<std::uint8_t>(c[5] - '0');
    s.ModeIndex = static_cast<std::uint8_t>(c[7] - '0');
    s.Emg = c[9] == '1';
    s.Channels = static_cast<ChannelMask>(c[11]);
    return s;
}

int ChannelCountOf(ChannelMask mask)
{
    return std::popcount(mask);
}

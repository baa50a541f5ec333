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
    cmd.append('C').append(static_cast<char>(s.Channels));
    return cmd;
}

int ChannelCountOf(ChannelMask mask)
{
    return std::popcount(mask);
}

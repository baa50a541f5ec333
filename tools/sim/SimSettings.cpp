/*
 * Packs SimSettings into the status packet's settings and mode bytes and counts a mask's channels.
 */
#include "SimSettings.h"

#include <bit>

namespace tqsim {

int ChannelsIn(std::uint8_t mask)
{
    return std::popcount(mask);
}

std::uint8_t SettingsByte(const SimSettings& s)
{
    // The defaults give 1 | 1 << 2 | 1 << 5 = 0x25.
    return static_cast<std::uint8_t>((s.rateCode & 0x03) | ((s.amp & 0x03) << 2) | ((s.emg ? 1 : 0) << 4)
                                     | ((s.filter & 0x03) << 5));
}

std::uint8_t ModeByte(const SimSettings& s)
{
    return s.mode == 1 ? 8 : 0;
}

}  // namespace tqsim

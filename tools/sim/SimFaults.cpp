#include "SimFaults.h"

#include <charconv>
#include <cmath>
#include <sstream>

namespace tqsim {

namespace {

const char* const ChannelNames[8] = {"I", "II", "III", "aVR", "aVL", "aVF", "C1", "Resp"};

int ChannelOf(const std::string& name)
{
    for (int k = 0; k < 8; ++k)
        if (name == ChannelNames[k])
            return k;
    return -1;
}

template <typename T>
bool ParseValue(const std::string& text, T& value)
{
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return !text.empty() && ec == std::errc() && ptr == end;
}

}  // namespace

bool SimFaults::any() const
{
    for (double g : gain)
        if (g != 1.0)
            return true;
    return brokenLeads || rateErrorPercent != 0.0 || dropPerSecond || strayPerSecond || noIdentify || pulseOffset
        || mainsFilterBroken;
}

bool IsFaultFlag(const std::string& name)
{
    return name == "--no-identify" || name == "--mains-filter-broken";
}

bool ParseFaultOption(const std::string& name, const std::string& value, SimFaults& f, std::string& error)
{
    if (name == "--no-identify") {
        f.noIdentify = true;
    } else if (name == "--mains-filter-broken") {
        f.mainsFilterBroken = true;
    } else if (name == "--gain-error") {
        // CH:PERCENT[,CH:PERCENT...]
        std::stringstream list(value);
        std::string item;
        bool any = false;
        while (std::getline(list, item, ',')) {
            const auto colon = item.find(':');
            const int ch = colon == std::string::npos ? -1 : ChannelOf(item.substr(0, colon));
            double pct = 0.0;
            if (ch < 0 || !ParseValue(item.substr(colon + 1), pct) || pct <= -100.0 || pct > 100.0) {
                error = "--gain-error needs CHANNEL:PERCENT (I, II, III, aVR, aVL, aVF, C1, Resp; -99 to 100), not '"
                    + item + "'";
                return true;
            }
            f.gain[static_cast<std::size_t>(ch)] = 1.0 + pct / 100.0;
            any = true;
        }
        if (!any)
            error = "--gain-error needs CHANNEL:PERCENT";
    } else if (name == "--broken-lead") {
        std::stringstream list(value);
        std::string item;
        while (std::getline(list, item, ',')) {
            const int ch = ChannelOf(item);
            if (ch < 0 || ch > 5) {
                error = "--broken-lead needs limb leads (I, II, III, aVR, aVL, aVF), not '" + item + "'";
                return true;
            }
            f.brokenLeads |= static_cast<std::uint8_t>(1u << ch);
        }
        if (!f.brokenLeads)
            error = "--broken-lead needs a limb lead";
    } else if (name == "--rate-error") {
        double pct = 0.0;
        if (!ParseValue(value, pct) || !(pct > -50.0 && pct < 50.0))
            error = "--rate-error needs percent from -50 to 50, not '" + value + "'";
        f.rateErrorPercent = pct;
    } else if (name == "--drop-packets" || name == "--stray-bytes") {
        std::uint32_t n = 0;
        if (!ParseValue(value, n) || n < 1 || n > 10000)
            error = name + " needs a count from 1 to 10000, not '" + value + "'";
        (name == "--drop-packets" ? f.dropPerSecond : f.strayPerSecond) = n;
    } else if (name == "--pulse-offset") {
        int n = 0;
        if (!ParseValue(value, n) || n < -247 || n > 247)
            error = "--pulse-offset needs bpm from -247 to 247, not '" + value + "'";
        f.pulseOffset = n;
    } else {
        return false;
    }
    return true;
}

std::string FaultUsage()
{
    return "Faults (a healthy module without them):\n"
           "  --gain-error CH:PCT[,CH:PCT...]\n"
           "                     channel CH's amplifier is PCT percent off: its calibration rectangle,\n"
           "                     and for I, II and C1 also the ECG (the derived leads follow)\n"
           "  --broken-lead LIST limb leads (I, II, III, aVR, aVL, aVF) derived with the wrong sign\n"
           "                     (Einthoven's law no longer holds; the calibration rectangle is unchanged)\n"
           "  --rate-error PCT   data packets PCT percent faster than configured (negative: slower)\n"
           "  --drop-packets N   once a second, N consecutive data packets are not sent\n"
           "  --stray-bytes N    once a second, N bytes (0x55) outside any packet\n"
           "  --no-identify      no answer to Identify (\"I\")\n"
           "  --pulse-offset N   pulse packets report the heart rate plus N bpm\n"
           "  --mains-filter-broken\n"
           "                     the mains filter does not filter: the interference stays when it is on\n"
           "  --disconnect LIST  (above) electrodes that stay disconnected, also after Electrodes (\"q0\")\n";
}

}  // namespace tqsim

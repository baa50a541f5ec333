/*
 * Turns the fault options of the tq-sim command line into a SimFaults record and supplies their
 * help text. ParseFaultOption() returns whether the name is one of its options; a bad value is
 * reported through error while the result is still true, so a caller has to look at both. Options
 * that take a list split it at commas and check each item before storing it, so items ahead of a
 * bad one are already in the record when the error comes. Repeating an option adds to the lists
 * and replaces the single values.
 */
#include "SimFaults.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

namespace tqsim {

namespace {

// A name's index is the channel number used for gain, clip and the bit masks, in the order of enum
// Channel, so the entries cannot be reordered on their own.
const char* const ChannelNames[8] = {"I", "II", "III", "aVR", "aVL", "aVF", "C1", "Resp"};

// Exact, case-sensitive match: "C1" gives 6, while "c1" and an empty name give -1, which the
// callers turn into an error.
int ChannelOf(const std::string& name)
{
    for (int k = 0; k < 8; ++k)
        if (name == ChannelNames[k])
            return k;
    return -1;
}

// "RA" -> ElRA; -1 for no electrode of the model.
int ElectrodeOf(const std::string& name, bool chestToo)
{
    if (name == "RA") return ElRA;
    if (name == "LA") return ElLA;
    if (name == "LL") return ElLL;
    // The chest electrode is accepted for --dead-electrode and refused for --swap-electrodes,
    // which exchanges limb electrodes.
    if (name == "C" && chestToo) return ElC;
    return -1;
}

template <typename T>
bool ParseValue(const std::string& text, T& value)
{
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The whole text has to be used up: "5x" stops at the x and is refused, as is a leading space
    // or plus sign. An unsigned T refuses a minus sign too. After "5x" value already holds 5, so
    // the result must be checked.
    return !text.empty() && ec == std::errc() && ptr == end;
}

}  // namespace

bool SimFaults::any() const
{
    // The exact comparison works because 1.0 is the untouched default; "I:0" stores 1.0 + 0 / 100,
    // again exactly 1.0, and counts as no fault.
    for (double g : gain)
        if (g != 1.0)
            return true;
    for (double c : clip)
        if (c != 0.0)
            return true;
    // A new fault field needs a term here. swapB has none because ParseFaultOption() sets it
    // together with swapA.
    return brokenLeads || rateErrorPercent != 0.0 || dropPerSecond || strayPerSecond || noIdentify || pulseOffset
        || mainsFilterBroken || swapA != SwapNone || flatChannels || deadElectrodes || dropEvery;
}

bool IsFaultFlag(const std::string& name)
{
    // ParseSimOptions() passes an empty value for these names, and its scanner table lists them
    // without one; a new flag has to be entered in both places.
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
        // Needed because a valid item of 0 percent leaves the gain at 1, so the array cannot show
        // whether an item came.
        bool any = false;
        // A trailing comma adds no item, but the empty item in "I:5,,II:3" is read and refused. An
        // empty value gives no item at all, which the check after the loop catches.
        while (std::getline(list, item, ',')) {
            const auto colon = item.find(':');
            const int ch = colon == std::string::npos ? -1 : ChannelOf(item.substr(0, colon));
            double pct = 0.0;
            // ch is tested first: without a colon it is -1, and the number text, which then does
            // not exist, is not looked at.
            if (ch < 0 || !ParseValue(item.substr(colon + 1), pct) || pct <= -100.0 || pct > 100.0) {
                error = "--gain-error needs CHANNEL:PERCENT (I, II, III, aVR, aVL, aVF, C1, Resp; -99 to 100), not '"
                    + item + "'";
                return true;
            }
            // "C1:-50" becomes gain[6] = 0.5 and "I:10" becomes gain[0] = 1.1; for a channel named
            // twice the later value holds.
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
            // "I,aVF" sets bits 0 and 5, giving 0x21.
            f.brokenLeads |= static_cast<std::uint8_t>(1u << ch);
        }
        if (!f.brokenLeads)
            error = "--broken-lead needs a limb lead";
    } else if (name == "--rate-error") {
        double pct = 0.0;
        // The negated form also refuses "nan", which from_chars() accepts and for which both
        // comparisons are false. The bounds themselves are excluded.
        if (!ParseValue(value, pct) || !(pct > -50.0 && pct < 50.0))
            error = "--rate-error needs percent from -50 to 50, not '" + value + "'";
        f.rateErrorPercent = pct;
    } else if (name == "--drop-packets" || name == "--stray-bytes") {
        std::uint32_t n = 0;
        // 0 is refused because in these two fields it means that the fault is off.
        if (!ParseValue(value, n) || n < 1 || n > 10000)
            error = name + " needs a count from 1 to 10000, not '" + value + "'";
        (name == "--drop-packets" ? f.dropPerSecond : f.strayPerSecond) = n;
    } else if (name == "--clip") {
        // CH:FRACTION[,CH:FRACTION...]
        std::stringstream list(value);
        std::string item;
        bool any = false;
        while (std::getline(list, item, ',')) {
            const auto colon = item.find(':');
            const int ch = colon == std::string::npos ? -1 : ChannelOf(item.substr(0, colon));
            double fraction = 0.0;
            // Resp (7) cannot be clipped. The lower limit also keeps out 0, which in clip stands
            // for no saturation.
            if (ch < 0 || ch > 6 || !ParseValue(item.substr(colon + 1), fraction) || !(fraction >= 0.05 && fraction < 1.0)) {
                error = "--clip needs CHANNEL:FRACTION (I, II, III, aVR, aVL, aVF, C1; 0.05 to 0.99), not '" + item + "'";
                return true;
            }
            f.clip[static_cast<std::size_t>(ch)] = fraction;
            any = true;
        }
        if (!any)
            error = "--clip needs CHANNEL:FRACTION";
    } else if (name == "--flat") {
        std::stringstream list(value);
        std::string item;
        while (std::getline(list, item, ',')) {
            const int ch = ChannelOf(item);
            if (ch < 0 || ch > 6) {
                error = "--flat needs ECG channels (I, II, III, aVR, aVL, aVF, C1), not '" + item + "'";
                return true;
            }
            f.flatChannels |= static_cast<std::uint8_t>(1u << ch);
        }
        if (!f.flatChannels)
            error = "--flat needs a channel";
    } else if (name == "--dead-electrode") {
        std::stringstream list(value);
        std::string item;
        while (std::getline(list, item, ',')) {
            const int e = ElectrodeOf(item, true);
            if (e < 0) {
                error = "--dead-electrode needs LA, RA, LL or C, not '" + item + "'";
                return true;
            }
            // Bits count by ElectrodeIndex, not by the status byte: LA gives 0x02 here but is 0x04
            // as Electrode::LA, so the two kinds of mask must not be mixed.
            f.deadElectrodes |= static_cast<std::uint8_t>(1u << e);
        }
        if (!f.deadElectrodes)
            error = "--dead-electrode needs an electrode";
    } else if (name == "--swap-electrodes") {
        const auto colon = value.find(':');
        const int a = colon == std::string::npos ? -1 : ElectrodeOf(value.substr(0, colon), false);
        const int b = colon == std::string::npos ? -1 : ElectrodeOf(value.substr(colon + 1), false);
        if (a < 0 || b < 0 || a == b) {
            error = "--swap-electrodes needs two different limb electrodes A:B (LA, RA, LL), not '" + value + "'";
            return true;
        }
        // Stored in ascending order, so LA:RA and RA:LA both give swapA = ElRA (0) and swapB =
        // ElLA (1).
        f.swapA = std::min(a, b);
        f.swapB = std::max(a, b);
    } else if (name == "--drop-every") {
        std::uint32_t n = 0;
        // 1 would mean leaving out every packet, and 0 is the value for no fault.
        if (!ParseValue(value, n) || n < 2 || n > 1000000)
            error = "--drop-every needs a count from 2 to 1000000, not '" + value + "'";
        f.dropEvery = n;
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
    // The limits in this text are written out by hand and have to follow the checks in
    // ParseFaultOption(). The "(above)" entry relies on SimUsage() putting this text after its own
    // options.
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
           "  --swap-electrodes A:B\n"
           "                     limb electrodes A and B (LA, RA, LL) exchanged: every lead is derived from\n"
           "                     the swapped potentials (LA:RA inverts I, exchanges II and III, aVR and aVL);\n"
           "                     the calibration rectangle is made inside the module and stays as it is\n"
           "  --clip CH:FRACTION[,CH:FRACTION...]\n"
           "                     channel CH's amplifier (I .. C1) saturates: its excursion from the baseline\n"
           "                     is limited so that the calibration rectangle shows FRACTION (0.05 to 0.99)\n"
           "                     of its amplitude; the ECG is cut at the same levels\n"
           "  --flat LIST        ECG channels (I .. C1) that carry no signal, only the baseline and the ADC\n"
           "                     noise, not even the rectangle, while every electrode is reported connected\n"
           "  --dead-electrode LIST\n"
           "                     electrodes (LA, RA, LL, C) that carry no ECG while they are reported\n"
           "                     connected: the input sits at the right leg's potential, about that of LL.\n"
           "                     The leads are taken from the potentials, so the lead relations still hold;\n"
           "                     a dead LA flattens III, a dead RA II, a dead C turns C1 into a limb lead,\n"
           "                     a dead LL changes little\n"
           "  --drop-every N     one data packet in every N (2 to 1000000) is not sent: packets N-1, 2N-1, ...\n"
           "                     counted from 0 since the start\n"
           "  --disconnect LIST  (above) electrodes that stay disconnected, also after Electrodes (\"q0\")\n";
}

}  // namespace tqsim

/*
 * Reads the options that make a healthy module differ from the nominal one into a SimVariety
 * record, and supplies their help text. ParseVarietyOption() deals with the flag, --noise-per and
 * --offset by name; the other options are plain numbers looked up in Ranges, which gives their
 * limits and the wording of the error. A false result means that the name belongs to none of
 * these. A bad value still gives true, with error set, and for the numbers from Ranges leaves v as
 * it was.
 */
#include "SimVariety.h"

#include <charconv>
#include <sstream>

namespace tqsim {

namespace {

// The index is the channel number, in the order of enum Channel and of the offset array.
const char* const ChannelNames[8] = {"I", "II", "III", "aVR", "aVL", "aVF", "C1", "Resp"};

bool ParseNumber(const std::string& text, double& value)
{
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // Leftover characters make this fail, which ParseOffset() relies on: "10" is a number, while
    // "I:10" is not and goes on to be read as a list.
    return !text.empty() && ec == std::errc() && ptr == end;
}

// One numeric option with its accepted limits, both included. unit is placed after "needs" in the
// error text and has to read well there.
struct Range {
    const char* name;
    double low;
    double high;
    const char* unit;
};

// What real units and benches show, with room around it: gains of 8 to 40
// counts per mV are met, ADC noise of a few counts, hum up to about 0.5 mV
// on a bad bench, USB-serial latency timers of 1 to 16 ms (up to 255 ms).
constexpr Range Ranges[] = {
    {"--counts-per-mv", 2.0, 100.0, "counts per mV"},
    {"--noise", 0.0, 10.0, "counts"},
    {"--wander", 0.0, 2.0, "mV"},
    {"--hrv", 0.0, 0.2, "a fraction of the mean RR interval"},
    {"--ectopic", 0.0, 20.0, "beats per minute"},
    {"--hum", 0.0, 2.0, "mV"},
    {"--burst", 0.0, 255.0, "ms"},
    {"--status-every", 0.0, 60.0, "seconds"},
    {"--cal-seconds", 1.0, 60.0, "seconds"},
};

// The messages in ParseOffset() and the text of VarietyUsage() write this 100 out and have to
// change with it.
constexpr double OffsetLimit = 100.0;  // counts; the baseline 124 moved within the byte's range

int ChannelOf(const std::string& name)
{
    for (int k = 0; k < 8; ++k)
        if (name == ChannelNames[k])
            return k;
    return -1;
}

// "N" for every channel, or "CH:N[,CH:N...]".
bool ParseOffset(const std::string& value, std::array<double, 8>& offset, std::string& error)
{
    double x = 0.0;
    if (ParseNumber(value, x)) {
        if (!(x >= -OffsetLimit && x <= OffsetLimit)) {
            error = "--offset needs counts from -100 to 100, not '" + value + "'";
            return false;
        }
        // Overwrites all channels, while the list form below changes the ones it names. So
        // "--offset 10 --offset C1:-5" ends with 10 everywhere but -5 at C1, and the reverse order
        // ends with 10 everywhere.
        offset.fill(x);
        return true;
    }
    std::stringstream list(value);
    std::string item;
    bool any = false;
    while (std::getline(list, item, ',')) {
        const auto colon = item.find(':');
        const int ch = colon == std::string::npos ? -1 : ChannelOf(item.substr(0, colon));
        // The ch test comes first because without a colon there is no number text to read. The
        // negated range refuses "nan" as well.
        if (ch < 0 || !ParseNumber(item.substr(colon + 1), x) || !(x >= -OffsetLimit && x <= OffsetLimit)) {
            error = "--offset needs COUNTS or CHANNEL:COUNTS[,...] (I, II, III, aVR, aVL, aVF, C1, Resp; "
                    "-100 to 100), not '" + item + "'";
            return false;
        }
        offset[static_cast<std::size_t>(ch)] = x;
        any = true;
    }
    // Happens when value is empty. An offset of 0 is valid, so the array itself could not show
    // whether an item came.
    if (!any)
        error = "--offset needs COUNTS or CHANNEL:COUNTS";
    return any;
}

}  // namespace

bool IsVarietyFlag(const std::string& name)
{
    // Has to agree with the scanner table in ParseSimOptions(), where this option is listed
    // without a value.
    return name == "--power-up-stream";
}

bool ParseVarietyOption(const std::string& name, const std::string& value, SimVariety& v, std::string& error)
{
    if (name == "--power-up-stream") {
        v.powerUpStream = true;
        return true;
    }
    if (name == "--noise-per") {
        if (value == "electrode")
            v.noisePer = SimVariety::NoisePer::Electrode;
        else if (value == "lead")
            v.noisePer = SimVariety::NoisePer::Lead;
        else
            error = "--noise-per needs electrode or lead, not '" + value + "'";
        return true;
    }
    if (name == "--offset") {
        // The result can be dropped because ParseOffset() sets error whenever it returns false.
        ParseOffset(value, v.offset, error);
        return true;
    }
    const Range* range = nullptr;
    for (const Range& r : Ranges)
        if (name == r.name)
            range = &r;
    // Not an option of this parser, so ParseSimOptions() goes on to its own.
    if (!range)
        return false;
    double x = 0.0;
    if (!ParseNumber(value, x) || !(x >= range->low && x <= range->high)) {
        // The limits come from the table, so the message follows a changed range: "--hrv 0.5"
        // gives "--hrv needs a fraction of the mean RR interval from 0 to 0.2, not '0.5'".
        std::ostringstream text;
        text << name << " needs " << range->unit << " from " << range->low << " to " << range->high << ", not '"
             << value << "'";
        error = text.str();
        return true;
    }
    // Ranges holds one interval per option, so the gap above 0 is cut out here: 0 (status packets
    // when asked) and 0.1 pass, 0.05 is refused.
    if (name == "--status-every" && x > 0.0 && x < 0.1) {
        error = "--status-every needs 0 or seconds from 0.1 to 60, not '" + value + "'";
        return true;
    }
    // The same kind of gap: 0 sends each packet when it is due, and holding bytes starts at 1 ms.
    if (name == "--burst" && x > 0.0 && x < 1.0) {
        error = "--burst needs 0 or ms from 1 to 255, not '" + value + "'";
        return true;
    }
    // A name added to Ranges needs a branch here too, or the option would be accepted and have no
    // effect.
    if (name == "--counts-per-mv") v.countsPerMv = x;
    else if (name == "--noise") v.noiseCounts = x;
    else if (name == "--wander") v.wanderMv = x;
    else if (name == "--hrv") v.hrvFraction = x;
    else if (name == "--ectopic") v.ectopicPerMinute = x;
    else if (name == "--hum") v.humMv = x;
    else if (name == "--burst") v.burstMs = x;
    else if (name == "--status-every") v.statusEverySeconds = x;
    else if (name == "--cal-seconds") v.calibrationSeconds = x;
    return true;
}

std::string VarietyUsage()
{
    // The limits repeat Ranges, OffsetLimit and the two gaps above 0 by hand. The "(above)"
    // entries are options that ParseSimOptions() handles itself.
    return "A healthy module as units and benches differ (defaults: the nominal module):\n"
           "  --counts-per-mv X  gain at Stage 1, 2 to 100 counts per mV (default 12), doubled per stage;\n"
           "                     the calibration rectangle and the ECG follow it\n"
           "  --offset N | CH:N[,CH:N...]\n"
           "                     baseline offset in counts, -100 to 100, of every channel or of the channels\n"
           "                     named (I, II, III, aVR, aVL, aVF, C1, Resp); each channel has its own\n"
           "                     amplifier, so the lead relations hold only after the offsets are removed\n"
           "  --noise COUNTS     RMS ADC noise in leads I and II, 0 to 10 (default 0)\n"
           "  --noise-per electrode|lead\n"
           "                     electrode (default): the noise is on the RA, LA, LL and chest potentials,\n"
           "                     COUNTS/sqrt(2) each, so every lead relation holds up to rounding;\n"
           "                     lead: independent noise of COUNTS on every ECG channel (one ADC per lead),\n"
           "                     so the relations hold only within the noise\n"
           "  --wander MV        baseline wander of MV amplitude at the breathing rate (0.25 Hz) and a slower\n"
           "                     drift, on the electrode potentials, 0 to 2 (default: the heart model's own,\n"
           "                     about 0.08 mV)\n"
           "  --heart-rate BPM   (above) mean heart rate; 40 to 180 are the rates a bench meets\n"
           "  --hrv FRACTION     heart-rate variability: standard deviation of the RR interval as a fraction\n"
           "                     of its mean, 0 to 0.2 (default: 1 bpm); at slow rates the intervals between\n"
           "                     beats show less, as a beat spans part of a breath\n"
           "  --ectopic PER_MIN  premature ventricular beats per minute, 0 to 20 (default 0): early, wide\n"
           "                     QRS, no P wave, T opposite to the QRS, then a compensatory pause\n"
           "                     (P and T waves are always in the normal beats)\n"
           "  --hum MV           mains interference of MV amplitude at the input, in I, II and C1, 0 to 2\n"
           "                     (default 0.10, 0.14 and 0.12 mV while the mains filter is off); with this\n"
           "                     option the mains filter of the --mains frequency takes 40 dB off it and the\n"
           "                     filter of the other frequency leaves it\n"
           "  --mains HZ         (above) mains frequency of the hum, 50 or 60\n"
           "  --burst MS         deliver the bytes as a USB-serial adapter does: held and written together\n"
           "                     once every MS ms, 1 to 255 (default 0: each packet when it is due)\n"
           "  --status-every S   a status packet every S seconds, 0.1 to 60 (default 1, with the pulse);\n"
           "                     0: only when asked with Electrodes (\"q0\")\n"
           "  --cal-seconds S    length of the calibration rectangle after \"K\", 1 to 60 (default 4)\n"
           "  --power-up-stream  send data from power-up with the power-on settings (100/s, Stage 2, 50 Hz\n"
           "                     filter, channels I, II, III) before any configuration command\n";
}

}  // namespace tqsim

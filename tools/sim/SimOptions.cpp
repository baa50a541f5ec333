/*
 * Reads the tq-sim command line into SimOptions and composes the help text. ParseSimOptions()
 * takes one item at a time from the scanner and offers each name other than --help, -h, --version
 * and --fast first to ParseFaultOption(), then to ParseVarietyOption(), and handles the rest
 * itself. The first error ends the reading and comes back in the result's error. Rules that join
 * several options are checked after the loop, so the order of the options on the command line does
 * not matter to them.
 */
#include "SimOptions.h"

#include "ModuleFacts.h"
#include "ToolCommandLine.h"

#include <charconv>
#include <sstream>

namespace tqsim {

namespace {

// --rate: from one data packet a second to far more than a serial line carries.
constexpr double MinRate = 1.0;
// Both limits are accepted values. The --rate message and SimUsage() repeat the numbers as text
// and have to change with them.
constexpr double MaxRate = 100000.0;

// Takes the whole text or nothing: "12x", "+5", "-1" and numbers that do not fit 64 bits are
// refused.
bool parseUnsigned(const std::string& text, std::uint64_t& value)
{
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return !text.empty() && ec == std::errc() && ptr == end;
}

// The same rule for fractions and exponents, so "5e1" is 50. "inf" parses as well, which leaves
// the range to the callers.
bool parseNumber(const std::string& text, double& value)
{
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return !text.empty() && ec == std::errc() && ptr == end;
}

// "LA,RA" -> the electrode bits named.
bool parseElectrodes(const std::string& text, std::uint8_t& bits, std::string& bad)
{
    // Cleared first so that nothing from the caller lingers; after a failure bits may still hold
    // the names ahead of the bad one.
    bits = 0;
    std::stringstream list(text);
    std::string name;
    bool any = false;
    while (std::getline(list, name, ',')) {
        const std::uint8_t bit = ElectrodeBit(name);
        if (!bit) {
            bad = name;
            return false;
        }
        bits |= bit;
        any = true;
    }
    if (!any)
        bad = text;
    return any;
}

}  // namespace

ParsedOptions ParseSimOptions(const std::vector<std::string>& args)
{
    ParsedOptions result;
    SimOptions& o = result.options;
    // Returns a copy of result with the options read so far, so a caller has to test error before
    // using them.
    auto fail = [&result](std::string message) {
        result.error = std::move(message);
        return result;
    };

    std::vector<std::string> given;  // valued options seen
    // true marks an option that takes a value. Fault and variety options need an entry here
    // besides their own parser, and their flags have to match IsFaultFlag() and IsVarietyFlag().
    toolcli::OptionScanner scan(args, {{"--help"}, {"-h"}, {"--version"}, {"--fast"}, {"--count", true},
                                       {"--seed", true}, {"--record", true}, {"--link", true},
                                       {"--heart-rate", true}, {"--disconnect", true}, {"--mains", true},
                                       {"--replay", true}, {"--rate", true},
                                       // the faults of a bad module
                                       {"--gain-error", true}, {"--broken-lead", true}, {"--rate-error", true},
                                       {"--drop-packets", true}, {"--stray-bytes", true}, {"--no-identify"},
                                       {"--pulse-offset", true}, {"--mains-filter-broken"},
                                       {"--swap-electrodes", true}, {"--clip", true}, {"--flat", true},
                                       {"--dead-electrode", true}, {"--drop-every", true},
                                       // how healthy modules and benches differ
                                       {"--counts-per-mv", true}, {"--offset", true}, {"--noise", true},
                                       {"--noise-per", true}, {"--wander", true}, {"--hrv", true},
                                       {"--ectopic", true}, {"--hum", true}, {"--burst", true},
                                       {"--status-every", true}, {"--cal-seconds", true}, {"--power-up-stream"}});
    toolcli::Scanned item;
    while (scan.Next(item)) {
        if (item.kind == toolcli::Scanned::Error)
            return fail(item.error);
        if (item.kind == toolcli::Scanned::Operand)
            return fail("unexpected argument: " + item.value);
        const std::string& name = item.name;
        const std::string& value = item.value;
        if (name == "--help" || name == "-h") {
            // Just noted: reading goes on, so a mistake later on the line still sets error with
            // help already true.
            o.help = true;
            continue;
        }
        if (name == "--version") {
            o.version = true;
            continue;
        }
        if (name == "--fast") {
            o.fast = true;
            continue;
        }

        // Fault and variety flags are recorded too, so that --replay can refuse them below. --fast
        // is handled before this point and stays usable with --replay.
        given.push_back(name);
        if (std::string error; ParseFaultOption(name, IsFaultFlag(name) ? std::string() : value, o.faults, error)) {
            if (!error.empty())
                return fail(error);
            continue;
        }
        if (std::string error;
            ParseVarietyOption(name, IsVarietyFlag(name) ? std::string() : value, o.variety, error)) {
            if (!error.empty())
                return fail(error);
            continue;
        }
        std::uint64_t n = 0;
        double x = 0.0;
        if (name == "--count") {
            if (!parseUnsigned(value, n))
                return fail("--count needs a whole number >= 0, not '" + value + "'");
            // 0 is a valid count and differs from no --count, since the optional then holds a
            // value.
            o.count = n;
        } else if (name == "--seed") {
            if (!parseUnsigned(value, n))
                return fail("--seed needs a whole number >= 0, not '" + value + "'");
            o.seed = n;
        } else if (name == "--record") {
            // An empty name would read as "no record file" in SimOptions, so it is refused rather
            // than silently ignored.
            if (value.empty())
                return fail("--record needs a file name");
            o.record = value;
        } else if (name == "--link") {
            if (value.empty())
                return fail("--link needs a path");
            o.link = value;
        } else if (name == "--heart-rate") {
            if (!parseNumber(value, x) || x < 20.0 || x > 240.0)
                return fail("--heart-rate needs beats per minute from 20 to 240, not '" + value + "'");
            o.heartRate = x;
        } else if (name == "--disconnect") {
            std::uint8_t bits = 0;
            std::string bad;
            if (!parseElectrodes(value, bits, bad))
                return fail("--disconnect: unknown electrode '" + bad + "' (use " + JoinElectrodeNames(AllElectrodes, ", ")
                            + ")");
            // Starts from all electrodes and not from o.electrodes, so a second --disconnect
            // replaces the first. With the bits of Electrode in SimSettings.h, "LA,RA" is 0x0C and
            // leaves 0x13 of 0x1F. The cast undoes the widening to int by ~.
            o.electrodes = static_cast<std::uint8_t>(AllElectrodes & ~bits);
        } else if (name == "--mains") {
            if (!parseNumber(value, x) || (x != 50.0 && x != 60.0))
                return fail("--mains needs 50 or 60, not '" + value + "'");
            o.mainsHz = x;
        } else if (name == "--rate") {
            // Negated so that "nan" is refused, for which both comparisons are false.
            if (!parseNumber(value, x) || !(x >= MinRate && x <= MaxRate))
                return fail("--rate needs data packets per second from 1 to 100000, not '" + value + "'");
            o.rate = x;
        } else if (name == "--replay") {
            // An empty o.replay means simulating, and the check after the loop relies on that.
            if (value.empty())
                return fail("--replay needs a capture file");
            o.replay = value;
        }
    }
    // Tests whether --rate was given, not its value. Both options set the pace of the data
    // packets, so they exclude each other.
    if (o.fast && o.rate)
        return fail("--rate cannot be combined with --fast");
    // "--burst 0" passes, as it holds nothing back; a value above 0 conflicts with sending as fast
    // as the port takes the bytes.
    if (o.fast && o.variety.burstMs > 0.0)
        return fail("--burst cannot be combined with --fast");
    // Names are compared in the order given, so the message shows the first one that clashes:
    // "--seed 1 --replay f --count 5" complains about --seed.
    if (!o.replay.empty())
        for (const std::string& name : given)
            if (name != "--replay" && name != "--link")
                return fail(name + " has no effect with --replay (the capture gives the bytes)");
    return result;
}

std::string SimUsage()
{
    // Defaults and ranges here repeat those of SimOptions and ParseSimOptions() and are kept in
    // step by hand. The variety and fault texts follow the simulator's own options because both
    // refer back to entries "above".
    return "Usage: tq-sim [options]\n"
           "Simulates a TQ31900 ECG module on a pseudo-terminal, linked as a virtual serial port.\n"
           "\n"
           "  --link PATH        path of the port link to the pseudo-terminal (default /dev/ttyTQSIM0);\n"
           "                     a stale link left by an earlier run is replaced, anything else is not\n"
           "  --count N          send exactly N data packets in total, then no more data packets\n"
           "                     (pulse, respiration and status packets go on once a second)\n"
           "  --fast             ignore the transmission rate: send data packets as fast as the port takes them\n"
           "  --rate PACKETS_PER_SECOND\n"
           "                     send data packets at this pace (1 to 100000) instead of the configured rate;\n"
           "                     each packet still holds the next sample of the configured rate\n"
           "                     (1047 is the limit of a 115200-baud line for 8 channels, 11 bits a byte)\n"
           "  --seed S           seed for the signals and the heart-rate variability (default: random);\n"
           "                     the same seed gives the same data\n"
           "  --heart-rate BPM   mean heart rate, 20 to 240 (default 72)\n"
           "  --disconnect LIST  electrodes reported as not connected, comma-separated: "
        + JoinElectrodeNames(AllElectrodes) + " (C: chest)\n"
           "  --mains HZ         mains frequency, 50 or 60, added to the ECG while the mains filter is off\n"
           "                     (default 50)\n"
           "  --record FILE      write every data packet sent to FILE, raw bytes back to back\n"
           "  --replay FILE      instead of simulating, send the received side of a tq-link capture with its\n"
           "                     captured timing (as fast as the port takes it with --fast), starting when\n"
           "                     the host sends a configuration command; prints one line when all is sent\n"
           "  --help             show this text\n"
           "  --version          show the program's version\n"
           "\n"
        + VarietyUsage() + "\n"
        + FaultUsage()
        + "\n"
           "Nothing is sent until the host sends a configuration command. The link path and the\n"
           "pseudo-terminal are printed on one line once the port is ready. SIGINT or SIGTERM ends\n"
           "the simulator and removes the link.\n";
}

}  // namespace tqsim

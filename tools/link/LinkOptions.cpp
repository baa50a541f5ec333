/*
 * Turns the argument list into a checked set of options, or into an error text that ends the parse
 * at the first mistake. One pass over the scanner's items fills the fields and gathers the
 * operands; the rules that span several options wait until that pass is over, because options and
 * operands may come in either order. The caller has to look at the error before it uses the
 * options, since a failed parse still carries whatever was set before the mistake. The usage text
 * repeats the option names and limits by hand, so a change to the parser needs one there too.
 */
#include "LinkOptions.h"

#include "FileName.h"
#include "SettingsText.h"
#include "ToolCommandLine.h"

#include <cmath>

// A repeated option overwrites its earlier value: "--duration 5 --duration 9" gives 9. An error in
// an earlier value still fails the parse, even when a later one is good.
ParsedLinkOptions ParseLinkOptions(const QStringList& args)
{
    ParsedLinkOptions r;
    LinkOptions& o = r.options;
    // Returns a copy of r, so that a caller can write "return fail(...)" in one step.
    auto fail = [&r](const QString& message) {
        r.error = message;
        return r;
    };

    QStringList positional;
    std::vector<std::string> raw;
    // The scanner works on byte strings, so each argument goes back to its bytes here and each
    // value returns to a QString in the loop. The two FileName calls must stay a pair for such
    // names to come through unchanged.
    for (const QString& a : args)
        raw.push_back(FileNameBytes(a).toStdString());
    // An entry with true takes a value, the others are plain switches. A new option needs its
    // entry here as well as a branch in the loop.
    toolcli::OptionScanner scan(std::move(raw), {{"--identify"}, {"--stats"}, {"--decode"}, {"--help"}, {"-h"},
                                                 {"--version"}, {"--config", true}, {"--duration", true},
                                                 {"--capture", true}, {"--replay", true}});
    toolcli::Scanned item;
    while (scan.Next(item)) {
        if (item.kind == toolcli::Scanned::Error)
            return fail(QString::fromStdString(item.error));
        // As the bytes given: a file name keeps those that are no UTF-8.
        const QString value = FileNameFromBytes(QByteArray::fromStdString(item.value));
        if (item.kind == toolcli::Scanned::Operand) {
            // Kept without judging it: in "ttyS0 --replay f" the conflict shows after the operand
            // has been read.
            positional << value;
            continue;
        }
        const QString name = QString::fromStdString(item.name);
        if (name == u"--identify") {
            o.identify = true;
            continue;
        }
        if (name == u"--stats") {
            o.stats = true;
            continue;
        }
        if (name == u"--decode") {
            o.decode = true;
            continue;
        }
        if (name == u"--help" || name == u"-h") {
            o.help = true;
            continue;
        }
        if (name == u"--version") {
            o.version = true;
            continue;
        }

        if (name == u"--config") {
            const SettingsTextResult s = ParseSettingsText(value);
            if (!s.Error.isEmpty())
                return fail(QStringLiteral("--config: ") + s.Error);
            // Set after the text has parsed, so config holds a value exactly when a good --config
            // was given; configText keeps the text as typed.
            o.config = s.Settings;
            o.configText = value;
        } else if (name == u"--duration") {
            bool ok = false;
            const double d = value.toDouble(&ok);
            if (!ok || !std::isfinite(d) || d <= 0.0)
                return fail(QStringLiteral("--duration needs a number of seconds above 0, not '%1'").arg(value));
            // The stop timer counts milliseconds in an int.
            if (d > MaxDurationS)
                return fail(QStringLiteral("--duration can be at most %1 seconds (24 days), not '%2'")
                                .arg(MaxDurationS).arg(value));
            // At the limit, 2147483 s become 2147483000 ms, still below the int maximum of
            // 2147483647; one second more would overflow the timer's value.
            o.durationS = d;
        } else if (name == u"--capture") {
            if (value.isEmpty())
                return fail(QStringLiteral("--capture needs a file name"));
            o.capture = value;
        } else if (name == u"--replay") {
            // An empty name has to be refused here, because from now on an empty replay field
            // means that the option was not given. The same holds for --capture.
            if (value.isEmpty())
                return fail(QStringLiteral("--replay needs a file name"));
            o.replay = value;
        }
    }
    // Leaves before the PORT rules, so "--help" works alone. A mistake anywhere in the options has
    // already failed by now, even next to --help.
    if (o.help || o.version)
        return r;

    if (!o.replay.isEmpty()) {
        if (!positional.isEmpty())
            return fail(QStringLiteral("give either a PORT or --replay FILE, not both"));
        // The first match in this order is the one named: with both --capture and --config given,
        // the message speaks of --config. The flags are all bool because the list needs pairs of
        // one type. --stats and --decode are left out, as they work on a capture too.
        for (const auto& [given, option] : {std::pair{o.config.has_value(), "--config"},
                                            std::pair{o.identify, "--identify"},
                                            std::pair{o.durationS.has_value(), "--duration"},
                                            std::pair{!o.capture.isEmpty(), "--capture"}})
            if (given)
                return fail(QStringLiteral("%1 needs a live port; it cannot be used with --replay").arg(QLatin1String(option)));
    } else {
        if (positional.isEmpty())
            return fail(QStringLiteral("no PORT given"));
        if (positional.size() > 1)
            return fail(QStringLiteral("more than one PORT given: ") + positional.join(QLatin1String(", ")));
        o.port = positional.front();
    }
    // Has to follow the loop, since IdentifyOnly depends on several fields. "ttyS0 --identify"
    // keeps stats off and waits for the answer, while "ttyS0 --identify --duration 5" is no longer
    // identify-only and gets the counters.
    if (!o.stats && !o.decode && !o.IdentifyOnly())
        o.stats = true;  // nothing else asked for: show the counters
    return r;
}

QString LinkUsage()
{
    // The 2147483 s and the 3 s below are plain text: they must follow MaxDurationS in the header
    // and IdentifyWaitMs in main.cpp by hand.
    return QStringLiteral(
        "Usage: tq-link PORT [--config SETTINGS] [--identify] [--duration SECONDS] [--stats] [--decode] [--capture FILE]\n"
        "       tq-link --replay FILE [--stats] [--decode]\n"
        "Counts, decodes and captures the serial link of a TQ31900 ECG module, or a capture of it.\n"
        "\n"
        "  PORT               a serial port as the monitor lists it (ttyS0, ttyUSB0, a virtual port such as\n"
        "                     ttyTQSIM0), or a device path; opened at 115200 8E1 with DTR and RTS raised\n"
        "  --config SETTINGS  send one configuration command, e.g.\n"
        "                     rate=300,amp=2,filter=50,mode=monitoring,emg=off,channels=I+II+III\n"
        "                     rate 50|100|150|300, amp 1-4, filter off|50|60, mode monitoring|simulation,\n"
        "                     emg on|off, channels I,II,III,aVR,aVL,aVF,C1,Resp joined by '+' (or all, none);\n"
        "                     fields left out keep the monitor's design values (100, 2, 50, monitoring, off,\n"
        "                     I+II+III; mode=simulation alone takes all channels)\n"
        "  --identify         send the identify command and print the answer; alone (or with --config)\n"
        "                     tq-link exits once the answer is in (at most 3 s)\n"
        "  --duration SECONDS stop after this time, at most 2147483 s (default: run until Ctrl+C)\n"
        "  --stats            one line a second and a summary at the end: packets of each kind, data packets\n"
        "                     per second against the configured rate, stray bytes between packets, cut\n"
        "                     identification packets, chunks read, the longest pause between reads that\n"
        "                     brought data packets (a late reader lengthens it; lost packets lower the rate)\n"
        "                     (the default unless --decode is given or --identify waits for its answer alone)\n"
        "  --decode           one line per packet: time since start, kind, decoded contents\n"
        "  --capture FILE     record every chunk received and every command sent, with time stamps\n"
        "  --replay FILE      count and decode a capture instead of a live port, as fast as it can;\n"
        "                     a regular file only. A capture ends at a damaged record or a time stamp\n"
        "                     that goes back or lies beyond a year, said on standard error\n"
        "  --help             show this text\n"
        "  --version          show the program's version\n"
        "  --                 ends the options\n"
        "\n"
        "Without --config the data packets are cut at 9 bytes, as by the monitor before its first setup.\n"
        "Ctrl+C (SIGINT) or SIGTERM ends a live session with the summary. Exit status: 0 done,\n"
        "1 port, capture, line or output failure, 2 bad command line.\n");
}

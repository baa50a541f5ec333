/*
 * Turns the arguments of tq-convert into conversion options, a request for help or the version, or
 * one error message, and holds the help text. Each value is checked as its option is met, while
 * rules that join several options wait until the scan is over, so the options may come in any
 * order. The output's format is never an option of its own: it follows from the ending of the
 * output name, which is itself derived from the input when none is given. No file is opened here.
 */
#include "ConvertCommandLine.h"

#include "FileName.h"
#include "Timeline.h"
#include "ToolCommandLine.h"

#include <algorithm>
#include <cmath>

namespace {

// Starts from an empty result, so the options read before the mistake do not reach the caller.
ParsedCommandLine Fail(const QString& why)
{
    ParsedCommandLine p;
    p.kind = ParsedCommandLine::Error;
    p.error = why;
    return p;
}

bool ParseNumber(const QString& text, double& out)
{
    bool ok = false;
    out = text.toDouble(&ok);
    // The finite check keeps out "inf" and "nan", which the conversion itself can accept as
    // numbers. The caller's variable is written even when the text is refused, so it may be used
    // only after a true result.
    return ok && std::isfinite(out);
}

} // namespace

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args)
{
    ParsedCommandLine p;
    ConvertOptions& o = p.options;
    // Kept apart from the name itself: with -o "" the output counts as given, and the empty name
    // fails the ending check below instead of being replaced by the default.
    bool outputGiven = false;
    toolcli::OptionScanner scan(args,
                                {{"-h"}, {"--help"}, {"--version"}, {"-o", true}, {"--output", true},
                                 {"--log", true}, {"--rate", true}, {"--channels", true}, {"--gain", true},
                                 {"--offset", true}, {"--patient", true}, {"--recording", true}, {"--date", true},
                                 {"--force"}, {"--single"}});
    toolcli::Scanned item;
    while (scan.Next(item)) {
        if (item.kind == toolcli::Scanned::Error)
            return Fail(QString::fromStdString(item.error));
        const QString value = QString::fromStdString(item.value);
        // A file name keeps its bytes, also those that are no UTF-8.
        const QString fileName = FileNameFromBytes(QByteArray::fromStdString(item.value));
        if (item.kind == toolcli::Scanned::Operand) {
            // An empty argument leaves the input empty, so it does not count as the one recording
            // and a later operand can still fill the place.
            if (!o.input.isEmpty())
                return Fail(QStringLiteral("one recording at a time: \"%1\" is one too many").arg(value));
            o.input = fileName;
            continue;
        }
        const std::string& name = item.name;
        // Help and version end the scan at once, so the order matters: "--help --rate 75" shows
        // the help, "--rate 75 --help" reports the rate.
        if (name == "-h" || name == "--help") {
            p.kind = ParsedCommandLine::Help;
            return p;
        }
        if (name == "--version") {
            p.kind = ParsedCommandLine::Version;
            return p;
        }
        if (name == "-o" || name == "--output") {
            o.output = fileName;
            outputGiven = true;
        } else if (name == "--log") {
            o.log = fileName;
        } else if (name == "--rate") {
            bool ok = false;
            // Whole numbers only: "150.0" fails the conversion before the rate is looked at.
            o.rate = value.toInt(&ok);
            if (!ok || !IsModuleRate(o.rate))
                return Fail(QStringLiteral("--rate must be 50, 100, 150 or 300, not \"%1\"").arg(value));
        } else if (name == "--channels") {
            // In the order given; a channel named twice is written once.
            o.channels.clear();
            // The list was emptied just before, so a second --channels replaces the first instead
            // of adding to it. Each comma-separated part gives a mask of its own, which is what
            // keeps the order of the command line.
            for (const QString& part : value.split(u',')) {
                QString bad;
                const auto mask = ParseChannels(part, &bad);
                if (!mask)
                    return Fail(QStringLiteral("--channels: unknown channel \"%1\" (use I, II, III, aVR, aVL, "
                                               "aVF, C1, RESP or all)").arg(bad));
                // Bit c of the mask stands for channel index c. A part with several bits adds them
                // by rising index, leaving out those already listed: the masks 0x04 and then 0xFF
                // give 2, 0, 1, 3, 4, 5, 6, 7.
                for (int c = 0; c < 8; ++c)
                    if ((*mask & (1u << c)) && std::find(o.channels.begin(), o.channels.end(), c) == o.channels.end())
                        o.channels.push_back(c);
            }
        } else if (name == "--gain") {
            double g;
            // The physical value is (step - offset) * gain, so a gain of 0 would turn every sample
            // into 0. A negative gain is accepted and turns the signal upside down.
            if (!ParseNumber(value, g) || g == 0)
                return Fail(QStringLiteral("--gain must be a non-zero number of microvolts per step, not \"%1\"").arg(value));
            o.gain = g;
        } else if (name == "--offset") {
            double v;
            // Fractions are accepted, since the middle between two steps can be one: a top of 178
            // and a bottom of 77 give 127.5. The value is not held to the converter's range of 0
            // to 255.
            if (!ParseNumber(value, v))
                return Fail(QStringLiteral("--offset must be a number of steps, not \"%1\"").arg(value));
            o.offset = v;
        } else if (name == "--patient") {
            o.patient = value;
        } else if (name == "--recording") {
            o.recording = value;
        } else if (name == "--date") {
            const QDate d = QDate::fromString(value, Qt::ISODate);
            // The years are those that EDF's two-digit start date can express: 85 to 99 stand for
            // 1985 to 1999, 00 to 84 for 2000 to 2084. The limit holds for CSV output too, as the
            // format is not known yet at this point. A day that does not exist, such as
            // 2023-02-30, is already invalid.
            if (!d.isValid() || d.year() < 1985 || d.year() > 2084)
                return Fail(QStringLiteral("--date must be a date YYYY-MM-DD from 1985 to 2084, not \"%1\"").arg(value));
            o.date = d;
        } else if (name == "--force") {
            o.force = true;
        } else if (name == "--single") {
            o.single = true;
        }
    }
    // Checked only now because the recording may stand anywhere among the options. Help and
    // version have returned before this and need none.
    if (o.input.isEmpty())
        return Fail(QStringLiteral("no recording given (usage: tq-convert REC.dat|CAPTURE [-o OUT.edf|OUT.csv] ...)"));
    // Tested after the loop, so "--offset 128 --gain 10" is as good as the other way round.
    if (o.offset && !o.gain)
        return Fail(QStringLiteral("--offset needs --gain"));
    if (!outputGiven) {
        QString stem = o.input;
        // Both endings are tried in this order on what is left of the name: "REC.DAT" gives
        // "REC.edf" and "a.tqcap.dat" gives "a.edf", but "a.dat.tqcap" loses only its last ending
        // and gives "a.dat.edf". A name with neither ending is kept whole: "rec.bin" gives
        // "rec.bin.edf".
        for (const QLatin1String suffix : {QLatin1String(".dat"), QLatin1String(".tqcap")})
            if (stem.endsWith(suffix, Qt::CaseInsensitive))
                stem.chop(suffix.size());
        o.output = stem + QStringLiteral(".edf");
    }
    // A derived name passes here as EDF; only a name given with -o can select CSV or be refused.
    if (o.output.endsWith(QLatin1String(".edf"), Qt::CaseInsensitive))
        o.format = OutputFormat::Edf;
    else if (o.output.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
        o.format = OutputFormat::Csv;
    else
        return Fail(QStringLiteral("the output name must end in .edf or .csv: \"%1\"").arg(o.output));
    // Has to follow the choice of format, which --single alone does not reveal.
    if (o.single && o.format != OutputFormat::Edf)
        return Fail(QStringLiteral("--single is for EDF+ output; a CSV file is always one"));
    // Set last, after every check, so a result of this kind has an input, an output name and the
    // format that matches it.
    p.kind = ParsedCommandLine::Run;
    return p;
}
QString HelpText()
{
    // The rates, channel names and option names repeat what the parser above accepts and must
    // change with it. Some figures worked out: a top of 178 and a bottom of 78 give a gain of 1000
    // / 100 = 10 uV per step and an offset of 128. A clock 100 ppm off drifts 3600 s * 0.0001 =
    // 0.36 s an hour. At 150 per second 3 samples last exactly 0.02 s, while one lasts 0.00666...
    // s, which no finite decimal can state; hence the multiples of 3.
    return QStringLiteral(
        "Usage: tq-convert [OPTION...] REC.dat|CAPTURE\n"
        "  options: [-o OUT.edf | -o OUT.csv] [--log REC.log] [--date YYYY-MM-DD] [--rate 50|100|150|300]\n"
        "           [--channels I,II,...|all] [--gain UV_PER_STEP] [--offset STEP]\n"
        "           [--patient TEXT] [--recording TEXT] [--single] [--force]\n"
        "\n"
        "Converts a recording saved by the TQ3190 Test-Software (a .dat file and the .log beside it),\n"
        "or a capture made by tq-link --capture, to EDF+ (continuous, EDF+C) or to CSV. The .dat is\n"
        "read as the program's Load reads it.\n"
        "\n"
        "A capture may be of any length (it is read in passes, not held in memory). Its samples are\n"
        "the data packets after the first configuration command, decoded with that command's\n"
        "channels and rate; each sample's time is when its last byte came off the line, on the\n"
        "capture's own clock (local time). A later configuration command that changes the rate or\n"
        "the channels ends the samples converted, said on standard error.\n"
        "\n"
        "  -o OUT.edf|OUT.csv   the output; its ending picks the format (default: REC.edf, or the\n"
        "                       capture's name with .edf for .tqcap)\n"
        "  --log REC.log        the .dat's log file whose line 2 (\"File created: ...\") gives the date\n"
        "                       (default: the log beside REC.dat, found by the save's name rule)\n"
        "  --date YYYY-MM-DD    the day of the first sample, instead of the log's\n"
        "  --rate N             samples per second; default: a capture's configured rate, or\n"
        "                       from a .dat's times of day (median step, snapped to 50, 100,\n"
        "                       150 or 300)\n"
        "  --channels LIST      I, II, III, aVR, aVL, aVF, C1, RESP, comma-separated, in the\n"
        "                       order to write them, or all; default: a capture's configured\n"
        "                       channels, or every channel of a .dat with a non-zero sample\n"
        "                       (at least one)\n"
        "  --gain UV_PER_STEP   microvolts per step; the EDF+ physical values are then\n"
        "                       (step - offset) * gain in uV (the CSV's too). Without it the\n"
        "                       physical value is the raw step of the module's converter,\n"
        "                       unit \"step\" (0..255, no physical scale).\n"
        "  --offset STEP        the step that means 0 uV (default 0)\n"
        "  --patient TEXT       EDF+ patient name (default unknown: \"X X X X\")\n"
        "  --recording TEXT     EDF+ recording description\n"
        "  --single             one EDF+ file even where samples are missing (see below)\n"
        "  --force              replace an existing output file (a regular file only)\n"
        "  -h, --help           this text\n"
        "  --version            the program's version\n"
        "  --                   ends the options (for a name starting with \"-\")\n"
        "\n"
        "Finding the gain: record the module's calibration signal (Calibrate: a 1 mV rectangle,\n"
        "+-0.5 mV around the baseline) and read the steps of its top and bottom (e.g. from a CSV\n"
        "export): gain = 1000 / (top - bottom) uV per step, offset = (top + bottom) / 2.\n"
        "\n"
        "The times: the samples' times of day are when the PC took each one in. No sample is\n"
        "invented: where the times show missing samples (the module's pace, seen in the\n"
        "earliest arrivals, jumps by more than 1.5 sample periods and more than the times'\n"
        "jitter) or the clock stepped back, a new continuous stretch begins. An EDF+C file\n"
        "holds one stretch, so each goes to a file of its own: OUT.edf, OUT-2.edf, OUT-3.edf...\n"
        "Each starts at its stretch's own time (to the sub-second) and begins with an\n"
        "annotation \"gap S s\" (S: the time missing) or \"time back S s\"; midnight is\n"
        "annotated \"midnight\". With --single one file holds them all, the gaps annotated,\n"
        "and the times after each gap are shifted by its length (said on standard error).\n"
        "Within a file the times run at the nominal rate: a module whose clock is 100 ppm off\n"
        "drifts 0.36 s an hour from them. The CSV keeps each sample's own time.\n"
        "The date is the .log's (a recording saved after midnight, or crossing it, is dated\n"
        "back accordingly); a log whose date cannot be read is an error unless --date is\n"
        "given; without any log the date is 01.01.1985, EDF+'s convention for unknown.\n"
        "EDF+ data records: as many whole samples as divide the count, up to one second; at 150\n"
        "and 300 per second a record holds a multiple of 3 samples (its duration must be exact),\n"
        "so 1 or 2 last samples may be left out. Where no such record size keeps the file within\n"
        "10 % of the smallest, the last record is filled up with copies of the last sample,\n"
        "annotated \"end of data\". Each is said on standard error.\n"
        "\n"
        "CSV: one file, a header line, then per sample the ISO 8601 local time with milliseconds\n"
        "as recorded (with the date when known), the sample index from 0 and the channels'\n"
        "values, \".\" as the decimal mark; LF line ends. A single sample needs no rate.\n"
        "The CSV's time is when the PC took the sample in; an EDF+ file's is when the module\n"
        "sent it, as the arrivals show. They differ by the lateness of the reads, and by the\n"
        "whole wait for samples that were held in the port's queue.\n"
        "\n"
        "Exit status: 0 done, 1 the conversion failed, 2 a wrong command line. No existing file\n"
        "is replaced without --force. The output is written beside its final name and renamed\n"
        "when complete; a run ended by a signal leaves nothing behind.\n");
}

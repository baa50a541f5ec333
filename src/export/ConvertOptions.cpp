#include "ConvertOptions.h"

#include "ExportJob.h"

#include <cmath>

namespace {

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
    return ok && std::isfinite(out);
}

} // namespace

std::optional<std::uint8_t> ParseChannels(const QString& text, QString* bad)
{
    if (text.trimmed().compare(QLatin1String("all"), Qt::CaseInsensitive) == 0)
        return std::uint8_t(0xFF);
    std::uint8_t mask = 0;
    const QStringList parts = text.split(u',');
    for (QString p : parts) {
        p = p.trimmed();
        int found = 0;
        for (int k = 1; k <= 8; ++k) {
            const QString name = ExportChannelName(k);
            if (p.compare(name, Qt::CaseInsensitive) == 0
                || (name.startsWith(u'a') && p.compare(name.mid(1), Qt::CaseInsensitive) == 0))
                found = k;
        }
        if (!found) {
            if (bad)
                *bad = p;
            return std::nullopt;
        }
        mask |= std::uint8_t(1u << (found - 1));
    }
    return mask;
}

ParsedCommandLine ParseCommandLine(const QStringList& args)
{
    ParsedCommandLine p;
    ConvertOptions& o = p.options;
    bool outputGiven = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            p.kind = ParsedCommandLine::Help;
            return p;
        }
        QString name = a, value;
        bool inlineValue = false;
        if (a.startsWith(QLatin1String("--")) && a.contains(u'=')) {
            name = a.section(u'=', 0, 0);
            value = a.section(u'=', 1);
            inlineValue = true;
        }
        static const char* const valued[] = {"-o", "--output", "--log", "--rate", "--channels",
                                             "--gain", "--offset", "--patient", "--recording"};
        bool takesValue = false;
        for (const char* v : valued)
            takesValue |= name == QLatin1String(v);
        if (takesValue && !inlineValue) {
            if (i + 1 >= args.size())
                return Fail(QStringLiteral("%1 needs a value").arg(name));
            value = args[++i];
        }
        if (name == QLatin1String("-o") || name == QLatin1String("--output")) {
            o.output = value;
            outputGiven = true;
        } else if (name == QLatin1String("--log")) {
            o.log = value;
        } else if (name == QLatin1String("--rate")) {
            bool ok = false;
            o.rate = value.toInt(&ok);
            if (!ok || !(o.rate == 50 || o.rate == 100 || o.rate == 150 || o.rate == 300))
                return Fail(QStringLiteral("--rate must be 50, 100, 150 or 300, not \"%1\"").arg(value));
        } else if (name == QLatin1String("--channels")) {
            QString bad;
            const auto mask = ParseChannels(value, &bad);
            if (!mask)
                return Fail(QStringLiteral("--channels: unknown channel \"%1\" (use I, II, III, aVR, aVL, "
                                           "aVF, C1, RESP or all)").arg(bad));
            o.channels = *mask;
        } else if (name == QLatin1String("--gain")) {
            double g;
            if (!ParseNumber(value, g) || g == 0)
                return Fail(QStringLiteral("--gain must be a non-zero number of microvolts per step, not \"%1\"").arg(value));
            o.gain = g;
        } else if (name == QLatin1String("--offset")) {
            double v;
            if (!ParseNumber(value, v))
                return Fail(QStringLiteral("--offset must be a number of steps, not \"%1\"").arg(value));
            o.offset = v;
        } else if (name == QLatin1String("--patient")) {
            o.patient = value;
        } else if (name == QLatin1String("--recording")) {
            o.recording = value;
        } else if (a.startsWith(u'-') && a.size() > 1) {
            return Fail(QStringLiteral("unknown option %1 (see --help)").arg(a));
        } else if (o.input.isEmpty()) {
            o.input = a;
        } else {
            return Fail(QStringLiteral("one recording at a time: \"%1\" is one too many").arg(a));
        }
    }
    if (o.input.isEmpty())
        return Fail(QStringLiteral("no recording given (usage: tq-convert REC.dat [-o OUT.edf|OUT.csv] ...; see --help)"));
    if (o.offset && !o.gain)
        return Fail(QStringLiteral("--offset needs --gain"));
    if (!outputGiven) {
        const QString stem = o.input.endsWith(QLatin1String(".dat"), Qt::CaseInsensitive) ? o.input.chopped(4) : o.input;
        o.output = stem + QStringLiteral(".edf");
    }
    if (o.output.endsWith(QLatin1String(".edf"), Qt::CaseInsensitive))
        o.format = OutputFormat::Edf;
    else if (o.output.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
        o.format = OutputFormat::Csv;
    else
        return Fail(QStringLiteral("the output name must end in .edf or .csv: \"%1\"").arg(o.output));
    p.kind = ParsedCommandLine::Run;
    return p;
}

QString HelpText()
{
    return QStringLiteral(
        "Usage: tq-convert REC.dat [-o OUT.edf | -o OUT.csv] [--log REC.log] [--rate 50|100|150|300]\n"
        "                  [--channels I,II,...|all] [--gain UV_PER_STEP] [--offset STEP]\n"
        "                  [--patient TEXT] [--recording TEXT]\n"
        "\n"
        "Converts a recording saved by the TQ3190 Test-Software (a .dat file and the .log beside it)\n"
        "to EDF+ (continuous, EDF+C) or to CSV. The .dat is read as the program's Load reads it.\n"
        "\n"
        "  -o OUT.edf|OUT.csv   the output; its ending picks the format (default: REC.edf)\n"
        "  --log REC.log        the log file whose line 2 (\"File created: ...\") gives the date\n"
        "                       (default: the log beside REC.dat, found by the save's name rule)\n"
        "  --rate N             samples per second; default: from the samples' times of day\n"
        "                       (median step, snapped to 50, 100, 150 or 300)\n"
        "  --channels LIST      I, II, III, aVR, aVL, aVF, C1, RESP, comma-separated, or all;\n"
        "                       default: every channel with a non-zero sample (at least one)\n"
        "  --gain UV_PER_STEP   microvolts per step; the EDF+ physical values are then\n"
        "                       (step - offset) * gain in uV (the CSV's too). Without it the\n"
        "                       physical value is the step itself, unit \"step\".\n"
        "  --offset STEP        the step that means 0 uV (default 0)\n"
        "  --patient TEXT       EDF+ patient name (default unknown: \"X X X X\")\n"
        "  --recording TEXT     EDF+ recording description\n"
        "  -h, --help           this text\n"
        "\n"
        "Finding the gain: record the module's calibration signal (Calibrate: a 1 mV rectangle,\n"
        "+-0.5 mV around the baseline) and read the steps of its top and bottom (e.g. from a CSV\n"
        "export): gain = 1000 / (top - bottom) uV per step, offset = (top + bottom) / 2.\n"
        "\n"
        "The times of day: the EDF+ start is the .log's date with the first sample's time of day\n"
        "(a recording saved after midnight, or crossing it, is dated back accordingly; without a\n"
        "log the date is 01.01.1985, EDF+'s convention for unknown). No sample is invented: where\n"
        "the times show missing samples (the module's pace, seen in the earliest arrivals, jumps\n"
        "by more than 1.5 sample periods and more than the times' jitter) the EDF+ file carries\n"
        "an annotation \"gap S s\" (S: the time missing), where they pass midnight \"midnight\",\n"
        "where the clock stepped back \"time back S s\".\n"
        "EDF+ data records: as many whole samples as divide the count, up to one second; at 150\n"
        "and 300 per second a record holds a multiple of 3 samples (its duration must be exact),\n"
        "so 1 or 2 last samples may be left out, said on standard error and in an annotation.\n"
        "\n"
        "CSV: a header line, then per sample the ISO 8601 local time with milliseconds (with the\n"
        "date when the log gives it), the sample index from 0 and the channels' values; LF line\n"
        "ends.\n"
        "\n"
        "Exit status: 0 done, 1 the conversion failed, 2 a wrong command line. The output is\n"
        "written beside its final name and renamed when complete.\n");
}

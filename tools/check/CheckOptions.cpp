#include "CheckOptions.h"

ParsedCheckOptions ParseCheckOptions(const QStringList& args)
{
    ParsedCheckOptions r;
    CheckOptions& o = r.options;
    QStringList positional;
    for (qsizetype i = 0; i < args.size(); ++i) {
        QString name = args[i];
        QString value;
        bool inlineValue = false;
        if (name.startsWith(QLatin1String("--")) && name.contains(u'=')) {
            value = name.section(u'=', 1);
            name = name.section(u'=', 0, 0);
            inlineValue = true;
        }
        if (name == QLatin1String("--help") || name == QLatin1String("-h")) {
            o.help = true;
            continue;
        }
        if (name == QLatin1String("--print-plan")) {
            o.printPlan = true;
            continue;
        }
        QString* target = name == QLatin1String("--plan")     ? &o.plan
                        : name == QLatin1String("--junit")    ? &o.junit
                        : name == QLatin1String("--json")     ? &o.json
                        : name == QLatin1String("--report")   ? &o.report
                        : name == QLatin1String("--serial")   ? &o.serial
                                                              : nullptr;
        if (!target) {
            if (name.startsWith(u'-') && name != QLatin1String("-")) {
                r.error = QStringLiteral("unknown option: %1").arg(args[i]);
                return r;
            }
            positional << name;
            continue;
        }
        if (!inlineValue) {
            if (i + 1 >= args.size()) {
                r.error = QStringLiteral("%1 needs a value").arg(name);
                return r;
            }
            value = args[++i];
        }
        if (value.isEmpty() && name != QLatin1String("--serial")) {
            r.error = QStringLiteral("%1 needs a file name").arg(name);
            return r;
        }
        *target = value;
    }
    if (positional.size() > 1) {
        r.error = QStringLiteral("one port only, not %1").arg(positional.join(QLatin1String(" ")));
        return r;
    }
    if (!positional.isEmpty())
        o.port = positional.front();
    if (o.port.isEmpty() && !o.help && !o.printPlan)
        r.error = QStringLiteral("which port? (tq-check PORT)");
    return r;
}

QString CheckUsage()
{
    return QStringLiteral(
        "Usage: tq-check PORT [--plan FILE] [--junit FILE] [--json FILE] [--report FILE.pdf] [--serial TEXT]\n"
        "       tq-check --print-plan [--plan FILE]\n"
        "Runs a test plan against a TQ31900 module on a serial port and reports pass or fail\n"
        "for every measurement.\n"
        "\n"
        "  PORT             a port name from the list of ports present (ttyUSB0, ttyTQSIM0) or a device path\n"
        "  --plan FILE      the test plan (JSON); without it the built-in default plan\n"
        "  --print-plan     print the plan (the default plan, or FILE's with every field) and exit\n"
        "  --junit FILE     write the results as JUnit XML, one test case per measurement\n"
        "  --json FILE      write the whole record as JSON: plan, identification, serial, times, values\n"
        "  --report FILE    write a PDF report: the verdict table and pictures of the signals\n"
        "  --serial TEXT    the module's serial number, recorded in every output\n"
        "  --help           show this text\n"
        "\n"
        "The table goes to stdout, one line per measurement, and ends with the verdict.\n"
        "Exit status: 0 all measurements pass, 1 a measurement failed or could not be made,\n"
        "2 a bad command line or plan, 3 the link failed (port not opened, line lost).\n");
}

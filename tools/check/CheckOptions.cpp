/*
 * Turns the arguments of tq-check into a set of options or one error line, and holds the text
 * shown for --help. Items come one at a time from the shared scanner, which reports unknown
 * options and missing values; rules that concern the whole line, such as how many ports were
 * named, are judged once the scan is over. No file or port is opened here.
 */
#include "CheckOptions.h"

#include "ToolCommandLine.h"

ParsedCheckOptions ParseCheckOptions(const std::vector<std::string>& args)
{
    ParsedCheckOptions r;
    CheckOptions& o = r.options;
    std::vector<std::string> positional;
    // An entry marked true takes a value, the others are plain flags. A name added here also needs
    // its own branch in the loop, because the last else takes whatever is left for a file option.
    toolcli::OptionScanner scan(args, {{"--help"}, {"-h"}, {"--version"}, {"--print-plan"}, {"--debug"}, {"--plan", true},
                                       {"--junit", true}, {"--json", true}, {"--report", true},
                                       {"--serial", true}});
    toolcli::Scanned item;
    while (scan.Next(item)) {
        // The first mistake ends the scan; nothing after it is looked at.
        if (item.kind == toolcli::Scanned::Error) {
            r.error = item.error;
            return r;
        }
        if (item.kind == toolcli::Scanned::Operand) {
            positional.push_back(item.value);
            continue;
        }
        const std::string& name = item.name;
        if (name == "--help" || name == "-h") {
            o.help = true;
        } else if (name == "--version") {
            o.version = true;
        } else if (name == "--print-plan") {
            o.printPlan = true;
        } else if (name == "--debug") {
            o.debug = true;
        } else if (name == "--serial") {
            o.serial = QString::fromUtf8(item.value);
        } else {
            // An empty name stands for "not asked for" in CheckOptions, so without this check
            // --json= would drop the record without a word.
            if (item.value.empty()) {
                r.error = name + " needs a file name";
                return r;
            }
            (name == "--plan" ? o.plan : name == "--junit" ? o.junit : name == "--json" ? o.json : o.report) =
                item.value;
        }
    }
    // --help does not stop the scan, so a mistake anywhere on the line still wins: "--help --frob"
    // is an error. Past that, neither option needs a port.
    if (o.help || o.version)
        return r;
    // Ports are collected first and counted here so that the message can name them all: "one port
    // only, not ttyUSB0 ttyUSB1".
    if (positional.size() > 1) {
        std::string all;
        for (const std::string& p : positional)
            all += (all.empty() ? "" : " ") + p;
        r.error = "one port only, not " + all;
        return r;
    }
    if (!positional.empty())
        o.port = QString::fromLocal8Bit(positional.front());
    // An empty argument in the port's place ends here too. --print-plan works without a port.
    if (o.port.isEmpty() && !o.printPlan)
        r.error = "which port? (tq-check PORT)";
    return r;
}

std::string CheckUsage()
{
    // The exit numbers repeat CheckExit and must change with it; 130 is 128 + 2 (SIGINT), 143 is
    // 128 + 15 (SIGTERM).
    return "Usage: tq-check PORT [--plan FILE] [--junit FILE] [--json FILE] [--report FILE.pdf] [--serial TEXT] [--debug]\n"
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
           "  --debug          print each recording's packet rate and gaps, and the gaps of each\n"
           "                   configuration, on stderr (for looking into a link's timing)\n"
           "  --help           show this text\n"
           "  --version        show the program's version\n"
           "  --               ends the options\n"
           "\n"
           "Every output file is checked before the first measurement: a directory that is\n"
           "missing or not writable, or a name that is no regular file, ends the run at once.\n"
           "The table goes to stdout, one line per measurement, and ends with the verdict.\n"
           "Ctrl+C (SIGINT) or SIGTERM ends a run early; the port is closed and released.\n"
           "\n"
           "Exit status:\n"
           "  0  every measurement passed\n"
           "  1  a measurement failed or could not be made\n"
           "  2  a bad command line or plan\n"
           "  3  the link failed (port not opened, line lost)\n"
           "  4  a record (--junit, --json, --report) or the table on stdout could not be written\n"
           "  130, 143  the run was ended by Ctrl+C (SIGINT) or SIGTERM (128 + the signal's number)\n";
}

// tq-convert: a recording (.dat and .log) to EDF+ or CSV. See --help.

#include "ConvertCommandLine.h"
#include "Converter.h"
#include "StdOut.h"
#include "ToolCommandLine.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

// The text on stdout; a write that did not arrive is said on stderr and
// makes the run a failure (status 1).
int Print(const std::string& text)
{
    toolcli::Out(text);
    const std::string failed = toolcli::StdoutError();
    if (failed.empty())
        return 0;
    std::fprintf(stderr, "tq-convert: %s\n", failed.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    // The command line first: --help, --version and a mistake are answered
    // without a Qt application.
    const ParsedCommandLine cl = ParseCommandLine(toolcli::Arguments(argc, argv));
    if (cl.kind == ParsedCommandLine::Help)
        return Print(HelpText().toStdString());
    if (cl.kind == ParsedCommandLine::Version)
        return Print(toolcli::VersionText("tq-convert"));
    if (cl.kind == ParsedCommandLine::Error) {
        std::fputs(toolcli::UsageError("tq-convert", cl.error.toStdString()).c_str(), stderr);
        return toolcli::UsageExitCode;
    }
    QCoreApplication app(argc, argv);
    const ConvertResult r = Convert(cl.options);
    if (!r.ok) {
        std::fprintf(stderr, "tq-convert: %s\n", qPrintable(r.error));
        return 1;
    }
    for (const QString& note : r.notes)
        std::fprintf(stderr, "tq-convert: note: %s\n", qPrintable(note));
    return Print(r.summary.toStdString() + "\n");
}

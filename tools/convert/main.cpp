// tq-convert: a recording (.dat and .log) to EDF+ or CSV. See --help.

#include "ConvertCommandLine.h"
#include "Converter.h"
#include "ToolCommandLine.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const ParsedCommandLine cl = ParseCommandLine(app.arguments().mid(1));
    if (cl.kind == ParsedCommandLine::Help) {
        std::fputs(qPrintable(HelpText()), stdout);
        return 0;
    }
    if (cl.kind == ParsedCommandLine::Version) {
        std::fputs(toolcli::VersionText("tq-convert").c_str(), stdout);
        return 0;
    }
    if (cl.kind == ParsedCommandLine::Error) {
        std::fputs(toolcli::UsageError("tq-convert", cl.error.toStdString()).c_str(), stderr);
        return toolcli::UsageExitCode;
    }
    const ConvertResult r = Convert(cl.options);
    if (!r.ok) {
        std::fprintf(stderr, "tq-convert: %s\n", qPrintable(r.error));
        return 1;
    }
    for (const QString& note : r.notes)
        std::fprintf(stderr, "tq-convert: note: %s\n", qPrintable(note));
    std::printf("%s\n", qPrintable(r.summary));
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

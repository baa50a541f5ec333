// tq-convert: a recording (.dat and .log) to EDF+ or CSV. See --help.

#include "ConvertOptions.h"
#include "Converter.h"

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
    if (cl.kind == ParsedCommandLine::Error) {
        std::fprintf(stderr, "tq-convert: %s\n", qPrintable(cl.error));
        return 2;
    }
    const ConvertResult r = Convert(cl.options);
    if (!r.ok) {
        std::fprintf(stderr, "tq-convert: %s\n", qPrintable(r.error));
        return 1;
    }
    for (const QString& note : r.notes)
        std::fprintf(stderr, "tq-convert: note: %s\n", qPrintable(note));
    std::printf("%s\n", qPrintable(r.summary));
    return 0;
}

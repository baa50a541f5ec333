#pragma once
// The command line of tq-convert.

#include "ConvertOptions.h"

#include <QString>
#include <QStringList>

struct ParsedCommandLine {
    enum Kind { Run, Help, Version, Error } kind = Error;
    ConvertOptions options;
    QString error;  // one line, for Error
};

// args without the program name.
ParsedCommandLine ParseCommandLine(const QStringList& args);

QString HelpText();

#pragma once
// The command line of tq-convert.

#include "ConvertOptions.h"

#include <QString>

#include <string>
#include <vector>

struct ParsedCommandLine {
    enum Kind { Run, Help, Version, Error } kind = Error;
    ConvertOptions options;
    QString error;  // one line, for Error
};

// args: the command line without the program name, as its bytes.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args);

QString HelpText();

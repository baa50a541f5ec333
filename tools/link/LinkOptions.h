#pragma once
// Command line of tq-link.

#include "Commands.h"

#include <QString>
#include <QStringList>

#include <optional>

struct LinkOptions {
    QString port;                           // empty with --replay
    std::optional<ModuleSettings> config;   // --config
    QString configText;
    bool identify = false;
    std::optional<double> durationS;
    bool stats = false;
    bool decode = false;
    QString capture;
    QString replay;
    bool help = false;
    bool version = false;

    // Only --identify (and maybe --config): exit once the answer is in.
    bool IdentifyOnly() const { return identify && !stats && !decode && capture.isEmpty() && !durationS; }
};

// The longest --duration: the stop timer counts milliseconds in an int.
constexpr int MaxDurationS = 2147483;

struct ParsedLinkOptions {
    LinkOptions options;
    QString error;  // empty when the command line is good
};

// args: the command line without the program name.
ParsedLinkOptions ParseLinkOptions(const QStringList& args);

QString LinkUsage();

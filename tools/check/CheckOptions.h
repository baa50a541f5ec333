#pragma once
// Command line of tq-check.

#include <QString>

#include <string>
#include <vector>

struct CheckOptions {
    QString port;
    // File names as given on the command line (bytes); empty: not asked for.
    std::string plan;  // empty: the default plan
    std::string junit, json, report;
    QString serial;
    bool printPlan = false;
    bool debug = false;  // each recording's rate and gaps on stderr
    bool help = false;
    bool version = false;
};

struct ParsedCheckOptions {
    CheckOptions options;
    std::string error;  // empty when the command line is good
};

// tq-check's exit statuses. A run ended by a signal exits with 128 + its
// number (130 for Ctrl+C, 143 for SIGTERM).
enum CheckExit : int {
    CheckPassed = 0,         // every measurement passed
    CheckFailed = 1,         // a measurement failed or could not be made
    CheckBadCommandLine = 2, // a wrong command line or plan
    CheckLinkFailed = 3,     // the port could not be opened, or the line was lost
    CheckNotWritten = 4,     // a record (or the table on stdout) could not be written
};

// args: the command line without the program name.
ParsedCheckOptions ParseCheckOptions(const std::vector<std::string>& args);
std::string CheckUsage();

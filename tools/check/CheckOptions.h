#pragma once
// Command line of tq-check.

#include <QString>
#include <QStringList>

struct CheckOptions {
    QString port;
    QString plan;    // empty: the default plan
    QString junit, json, report;
    QString serial;
    bool printPlan = false;
    bool help = false;
};

struct ParsedCheckOptions {
    CheckOptions options;
    QString error;  // empty when the command line is good
};

// args without the program name.
ParsedCheckOptions ParseCheckOptions(const QStringList& args);
QString CheckUsage();

#pragma once
// tq-convert's work: a recording's .dat (and its .log) to an EDF+ or CSV file.

#include "ConvertOptions.h"

#include <QString>
#include <QStringList>

struct ConvertResult {
    bool ok = false;
    QString error;      // one line, when !ok
    QStringList notes;  // things the user should know about a done conversion
    QString summary;    // one line about what was written, when ok
};

// Never leaves a partial file under the output name: the output is written
// to a temporary file in the same folder and renamed over it when complete.
ConvertResult Convert(const ConvertOptions& options);

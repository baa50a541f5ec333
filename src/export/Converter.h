#pragma once
// tq-convert's work: a recording (a .dat with its .log, or a tq-link
// capture) to EDF+ or CSV: one EDF+ file per continuous stretch of samples
// unless --single, or one CSV file.

#include "ConvertOptions.h"

#include <QString>
#include <QStringList>

struct ConvertResult {
    bool ok = false;
    QString error;      // one line, when !ok
    QStringList notes;  // things the user should know about a done conversion
    QString summary;    // one line about what was written, when ok
};

// Reads the recording three times: its load (with the first pass over its
// times), the second pass over its times (the stretches), and the writing.
// Never leaves a partial file under an output name: every output is written
// to a temporary file in its folder, and all are put in place together when
// complete, or none.
ConvertResult Convert(const ConvertOptions& options);

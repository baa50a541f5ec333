#pragma once
// What a check run gives: the report model that the table, the JUnit XML,
// the JSON record and the PDF report are written from. The measurements
// are the verdict; the recordings are the data the report's pictures are
// drawn from (the PDF side chooses and draws them).

#include "LinkAnalyzer.h"
#include "Measurement.h"
#include "Plan.h"
#include "Recording.h"

#include <QDateTime>
#include <QString>

#include <algorithm>
#include <optional>
#include <vector>

struct CheckResult {
    CheckPlan Plan;
    QString Port;
    QString Serial;
    QDateTime Start, End;  // UTC
    std::optional<QString> Identification;
    std::vector<Measurement> Measurements;
    LinkCounts Counts;
    // Every window measured, in the order recorded, each with the plan's
    // steps (by index into Plan.Steps) that measured it.
    std::vector<Recording> Recordings;

    // Every measurement passed.
    bool Passed() const
    {
        return std::all_of(Measurements.begin(), Measurements.end(),
                           [](const Measurement& m) { return m.Result == Outcome::Pass; });
    }
};

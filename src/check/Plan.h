#pragma once
// A test plan for the module check: the steps in order, their settings and
// their limits. Read from and written to JSON (see the README of tq-check).

#include "Commands.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

enum class StepKind { Identification, Settings, Rate, Link, Electrodes, Calibration, Leads, HeartRate, Mains };

// "identification", "settings", "rate", "link", "electrodes", "calibration",
// "leads", "heart_rate", "mains".
QString StepName(StepKind kind);

// One step. Only the fields of its kind are read or written; the others
// keep their defaults.
struct PlanStep {
    StepKind Kind = StepKind::Identification;
    // The configuration in force while the step measures (its channels are
    // the plan's). Rate replaces the rate, Calibration the amplification and
    // Mains the filter.
    ModuleSettings Settings;
    double Seconds = 0;        // measuring time per configuration
    double TimeoutS = 0;       // identification, electrodes: wait for the answer
    QString Pattern;           // identification: a regular expression the text must match (empty: any)
    std::vector<int> Rates;    // rate: packets per second, each of 50, 100, 150, 300
    double TolerancePct = 0;   // rate: allowed deviation from the configured rate
    std::uint8_t Expect = 0;   // electrodes: the connected set (status bits LL 0x01 .. chest 0x10)
    std::vector<int> Stages;   // calibration: amplification stages 1..4, in the order measured
    double AgreePct = 0;       // calibration: limb leads' amplitudes within this of their median
    std::optional<double> RatioMin, RatioMax;  // calibration: amplitude of a stage over the one before
    double RectangleS = 0;     // calibration: how long the module shows the rectangle after Calibrate
    double ResidualMax = 0;    // leads: RMS of the relation residuals, counts
    // leads: the way each listed lead's QRS points with the bench's ECG
    // source (channel index, true = up), e.g. "I+,II+,III+,aVR-".
    std::vector<std::pair<int, bool>> Polarity;
    double ToleranceBpm = 0;   // heart rate: detector against the module's pulse value
    int Lead = 1;              // heart rate, mains: channel index (1 = II)
    int MainsHz = 50;          // mains: 50 or 60
    double MinAttenuationDb = 0;
    double GapPeriods = 0;     // link: a gap is more than this many sample periods without data
    double StrayMax = 0, CutMax = 0, GapsMax = 0;
};

struct CheckPlan {
    QString Name;
    ChannelMask Channels = 0x7F;  // the same data packet for every configuration
    double SettleS = 0.3;         // data after a configuration that is not measured
    std::vector<PlanStep> Steps;
};

// The step with its default settings and limits.
PlanStep DefaultStep(StepKind kind);
// The built-in plan: what holds for any healthy module, whatever its gain.
CheckPlan DefaultPlan();

struct PlanParseResult {
    CheckPlan Plan;
    QString Error;  // empty when the plan is good; else where and what
};
PlanParseResult ParsePlan(const QByteArray& json);
// Every field of every step written, so ParsePlan reads back the same plan.
QByteArray PlanToJson(const CheckPlan& plan);
// "I+,II+,III+,aVR-" for a polarity list.
QString PolarityText(const std::vector<std::pair<int, bool>>& polarity);

// How long the plan runs against a module that answers at once: the
// settling and measuring time of every configuration it records (a
// recording shared by later steps counted once) and the rest of the last
// calibration rectangle before an ECG is recorded. *atMost, when given,
// adds every wait for an answer at its full timeout.
double PlanSeconds(const CheckPlan& plan, double* atMost = nullptr);

#pragma once
// One measured value of the module check, with its limits and its outcome.

#include <QString>

#include <optional>
#include <vector>

enum class Outcome { Pass, Fail, Error };

// "PASS", "FAIL", "ERROR".
QString OutcomeText(Outcome o);

struct Measurement {
    QString Name;                 // "rate.50", "calibration.stage2.II.amplitude"
    QString Unit;                 // "1/s", "counts", "s", "dB", "bpm", "%"; empty for texts and counts of things
    std::optional<double> Value;  // numeric measurements
    QString Text;                 // text measurements (identification, settings, electrodes); or the value's detail
    std::optional<double> Min, Max;  // inclusive limits
    std::optional<QString> Expected;  // text measurements: what the text must be
    QString Pattern;              // text measurements: a regular expression the text must match
    Outcome Result = Outcome::Error;
    QString Why;                  // for an error: why it could not be measured; for a fail: what is wrong

    // The value as shown: number with its unit, or the text.
    QString ValueText() const;
    // "[min, max]", ">= min", "<= max", "= expected", "~ /pattern/", or "-" when none.
    QString LimitText() const;
    // A measurement with a limit, or one that failed or could not be made, is
    // a test; any other is a value kept for the record's reader.
    bool Judged() const;
};

// A number checked against its limits (none: recorded, and it passes).
Measurement Numeric(const QString& name, const QString& unit, double value, std::optional<double> min = {},
                    std::optional<double> max = {});
// A text that must equal expected (none: recorded, and it passes).
Measurement TextValue(const QString& name, const QString& text, std::optional<QString> expected = {});
// Could not be measured.
Measurement Unmeasured(const QString& name, const QString& unit, const QString& why);
// Failed without a value (no answer).
Measurement Missing(const QString& name, const QString& unit, const QString& why);

// Numbers formatted for people and reports: up to 4 significant digits
// after the point as needed, no exponent below 1e9.
QString FormatNumber(double v);

struct Tally {
    int Tests = 0, Failures = 0, Errors = 0;
    int Passed() const { return Tests - Failures - Errors; }
};
Tally Count(const std::vector<Measurement>& ms);

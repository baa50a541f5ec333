/*
 * Builds measurements with their outcome already decided, turns them into text and tallies them.
 * Numeric and TextValue judge a value against its limits or expected text, while Unmeasured and
 * Missing stand for a value that was never obtained. FormatNumber serves both the value and the
 * limit text, so the two round alike.
 */
#include "Measurement.h"

#include <QRegularExpression>

#include <cmath>

QString OutcomeText(Outcome o)
{
    switch (o) {
    case Outcome::Pass: return QStringLiteral("PASS");
    case Outcome::Fail: return QStringLiteral("FAIL");
    case Outcome::Error: return QStringLiteral("ERROR");
    }
    return QString();
}

QString FormatNumber(double v)
{
    if (!std::isfinite(v))
        return QString::number(v);
    const double a = std::abs(v);
    // Fewer decimals as the number grows: 12.34567 gives 12.346, 1234.56 gives 1234.6.
    int decimals = a >= 1000 ? 1 : a >= 100 ? 2 : a >= 10 ? 3 : 4;
    if (v == std::floor(v) && a < 1e9)
        decimals = 0;
    QString s = QString::number(v, 'f', decimals);
    // Only digits after a point may be stripped; without this test 100 would shrink to 1.
    if (s.contains(u'.')) {
        while (s.endsWith(u'0'))
            s.chop(1);
        if (s.endsWith(u'.'))
            s.chop(1);
    }
    // A small negative such as -0.00001 rounds to -0.0000 and is stripped to -0.
    return s == QLatin1String("-0") ? QStringLiteral("0") : s;
}

QString Measurement::ValueText() const
{
    if (!Value)
        return Text.isEmpty() ? QStringLiteral("-") : Text;
    QString s = FormatNumber(*Value);
    if (!Unit.isEmpty())
        s += u' ' + Unit;
    return s;
}

bool Measurement::Judged() const
{
    // A value merely recorded has no limits and passed; a failure or error counts even without
    // limits.
    return Min || Max || Expected || !Pattern.isEmpty() || Result != Outcome::Pass;
}

QString Measurement::LimitText() const
{
    const QString unit = Unit.isEmpty() ? QString() : u' ' + Unit;
    // Both limits are tested first, or a range would show as its lower limit alone.
    if (Min && Max)
        return QStringLiteral("[%1, %2]%3").arg(FormatNumber(*Min), FormatNumber(*Max), unit);
    if (Min)
        return QStringLiteral(">= %1%2").arg(FormatNumber(*Min), unit);
    if (Max)
        return QStringLiteral("<= %1%2").arg(FormatNumber(*Max), unit);
    if (Expected)
        return QStringLiteral("= ") + *Expected;
    if (!Pattern.isEmpty())
        return QStringLiteral("~ /%1/").arg(Pattern);
    return QStringLiteral("-");
}

Measurement Numeric(const QString& name, const QString& unit, double value, std::optional<double> min,
                    std::optional<double> max)
{
    Measurement m;
    m.Name = name;
    m.Unit = unit;
    m.Value = value;
    m.Min = min;
    m.Max = max;
    // Must come before the limits: comparisons with NaN are false, so NaN would otherwise pass.
    if (!std::isfinite(value)) {
        m.Result = Outcome::Error;
        m.Why = QStringLiteral("no finite value");
    } else if ((min && value < *min) || (max && value > *max)) {
        // The text is read back from m, so value, unit and limits must be set by now.
        m.Result = Outcome::Fail;
        m.Why = QStringLiteral("%1 is outside %2").arg(m.ValueText(), m.LimitText());
    } else {
        m.Result = Outcome::Pass;
    }
    return m;
}

Measurement TextValue(const QString& name, const QString& text, std::optional<QString> expected)
{
    Measurement m;
    m.Name = name;
    m.Text = text;
    m.Expected = expected;
    m.Result = !expected || *expected == text ? Outcome::Pass : Outcome::Fail;
    // Fail arises only when expected holds a value, so it can be dereferenced here.
    if (m.Result == Outcome::Fail)
        m.Why = QStringLiteral("'%1' where '%2' was expected").arg(text, *expected);
    return m;
}

Measurement Unmeasured(const QString& name, const QString& unit, const QString& why)
{
    Measurement m;
    m.Name = name;
    m.Unit = unit;
    m.Result = Outcome::Error;
    m.Why = why;
    return m;
}

Measurement Missing(const QString& name, const QString& unit, const QString& why)
{
    // Value stays empty as in Unmeasured, but Count adds this to Failures, not Errors.
    Measurement m = Unmeasured(name, unit, why);
    m.Result = Outcome::Fail;
    return m;
}

Tally Count(const std::vector<Measurement>& ms)
{
    Tally t;
    for (const Measurement& m : ms) {
        // Recorded values count as tests too: one pass, one fail and one error give Tests 3 and
        // Passed() 1.
        ++t.Tests;
        if (m.Result == Outcome::Fail)
            ++t.Failures;
        else if (m.Result == Outcome::Error)
            ++t.Errors;
    }
    return t;
}

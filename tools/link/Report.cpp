/*
 * Formats the analyzer's counters as text, without changing them or printing anything itself. The
 * line for each second and the final summary share one source for the expected packet rate, so
 * both compare against the same reference. The first works out its rate from the packets since the
 * previous line, the second takes the analyzer's own measured rate.
 */
#include "Report.h"

#include "SettingsText.h"

QString RateReference(const LinkAnalyzer& a, int* rate)
{
    int r = 0;
    QString text = QStringLiteral("rate not known");
    // A configuration known to the analyzer wins over the rate code the module reported.
    if (a.Configured()) {
        r = PacketsPerSecond(a.Configured()->TransIndex);
        text = QStringLiteral("configured %1/s").arg(r);
    } else if (a.ReportedRateCode()) {
        r = PacketsPerSecond(*a.ReportedRateCode());
        text = QStringLiteral("module reports %1/s").arg(r);
    }
    if (rate)
        *rate = r;
    return text;
}

QString SecondLine(const LinkAnalyzer& a, qint64 atUs, quint64 dataBefore, qint64 intervalUs)
{
    const LinkCounts& c = a.Counts();
    const quint64 data = c.Of(PacketKind::Data);
    // With 350 packets now, 250 before and 1002000 us between, this gives 99.8. The counts are
    // unsigned, so dataBefore must be an earlier reading of the same counter; a larger one would
    // wrap round. An interval of zero gives 0.0.
    const double perSecond = intervalUs > 0 ? static_cast<double>(data - dataBefore) * 1e6 / static_cast<double>(intervalUs) : 0.0;
    return QStringLiteral("%1 s  data %2 (%3/s, %4)  pulse %5  resp %6  status %7  ident %8  stray %9 B  "
                          "cut idents %10  chunks %11  max gap %12 ms")
        .arg(static_cast<double>(atUs) / 1e6, 6, 'f', 1)
        .arg(data)
        .arg(perSecond, 0, 'f', 1)
        .arg(RateReference(a))
        .arg(c.Of(PacketKind::Pulse))
        .arg(c.Of(PacketKind::Resp))
        .arg(c.Of(PacketKind::Status))
        .arg(c.Of(PacketKind::Ident))
        .arg(c.StrayBytes)
        .arg(c.IdentCut)
        .arg(c.Chunks)
        .arg(static_cast<double>(c.LongestReadPauseUs) / 1e3, 0, 'f', 1);
}

// durationUs fills the time line alone; the data rate does not depend on it.
QString SummaryText(const LinkAnalyzer& a, qint64 durationUs)
{
    const LinkCounts& c = a.Counts();
    int rate = 0;
    const QString reference = RateReference(a, &rate);
    const double measured = c.DataRate();
    QString rateLine;
    // Below two packets there is no spacing to measure. Otherwise 99.5 measured against 100 gives
    // "99.50/s (configured 100/s, -0.50 %)"; the plus sign is added by hand, as number formatting
    // writes just the minus. Without a known rate the percentage is dropped, which also avoids
    // dividing by zero.
    if (c.Of(PacketKind::Data) < 2)
        rateLine = QStringLiteral("not measured (%1)").arg(reference);
    else if (rate > 0)
        rateLine = QStringLiteral("%1/s (%2, %3%4 %)")
                       .arg(measured, 0, 'f', 2)
                       .arg(reference)
                       .arg(measured >= rate ? "+" : "")
                       .arg((measured - rate) * 100.0 / rate, 0, 'f', 2);
    else
        rateLine = QStringLiteral("%1/s (%2)").arg(measured, 0, 'f', 2).arg(reference);

    // The negative width pads the label on the right to 18 characters, so the values line up.
    auto line = [](const char* label, const QString& value) {
        return QStringLiteral("  %1 %2\n").arg(QLatin1String(label), -18).arg(value);
    };
    QString s = QStringLiteral("summary\n");
    s += line("time", QStringLiteral("%1 s").arg(static_cast<double>(durationUs) / 1e6, 0, 'f', 3));
    if (a.Configured())
        s += line("configuration", SettingsToText(*a.Configured()));
    s += line("chunks", QString::number(c.Chunks));
    s += line("bytes", QString::number(c.Bytes));
    s += line("data packets", QString::number(c.Of(PacketKind::Data)));
    s += line("data rate", rateLine);
    s += line("pulse packets", QString::number(c.Of(PacketKind::Pulse)));
    s += line("resp packets", QString::number(c.Of(PacketKind::Resp)));
    s += line("status packets", QString::number(c.Of(PacketKind::Status)));
    s += line("ident packets", QString::number(c.Of(PacketKind::Ident)));
    s += line("stray bytes", QString::number(c.StrayBytes));
    s += line("cut idents", QString::number(c.IdentCut));
    s += line("open packet bytes", QString::number(a.Stats().OpenBytes()));
    // The same counter that the line for each second shows as "max gap", turned from microseconds
    // into milliseconds.
    s += line("largest data gap", QStringLiteral("%1 ms").arg(static_cast<double>(c.LongestReadPauseUs) / 1e3, 0, 'f', 1));
    return s;
}

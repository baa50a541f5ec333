#pragma once
// The text tq-link prints: the line a second and the summary.

#include "LinkAnalyzer.h"

#include <QString>

// "configured 100/s", "module reports 100/s" or "rate not known"; the rate
// itself in *rate (0 when not known).
QString RateReference(const LinkAnalyzer& a, int* rate = nullptr);

// One line for the second that ends at atUs: counts so far, data packets
// per second over the last intervalUs.
QString SecondLine(const LinkAnalyzer& a, qint64 atUs, quint64 dataBefore, qint64 intervalUs);

// The summary, several lines, each ending in '\n'.
QString SummaryText(const LinkAnalyzer& a, qint64 durationUs);

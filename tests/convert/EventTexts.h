#pragma once
// Events as the tests compare them: "index text", e.g. "500 gap 0.300 s".

#include "Timeline.h"

#include <QStringList>

#include <vector>

inline QStringList Texts(const std::vector<TimelineEvent>& events)
{
    QStringList t;
    for (const TimelineEvent& e : events)
        t << QStringLiteral("%1 %2").arg(e.index).arg(e.Text());
    return t;
}

#include "SampleRecord.h"

#include <QTime>

double TimeOfDayFromMs(int msSinceMidnight)
{
    return static_cast<double>(msSinceMidnight) / 86400000.0;
}

double TimeOfDayFrom(const QTime& t)
{
    const int ms = t.hour() * 3600000 + t.minute() * 60000 + t.second() * 1000 + t.msec();
    return TimeOfDayFromMs(ms);
}

TRecording::TRecording()
    : buffer_(std::make_unique<TSampleRecord[]>(SampleCapacity))
{
}

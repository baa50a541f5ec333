#include "SampleRecord.h"

#include <QTime>

#include <cstdlib>
#include <new>
#include <type_traits>

double TimeOfDayFromMs(int msSinceMidnight)
{
    return static_cast<double>(msSinceMidnight) / 86400000.0;
}

double TimeOfDayFrom(const QTime& t)
{
    const int ms = t.hour() * 3600000 + t.minute() * 60000 + t.second() * 1000 + t.msec();
    return TimeOfDayFromMs(ms);
}

// The records start as zero bytes, which is a zero record. calloc takes a
// buffer this large fresh from the system, whose pages read as zero and are
// only touched as a recording fills them: the window does not fault in
// 1.6 MB before it first shows.
static_assert(std::is_trivially_copyable_v<TSampleRecord> && std::is_trivially_destructible_v<TSampleRecord>);

TRecording::TRecording()
    : buffer_(static_cast<TSampleRecord*>(std::calloc(SampleCapacity, sizeof(TSampleRecord))))
{
    if (!buffer_)
        throw std::bad_alloc();
}

void TRecording::FreeRecords::operator()(TSampleRecord* p) const
{
    std::free(p);
}

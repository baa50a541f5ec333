#pragma once
// A recording as tq-convert reads it, behind one interface: a .dat (with
// its .log) or a tq-link capture. A conversion reads it three times: the
// load (what it holds, and the first pass over its times), the second pass
// over its times (the timeline's stretches), and the writing (its samples).
// A .dat is read into memory by the load; a capture is read from its file
// each time, so one of any length is never held in memory.

#include "ConvertOptions.h"
#include "ExportJob.h"
#include "Timeline.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <climits>
#include <functional>
#include <memory>
#include <vector>

// What the load found.
struct RecordingInfo {
    int count = 0;
    int rate = 0;                   // 0 for a single sample of unknown rate
    std::vector<int> channels;      // the recorded ones, 0-based
    QDate startDate;                // the first sample's day; invalid when unknown
    std::vector<int> midnights;     // samples at which the local date moves on
    qint64 earliestUs = LLONG_MIN;  // no sample was sent before this (elapsed)
    int lookahead = 0;              // the timeline's look-ahead in samples (0: a whole stretch)
    QStringList related;            // files that are no output (the recording, its log)
};

// Told the rate and the look-ahead once the load knows them; gives the sink
// of the first pass over the times (an empty one when none is wanted).
using FirstPass = std::function<ElapsedSink(int rate, int lookahead)>;

class RecordingSource {
public:
    virtual ~RecordingSource() = default;

    // Reads the recording once through: checks it against the options,
    // fills Info(), adds what the user should know to notes, and hands each
    // sample's elapsed time to the first pass. Empty when read, else why not
    // (one line).
    virtual QString Load(const ConvertOptions& o, QStringList& notes, const FirstPass& firstPass) = 0;
    const RecordingInfo& Info() const { return info_; }

    // Each sample's microseconds since the first, in order: one read.
    virtual void ReadTimes(const ElapsedSink& sink) const = 0;
    // The samples from the first, for the writers: one read.
    virtual std::unique_ptr<SampleSource> Samples() const = 0;
    // The local date and time of day (microseconds) of a moment elapsedUs
    // after the first sample, near sample `index`: a file's start, from the
    // local time of its own first sample.
    virtual void LocalAt(int index, double elapsedUs, QDate& date, qint64& usOfDay) const = 0;
    // What the timeline tells of the recording that the user should know.
    virtual void NoteTimeline(const ConvertOptions&, const Timeline&, QStringList&) const {}

protected:
    RecordingInfo info_;
};

// The loader for the file: a capture when it starts like one, else a .dat.
std::unique_ptr<RecordingSource> MakeRecordingSource(const QString& input);

// True when both name one existing file.
bool SameFile(const QString& a, const QString& b);

// "2026-12-16 12:00:00.000", or the time alone for an invalid day.
QString TimeText(const QDate& day, qint64 usOfDay);

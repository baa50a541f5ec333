#pragma once
// A tq-link capture read as a recording: the samples of its data packets,
// each at the time its chunk came off the line, with the channels and the
// rate of the configuration command sent before them. A capture of any
// length is read in passes, never held in memory.

#include "Capture.h"
#include "Commands.h"
#include "ExportJob.h"
#include "Timeline.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

// True when the file starts like a link capture.
bool LooksLikeCapture(const QString& path);

class CaptureRecording {
public:
    // Reads the capture once through. False with *error when it cannot be
    // read or holds nothing to convert; notes receive what was left out.
    // times, when given, is told the configured rate before the first
    // sample and gives a sink for each sample's elapsed time (as Elapsed()
    // hands them on), so that a first pass over the times needs no read of
    // its own.
    bool Scan(const QString& path, QString* error, QStringList* notes,
              const std::function<ElapsedSink(int rate)>& times = {});

    int Count() const { return count_; }
    int Rate() const { return rate_; }
    ChannelMask Channels() const { return channels_; }
    // The first sample's local date and time of day (microseconds).
    QDate FirstDate() const { return firstDate_; }
    qint64 FirstUs() const { return firstUs_; }
    // When the configuration command went out, in microseconds from the
    // first sample (no sample was sent before it).
    qint64 ConfiguredUs() const { return configuredUs_; }
    // The last sample's time, in microseconds from the first.
    qint64 LastUs() const { return lastUs_; }
    // The local date and time of day (microseconds) of a moment given in
    // microseconds from the first sample, and the zone's offset from UTC
    // then (seconds): the local time of its instant, whatever the clock
    // showed at the first sample.
    void LocalAt(double elapsedUs, QDate& date, qint64& usOfDay) const;
    int UtcOffsetAt(double elapsedUs) const;
    // Samples at which the local date moves on.
    const std::vector<int>& Midnights() const { return midnights_; }

    // Each sample's microseconds since the first, read from the file anew
    // each time the source is run.
    ElapsedSource Elapsed() const;
    // The samples from the first, their times of day the local time they came in.
    std::unique_ptr<SampleSource> Samples() const;

private:
    QString path_;
    int count_ = 0;
    int rate_ = 0;
    ChannelMask channels_ = 0;
    QDate firstDate_;
    qint64 firstUs_ = 0;
    qint64 firstStampUs_ = 0;  // the capture's stamp of the first sample
    qint64 startUnixUs_ = 0;   // the capture's start, microseconds since 1970 (UTC)
    qint64 configuredUs_ = 0;
    qint64 lastUs_ = 0;
    std::vector<int> midnights_;
};

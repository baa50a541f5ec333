/*
 * Loads a recording through one of two private classes, picked by looking at the input file, and
 * tells its count, rate, channels, dates and midnights in the shared info_. Load comes first: it
 * refuses bad input with a one-line reason, collects notes and feeds the first pass over the
 * times, and the other calls rest on what it stored. The .dat class keeps samples and elapsed
 * times in memory and corrects the times for changes of the local clock. The capture class leaves
 * reading and local time to its CaptureRecording and adds only the day shift that --date asks for.
 */
#include "RecordingSource.h"

#include "CaptureRecording.h"
#include "DataReader.h"
#include "FileName.h"
#include "Formats.h"
#include "LogReader.h"

#include <QFileInfo>
#include <QTime>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <sys/stat.h>

namespace {

// "UTC+01:00", "UTC-05:00".
QString UtcOffsetText(int seconds)
{
    // The sign comes from seconds, since abs drops it here. -18000 gives m = 300, so 300 / 60 = 5
    // and 300 % 60 = 0 make "UTC-05:00".
    const int m = std::abs(seconds) / 60;
    return QStringLiteral("UTC%1%2:%3")
        .arg(QLatin1Char(seconds < 0 ? '-' : '+'))
        .arg(m / 60, 2, 10, QLatin1Char('0'))
        .arg(m % 60, 2, 10, QLatin1Char('0'));
}

// Every channel with a non-zero sample, at least channel I.
std::vector<int> RecordedChannels(const TSampleRecord* samples, int n)
{
    // One bit per channel: samples that are non-zero only in channels 0 and 2 give mask 5 and the
    // list {0, 2}, in ascending order.
    std::uint8_t mask = 0;
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < ChannelCount; ++c)
            if (samples[i].Channels[c])
                mask |= std::uint8_t(1u << c);
    if (!mask)
        mask = 1;  // nothing recorded anywhere: channel I, all zero
    std::vector<int> channels;
    for (int c = 0; c < ChannelCount; ++c)
        if (mask & (1u << c))
            channels.push_back(c);
    return channels;
}

// A .dat read as Load reads it, dated by its log; held in memory.
class DatRecording final : public RecordingSource {
public:
    QString Load(const ConvertOptions& o, QStringList& notes, const FirstPass& firstPass) override;
    void ReadTimes(const ElapsedSink& sink) const override
    {
        for (std::int64_t ms : elapsedMs_)
            sink(ms * 1000);
    }
    std::unique_ptr<SampleSource> Samples() const override
    {
        // The source points into rec_'s buffer and copies nothing, so this object must outlive it.
        return std::make_unique<ArraySampleSource>(rec_.SampleBuffer(), info_.count);
    }
    // A sample's own time of day and date, moved by how far the moment lies
    // from it.
    void LocalAt(int index, double elapsedUs, QDate& date, qint64& usOfDay) const override
    {
        const std::vector<int>& midnights = info_.midnights;
        // Counts the midnights at or before the sample: with a midnight at 500, sample 499 gives 0
        // and sample 500 gives 1, because the sample at a midnight already belongs to the new day.
        const auto crossed = std::upper_bound(midnights.begin(), midnights.end(), index) - midnights.begin();
        date = info_.startDate.isValid() ? info_.startDate.addDays(crossed) : QDate();
        // For a sample stamped 12:00:00.000 with 2000 ms elapsed, the moment 1990000 us gives
        // 43200000000 + 1990000 - 2000000, which is 10 ms before noon. The date stays the
        // sample's, so a moment across midnight from it gives a negative value or one beyond a
        // day.
        usOfDay = std::llround(MsOfDay(rec_.SampleBuffer()[index].TimeOfDay) * 1000.0 + elapsedUs
                               - double(elapsedMs_[std::size_t(index)]) * 1000.0);
    }

private:
    // Filled by Load and left unchanged after it; elapsedMs_ has one entry for each of its
    // samples, at the same index.
    TRecording rec_;
    std::vector<std::int64_t> elapsedMs_;  // with the local clock's changes taken out
};

// The steps build on each other: the elapsed times yield the midnights, these the start date, and
// these together the clock changes. Those are taken out before the rate is estimated and before
// the first pass sees the times.
QString DatRecording::Load(const ConvertOptions& o, QStringList& notes, const FirstPass& firstPass)
{
    TSampleRecord header;
    QString why;
    switch (ReadDataFile(o.input, rec_, header, &why)) {
    case DataFileRead::CannotOpen:
        return why;  // "Cannot open file "NAME": cause"
    case DataFileRead::InvalidFileType:
        return QStringLiteral("%1: Invalid File Type (not a recording's .dat file nor a tq-link capture)").arg(o.input);
    case DataFileRead::Read:
        break;
    }
    const int n = rec_.PacketCount;
    {
        // What Load leaves out of the file, said here.
        struct stat st;
        // A failed stat counts as size 0, which makes records -1 and rest 0, so neither note
        // appears. A size of 181 gives 165 / 16 = 10 records and 5 bytes over.
        const qint64 size = ::stat(FileNameBytes(o.input).constData(), &st) == 0 ? qint64(st.st_size) : 0;
        const qint64 records = (size - 16) / 16, rest = (size - 16) % 16;
        if (records > n)
            notes << QStringLiteral("%1: %2 record(s) beyond the first %3 are left out, as Load leaves them")
                         .arg(o.input).arg(records - n).arg(n);
        if (rest > 0)
            notes << QStringLiteral("%1: the last %2 byte(s) are no whole record and are left out").arg(o.input).arg(rest);
    }
    // Everything below may rely on at least one sample, such as the read of samples[n - 1] for the
    // date.
    if (n == 0)
        return QStringLiteral("%1 holds no samples; nothing to convert").arg(o.input);
    const TSampleRecord* samples = rec_.SampleBuffer();
    info_.related << o.input;
    if (SameFile(o.output, o.input))
        return QStringLiteral("the output %1 is the recording itself").arg(o.output);

    // The date, from the log's line 2 or --date.
    const QString logName = o.log.isEmpty() ? LogFileNameFor(o.input) : o.log;
    QDateTime created;
    // With --date the log is not read, yet it still counts as a related file and is still refused
    // as the output.
    if (!logName.isEmpty()) {
        info_.related << logName;
        if (SameFile(o.output, logName))
            return QStringLiteral("the output %1 is the recording's log file").arg(o.output);
        if (!o.date) {
            QString text, err;
            if (!ReadLogCreated(logName, text, &err)) {
                // A log named with --log must be readable, or the load fails. One merely found
                // beside the recording costs only a note, and created stays invalid.
                if (!o.log.isEmpty())
                    return err.startsWith(QLatin1String("Cannot open")) ? err
                                                                        : QStringLiteral("cannot read %1: %2").arg(logName, err);
                notes << QStringLiteral("%1: %2; the date is unknown").arg(logName, err);
            } else {
                created = ParseLogCreated(text);
                if (!created.isValid())
                    return QStringLiteral("%1: cannot read the date in \"File created: %2\"; give it with --date")
                        .arg(logName, text);
            }
        }
    } else if (!o.date) {
        notes << QStringLiteral("no log file beside %1; the date is unknown (give it with --date)").arg(o.input);
    }

    // Rate and midnights from the times of day.
    elapsedMs_ = ElapsedMs(samples, n, &info_.midnights);
    // Needs info_.midnights as filled by ElapsedMs just above, because each midnight crossed puts
    // the first sample a day earlier.
    info_.startDate = o.date ? *o.date
                             : FirstSampleDate(created, MsOfDay(samples[n - 1].TimeOfDay), int(info_.midnights.size()));
    // The clock put forward or back by the local zone on the recording's
    // days: no time passed in that step.
    const std::vector<ClockChange> changes =
        FindClockChanges(samples, elapsedMs_, info_.midnights, info_.startDate, QTimeZone::systemTimeZone());
    // Must come before the rate estimate and the first pass: an hour put forward at sample 1000
    // would otherwise stand as a gap of 3600 s. Here 3600000 ms come off sample 1000 and all later
    // ones.
    RemoveClockChanges(elapsedMs_, changes);
    for (const ClockChange& c : changes)
        notes << QStringLiteral("%1: the clock was put %2 by %3 s between samples %4 and %5 (%6 %7 to %8 %9), "
                                "as the local time changed from %10 to %11: that is no gap; the EDF+ times run on "
                                "through it, the CSV shows the clock's times")
                     .arg(o.input, c.stepMs > 0 ? QStringLiteral("forward") : QStringLiteral("back"))
                     .arg(std::llabs(c.stepMs) / 1000)
                     .arg(c.index - 1)
                     .arg(c.index)
                     .arg(c.dateBefore.toString(Qt::ISODate), TimeText(QDate(), qint64(c.msBefore) * 1000),
                          c.dateAfter.toString(Qt::ISODate), TimeText(QDate(), qint64(c.msAfter) * 1000),
                          UtcOffsetText(c.offsetBefore), UtcOffsetText(c.offsetAfter));
    info_.rate = o.rate;
    // Estimated even when --rate is given, so that the two can be compared; the given rate still
    // wins.
    const RateEstimate est = EstimateRate(elapsedMs_);
    if (!info_.rate) {
        // A single sample has no step to measure. CSV output accepts that and goes on with rate 0,
        // which also skips the first pass below; other output stops with the estimate's error.
        if (!est.rate && !(n == 1 && o.format == OutputFormat::Csv))
            return est.error;
        info_.rate = est.rate;
    } else if (est.rate && est.rate != info_.rate) {
        notes << QStringLiteral("--rate %1, but the samples' times show %2 per second: "
                                "the EDF+ times will drift from the recorded ones")
                     .arg(info_.rate).arg(est.measured, 0, 'f', 1);
    }
    info_.count = n;
    info_.channels = RecordedChannels(samples, n);
    // The times are in memory: the first pass reads them there.
    if (info_.rate)
        if (const ElapsedSink sink = firstPass(info_.rate, info_.lookahead))
            ReadTimes(sink);
    return QString();
}

// A tq-link capture, dated by its own clock.
class CaptureSource final : public RecordingSource {
public:
    QString Load(const ConvertOptions& o, QStringList& notes, const FirstPass& firstPass) override;
    void ReadTimes(const ElapsedSink& sink) const override { cap_.Elapsed()(sink); }
    std::unique_ptr<SampleSource> Samples() const override { return cap_.Samples(); }
    // The capture's clock runs on through a change of the local time: a
    // moment's local time is that of its instant. --date moves the days.
    void LocalAt(int, double elapsedUs, QDate& date, qint64& usOfDay) const override
    {
        cap_.LocalAt(elapsedUs, date, usOfDay);
        date = date.addDays(shiftDays_);
    }
    void NoteTimeline(const ConvertOptions& o, const Timeline& t, QStringList& notes) const override;

private:
    CaptureRecording cap_;
    // Days from the capture's own first date to the one given: 2 when a capture of the 8th gets
    // the 10th of the same month, 0 without --date.
    qint64 shiftDays_ = 0;
};

// The option and output checks come before the scan, so a refused conversion reads none of the
// samples. The first pass runs from within the scan, and the rest of info_ is filled from cap_
// afterwards.
QString CaptureSource::Load(const ConvertOptions& o, QStringList& notes, const FirstPass& firstPass)
{
    if (!o.log.isEmpty())
        return QStringLiteral("--log is for a .dat recording; a capture carries its own date and time");
    info_.related << o.input;
    if (SameFile(o.output, o.input))
        return QStringLiteral("the output %1 is the recording itself").arg(o.output);
    // The first pass runs at the rate given, else the configured one, with
    // two minutes of samples of look-ahead: longer than a port's queue holds
    // a burst.
    QString why;
    // At 300 samples per second the look-ahead is 120 * 300 = 36000 samples. It is also kept in
    // info_, so that later passes can use the same one.
    if (!cap_.Scan(o.input, &why, &notes, [&](int configured) {
            const int rate = o.rate ? o.rate : configured;
            info_.lookahead = 120 * rate;
            return firstPass(rate, info_.lookahead);
        }))
        return why;
    info_.count = cap_.Count();
    info_.rate = cap_.Rate();
    // The given rate wins here as it does in the callback, so info_ holds the rate at which the
    // first pass ran.
    if (o.rate && o.rate != cap_.Rate()) {
        notes << QStringLiteral("--rate %1, but the capture's configuration command set %2 per second: "
                                "the EDF+ times will drift from the captured ones")
                     .arg(o.rate).arg(cap_.Rate());
        info_.rate = o.rate;
    }
    // Follows the selection, not the data: a selected channel is listed even when all its samples
    // are zero, unlike in a .dat.
    for (int c = 0; c < ChannelCount; ++c)
        if (cap_.Channels() & (1u << c))
            info_.channels.push_back(c);
    if (info_.channels.empty())
        return QStringLiteral("%1: the configuration command selects no channel; nothing to convert").arg(o.input);
    info_.startDate = o.date ? *o.date : cap_.FirstDate();
    shiftDays_ = o.date ? cap_.FirstDate().daysTo(*o.date) : 0;
    if (const int before = cap_.UtcOffsetAt(0), after = cap_.UtcOffsetAt(double(cap_.LastUs())); before != after)
        notes << QStringLiteral("%1: the local time changed from %2 to %3 during the capture: the CSV shows the clock's "
                                "times, the EDF+ times run on through the change")
                     .arg(o.input, UtcOffsetText(before), UtcOffsetText(after));
    info_.midnights = cap_.Midnights();
    // A lower bound for the first stretch's start, which StretchPass::Finish raises to the
    // earliest time it is given. A .dat keeps the default, which bounds nothing.
    info_.earliestUs = cap_.ConfiguredUs();
    return QString();
}

void CaptureSource::NoteTimeline(const ConvertOptions& o, const Timeline& t, QStringList& notes) const
{
    const int n = info_.count, rate = info_.rate;
    if (n < 2)
        return;
    // Samples that came far faster (or slower) than the module's rate carry
    // no time of their own: the configured rate gives it.
    const double spanUs = double(cap_.LastUs()) - t.missingUs;
    // n samples span n - 1 periods, and the gaps' missing time is already off the span. 3001
    // samples over 12 s with 2 s missing give 3000 / 10 = 300 per second. A span of zero or less
    // gives 0 and no note.
    const double measured = spanUs > 0 ? (n - 1) * 1e6 / spanUs : 0;
    // The larger of the two ratios treats too fast and too slow alike: at rate 300 the note comes
    // above 375 or below 240.
    if (measured > 0 && std::max(measured / rate, rate / measured) > 1.25)
        notes << QStringLiteral("%1: the capture's times show %2 samples per second, not %3: the EDF+ "
                                "times follow the rate, from when the configuration command was sent")
                     .arg(o.input).arg(measured, 0, 'f', 1).arg(rate);
}

} // namespace

// The object comes back unloaded. A file that is neither kind also gets the .dat class, whose Load
// then reports the invalid type.
std::unique_ptr<RecordingSource> MakeRecordingSource(const QString& input)
{
    if (LooksLikeCapture(input))
        return std::make_unique<CaptureSource>();
    return std::make_unique<DatRecording>();
}

bool SameFile(const QString& a, const QString& b)
{
    const QFileInfo ia(a), ib(b);
    // canonicalFilePath is empty for a missing file, so without this test two missing files would
    // count as the same one. For existing files it resolves symbolic links and "..", so different
    // spellings of one path match.
    if (!ia.exists() || !ib.exists())
        return false;
    return ia.canonicalFilePath() == ib.canonicalFilePath();
}

QString TimeText(const QDate& day, qint64 us)
{
    // Microseconds below a millisecond are cut off, not rounded: 43200123999 gives "12:00:00.123".
    // us must lie within one day, as QTime is invalid outside it and its text empty.
    const QString t = QTime::fromMSecsSinceStartOfDay(int(us / 1000)).toString(QStringLiteral("HH:mm:ss.zzz"));
    return day.isValid() ? day.toString(Qt::ISODate) + QLatin1Char(' ') + t : t;
}

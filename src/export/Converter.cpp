#include "Converter.h"

#include "CaptureRecording.h"
#include "DataReader.h"
#include "ExportJob.h"
#include "FileName.h"
#include "Formats.h"
#include "LogReader.h"
#include "OutputFile.h"
#include "Timeline.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <algorithm>
#include <climits>
#include <functional>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr qint64 DayUs = 86400000000LL;

ConvertResult Failed(const QString& why)
{
    ConvertResult r;
    r.error = why;
    return r;
}

bool SameFile(const QString& a, const QString& b)
{
    const QFileInfo ia(a), ib(b);
    if (!ia.exists() || !ib.exists())
        return false;
    return ia.canonicalFilePath() == ib.canonicalFilePath();
}

// Why name may not be written, as the operator reads it; reason as the
// output-file unit gives it.
QString Refusal(const QString& name, const std::string& reason)
{
    if (reason == "already exists")
        return QStringLiteral("%1 already exists (give --force to replace it)").arg(name);
    if (reason == "is a symbolic link" || reason == "is a folder" || reason == "is not a regular file")
        return QStringLiteral("%1 already exists and is not a regular file (%2); it is not replaced")
            .arg(name, reason == "is a symbolic link" ? QStringLiteral("a symbolic link")
                       : reason == "is a folder"      ? QStringLiteral("a folder")
                                                      : QStringLiteral("a device, FIFO or socket"));
    if (reason == "belongs to another user")
        return QStringLiteral("%1 belongs to another user; it is not replaced").arg(name);
    return QStringLiteral("cannot write %1: %2").arg(name, QString::fromStdString(reason));
}

// rec.edf, rec-2.edf, rec-3.edf...
QString StretchName(const QString& output, int k)
{
    if (k == 0)
        return output;
    const int dot = output.lastIndexOf(u'.');
    const int slash = output.lastIndexOf(u'/');
    const bool hasSuffix = dot > slash + 1;
    return (hasSuffix ? output.left(dot) : output) + QStringLiteral("-%1").arg(k + 1)
           + (hasSuffix ? output.mid(dot) : QString());
}

// "UTC+01:00", "UTC-05:00".
QString UtcOffsetText(int seconds)
{
    const int m = std::abs(seconds) / 60;
    return QStringLiteral("UTC%1%2:%3").arg(seconds < 0 ? u'-' : u'+')
        .arg(m / 60, 2, 10, QLatin1Char('0')).arg(m % 60, 2, 10, QLatin1Char('0'));
}

QString TimeText(const QDate& day, qint64 us)
{
    const QString t = QTime::fromMSecsSinceStartOfDay(int(us / 1000)).toString(QStringLiteral("HH:mm:ss.zzz"));
    return day.isValid() ? day.toString(Qt::ISODate) + QLatin1Char(' ') + t : t;
}

} // namespace

namespace {

// What the writing needs of a recording, a .dat or a capture.
struct Input {
    int count = 0;
    int rate = 0;                  // 0 for a single sample of unknown rate
    std::vector<int> channels;     // the recorded ones
    QDate startDate;               // the first sample's day; invalid when unknown
    // The local date and time of day (microseconds) of a moment elapsedUs
    // after the first sample, near sample `index`: a file's start, from
    // the local time of its own first sample (the clock may have changed
    // since the first of all).
    std::function<void(int index, double elapsedUs, QDate& date, qint64& usOfDay)> localAt;
    ElapsedSource elapsed;         // microseconds since the first sample
    std::vector<int> midnights;
    std::function<std::unique_ptr<SampleSource>()> samples;
    qint64 earliestUs = LLONG_MIN; // no sample was sent before this (elapsed)
    int lookahead = 0;             // the gap finder's look-ahead (0: everything)
    QStringList related;           // files that are no output (the recording, its log)
};

// Every channel with a non-zero sample, at least channel I.
std::vector<int> RecordedChannels(const TSampleRecord* samples, int n)
{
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

// A .dat read as Load reads it, dated by its log. Empty error when read.
QString ReadDat(const ConvertOptions& o, TRecording& rec, std::vector<std::int64_t>& elapsedMs, Input& in,
                QStringList& notes)
{
    TSampleRecord header;
    QString why;
    switch (ReadDataFile(o.input, rec, header, &why)) {
    case DataFileRead::CannotOpen:
        return why;  // "Cannot open file "NAME": cause"
    case DataFileRead::InvalidFileType:
        return QStringLiteral("%1: Invalid File Type (not a recording's .dat file nor a tq-link capture)").arg(o.input);
    case DataFileRead::Read:
        break;
    }
    const int n = rec.PacketCount;
    {
        // What Load leaves out of the file, said here.
        struct stat st;
        const qint64 size = ::stat(FileNameBytes(o.input).constData(), &st) == 0 ? qint64(st.st_size) : 0;
        const qint64 records = (size - 16) / 16, rest = (size - 16) % 16;
        if (records > n)
            notes << QStringLiteral("%1: %2 record(s) beyond the first %3 are left out, as Load leaves them")
                         .arg(o.input).arg(records - n).arg(n);
        if (rest > 0)
            notes << QStringLiteral("%1: the last %2 byte(s) are no whole record and are left out").arg(o.input).arg(rest);
    }
    if (n == 0)
        return QStringLiteral("%1 holds no samples; nothing to convert").arg(o.input);
    const TSampleRecord* samples = rec.SampleBuffer();
    in.related << o.input;
    if (SameFile(o.output, o.input))
        return QStringLiteral("the output %1 is the recording itself").arg(o.output);

    // The date, from the log's line 2 or --date.
    const QString logName = o.log.isEmpty() ? LogFileNameFor(o.input) : o.log;
    QDateTime created;
    if (!logName.isEmpty()) {
        in.related << logName;
        if (SameFile(o.output, logName))
            return QStringLiteral("the output %1 is the recording's log file").arg(o.output);
        if (!o.date) {
            QString text, err;
            if (!ReadLogCreated(logName, text, &err)) {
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
    elapsedMs = ElapsedMs(samples, n, &in.midnights);
    in.startDate = o.date ? *o.date : FirstSampleDate(created, MsOfDay(samples[n - 1].TimeOfDay), int(in.midnights.size()));
    // The clock put forward or back by the local zone on the recording's
    // days: no time passed in that step.
    const std::vector<ClockChange> changes =
        FindClockChanges(samples, elapsedMs, in.midnights, in.startDate, QTimeZone::systemTimeZone());
    RemoveClockChanges(elapsedMs, changes);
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
    in.rate = o.rate;
    const RateEstimate est = EstimateRate(elapsedMs);
    if (!in.rate) {
        if (!est.rate && !(n == 1 && o.format == OutputFormat::Csv))
            return est.error;
        in.rate = est.rate;
    } else if (est.rate && est.rate != in.rate) {
        notes << QStringLiteral("--rate %1, but the samples' times show %2 per second: "
                                "the EDF+ times will drift from the recorded ones")
                     .arg(in.rate).arg(est.measured, 0, 'f', 1);
    }
    in.count = n;
    in.channels = RecordedChannels(samples, n);
    // A sample's own time of day and date, moved by how far the moment
    // lies from it.
    in.localAt = [samples, &elapsedMs, midnights = in.midnights, day = in.startDate](int index, double elapsedUs,
                                                                                    QDate& date, qint64& usOfDay) {
        const auto crossed = std::upper_bound(midnights.begin(), midnights.end(), index) - midnights.begin();
        date = day.isValid() ? day.addDays(crossed) : QDate();
        usOfDay = std::llround(MsOfDay(samples[index].TimeOfDay) * 1000.0 + elapsedUs
                               - double(elapsedMs[std::size_t(index)]) * 1000.0);
    };
    in.elapsed = ElapsedFromMs(elapsedMs);
    in.samples = [samples, n] { return std::make_unique<ArraySampleSource>(samples, n); };
    return QString();
}

// A tq-link capture, dated by its own clock. Empty error when read.
QString ReadCapture(const ConvertOptions& o, CaptureRecording& cap, Input& in, QStringList& notes)
{
    if (!o.log.isEmpty())
        return QStringLiteral("--log is for a .dat recording; a capture carries its own date and time");
    in.related << o.input;
    if (SameFile(o.output, o.input))
        return QStringLiteral("the output %1 is the recording itself").arg(o.output);
    QString why;
    if (!cap.Scan(o.input, &why, &notes))
        return why;
    in.count = cap.Count();
    in.rate = cap.Rate();
    if (o.rate && o.rate != cap.Rate()) {
        notes << QStringLiteral("--rate %1, but the capture's configuration command set %2 per second: "
                                "the EDF+ times will drift from the captured ones")
                     .arg(o.rate).arg(cap.Rate());
        in.rate = o.rate;
    }
    for (int c = 0; c < ChannelCount; ++c)
        if (cap.Channels() & (1u << c))
            in.channels.push_back(c);
    if (in.channels.empty())
        return QStringLiteral("%1: the configuration command selects no channel; nothing to convert").arg(o.input);
    in.startDate = o.date ? *o.date : cap.FirstDate();
    // The capture's clock runs on through a change of the local time: a
    // moment's local time is that of its instant. --date moves the days.
    const qint64 shiftDays = o.date ? cap.FirstDate().daysTo(*o.date) : 0;
    in.localAt = [&cap, shiftDays](int, double elapsedUs, QDate& date, qint64& usOfDay) {
        cap.LocalAt(elapsedUs, date, usOfDay);
        date = date.addDays(shiftDays);
    };
    if (const int before = cap.UtcOffsetAt(0), after = cap.UtcOffsetAt(double(cap.LastUs())); before != after)
        notes << QStringLiteral("%1: the local time changed from %2 to %3 during the capture: the CSV shows the clock's "
                                "times, the EDF+ times run on through the change")
                     .arg(o.input, UtcOffsetText(before), UtcOffsetText(after));
    in.midnights = cap.Midnights();
    in.elapsed = cap.Elapsed();
    in.samples = [&cap] { return cap.Samples(); };
    in.earliestUs = cap.ConfiguredUs();
    // Two minutes of samples: longer than a port's queue holds a burst.
    in.lookahead = 120 * in.rate;
    return QString();
}

} // namespace

ConvertResult Convert(const ConvertOptions& o)
{
    ConvertResult result;

    Input in;
    TRecording rec;
    std::vector<std::int64_t> elapsedMs;
    CaptureRecording cap;
    const bool capture = LooksLikeCapture(o.input);
    const QString refused = capture ? ReadCapture(o, cap, in, result.notes) : ReadDat(o, rec, elapsedMs, in, result.notes);
    if (!refused.isEmpty())
        return Failed(refused);
    const int n = in.count;
    const int rate = in.rate;

    ExportJob job;
    job.count = n;
    job.rate = rate;
    job.gain = o.gain;
    job.offset = o.offset.value_or(0.0);
    job.events = FindEvents(in.elapsed, in.midnights, rate, in.lookahead);
    job.patient = o.patient;
    job.recording = o.recording;
    job.startDate = in.startDate;
    job.name = o.output;
    job.channels = o.channels.empty() ? in.channels : o.channels;

    // The continuous stretches: a gap or a step back of the clock ends one.
    // EDF+C holds one stretch only (its records follow on each other without
    // a break), so each goes to a file of its own unless --single is given.
    std::vector<int> bounds{0};
    int gaps = 0, backs = 0;
    double missingUs = 0;
    for (const TimelineEvent& e : job.events) {
        if (e.kind == TimelineEvent::Midnight)
            continue;
        (e.kind == TimelineEvent::Gap ? gaps : backs)++;
        if (e.kind == TimelineEvent::Gap)
            missingUs += e.seconds * 1e6;
        if (bounds.back() != e.index)
            bounds.push_back(e.index);
    }
    bounds.push_back(n);
    const bool split = o.format == OutputFormat::Edf && !o.single;
    const int files = split ? int(bounds.size()) - 1 : 1;
    if (capture && n > 1) {
        // Samples that came far faster (or slower) than the module's rate
        // carry no time of their own: the configured rate gives it.
        const double spanUs = double(cap.LastUs()) - missingUs;
        const double measured = spanUs > 0 ? (n - 1) * 1e6 / spanUs : 0;
        if (measured > 0 && std::max(measured / rate, rate / measured) > 1.25)
            result.notes << QStringLiteral("%1: the capture's times show %2 samples per second, not %3: the EDF+ "
                                           "times follow the rate, from when the configuration command was sent")
                                .arg(o.input).arg(measured, 0, 'f', 1).arg(rate);
    }

    // Each stretch's start: when the module sent its first sample, as the
    // arrivals show; after a gap, not before the stretch before it ended
    // (after a step back of the clock, anywhere). A gap's length is then the
    // time between the two stretches, to within the arrivals' lateness
    // rather than the lateness of single samples.
    std::vector<double> startsUs;
    if (rate) {
        const double periodUs = 1e6 / rate;
        startsUs = ScheduleStartsUs(in.elapsed, std::vector<int>(bounds.begin(), bounds.end() - 1), rate);
        startsUs[0] = std::max(startsUs[0], double(in.earliestUs));
        for (std::size_t k = 0; k + 1 < startsUs.size(); ++k)
            for (TimelineEvent& e : job.events)
                if (e.index == bounds[k + 1] && e.kind == TimelineEvent::Gap) {
                    const double ended = startsUs[k] + (bounds[k + 1] - bounds[k]) * periodUs;
                    startsUs[k + 1] = std::max(startsUs[k + 1], ended);
                    e.seconds = (startsUs[k + 1] - ended) / 1e6;
                }
    }

    // Each part's job: its samples, its events, its start.
    std::vector<ExportJob> parts;
    for (int k = 0; k < files; ++k) {
        const int a = split ? bounds[std::size_t(k)] : 0;
        const int b = split ? bounds[std::size_t(k) + 1] : n;
        ExportJob part = job;
        part.count = b - a;
        part.name = StretchName(o.output, k);
        part.events.clear();
        for (const TimelineEvent& e : job.events)
            if (e.index >= a && e.index < b && (e.index > a || e.kind == TimelineEvent::Midnight || !split))
                part.events.push_back({e.kind, e.index - a, e.seconds});
        // From the local time of the file's own first sample. To a whole
        // 100 us, the unit of the annotations' onsets: a reader compares
        // the two, and a gap's annotation at the file's start must not fall
        // before it.
        QDate date;
        qint64 localUs = 0;
        in.localAt(a, rate ? startsUs[std::size_t(k)] : 0.0, date, localUs);
        qint64 us = std::llround(double(localUs) / 100) * 100;
        const qint64 days = us >= 0 ? us / DayUs : -((-us + DayUs - 1) / DayUs);
        us -= days * DayUs;
        part.startUs = us;
        part.startDate = date.isValid() ? date.addDays(days) : QDate();
        if (split && k > 0) {
            // The file starts where the one before it stopped: why.
            const TimelineEvent& cause = *std::find_if(job.events.begin(), job.events.end(), [&](const TimelineEvent& e) {
                return e.index == a && e.kind != TimelineEvent::Midnight;
            });
            part.events.insert(part.events.begin(), {cause.kind, 0, cause.seconds});
        }
        parts.push_back(std::move(part));
    }

    // Every name checked before anything is written: no file is replaced
    // unless asked for, and never anything but a regular file of the
    // user's own; a name too long or a folder missing stops the whole
    // conversion before its first file.
    std::vector<std::string> names;
    for (const ExportJob& part : parts) {
        for (const QString& related : in.related)
            if (SameFile(part.name, related))
                return Failed(QStringLiteral("the output %1 is the recording or its log").arg(part.name));
        names.push_back(FileNameBytes(part.name).toStdString());
    }
    OutputGroup group;
    for (std::size_t k = 0; k < names.size(); ++k)
        if (const std::string refused = CheckOutputTarget(names[k], o.force); !refused.empty())
            return Failed(Refusal(parts[k].name, refused));
    if (const std::string twice = group.Check(names, o.force); !twice.empty())
        return Failed(QStringLiteral("cannot write %1").arg(QString::fromStdString(twice)));

    // Each written beside its name, from one pass over the samples; then
    // all are put in place together, or none.
    const std::unique_ptr<SampleSource> samples = in.samples();
    std::vector<int> storedIn;  // per file
    QString why;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        ExportJob& part = parts[k];
        part.samples = samples.get();
        std::string error;
        OutputFile* out = group.Add(names[k], o.force, &error);
        if (!out)
            return Failed(Refusal(part.name, error));
        if (o.format == OutputFormat::Edf) {
            // EDFlib writes by name: the temporary file's, the same file as out.
            const QString temp = FileNameFromBytes(QByteArray::fromStdString(out->TempName()));
            QStringList notes;
            if (!WriteEdf(part, temp, &why, &notes)) {
                why.replace(temp, part.name);
                // EDFlib does not say why a write failed: a full file
                // system is the usual cause, and can be seen.
                struct statvfs fs;
                if (why == QStringLiteral("cannot write %1").arg(part.name) && ::fstatvfs(out->fd(), &fs) == 0
                    && fs.f_bavail == 0)
                    why += QStringLiteral(": no space left on device");
                return Failed(why);
            }
            result.notes << notes;
            storedIn.push_back(part.count);
        } else {
            OutputFileDevice dev(*out);
            dev.open(QIODevice::WriteOnly);
            if (!WriteCsv(part, dev, &why) || dev.Failed()) {
                if (dev.Failed())
                    why = dev.errorString();
                return Failed(QStringLiteral("cannot write %1: %2").arg(part.name, why));
            }
            storedIn.push_back(part.count);
        }
    }
    if (o.format == OutputFormat::Edf && !split && gaps + backs > 0)
        result.notes << QStringLiteral("--single: the times after each gap are shifted by its length, "
                                       "and after each step back of the clock by that step; the annotations say where");
    std::string error;
    if (!group.Commit(&error)) {
        // "NAME: reason"; the name as the operator gave it.
        const std::size_t colon = error.rfind(": ");
        for (std::size_t k = 0; k < names.size(); ++k)
            if (colon != std::string::npos && error.compare(0, colon, names[k]) == 0)
                return Failed(Refusal(parts[k].name, error.substr(colon + 2)));
        return Failed(QStringLiteral("cannot write: %1").arg(QString::fromStdString(error)));
    }

    result.ok = true;
    QStringList lines;
    int stored = 0;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        stored += storedIn[k];
        lines << QStringLiteral("%1: %2 samples from %3").arg(parts[k].name).arg(storedIn[k])
                     .arg(TimeText(parts[k].startDate, parts[k].startUs));
    }
    lines << QStringLiteral("%1 of %2 samples stored in %3 file(s) at %4 per second, %5 channel(s), %6 gap(s), "
                            "%7 clock step(s) back, %8 midnight crossing(s)")
                 .arg(stored).arg(n).arg(parts.size()).arg(rate).arg(job.channels.size()).arg(gaps).arg(backs)
                 .arg(in.midnights.size());
    result.summary = lines.join(u'\n');
    return result;
}

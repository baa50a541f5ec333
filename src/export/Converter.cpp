#include "Converter.h"

#include "ExportJob.h"
#include "FileName.h"
#include "OutputFile.h"
#include "RecordingSource.h"
#include "Timeline.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include <sys/statvfs.h>

namespace {

constexpr qint64 DayUs = 86400000000LL;

ConvertResult Failed(const QString& why)
{
    ConvertResult r;
    r.error = why;
    return r;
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

} // namespace

ConvertResult Convert(const ConvertOptions& o)
{
    ConvertResult result;

    // The load: what the recording holds, and the first pass over its times
    // (how late its samples came) in the same read.
    const std::unique_ptr<RecordingSource> source = MakeRecordingSource(o.input);
    std::optional<JitterPass> jitter;
    const QString refused = source->Load(o, result.notes, [&jitter](int rate, int lookahead) -> ElapsedSink {
        jitter.emplace(rate, lookahead);
        return [&jitter](std::int64_t us) { jitter->Add(us); };
    });
    if (!refused.isEmpty())
        return Failed(refused);
    const RecordingInfo& in = source->Info();
    const int n = in.count;
    const int rate = in.rate;

    // The second pass: the gaps and the steps back of the clock, and so the
    // continuous stretches, each with when the module sent its first sample.
    Timeline timeline;
    if (jitter) {
        StretchPass stretches(rate, in.lookahead, jitter->Finish());
        jitter.reset();
        source->ReadTimes([&stretches](std::int64_t us) { stretches.Add(us); });
        timeline = stretches.Finish(in.midnights, in.earliestUs);
        // A module off its nominal rate by enough to hide a gap: both
        // passes again at its own rate.
        if (const double own = stretches.RateToFollow(); own > 0)
            timeline = FindTimelineAt([&source](const ElapsedSink& sink) { source->ReadTimes(sink); }, in.midnights,
                                      own, in.lookahead, in.earliestUs);
    } else {
        timeline = UntimedTimeline(n, in.midnights);
    }
    source->NoteTimeline(o, timeline, result.notes);

    ExportJob job;
    job.count = n;
    job.rate = rate;
    job.gain = o.gain;
    job.offset = o.offset.value_or(0.0);
    job.events = timeline.events;
    job.patient = o.patient;
    job.recording = o.recording;
    job.startDate = in.startDate;
    job.name = o.output;
    job.channels = o.channels.empty() ? in.channels : o.channels;

    // EDF+C holds one stretch only (its records follow on each other without
    // a break), so each goes to a file of its own unless --single is given.
    const bool split = o.format == OutputFormat::Edf && !o.single;
    const int files = split ? int(timeline.stretches.size()) : 1;

    // Each part's job: its samples, its events, its start.
    std::vector<ExportJob> parts;
    for (int k = 0; k < files; ++k) {
        const Stretch& stretch = timeline.stretches[std::size_t(k)];
        const int a = split ? stretch.first : 0;
        const int b = split ? stretch.end : n;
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
        source->LocalAt(a, stretch.startUs, date, localUs);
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

    // The writing: each file beside its name, from one read of the samples;
    // then all are put in place together, or none.
    const std::unique_ptr<SampleSource> samples = source->Samples();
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
    if (o.format == OutputFormat::Edf && !split && timeline.gaps + timeline.backs > 0)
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
                 .arg(stored).arg(n).arg(parts.size()).arg(rate).arg(job.channels.size()).arg(timeline.gaps).arg(timeline.backs)
                 .arg(in.midnights.size());
    result.summary = lines.join(u'\n');
    return result;
}

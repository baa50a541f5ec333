#include "Converter.h"

#include "DataReader.h"
#include "ExportJob.h"
#include "Formats.h"
#include "LogReader.h"
#include "Timeline.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

namespace {

// A temporary file beside the output, renamed over it by Commit() and
// removed otherwise.
class TempOutput {
public:
    ~TempOutput()
    {
        if (!path_.isEmpty() && !committed_)
            QFile::remove(path_);
    }

    bool Create(const QString& finalName, QString* error)
    {
        final_ = finalName;
        const QFileInfo info(finalName);
        QTemporaryFile tmp(info.absoluteDir().filePath(QStringLiteral(".%1.XXXXXX").arg(info.fileName())));
        tmp.setAutoRemove(false);
        if (!tmp.open()) {
            *error = Reason(tmp.errorString());
            return false;
        }
        path_ = tmp.fileName();
        tmp.close();
        return true;
    }

    const QString& Path() const { return path_; }

    bool Commit(QString* error)
    {
        // Permissions as any new file gets them, not the temporary's 0600.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        const QByteArray from = QFile::encodeName(path_), to = QFile::encodeName(final_);
        ::chmod(from.constData(), 0666 & ~mask);
        if (std::rename(from.constData(), to.constData()) != 0) {
            *error = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        committed_ = true;
        return true;
    }

private:
    static QString Reason(QString why)
    {
        // QTemporaryFile words a missing folder in its own way.
        return why.isEmpty() ? QStringLiteral("Unknown error") : why;
    }

    QString final_;
    QString path_;
    bool committed_ = false;
};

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

} // namespace

ConvertResult Convert(const ConvertOptions& o)
{
    ConvertResult result;

    // The recording, read as Load reads it.
    TRecording rec;
    TSampleRecord header;
    QString why;
    switch (ReadDataFile(o.input, rec, header, &why)) {
    case DataFileRead::CannotOpen:
        return Failed(why);  // "Cannot open file "NAME": cause"
    case DataFileRead::InvalidFileType:
        return Failed(QStringLiteral("%1: Invalid File Type (not a recording's .dat file)").arg(o.input));
    case DataFileRead::Read:
        break;
    }
    const int n = rec.PacketCount;
    if (n == 0)
        return Failed(QStringLiteral("%1 holds no samples; nothing to convert").arg(o.input));
    const TSampleRecord* samples = rec.SampleBuffer();

    if (SameFile(o.output, o.input))
        return Failed(QStringLiteral("the output %1 is the recording itself").arg(o.output));

    // The date, from the log's line 2.
    QString logName = o.log.isEmpty() ? LogFileNameFor(o.input) : o.log;
    QDateTime created;
    if (!logName.isEmpty()) {
        if (SameFile(o.output, logName))
            return Failed(QStringLiteral("the output %1 is the recording's log file").arg(o.output));
        QString text, err;
        if (!ReadLogCreated(logName, text, &err)) {
            if (!o.log.isEmpty())
                return Failed(QStringLiteral("cannot read %1: %2").arg(logName, err));
            result.notes << QStringLiteral("%1: %2; the date is unknown").arg(logName, err);
        } else {
            created = ParseLogCreated(text);
            if (!created.isValid()) {
                const QString msg = QStringLiteral("%1: cannot read the date in \"File created: %2\"").arg(logName, text);
                if (!o.log.isEmpty())
                    return Failed(msg);
                result.notes << msg + QStringLiteral("; the date is unknown");
            }
        }
    } else {
        result.notes << QStringLiteral("no log file beside %1; the date is unknown").arg(o.input);
    }

    // Rate, midnights, gaps.
    std::vector<int> midnights;
    const std::vector<std::int64_t> elapsed = ElapsedMs(samples, n, &midnights);
    int rate = o.rate;
    if (!rate) {
        const RateEstimate est = EstimateRate(elapsed);
        if (!est.rate)
            return Failed(est.error);
        rate = est.rate;
    }

    ExportJob job;
    job.samples = samples;
    job.count = n;
    job.rate = rate;
    job.gain = o.gain;
    job.offset = o.offset.value_or(0.0);
    job.events = FindEvents(elapsed, midnights, rate);
    job.patient = o.patient;
    job.recording = o.recording;
    job.startDate = FirstSampleDate(created, MsOfDay(samples[n - 1].TimeOfDay), int(midnights.size()));

    std::uint8_t mask = o.channels;
    if (!mask) {
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < ChannelCount; ++c)
                if (samples[i].Channels[c])
                    mask |= std::uint8_t(1u << c);
        if (!mask)
            mask = 1;  // nothing recorded anywhere: channel I, all zero
    }
    for (int c = 0; c < ChannelCount; ++c)
        if (mask & (1u << c))
            job.channels.push_back(c);

    // Write beside the output, then rename.
    TempOutput out;
    if (!out.Create(o.output, &why))
        return Failed(QStringLiteral("cannot write %1: %2").arg(o.output, why));
    if (o.format == OutputFormat::Edf) {
        if (!WriteEdf(job, out.Path(), &why, &result.notes))
            return Failed(why.replace(out.Path(), o.output));
    } else {
        QFile f(out.Path());
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return Failed(QStringLiteral("cannot write %1: %2").arg(o.output, f.errorString()));
        errno = 0;
        if (!WriteCsv(job, f, &why) || !f.flush()) {
            if (why.isEmpty() || why == QFile().errorString())
                why = errno ? QString::fromLocal8Bit(std::strerror(errno)) : f.errorString();
            return Failed(QStringLiteral("cannot write %1: %2").arg(o.output, why));
        }
        f.close();
    }
    if (!out.Commit(&why))
        return Failed(QStringLiteral("cannot write %1: %2").arg(o.output, why));

    int gaps = 0;
    for (const TimelineEvent& e : job.events)
        gaps += e.kind == TimelineEvent::Gap;
    result.ok = true;
    result.summary = QStringLiteral("%1: %2 samples at %3 per second, %4 channel(s), %5 gap(s), %6 midnight crossing(s)")
                         .arg(o.output).arg(n).arg(rate).arg(job.channels.size()).arg(gaps).arg(midnights.size());
    return result;
}

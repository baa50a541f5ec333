/*
 * Lays samples out as EDF+ data records and writes them through EDFlib, each channel's step stored
 * unscaled. WriteEdf has ChooseRecordLayout pick the record size, sets up the header, streams the
 * samples from job.samples record by record, adds the annotations, closes the file and opens it
 * again to check it. The source is only read forward, and a job that succeeds takes exactly
 * job.count samples, so the next job sharing the source goes on where this one stopped.
 * ReadSamples serves the CSV writer as well.
 */
#include "ExportJob.h"

#include "FileName.h"
#include "Formats.h"
#include "ModuleFacts.h"
#include "SettingsText.h"

#include <QFile>

#include <edflib.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>

namespace {

// Onsets of annotations are written in units of 100 microseconds.
long long Onset100us(int index, int rate)
{
    // Half the rate is added to round to the nearest unit: sample 2 at 300 per second is (20000 +
    // 150) / 300 = 67, for 66.67. The product is 64-bit, as index * 10000 outgrows an int after
    // some 214000 samples.
    return (static_cast<long long>(index) * 10000 + rate / 2) / rate;
}

// A write that failed half-way (a full disk, a size limit) is not always
// reported by the writer: the file must open again, whole.
// patient and recording receive the texts as a reader finds them.
bool ReadsBack(const QByteArray& file, int signalCount, int records, QString* patient, QString* recording)
{
    auto hdr = std::make_unique<edf_hdr_struct>();
    if (edfopen_file_readonly(file.constData(), hdr.get(), EDFLIB_DO_NOT_READ_ANNOTATIONS) != 0)
        return false;
    // The header's own counts must match what was written; the result is kept until the handle is
    // closed.
    const bool whole = hdr->edfsignals == signalCount && hdr->datarecords_in_file == records;
    *patient = QString::fromLatin1(hdr->patient_name).trimmed();
    *recording = QString::fromLatin1(hdr->recording_additional).trimmed();
    edfclose_file(hdr->handle);
    return whole;
}

} // namespace

// Gives 0 once the array is used up, which ReadSamples takes as the end.
int ArraySampleSource::Read(TSampleRecord* out, int max)
{
    const int n = std::min(max, left_);
    std::copy(at_, at_ + n, out);
    at_ += n;
    left_ -= n;
    return n;
}

// A source may give fewer samples than asked for, so it is asked again until n are there or it
// gives none. A result below n therefore means that the source ended or failed.
int ReadSamples(SampleSource& source, TSampleRecord* out, int n)
{
    int got = 0;
    while (got < n) {
        const int r = source.Read(out + got, n - got);
        if (r <= 0)
            break;
        got += r;
    }
    return got;
}

// Counts back from the day of created: first to the day of the last sample, then over the
// midnights crossed. With created on the 3rd at 00:00:02, a last sample at 23:59:59 and one
// midnight, the last sample is of the 2nd and the first of the 1st.
QDate FirstSampleDate(const QDateTime& created, int lastMs, int midnightsCrossed)
{
    if (!created.isValid())
        return QDate();
    QDate end = created.date();
    // Compared in whole seconds, so that a last sample at 10:00:05.700 against 10:00:05.000 does
    // not count as the day before.
    if (lastMs / 1000 > created.time().msecsSinceStartOfDay() / 1000)
        end = end.addDays(-1);
    return end.addDays(-midnightsCrossed);
}

qint64 RecordBytes(const RecordLayout& l, int signalCount)
{
    // Two bytes a sample; the file header is left out, as only layouts of the same signals are
    // compared.
    return qint64(l.records) * (2LL * signalCount * l.samplesPerRecord + qint64(EdfAnnotationBytes) * l.annotationSignals);
}

std::optional<RecordLayout> ChooseRecordLayout(int count, int rate, int annotations, int signalCount)
{
    if (count <= 0 || rate <= 0)
        return std::nullopt;
    // k samples last k * 100000 / rate units of 10 us, exact for multiples
    // of the rate's step. Every sample is stored: a count that no whole
    // number of records holds fills the last record up.
    const int step = ExactDurationStep(rate);
    const int stored = count;
    auto layout = [&](int k) -> std::optional<RecordLayout> {
        RecordLayout l;
        l.samplesPerRecord = k;
        // Rounded up: 1000 samples in records of 300 give 4 records, and so 1200 - 1000 = 200
        // samples of padding.
        l.records = (stored + k - 1) / k;
        // Each record carries one annotation per annotation signal (1..64).
        if (static_cast<long long>(l.records) * 64 < annotations)
            return std::nullopt;
        l.stored = stored;
        l.padding = l.records * k - stored;
        l.duration10us = int(static_cast<long long>(k) * 100000 / rate);
        // Rounded up too: 10 annotations over 4 records need (10 + 3) / 4 = 3 signals. Without
        // annotations it is still 1, as EDF+ keeps each record's time there.
        l.annotationSignals = std::clamp((annotations + l.records - 1) / l.records, 1, 64);
        return l;
    };
    std::optional<RecordLayout> exact, smallest;
    // Records of up to one second, and none longer than the samples fill
    // (rounded up to a whole step).
    const int most = std::min(rate, (stored + step - 1) / step * step);
    for (int k = most; k >= step; k -= step) {
        const auto l = layout(k);
        if (!l)
            continue;
        // k falls, so the first layout without padding has the longest records of its kind.
        if (!exact && l->padding == 0)
            exact = l;
        if (!smallest || RecordBytes(*l, signalCount) < RecordBytes(*smallest, signalCount)
            || (RecordBytes(*l, signalCount) == RecordBytes(*smallest, signalCount) && l->padding < smallest->padding))
            smallest = l;
    }
    // No padding is worth up to a tenth more bytes: 10700 against 10000 passes (107000 <= 110000),
    // 11100 does not.
    if (exact && (!smallest || RecordBytes(*exact, signalCount) * 10 <= RecordBytes(*smallest, signalCount) * 11))
        return exact;
    return smallest;
}

QString EdfLabel(int channelIndex)
{
    // The link's names, the ECG leads marked as such.
    const QString name = ChannelName(channelIndex);
    return name.isEmpty() || channelIndex == 7 ? name : QStringLiteral("ECG ") + name;
}

bool WriteEdf(const ExportJob& job, const QString& path, QString* error, QStringList* notes)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    const int nsig = int(job.channels.size());
    // The events, and one of the padding when the last record is filled up.
    const int annotations = int(job.events.size());
    // The padding's own annotation needs room as well, but whether there is padding is known only
    // from a layout; hence the second choice with one more.
    auto layout = ChooseRecordLayout(job.count, job.rate, annotations, std::max(nsig, 1));
    if (layout && layout->padding)
        layout = ChooseRecordLayout(job.count, job.rate, annotations + 1, std::max(nsig, 1));
    if (!layout)
        return fail(QStringLiteral("%1 sample(s) with %2 annotation(s) at %3 per second fit no EDF+ layout; "
                                   "export to CSV instead")
                        .arg(job.count).arg(annotations).arg(job.rate));
    if (nsig < 1)
        return fail(QStringLiteral("no channel to export"));

    // The ends of the step range, set below as the physical limits of digital 0 and 255, so that a
    // reader's linear scaling gives back job.Physical for the steps between.
    const double physLo = job.Physical(0), physHi = job.Physical(255);
    // The header holds them in 8 characters.
    if (std::max(std::fabs(physLo), std::fabs(physHi)) > 9999999.0)
        return fail(QStringLiteral("--gain and --offset give physical values beyond what EDF+ can hold"));

    const QByteArray file = FileNameBytes(path);
    const int h = edfopen_file_writeonly(file.constData(), EDFLIB_FILETYPE_EDFPLUS, nsig);
    if (h < 0)
        return fail(QStringLiteral("cannot create %1 (EDFlib error %2)").arg(path).arg(h));
    bool ok = true;
    auto check = [&](int r) { ok = ok && r == 0; };
    const QByteArray unit = job.gain ? QByteArray("uV") : QByteArray("step");
    // EDFlib takes header settings only before the first data record. check() remembers a failure
    // while the rest go on, and ok is looked at once after them all.
    for (int s = 0; s < nsig; ++s) {
        check(edf_set_samplefrequency(h, s, layout->samplesPerRecord));
        check(edf_set_digital_minimum(h, s, 0));
        check(edf_set_digital_maximum(h, s, 255));
        check(edf_set_physical_minimum(h, s, physLo));
        check(edf_set_physical_maximum(h, s, physHi));
        check(edf_set_physical_dimension(h, s, unit.constData()));
        check(edf_set_label(h, s, EdfLabel(job.channels[std::size_t(s)]).toLatin1().constData()));
    }
    check(edf_set_datarecord_duration(h, layout->duration10us));
    check(edf_set_number_of_annotation_signals(h, layout->annotationSignals));

    // EDF+'s convention for an unknown date: 1 January 1985.
    const QDate d = job.startDate.isValid() ? job.startDate : QDate(1985, 1, 1);
    // startUs is a time within the day: 3723500000 gives s = 3723, so 01:02:03, and 500000 * 10 =
    // 5000000 units for the fraction.
    const qint64 s = job.startUs / 1000000;
    check(edf_set_startdatetime(h, d.year(), d.month(), d.day(), int(s / 3600), int(s / 60 % 60), int(s % 60)));
    // In units of 100 nanoseconds.
    check(edf_set_subsecond_starttime(h, int(job.startUs % 1000000 * 10)));
    // Printable ASCII only; anything else becomes "?" (and is said).
    auto ascii = [](const QString& text) {
        QByteArray out;
        // simplified() first turns tabs and line breaks into single spaces, which would otherwise
        // become "?".
        for (QChar c : text.simplified())
            out += c.unicode() >= 32 && c.unicode() < 127 ? char(c.unicode()) : '?';
        return out;
    };
    if (!job.patient.isEmpty())
        check(edf_set_patientname(h, ascii(job.patient).constData()));
    check(edf_set_equipment(h, "TQ31900"));
    if (!job.recording.isEmpty())
        check(edf_set_recording_additional(h, ascii(job.recording).constData()));
    if (!ok) {
        edfclose_file(h);
        return fail(QStringLiteral("cannot set up the EDF+ header (check the date and the texts)"));
    }

    // One data record at a time: the record's samples of each signal in turn.
    const int k = layout->samplesPerRecord;
    std::vector<short> record(std::size_t(k) * std::size_t(nsig));
    std::vector<TSampleRecord> block(static_cast<std::size_t>(k));
    bool whole = true;
    for (int r = 0; r < layout->records && ok; ++r) {
        const int first = r * k;
        // At least 1, since the record count is rounded up, so block[real - 1] below exists. With
        // 1000 samples in records of 300, the last record starts at 900, has 100 real samples and
        // repeats the last one 200 times.
        const int real = std::min(k, layout->stored - first);
        // Asks for the real samples only, as the source may go on with another job's. After a
        // short read the record is not written, and whole tells this failure from one of writing.
        whole = ReadSamples(*job.samples, block.data(), real) == real;
        ok = whole;
        short* out = record.data();
        for (int ch : job.channels) {
            for (int i = 0; i < real; ++i)
                *out++ = block[std::size_t(i)].Channels[ch];
            for (int i = real; i < k; ++i)
                *out++ = block[std::size_t(real - 1)].Channels[ch];
        }
        ok = ok && edf_blockwrite_digital_short_samples(h, record.data()) == 0;
    }
    for (const TimelineEvent& e : job.events) {
        if (e.index >= layout->stored)
            continue;
        // A duration of -1 means none to EDFlib.
        ok = ok && edfwrite_annotation_utf8(h, Onset100us(e.index, job.rate), -1, e.Text().toUtf8().constData()) == 0;
    }
    if (layout->padding) {
        const QString text = QStringLiteral("end of data (%1 samples filled up)").arg(layout->padding);
        ok = ok && edfwrite_annotation_utf8(h, Onset100us(layout->stored, job.rate), -1, text.toUtf8().constData()) == 0;
        if (notes)
            *notes << QStringLiteral("%1: the last data record is filled up with %2 copies of the last sample "
                                     "(annotated \"end of data\"), as no record size of up to one second divides "
                                     "%3 samples without making the file larger%4")
                          .arg(job.name).arg(layout->padding).arg(layout->stored)
                          .arg(layout->stored % ExactDurationStep(job.rate)
                                   ? QStringLiteral(" (at %1 per second records hold multiples of %2 samples)")
                                         .arg(job.rate).arg(ExactDurationStep(job.rate))
                                   : QString());
    }
    // Closing writes the annotations and the record count.
    const bool closed = edfclose_file(h) == 0;
    QString patient, recording;
    // Told first, as a short read has cleared ok too and would pass for a failed write.
    if (!whole)
        return fail(QStringLiteral("the recording ended before its %1 samples were read").arg(job.count));
    // The file is read back only after it is closed, when its header and annotations are complete.
    if (!ok || !closed || !ReadsBack(file, nsig, layout->records, &patient, &recording))
        return fail(QStringLiteral("cannot write %1").arg(path));
    // The header holds 80 characters of printable ASCII per field.
    auto told = [&](const char* option, const QString& asked, const QString& got) {
        // Compares with the text read back from the file, so that both replaced characters and a
        // cut by EDFlib show up.
        if (notes && asked.simplified() != got)
            *notes << QStringLiteral("%1: %2 is written as \"%3\" (the EDF+ header holds printable ASCII only, "
                                     "80 characters a field)").arg(job.name, QLatin1String(option), got);
    };
    if (!job.patient.isEmpty())
        told("--patient", job.patient, patient);
    told("--recording", job.recording, recording);
    return true;
}

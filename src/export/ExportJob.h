#pragma once
// A recording made ready for export, and the two writers.

#include "SampleRecord.h"
#include "Timeline.h"

#include <QDate>
#include <QDateTime>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// Hands a recording's samples on in order, so that a writer needs no more
// of them in memory than it writes at once.
class SampleSource {
public:
    virtual ~SampleSource() = default;
    // The next samples, up to max, into out; how many (0 after the last).
    virtual int Read(TSampleRecord* out, int max) = 0;
};

// The samples of an array.
class ArraySampleSource final : public SampleSource {
public:
    ArraySampleSource(const TSampleRecord* samples, int count) : at_(samples), left_(count) {}
    int Read(TSampleRecord* out, int max) override;

private:
    const TSampleRecord* at_;
    int left_;
};

// Reads n samples unless the source ends first; how many were read.
int ReadSamples(SampleSource& source, TSampleRecord* out, int n);

struct ExportJob {
    SampleSource* samples = nullptr;  // the job's samples, read once, count of them
    int count = 0;
    int rate = 0;
    std::vector<int> channels;     // 0-based, in the order written
    std::optional<double> gain;    // microvolts per step
    double offset = 0;             // the step of 0 microvolts
    QDate startDate;               // the first sample's day; invalid when unknown
    qint64 startUs = 0;            // the first sample's time of day, microseconds
    std::vector<TimelineEvent> events;
    QString patient;
    QString recording;
    QString name;                  // the output's name, for notes

    // Physical value of a step: (step - offset) * gain, or the step itself.
    double Physical(int step) const { return gain ? (step - offset) * *gain : double(step); }
};

// The date of the first sample: the log's creation date, a day earlier when
// the last sample's time of day (to the whole second) is later than the
// creation's (the save came after midnight), and a day earlier for each
// midnight crossed during the recording.
QDate FirstSampleDate(const QDateTime& created, int lastMs, int midnightsCrossed);

// How the samples go into EDF+ data records.
struct RecordLayout {
    int samplesPerRecord = 0;
    int records = 0;
    int stored = 0;             // samples written: all of them
    int padding = 0;            // copies of the last sample that fill the last record
    int duration10us = 0;       // record duration in units of 10 microseconds (exact)
    int annotationSignals = 1;  // enough to hold every annotation
};
// Bytes of a data record's annotation signal as EDFlib writes it.
constexpr int EdfAnnotationBytes = 114;
// Bytes of the data records of a layout, for `signals` signals.
qint64 RecordBytes(const RecordLayout& l, int signalCount);
// Records of at most one second whose duration is exact (a multiple of
// ExactDurationStep(rate) samples). The largest that divides the count,
// unless its file would be more than 10 % larger than the smallest layout:
// then the smallest, its last record filled up with copies of the last
// sample (always so for a count that is no multiple of that step: every
// sample is stored). Nullopt when there is no sample, or more
// annotations than 64 per record hold.
std::optional<RecordLayout> ChooseRecordLayout(int count, int rate, int annotations, int signalCount = 1);

// The channels' names in the CSV header and on tq-convert's command line:
// "I", "II", "III", "aVR", "aVL", "aVF", "C1", "RESP" for channel 1..8.
QString ExportChannelName(int channel);

// EDF+ labels: "ECG I" .. "ECG C1", "Resp".
QString EdfLabel(int channelIndex);

// Writes the EDF+ file at path (created or overwritten), reading the job's
// count samples, every one of them stored. notes receives what a user should
// know (a last record filled up). False with *error on failure.
bool WriteEdf(const ExportJob& job, const QString& path, QString* error, QStringList* notes);

// Writes the CSV text to dev. False with *error on a failed write.
bool WriteCsv(const ExportJob& job, QIODevice& dev, QString* error);

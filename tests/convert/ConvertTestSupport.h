#pragma once
// Recordings for the converter's tests, written with the recording library,
// the real tq-convert run as a child process, and EDF+ files read back with
// EDFlib's reader.

#include "DataFile.h"
#include "Formats.h"
#include "LogFile.h"
#include "SampleRecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <edflib.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#ifndef TQ_CONVERT_BINARY
#define TQ_CONVERT_BINARY "tq-convert"
#endif

// A recording as the program takes it in: times stamped to the millisecond.
struct Recording {
    std::vector<TSampleRecord> samples;
};

// n samples at `rate` from startMs (ms since midnight, wrapping at midnight),
// channel bytes that vary on the channels of mask and 0 elsewhere. extraMs(i)
// is added to the times from sample i on (gaps).
template <typename Extra>
Recording MakeRecording(int n, int rate, int startMs, std::uint8_t mask, Extra extraMs)
{
    Recording r;
    r.samples.resize(std::size_t(n));
    for (int i = 0; i < n; ++i) {
        const long long ms = startMs + std::llround(i * 1000.0 / rate) + extraMs(i);
        r.samples[std::size_t(i)].TimeOfDay = TimeOfDayFromMs(int(ms % 86400000));
        for (int c = 0; c < 8; ++c)
            if (mask & (1u << c))
                r.samples[std::size_t(i)].Channels[c] = std::uint8_t((i * (c + 3) + c * 37 + i / 7) % 256);
    }
    return r;
}
inline Recording MakeRecording(int n, int rate, int startMs, std::uint8_t mask)
{
    return MakeRecording(n, rate, startMs, mask, [](int) { return 0; });
}

// The .dat as the program saves it: header record with the mark, then the
// samples.
inline bool WriteDat(const QString& path, const Recording& r)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    TSampleRecord header;
    header.Channels[0] = FileTypeMark;
    WriteRecord(f, header);
    for (const TSampleRecord& s : r.samples)
        WriteRecord(f, s);
    return true;
}

// The .log as the program saves it, created at `created`, in the C locale's
// formats (those the tests run in).
inline bool WriteLog(const QString& path, const Recording& r, const QDateTime& created)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const TimeFormatter fmt(QLocale::c());
    WriteLogHead(f, path, fmt.DateTime(created));
    for (const TSampleRecord& s : r.samples)
        WriteSampleLine(f, s, fmt.TimeOfDay(s.TimeOfDay));
    return true;
}

inline bool WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

struct RunResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// zone: the child's TZ, when given.
inline RunResult RunConvert(const QStringList& args, const QString& workDir = QString(),
                            std::function<void()> childSetup = nullptr, const QString& zone = QString())
{
    QProcess p;
    if (!zone.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TZ"), zone);
        p.setProcessEnvironment(env);
    }
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    if (childSetup)
        p.setChildProcessModifier(childSetup);
    p.start(QStringLiteral(TQ_CONVERT_BINARY), args);
    RunResult r;
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// An EDF+ file as EDFlib's reader sees it.
struct EdfFile {
    int filetype = -100;
    std::unique_ptr<edf_hdr_struct> hdr = std::make_unique<edf_hdr_struct>();
    QStringList labels;
    std::vector<std::vector<int>> digital;
    std::vector<std::vector<double>> physical;
    QStringList annotations;  // "onset seconds|text", onset with 4 decimals

    double Rate(int s) const
    {
        return double(hdr->signalparam[s].smp_in_datarecord) * EDFLIB_TIME_DIMENSION / double(hdr->datarecord_duration);
    }
    // The start as the header holds it: a local date and time of day.
    QDateTime Start() const
    {
        return QDateTime(QDate(hdr->startdate_year, hdr->startdate_month, hdr->startdate_day),
                         QTime(hdr->starttime_hour, hdr->starttime_minute, hdr->starttime_second,
                               int(hdr->starttime_subsecond / 10000)));
    }
};

inline bool ReadEdf(const QString& path, EdfFile& e)
{
    const QByteArray name = QFile::encodeName(path);
    if (edfopen_file_readonly(name.constData(), e.hdr.get(), EDFLIB_READ_ALL_ANNOTATIONS) != 0) {
        e.filetype = e.hdr->filetype;
        return false;
    }
    e.filetype = e.hdr->filetype;
    const int h = e.hdr->handle;
    for (int s = 0; s < e.hdr->edfsignals; ++s) {
        e.labels << QString::fromLatin1(e.hdr->signalparam[s].label).trimmed();
        const int n = int(e.hdr->signalparam[s].smp_in_file);
        std::vector<int> d(static_cast<std::size_t>(n));
        std::vector<double> p(static_cast<std::size_t>(n));
        if (n > 0) {
            edfseek(h, s, 0, EDFSEEK_SET);
            if (edfread_digital_samples(h, s, n, d.data()) != n)
                return false;
            edfseek(h, s, 0, EDFSEEK_SET);
            if (edfread_physical_samples(h, s, n, p.data()) != n)
                return false;
        }
        e.digital.push_back(std::move(d));
        e.physical.push_back(std::move(p));
    }
    for (long long i = 0; i < e.hdr->annotations_in_file; ++i) {
        edf_annotation_struct a{};
        if (edf_get_annotation(h, int(i), &a) != 0)
            return false;
        e.annotations << QStringLiteral("%1|%2").arg(double(a.onset) / EDFLIB_TIME_DIMENSION, 0, 'f', 4)
                                              .arg(QString::fromUtf8(a.annotation));
    }
    edfclose_file(h);
    return true;
}

// The names in a folder, hidden ones included.
inline QStringList FolderNames(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

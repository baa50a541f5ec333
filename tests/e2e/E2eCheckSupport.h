#pragma once
// What the end-to-end checkers share: reporting, argument parsing, and the
// recordings they compare the screen with (a .dat file, the simulator's
// record of the packets it sent).

#include "DataFile.h"
#include "SampleRecord.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <vector>

// The checker's name at the head of each line it prints.
extern const char* const CheckerName;

inline int failures = 0;

// A finding: printed, counted, the check goes on.
template <typename... A>
void Fail(const char* fmt, A... args)
{
    std::fprintf(stderr, "%s: ", CheckerName);
    std::fprintf(stderr, fmt, args...);
    std::fputc('\n', stderr);
    ++failures;
}

// The check cannot be made (bad arguments, unreadable input).
[[noreturn]] inline void Bad(const QString& what)
{
    std::fprintf(stderr, "%s: %s\n", CheckerName, qPrintable(what));
    std::exit(2);
}

inline QByteArray ReadAll(const QString& name)
{
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly))
        Bad(QStringLiteral("cannot read %1: %2").arg(name, f.errorString()));
    return f.readAll();
}

inline int Number(const char* text)
{
    bool ok = false;
    const int v = QString::fromLocal8Bit(text).toInt(&ok, 0);
    if (!ok)
        Bad(QStringLiteral("not a number: %1").arg(QString::fromLocal8Bit(text)));
    return v;
}

inline std::uint8_t Mask(const char* text)
{
    const int m = Number(text);
    if (m < 1 || m > 255)
        Bad(QStringLiteral("channel mask must be 1..255"));
    return static_cast<std::uint8_t>(m);
}

// The samples of a .dat file after its header record.
inline std::vector<TSampleRecord> Records(const QString& name)
{
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly))
        Bad(QStringLiteral("cannot read %1: %2").arg(name, f.errorString()));
    TSampleRecord header;
    if (!ReadRecord(f, header))
        Bad(QStringLiteral("%1 has no header record").arg(name));
    std::vector<TSampleRecord> out;
    TSampleRecord r;
    while (ReadRecord(f, r))
        out.push_back(r);
    return out;
}

// The data packets the simulator recorded, each cut to its channel bytes.
inline std::vector<QByteArray> Packets(const QString& name, std::uint8_t mask)
{
    constexpr std::uint8_t DataStart = 0xF8;
    const QByteArray raw = ReadAll(name);
    const int size = 2 + std::popcount(mask);
    if (raw.size() % size != 0)
        Bad(QStringLiteral("%1: %2 bytes is no whole number of %3-byte packets (other channels configured?)")
                .arg(name)
                .arg(raw.size())
                .arg(size));
    std::vector<QByteArray> out;
    for (qsizetype at = 0; at < raw.size(); at += size) {
        if (static_cast<std::uint8_t>(raw[at]) != DataStart)
            Bad(QStringLiteral("%1: no data packet at offset %2").arg(name).arg(at));
        out.push_back(raw.mid(at + 2, size - 2));
    }
    return out;
}

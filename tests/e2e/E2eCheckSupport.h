#pragma once
// What the end-to-end checkers share: reporting, argument parsing, the
// recordings they compare the screen with (a .dat file, the simulator's
// record of the packets it sent), and the plot those should show.

#include "DataFile.h"
#include "Formats.h"
#include "Plot.h"
#include "SampleRecord.h"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QLocale>
#include <QString>

#include <bit>
#include <cmath>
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

// ---- the plot --------------------------------------------------------------

// The figures of a layout profile the plot is drawn with.
struct PlotProfile {
    int width;   // the plot image
    int height;
    int leftMargin;
    int bandGap;
    int timeLabelShift;
    int labelFontSize;
    int timeFontSize;
    int Right() const { return width - leftMargin; }
};

// Colours as At() reads them: no alpha.
constexpr QRgb Black = 0x000000;
constexpr QRgb Background = 0xF0F0F0;

inline bool Shown(std::uint8_t mask, int k) { return mask & (1u << (k - 1)); }

// A pixel as the checks compare it: no alpha.
inline QRgb At(const QImage& img, int x, int y) { return img.pixel(x, y) & 0xFFFFFFu; }

struct Bands {
    int height = 0;
    int base[ChannelCount + 1] = {};
};

// The band geometry the program lays out for the mask, worked out here from
// the layout rules rather than taken from the program.
inline Bands BandsFor(const PlotProfile& p, std::uint8_t mask)
{
    Bands b;
    b.height = (p.height - p.leftMargin) / std::popcount(mask);
    int base = 0;
    for (int k = 1; k <= ChannelCount; ++k) {
        if (Shown(mask, k))
            base += b.height;
        b.base[k] = base;
    }
    return b;
}

// The row of value v in band k: nearest integer, halves to even, as the plot
// rounds.
inline int TraceY(const PlotProfile& p, const Bands& b, int k, std::uint8_t v)
{
    return b.base[k] - static_cast<int>(std::nearbyint(v / 247.0 * (b.height - p.bandGap)));
}

// The plot of the first `samples` records, drawn by the plot library with the
// profile's figures.
inline QImage ExpectedPlot(const PlotProfile& p, const std::vector<TSampleRecord>& records, std::uint8_t mask,
                           int samples)
{
    static const TimeFormatter formats(QLocale::system());
    TPlot plot;
    plot.PlotRect = {0, 0, p.width, p.height};
    plot.LeftMargin = static_cast<std::uint8_t>(p.leftMargin);
    plot.BandGap = static_cast<std::uint8_t>(p.bandGap);
    plot.PlotRight = p.Right();
    plot.TimeLabelShift = static_cast<std::uint8_t>(p.timeLabelShift);
    plot.LabelFontSize = p.labelFontSize;
    plot.TimeFontSize = p.timeFontSize;
    plot.FormatTime = [](double t) { return formats.TimeOfDay(t); };
    plot.CreateBitmap(p.width, p.height);
    plot.LayoutBands(mask);
    plot.DrawBasic();
    for (int i = 0; i < samples; ++i)
        plot.PlotSample(records[i], i + 1);
    return plot.Bitmap.convertToFormat(QImage::Format_RGB32);
}

// Compares the first rows of shot with expected pixel by pixel; the first
// differences are reported, and all of them drawn in red into
// IMAGE.diff.png beside imageName. `what` names the expected plot.
inline void ComparePlot(const QImage& shot, const QImage& expected, int rows, const QString& imageName,
                        const char* what, int samples)
{
    const int width = expected.width();
    int differing = 0;
    QImage diff(width, rows, QImage::Format_RGB32);
    diff.fill(qRgb(255, 255, 255));
    for (int py = 0; py < rows; ++py)
        for (int px = 0; px < width; ++px)
            if (At(shot, px, py) != At(expected, px, py)) {
                if (++differing <= 5)
                    Fail("plot pixel (%d,%d) is %06x, expected %06x", px, py, At(shot, px, py), At(expected, px, py));
                diff.setPixel(px, py, qRgb(255, 0, 0));
            } else if (At(expected, px, py) != Background) {
                diff.setPixel(px, py, qRgb(200, 200, 200));
            }
    if (differing > 0) {
        const QString diffName = imageName + QStringLiteral(".diff.png");
        diff.save(diffName);
        Fail("%d plot pixels differ from %s of %d samples (red in %s)", differing, what, samples,
             qPrintable(diffName));
    }
}

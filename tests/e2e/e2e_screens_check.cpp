// Screen checks for the small-screen end-to-end test (e2e_screens.sh): the
// plot as a screenshot shows it in the compact layout profile, on a screen
// of device pixel ratio SCALE (1 or 2).
//
//   e2e_screens_check plot  IMAGE X Y ROWS SCALE DAT MASK SAMPLES
//        the plot at device pixel X,Y of IMAGE, its first ROWS rows, is the
//        compact plot of the first SAMPLES records of DAT (0: the empty grid;
//        DAT may then be -), each plot pixel a sharp SCALE x SCALE block
//   e2e_screens_check drawn IMAGE X Y SCALE RECORD MASK N
//        exit 0 once the screen shows the N-th packet's segments
//
// Exit status: 0 passed, 1 failed (the reasons on stderr), 2 bad arguments or
// unreadable input. Run with the program's DISPLAY and platform, so that the
// expected plot is drawn with the same fonts.

#include "DataFile.h"
#include "E2eCheckSupport.h"
#include "Formats.h"
#include "Plot.h"
#include "SampleRecord.h"

#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLocale>
#include <QString>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

const char* const CheckerName = "e2e_screens_check";

namespace {

// The compact layout profile of an 800-pixel window: the plot image is
// 780 x 520, the bands share 520 - 25 pixels, no gap at a band's top, and
// the dotted verticals stand every 73 pixels from x = 98 to x = 755.
constexpr int PlotWidth = 780;
constexpr int PlotHeight = 520;
constexpr int LeftMargin = 25;
constexpr int BandGap = 0;
constexpr int PlotRight = PlotWidth - LeftMargin;
constexpr int TimeLabelShift = 22;
constexpr int LabelFontSize = 9;
constexpr int TimeFontSize = 5;
constexpr PlotProfile Compact{PlotWidth, PlotHeight, LeftMargin, BandGap, TimeLabelShift, LabelFontSize, TimeFontSize};
constexpr int FirstGrid = 98;
constexpr int GridStep = 73;

int Scale(const char* text)
{
    const int s = Number(text);
    if (s < 1 || s > 4)
        Bad(QStringLiteral("scale must be 1..4"));
    return s;
}

// The plot's pixels from a screenshot: the device pixels at x,y, each plot
// pixel a block of scale x scale device pixels. Blocks of more than one
// colour (a smoothed or misplaced plot) are reported.
QImage PlotPixels(const QString& imageName, int x, int y, int rows, int scale)
{
    QImage img(imageName);
    if (img.isNull())
        Bad(QStringLiteral("cannot read the image %1").arg(imageName));
    img = img.convertToFormat(QImage::Format_RGB32);
    if (x < 0 || y < 0 || x + PlotWidth * scale > img.width() || y + rows * scale > img.height())
        Bad(QStringLiteral("the plot at %1,%2 does not lie inside the %3 x %4 image")
                .arg(x)
                .arg(y)
                .arg(img.width())
                .arg(img.height()));
    QImage plot(PlotWidth, rows, QImage::Format_RGB32);
    int unsharp = 0;
    for (int py = 0; py < rows; ++py)
        for (int px = 0; px < PlotWidth; ++px) {
            const QRgb p = At(img, x + px * scale, y + py * scale);
            plot.setPixel(px, py, p);
            for (int dy = 0; dy < scale; ++dy)
                for (int dx = 0; dx < scale; ++dx)
                    if (At(img, x + px * scale + dx, y + py * scale + dy) != p && ++unsharp <= 5)
                        Fail("plot pixel (%d,%d) is no sharp %dx%d block: device pixel (%d,%d) is %06x, not %06x",
                             px, py, scale, scale, x + px * scale + dx, y + py * scale + dy,
                             At(img, x + px * scale + dx, y + py * scale + dy), p);
        }
    if (unsharp > 5)
        Fail("... %d device pixels in all break their plot pixel's block", unsharp);
    return plot;
}

// The dotted verticals of every band at 98 + 73 k and nowhere else right
// of the labels.
void GridChecks(const QImage& plot, std::uint8_t mask)
{
    const Bands b = BandsFor(Compact, mask);
    for (int k = 1; k <= ChannelCount; ++k) {
        if (!Shown(mask, k) || b.base[k] >= plot.height())
            continue;
        const int top = b.base[k] - b.height + BandGap;
        const QByteArray label = ChannelLabel(k).toLatin1();
        for (int x = LeftMargin + 40; x <= PlotRight + 5; ++x) {
            int black = 0;
            for (int y = top + 1; y < b.base[k]; ++y)
                black += At(plot, x, y) == Black;
            const bool grid = x >= FirstGrid && x <= PlotRight && (x - FirstGrid) % GridStep == 0;
            if (grid && black < (b.height - 2) / 4)
                Fail("band %s: no dotted vertical at x = %d (%d black pixels)", label.constData(), x, black);
            else if (!grid && black > 5)
                Fail("band %s: %d black pixels at x = %d, where no vertical belongs", label.constData(), black, x);
        }
    }
}

int CheckPlot(const QString& imageName, int x, int y, int rows, int scale, const QString& datName,
              std::uint8_t mask, int samples)
{
    if (rows < 1 || rows > PlotHeight)
        Bad(QStringLiteral("rows must be 1..%1").arg(PlotHeight));
    const std::vector<TSampleRecord> records =
        samples == 0 && datName == QLatin1String("-") ? std::vector<TSampleRecord>() : Records(datName);
    if (samples < 0 || samples > static_cast<int>(records.size()))
        Bad(QStringLiteral("%1 holds only %2 samples").arg(datName).arg(records.size()));
    if (samples > PlotRight - LeftMargin)
        Bad(QStringLiteral("the checks assume the samples fit in one sweep"));

    const QImage plot = PlotPixels(imageName, x, y, rows, scale);
    GridChecks(plot, mask);

    ComparePlot(plot, ExpectedPlot(Compact, records, mask, samples), rows, imageName, "the compact plot", samples);
    return failures ? 1 : 0;
}

// Packet N draws each channel's segment from the point of packet N - 1, and
// the first pixel of that segment appears with it and not before.
int CheckDrawn(const QString& imageName, int x, int y, int scale, const QString& recordName, std::uint8_t mask,
               int n)
{
    const std::vector<QByteArray> packets = Packets(recordName, mask);
    if (n < 2 || n > static_cast<int>(packets.size()) || n > PlotRight - LeftMargin)
        Bad(QStringLiteral("packet number out of range"));
    const Bands b = BandsFor(Compact, mask);
    const QImage plot = PlotPixels(imageName, x, y, PlotHeight - LeftMargin, scale);
    const QByteArray& previous = packets[n - 2];
    qsizetype pos = 0;
    for (int k = 1; k <= ChannelCount; ++k) {
        if (!Shown(mask, k))
            continue;
        const int py = TraceY(Compact, b, k, static_cast<std::uint8_t>(previous[pos++]));
        if (At(plot, LeftMargin + n - 1, py) != (ChannelColor(k) & 0xFFFFFFu))
            return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const QString verb = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    auto arg = [&](int i) { return QString::fromLocal8Bit(argv[i]); };
    if (verb == QLatin1String("plot") && argc == 10) {
        QGuiApplication app(argc, argv);
        return CheckPlot(arg(2), Number(argv[3]), Number(argv[4]), Number(argv[5]), Scale(argv[6]), arg(7),
                         Mask(argv[8]), Number(argv[9]));
    }
    if (verb == QLatin1String("drawn") && argc == 9) {
        QGuiApplication app(argc, argv);
        return CheckDrawn(arg(2), Number(argv[3]), Number(argv[4]), Scale(argv[5]), arg(6), Mask(argv[7]),
                          Number(argv[8]));
    }
    std::fprintf(stderr,
                 "usage: e2e_screens_check plot IMAGE X Y ROWS SCALE DAT MASK SAMPLES\n"
                 "       e2e_screens_check drawn IMAGE X Y SCALE RECORD MASK N\n");
    return 2;
}

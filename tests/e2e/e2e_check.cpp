// Checks for the operator end-to-end test (e2e_operator.sh): what the running
// program saved, and what it showed on the screen.
//
//   e2e_check data  DAT RECORD MASK N        the .dat holds the N data packets the simulator sent
//   e2e_check log   LOG DAT                  the .log holds the same samples as the .dat
//   e2e_check plot  IMAGE X Y ROWS DAT MASK SAMPLES
//                                            the 1000 x ROWS pixels at X,Y of IMAGE are the plot of the
//                                            first SAMPLES records of DAT (0: the empty grid;
//                                            DAT may then be -)
//   e2e_check drawn IMAGE X Y RECORD MASK N  exit 0 once the screen shows the N-th packet's segments
//
// Exit status: 0 passed, 1 failed (the reasons on stderr), 2 bad arguments or
// unreadable input. The plot is rendered with the same fonts as the program's
// window only when run on the same display, so `plot` and `drawn` are run with
// the program's DISPLAY and platform.

#include "DataFile.h"
#include "E2eCheckSupport.h"
#include "Formats.h"
#include "Plot.h"
#include "SampleRecord.h"

#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QList>
#include <QLocale>
#include <QString>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

const char* const CheckerName = "e2e_check";

namespace {

// The wide layout profile of a 1024-pixel window: the plot image is
// 1000 x 675, the bands share 675 - 30 pixels, the left margin is 30.
constexpr int PlotWidth = 1000;
constexpr int PlotHeight = 675;
constexpr int LeftMargin = 30;
constexpr int BandGap = 20;
constexpr int PlotRight = PlotWidth - LeftMargin;
constexpr int TimeLabelShift = 25;
constexpr int LabelFontSize = 11;
constexpr int TimeFontSize = 9;
constexpr PlotProfile Wide{PlotWidth, PlotHeight, LeftMargin, BandGap, TimeLabelShift, LabelFontSize, TimeFontSize};

// ---- data ------------------------------------------------------------------

int CheckData(const QString& datName, const QString& recordName, std::uint8_t mask, int n)
{
    const QByteArray dat = ReadAll(datName);
    const std::vector<QByteArray> packets = Packets(recordName, mask);
    if (static_cast<int>(packets.size()) != n)
        Fail("the simulator recorded %d data packets, expected %d", int(packets.size()), n);
    if (dat.size() != 16 * (n + 1)) {
        Fail("%s holds %lld bytes, expected 16 x (%d + 1) = %d", qPrintable(datName), qlonglong(dat.size()), n,
             16 * (n + 1));
        if (dat.size() < 16)
            return 1;
    }
    const char header[16] = {0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0};
    if (QByteArrayView(dat.constData(), 16) != QByteArrayView(header, 16))
        Fail("header record is %s, expected 00 x 8, 05, 00 x 7", dat.left(16).toHex(' ').constData());

    const int records = static_cast<int>(dat.size() / 16) - 1;
    int wrongRecords = 0;
    double previous = -1.0;
    int wraps = 0;
    for (int i = 0; i < records && i < static_cast<int>(packets.size()); ++i) {
        TSampleRecord r;
        DecodeRecord(dat.constData() + 16 * (i + 1), r);
        QByteArray expected;
        qsizetype pos = 0;
        for (int k = 1; k <= ChannelCount; ++k)
            expected.append(Shown(mask, k) ? packets[i][pos++] : '\0');
        const QByteArray got(reinterpret_cast<const char*>(r.Channels), ChannelCount);
        if (got != expected && ++wrongRecords <= 5)
            Fail("record %d: channel bytes %s, the simulator sent %s", i + 1, got.toHex(' ').constData(),
                 expected.toHex(' ').constData());
        if (!std::isfinite(r.TimeOfDay) || r.TimeOfDay < 0.0 || r.TimeOfDay >= 1.0) {
            Fail("record %d: time of day %g is not a fraction of a day", i + 1, r.TimeOfDay);
        } else {
            if (r.TimeOfDay < previous && ++wraps > 1)
                Fail("record %d: time of day goes back (%.9f after %.9f)", i + 1, r.TimeOfDay, previous);
            previous = r.TimeOfDay;
        }
    }
    if (wrongRecords > 5)
        Fail("... %d records in all differ from the simulator's packets", wrongRecords);

    // Each sample carries the time its packet came off the line, at the
    // simulator's pace (one packet a write): a look at the line once per
    // screen frame would give most samples their predecessor's time.
    int same = 0;
    for (int i = 1; i < records; ++i) {
        TSampleRecord a, b;
        DecodeRecord(dat.constData() + 16 * i, a);
        DecodeRecord(dat.constData() + 16 * (i + 1), b);
        same += a.TimeOfDay == b.TimeOfDay;
    }
    std::printf("%d of %d samples carry the time of the sample before\n", same, records - 1);
    if (records > 1 && same * 10 > records - 1)
        Fail("%d of %d samples carry the time of the sample before (more than 10 %%)", same, records - 1);
    return failures ? 1 : 0;
}

// ---- log -------------------------------------------------------------------

int CheckLog(const QString& logName, const QString& datName)
{
    const QByteArray log = ReadAll(logName);
    const std::vector<TSampleRecord> records = Records(datName);
    const int n = static_cast<int>(records.size());

    if (!log.endsWith("\r\n"))
        Fail("%s does not end with CR LF", qPrintable(logName));
    QList<QByteArray> lines = log.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (int i = 0; i < lines.size(); ++i) {
        if (!lines[i].endsWith('\r')) {
            Fail("line %d does not end with CR LF", i + 1);
            break;
        }
        lines[i].chop(1);
        if (lines[i].contains('\r')) {
            Fail("line %d holds a CR inside", i + 1);
            break;
        }
    }
    if (lines.size() != 5 + n) {
        Fail("%s has %d lines, expected 5 + %d", qPrintable(logName), int(lines.size()), n);
        if (lines.size() < 5)
            return 1;
    }
    if (lines[0] != "CORVAN ECG Data : " + logName.toLatin1())
        Fail("line 1 is \"%s\"", lines[0].constData());
    if (!lines[1].startsWith("File created: ") || lines[1].size() <= 14)
        Fail("line 2 is \"%s\"", lines[1].constData());
    if (!lines[2].isEmpty() || !lines[4].isEmpty())
        Fail("lines 3 and 5 are not empty");
    if (lines[3] != "TIME    \tI\tII\tIII\tVR\tVL\tVF\tC1\tRESP")
        Fail("line 4 (column header) is \"%s\"", lines[3].constData());

    const TimeFormatter formats(QLocale::system());
    int wrong = 0;
    for (int i = 0; i < n && 5 + i < lines.size(); ++i) {
        QByteArray expected = formats.TimeOfDay(records[i].TimeOfDay).toLatin1() + '\t';
        for (const std::uint8_t v : records[i].Channels)
            expected += QByteArray::number(v) + '\t';
        if (lines[5 + i] != expected && ++wrong <= 5)
            Fail("line %d is \"%s\", expected \"%s\"", 6 + i, lines[5 + i].constData(), expected.constData());
    }
    if (wrong > 5)
        Fail("... %d sample lines in all differ from the .dat records", wrong);
    return failures ? 1 : 0;
}

// ---- plot ------------------------------------------------------------------

QImage LoadImage(const QString& name)
{
    QImage img(name);
    if (img.isNull())
        Bad(QStringLiteral("cannot read the image %1").arg(name));
    return img.convertToFormat(QImage::Format_RGB32);
}

QImage Crop(const QImage& img, int x, int y, int rows)
{
    if (x < 0 || y < 0 || x + PlotWidth > img.width() || y + rows > img.height())
        Bad(QStringLiteral("the plot at %1,%2 does not lie inside the %3 x %4 image")
                .arg(x)
                .arg(y)
                .arg(img.width())
                .arg(img.height()));
    return img.copy(x, y, PlotWidth, rows);
}

// Independent spot checks of the grid and the trace, with readable messages.
void SpotChecks(const QImage& shot, std::uint8_t mask, int samples)
{
    const Bands b = BandsFor(Wide, mask);
    const int rows = shot.height();
    const int lastTraceX = LeftMargin + samples;  // the newest sample's column
    const int firstGrid = LeftMargin + (PlotRight - LeftMargin) / 10;  // 124
    for (int k = 1; k <= ChannelCount; ++k) {
        if (!Shown(mask, k))
            continue;
        const QRgb colour = ChannelColor(k) & 0xFFFFFFu;
        const int base = b.base[k];
        const int top = base - b.height + BandGap;
        if (base >= rows)
            continue;
        const QByteArray label = ChannelLabel(k).toLatin1();
        const char* name = label.constData();

        // The axis at x = LeftMargin (below the label's cell) and the
        // baseline right of the trace.
        for (int y = top + 6; y <= base; ++y)
            if (At(shot, LeftMargin, y) != Black) {
                Fail("band %s: axis pixel (%d,%d) is %06x, not black", name, LeftMargin, y, At(shot, LeftMargin, y));
                break;
            }
        for (int x = lastTraceX + 2; x < PlotRight; ++x)
            if (At(shot, x, base) != Black) {
                Fail("band %s: baseline pixel (%d,%d) is %06x, not black", name, x, base, At(shot, x, base));
                break;
            }

        // The first dotted vertical: three pixels on, three off from the top,
        // where the trace does not cross it; the column beside it is no grid.
        int gridBlack = 0, besideBlack = 0;
        for (int y = top; y < base; ++y) {
            const QRgb p = At(shot, firstGrid, y);
            const bool on = (y - top) % 6 < 3;
            if (p != colour && p != (on ? Black : Background)) {
                Fail("band %s: grid pixel (%d,%d) is %06x, expected %s", name, firstGrid, y, p,
                     on ? "black" : "background");
                break;
            }
            gridBlack += p == Black;
            besideBlack += At(shot, firstGrid + 1, y) == Black;
        }
        if (gridBlack < 20 || besideBlack > 6)
            Fail("band %s: no dotted grid line at x = %d (%d black pixels; %d beside it)", name, firstGrid,
                 gridBlack, besideBlack);

        // The band label in the channel's colour above the frame.
        int labelPixels = 0;
        for (int y = std::max(0, base - b.height); y < top; ++y)
            for (int x = LeftMargin; x < LeftMargin + 40; ++x)
                labelPixels += At(shot, x, y) == colour;
        if (labelPixels < 5)
            Fail("band %s: no label in the channel colour %06x", name, colour);

        // The trace: in every column it covered, nowhere to the right of it.
        int columnsWithTrace = 0, beyond = 0;
        for (int x = LeftMargin + 1; x < PlotRight; ++x) {
            bool found = false;
            for (int y = top; y <= base; ++y)
                found = found || At(shot, x, y) == colour;
            if (x < lastTraceX)
                columnsWithTrace += found;
            else if (x > lastTraceX)
                beyond += found;
        }
        const int expectedColumns = std::max(0, samples - 1);
        if (columnsWithTrace < expectedColumns)
            Fail("band %s: trace colour %06x in %d of the %d columns the trace covered", name, colour,
                 columnsWithTrace, expectedColumns);
        if (beyond > 0)
            Fail("band %s: trace colour in %d columns right of the trace's end (x > %d)", name, beyond, lastTraceX);
    }
}

int CheckPlot(const QString& imageName, int x, int y, int rows, const QString& datName, std::uint8_t mask,
              int samples)
{
    if (rows < 1 || rows > PlotHeight)
        Bad(QStringLiteral("rows must be 1..%1").arg(PlotHeight));
    const std::vector<TSampleRecord> records =
        samples == 0 && datName == QLatin1String("-") ? std::vector<TSampleRecord>() : Records(datName);
    if (samples < 0 || samples > static_cast<int>(records.size()))
        Bad(QStringLiteral("%1 holds only %2 samples").arg(datName).arg(records.size()));
    if (samples > PlotRight - LeftMargin)
        Bad(QStringLiteral("the checks assume the samples fit in one sweep"));

    const QImage shot = Crop(LoadImage(imageName), x, y, rows);
    SpotChecks(shot, mask, samples);

    ComparePlot(shot, ExpectedPlot(Wide, records, mask, samples), rows, imageName, "the plot", samples);
    return failures ? 1 : 0;
}

// ---- drawn -----------------------------------------------------------------

// Packet N draws each channel's segment from the point of packet N - 1, and
// the first pixel of that segment appears with it and not before.
int CheckDrawn(const QString& imageName, int x, int y, const QString& recordName, std::uint8_t mask, int n)
{
    const std::vector<QByteArray> packets = Packets(recordName, mask);
    if (n < 2 || n > static_cast<int>(packets.size()) || n > PlotRight - LeftMargin)
        Bad(QStringLiteral("packet number out of range"));
    const QImage shot = Crop(LoadImage(imageName), x, y, PlotHeight - LeftMargin);
    const Bands b = BandsFor(Wide, mask);
    const QByteArray& previous = packets[n - 2];
    qsizetype pos = 0;
    for (int k = 1; k <= ChannelCount; ++k) {
        if (!Shown(mask, k))
            continue;
        const int py = TraceY(Wide, b, k, static_cast<std::uint8_t>(previous[pos++]));
        if (At(shot, LeftMargin + n - 1, py) != (ChannelColor(k) & 0xFFFFFFu))
            return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const QString verb = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    auto arg = [&](int i) { return QString::fromLocal8Bit(argv[i]); };
    if (verb == QLatin1String("data") && argc == 6)
        return CheckData(arg(2), arg(3), Mask(argv[4]), Number(argv[5]));
    if (verb == QLatin1String("log") && argc == 4)
        return CheckLog(arg(2), arg(3));
    if (verb == QLatin1String("plot") && argc == 9) {
        QGuiApplication app(argc, argv);
        return CheckPlot(arg(2), Number(argv[3]), Number(argv[4]), Number(argv[5]), arg(6), Mask(argv[7]),
                         Number(argv[8]));
    }
    if (verb == QLatin1String("drawn") && argc == 8) {
        QGuiApplication app(argc, argv);
        return CheckDrawn(arg(2), Number(argv[3]), Number(argv[4]), arg(5), Mask(argv[6]), Number(argv[7]));
    }
    std::fprintf(stderr,
                 "usage: e2e_check data DAT RECORD MASK N\n"
                 "       e2e_check log LOG DAT\n"
                 "       e2e_check plot IMAGE X Y ROWS DAT MASK SAMPLES\n"
                 "       e2e_check drawn IMAGE X Y RECORD MASK N\n");
    return 2;
}

// The plot: band layout tables, the frame and grid drawn by DrawBasic, and
// the sweeping trace of ShowGraph/PlotSample, checked pixel by pixel.

#include "Plot.h"
#include "PlotTestSupport.h"

#include <QtTest>

namespace {

// Builds a TPlot in one of two layouts, feeds it samples, and compares band tables, cursor fields
// and bitmap with figures worked out by hand. makePlot keeps the needed order: profile, then
// LayoutBands, then DrawBasic, which draws from the bands just set. Each PlotSample call then
// takes the cursor one column on, with the previous sample's height in LastY as the segment's
// start. The band arrays are read from index 1, and channel k is bit k - 1 of the mask, so
// firstChannels(3) gives 7. Band k ends at row BandBase[k] and starts BandHeight[k] rows above it.
std::uint8_t firstChannels(int n)
{
    return std::uint8_t((1u << n) - 1u);
}

// The mask must be laid out before DrawBasic, which also puts the cursor at the left margin, so
// the plot returned is ready for its first sample.
TPlot makePlot(const TestProfile& pr, std::uint8_t mask)
{
    TPlot p;
    applyProfile(p, pr);
    p.LayoutBands(mask);
    p.DrawBasic();
    return p;
}

// Puts the same value in all channels, so a check may look at whichever band it likes. The time is
// a fraction of a day: the default 0.5 reads as 12:00:00.
TSampleRecord sample(std::uint8_t v, double timeOfDay = 0.5)
{
    TSampleRecord r;
    r.TimeOfDay = timeOfDay;
    for (auto& c : r.Channels)
        c = v;
    return r;
}

// Columns of the ten verticals: 98, 171 and so on to 755 in compact, 124, 218 and so on to 970 in
// wide. The last one is PlotRight itself.
QList<int> gridXs(const TPlot& p)
{
    QList<int> xs;
    const int L = p.LeftMargin, R = p.PlotRight;
    for (int j = 1; j <= 10; ++j)
        xs << L + (R - L) * j / 10;  // exact for both profiles (730 and 940)
    return xs;
}

QSize textCell(int size, const QString& text)
{
    // Measures with a canvas of its own, so the font settings of the plot under examination stay
    // as they were.
    Canvas probe;
    probe.FontSize = size;
    return probe.TextExtent(text);
}

} // namespace

// Slots run in the order declared, and each builds its own plots, so none depends on what another
// has drawn.
class TestPlot : public QObject {
    Q_OBJECT

private slots:
    void channelColoursAndLabels_data();
    void channelColoursAndLabels();

    void layoutBandsSplitsHeightEvenly_data();
    void layoutBandsSplitsHeightEvenly();
    void layoutBandsForChannelSubsets_data();
    void layoutBandsForChannelSubsets();
    void layoutBandsWithoutChannelsKeepsBands();

    void gridVerticalsEveryTenth_data();
    void gridVerticalsEveryTenth();
    void dottedHorizontals_data();
    void dottedHorizontals();
    void axisAndTopLabel_data();
    void axisAndTopLabel();
    void labelsInChannelColours_data();
    void labelsInChannelColours();
    void baselineEndPixelNotDrawn_data();
    void baselineEndPixelNotDrawn();
    void drawBasicResetsCursor();
    void drawBasicWithoutBandsOnlyClears();

    void firstSampleOnlySetsLastY();
    void secondSampleDrawsFromCursor();
    void sampleScale_data();
    void sampleScale();
    void sweepWrapsAfterPlotRight();
    void timeLabelsEveryTenthOfSweep_data();
    void timeLabelsEveryTenthOfSweep();
    void timeLabelWithoutFormatterReadsClockTime();
    void noTimeLabelWhenSweepTooNarrow();
    void lastYKeptAcrossDrawBasic();

    void generationCountsBitmapChanges();
    void copyDrawsOnItsOwnBitmap();
};

void TestPlot::channelColoursAndLabels_data()
{
    QTest::addColumn<int>("k");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("I") << 1 << "I" << QColor(0, 0, 255);
    QTest::newRow("II") << 2 << "II" << QColor(128, 0, 128);
    QTest::newRow("III") << 3 << "III" << QColor(0, 128, 0);
    QTest::newRow("aVR") << 4 << "aVR" << QColor(255, 0, 0);
    QTest::newRow("aVL") << 5 << "aVL" << QColor(255, 0, 255);
    QTest::newRow("aVF") << 6 << "aVF" << QColor(0, 0, 128);
    QTest::newRow("C1") << 7 << "C1" << QColor(0, 128, 128);
    QTest::newRow("Resp") << 8 << "RESP" << QColor(128, 0, 0);
}

void TestPlot::channelColoursAndLabels()
{
    QFETCH(int, k);
    QFETCH(QString, label);
    QFETCH(QColor, colour);
    QCOMPARE(ChannelLabel(k), label);
    // ChannelColor's value is wrapped in a QColor, which takes it as opaque, so a difference in
    // the alpha byte alone would not count.
    QCOMPARE(QColor(ChannelColor(k)), colour);
}

void TestPlot::layoutBandsSplitsHeightEvenly_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("h");
    // The usable heights, 495 in compact and 645 in wide, divided by the number of channels and
    // rounded down: 645 / 4 = 161.25 gives 161. The rows left over stay below the last band.
    const int compact[] = {495, 247, 165, 123, 99, 82, 70, 61};
    const int wide[] = {645, 322, 215, 161, 129, 107, 92, 80};
    for (int n = 1; n <= 8; ++n) {
        QTest::addRow("compact, %d channels", n) << "compact" << n << compact[n - 1];
        QTest::addRow("wide, %d channels", n) << "wide" << n << wide[n - 1];
    }
}

void TestPlot::layoutBandsSplitsHeightEvenly()
{
    QFETCH(QString, profile);
    QFETCH(int, n);
    QFETCH(int, h);
    TPlot p;
    applyProfile(p, profileNamed(profile));
    p.LayoutBands(firstChannels(n));
    for (int k = 1; k <= 8; ++k) {
        // A channel that is not shown has height 0 but still gets a base, that of the last shown
        // band above it. With three channels in compact the bases are 165, 330 and then 495 for
        // the rest.
        QCOMPARE(p.BandHeight[k], k <= n ? h : 0);
        QCOMPARE(p.BandBase[k], std::min(k, n) * h);
    }
}

void TestPlot::layoutBandsForChannelSubsets_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<int>("mask");
    QTest::addColumn<QList<int>>("heights");
    QTest::addColumn<QList<int>>("bases");

    // Channels before the first shown one have base 0; those after it repeat the running sum.
    QTest::newRow("only aVF, compact") << "compact" << (1 << 5)
        << QList<int>{0, 0, 0, 0, 0, 495, 0, 0}
        << QList<int>{0, 0, 0, 0, 0, 495, 495, 495};
    // Bits 0, 2 and 7 stand for channels 1, 3 and 8, each 645 / 3 = 215 high. The bases grow just
    // at those three, so channel 2 repeats 215 and channels 4 to 7 repeat 430.
    QTest::newRow("I, III and Resp, wide") << "wide" << (1 | 4 | 128)
        << QList<int>{215, 0, 215, 0, 0, 0, 0, 215}
        << QList<int>{215, 215, 430, 430, 430, 430, 430, 645};
    QTest::newRow("only Resp, wide") << "wide" << 128
        << QList<int>{0, 0, 0, 0, 0, 0, 0, 645}
        << QList<int>{0, 0, 0, 0, 0, 0, 0, 645};
    // Two bands of 247 end at row 494, one short of 495, because the height is rounded down before
    // it is added up.
    QTest::newRow("II and C1, compact") << "compact" << (2 | 64)
        << QList<int>{0, 247, 0, 0, 0, 0, 247, 0}
        << QList<int>{0, 247, 247, 247, 247, 247, 494, 494};
}

void TestPlot::layoutBandsForChannelSubsets()
{
    QFETCH(QString, profile);
    QFETCH(int, mask);
    QFETCH(QList<int>, heights);
    QFETCH(QList<int>, bases);
    TPlot p;
    applyProfile(p, profileNamed(profile));
    p.LayoutBands(std::uint8_t(mask));
    // The range from index 1 up to, but not including, 9 covers channels 1 to 8 and leaves out
    // element 0.
    QCOMPARE(QList<int>(p.BandHeight + 1, p.BandHeight + 9), heights);
    QCOMPARE(QList<int>(p.BandBase + 1, p.BandBase + 9), bases);
}

void TestPlot::layoutBandsWithoutChannelsKeepsBands()
{
    TPlot fresh;
    applyProfile(fresh, kWide);
    // With no channel in the mask there is nothing to divide the height by; on a new plot the
    // tables must simply stay zero.
    fresh.LayoutBands(0);
    for (int k = 1; k <= 8; ++k)
        QVERIFY(fresh.BandHeight[k] == 0 && fresh.BandBase[k] == 0);

    TPlot p = makePlot(kWide, 1 | 4 | 128);
    const QList<int> heights(p.BandHeight, p.BandHeight + 9);
    const QList<int> bases(p.BandBase, p.BandBase + 9);
    // A deep copy, so drawing on the plot afterwards cannot alter the picture it is compared with.
    const QImage grid = p.Bitmap.copy();
    p.LayoutBands(0);
    QCOMPARE(QList<int>(p.BandHeight, p.BandHeight + 9), heights);
    QCOMPARE(QList<int>(p.BandBase, p.BandBase + 9), bases);
    // Spoils the bitmap on purpose: DrawBasic must wipe this line and rebuild the same grid from
    // the bands that LayoutBands(0) left in place.
    p.Canvas1.Line(QPoint(100, 100), QPoint(200, 300));
    p.DrawBasic();
    QCOMPARE(p.Bitmap, grid);
}

void TestPlot::gridVerticalsEveryTenth_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("step");
    QTest::newRow("compact") << "compact" << 98 << 73;
    QTest::newRow("wide") << "wide" << 124 << 94;
}

void TestPlot::gridVerticalsEveryTenth()
{
    QFETCH(QString, profile);
    QFETCH(int, first);
    QFETCH(int, step);
    const TestProfile& pr = profileNamed(profile);
    TPlot p = makePlot(pr, 1);
    // The row where the axis starts: 0 in compact, where the gap is 0, and 645 - 645 + 20 = 20 in
    // wide.
    const int A = p.BandBase[1] - p.BandHeight[1] + p.BandGap;

    // A row where the dotted verticals are on and no horizontal lies, and
    // the row three below, where they are in a gap.
    const int yOn = A + 6 * 20;
    // The row is twenty full dot periods of 6 below the axis start, so a dot begins there. Compact
    // tests rows 120 and 123, between the horizontals at 99 and 198; wide tests 140 and 143, just
    // above the one at 145. The first point belongs to the solid axis and so appears in both rows.
    QList<QPoint> expected{QPoint(pr.leftMargin, yOn)};
    for (int j = 0; j < 10; ++j)
        expected << QPoint(first + j * step, yOn);
    QCOMPARE(expected.last().x(), p.PlotRight);
    // The strip spans the full image width, so a stray pixel in either margin would show up as an
    // extra point.
    QCOMPARE(describe(pixelsNot(p.Bitmap, kGrey, QRect(0, yOn, pr.width, 1))), describe(expected));
    QCOMPARE(describe(pixelsNot(p.Bitmap, kGrey, QRect(0, yOn + 3, pr.width, 1))),
             describe({QPoint(pr.leftMargin, yOn + 3)}));
}

void TestPlot::dottedHorizontals_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("k");
    QTest::addColumn<QList<int>>("ys");  // 20, 40, 60, 80, 100 per cent

    // One band of 495 rows with no gap puts a line at each 99 rows above the baseline. In wide,
    // 645 - 20 leaves 625, so the step is 125 and the last line falls on row 20.
    QTest::newRow("compact, one band") << "compact" << 1 << 1 << QList<int>{396, 297, 198, 99, 0};
    QTest::newRow("wide, one band") << "wide" << 1 << 1 << QList<int>{520, 395, 270, 145, 20};
    // H - G = 302: 583.6, 523.2, 462.8, 402.4 and 342 = the axis top.
    QTest::newRow("wide, band 2 of 2") << "wide" << 3 << 2 << QList<int>{584, 523, 463, 402, 342};
    // The fifth line lies on band 1's baseline and, drawn later, dots it.
    QTest::newRow("compact, band 2 of 3") << "compact" << 7 << 2 << QList<int>{297, 264, 231, 198, 165};
}

void TestPlot::dottedHorizontals()
{
    QFETCH(QString, profile);
    QFETCH(int, mask);
    QFETCH(int, k);
    QFETCH(QList<int>, ys);
    const TestProfile& pr = profileNamed(profile);
    TPlot p = makePlot(pr, std::uint8_t(mask));
    const int L = p.LeftMargin, R = p.PlotRight;
    // Ties the hand-written table to the layout: the 100 per cent line must coincide with the top
    // of the axis.
    QCOMPARE(ys.last(), p.BandBase[k] - p.BandHeight[k] + p.BandGap);
    const QList<int> grid = gridXs(p);

    for (int y : ys) {
        // Dots from L, gaps in the fill colour, across the label too; the
        // verticals cross afterwards, so their columns are left out.
        for (int x = L; x < R; ++x) {
            if (grid.contains(x))
                continue;
            // The pattern starts at the left margin with three dots. That first column is also the
            // axis, which is black as well, so the expectation holds there too.
            const QRgb want = (x - L) % 6 < 3 ? kBlack : kGrey;
            QVERIFY2(px(p.Bitmap, x, y) == want, qPrintable(QStringLiteral("at %1,%2").arg(x).arg(y)));
        }
        QCOMPARE(px(p.Bitmap, L - 1, y), kGrey);
        // Looks one column beyond PlotRight, because the last vertical runs through PlotRight
        // itself and may have a dot on this row.
        QCOMPARE(px(p.Bitmap, R + 1, y), kGrey);
    }
}

void TestPlot::axisAndTopLabel_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<bool>("axisFromTopRow");
    QTest::newRow("compact: no gap, axis from row 0") << "compact" << true;
    QTest::newRow("wide: gap of 20 above the axis") << "wide" << false;
}

void TestPlot::axisAndTopLabel()
{
    QFETCH(QString, profile);
    QFETCH(bool, axisFromTopRow);
    const TestProfile& pr = profileNamed(profile);
    TPlot p = makePlot(pr, 1);
    const int L = p.LeftMargin, B = p.BandBase[1];
    // The band's top plus the gap; the label takes no notice of the gap and starts 4 rows below
    // the band's top in both profiles.
    const int A = B - p.BandHeight[1] + p.BandGap;
    const QSize cell = textCell(pr.labelFontSize, QStringLiteral("I"));
    const QRgb blue = ChannelColor(1);

    // The label's ink lies in its cell, whose top is 4 rows below the band top.
    const QList<QPoint> ink = pixelsOf(p.Bitmap, blue);
    // Without this, a label that was never drawn would pass, since the comparison below would set
    // one empty list against another.
    QVERIFY(!ink.isEmpty());
    QVERIFY(ink == pixelsOf(p.Bitmap, blue, QRect(QPoint(L, 4), cell)));

    // Above the cell: the axis (compact) or the empty strip (wide).
    for (int y = 0; y < 4; ++y)
        QCOMPARE(px(p.Bitmap, L, y), axisFromTopRow ? kBlack : kGrey);
    // The opaque cell interrupts the axis in the compact profile.
    if (axisFromTopRow)
        QVERIFY(px(p.Bitmap, L, 4) != kBlack);
    // Below the cell the axis runs unbroken down to the baseline.
    for (int y = std::max(A, 4 + cell.height()); y <= B; ++y)
        QCOMPARE(px(p.Bitmap, L, y), kBlack);
    // Ten rows above the baseline, next to the axis: the axis must be one pixel wide and not spill
    // into the margin.
    QCOMPARE(px(p.Bitmap, L - 1, B - 10), kGrey);
}

void TestPlot::labelsInChannelColours_data()
{
    QTest::addColumn<QString>("profile");
    QTest::newRow("compact") << "compact";
    QTest::newRow("wide") << "wide";
}

void TestPlot::labelsInChannelColours()
{
    QFETCH(QString, profile);
    const TestProfile& pr = profileNamed(profile);
    TPlot p = makePlot(pr, 0xff);
    for (int k = 1; k <= 8; ++k) {
        // The cell is measured from the band's own top, so a label placed by a neighbouring band's
        // figures would fall outside it.
        const QRect cell(QPoint(p.LeftMargin, p.BandBase[k] - p.BandHeight[k] + 4),
                         textCell(pr.labelFontSize, ChannelLabel(k)));
        // No sample has been plotted yet, so a channel's colour can come just from its label. The
        // whole bitmap is searched, then the cell alone, and equal lists mean no ink lies outside
        // the cell.
        const QList<QPoint> ink = pixelsOf(p.Bitmap, ChannelColor(k));
        QVERIFY2(!ink.isEmpty(), qPrintable(ChannelLabel(k)));
        QVERIFY2(ink == pixelsOf(p.Bitmap, ChannelColor(k), cell), qPrintable(ChannelLabel(k)));
    }
}

void TestPlot::baselineEndPixelNotDrawn_data()
{
    QTest::addColumn<QString>("profile");
    QTest::newRow("compact") << "compact";
    QTest::newRow("wide") << "wide";
}

void TestPlot::baselineEndPixelNotDrawn()
{
    QFETCH(QString, profile);
    TPlot p = makePlot(profileNamed(profile), 1);
    const int L = p.LeftMargin, R = p.PlotRight, B = p.BandBase[1];
    // The columns of the verticals are included: those lines stop one pixel short of the baseline,
    // so their gaps cannot break it.
    for (int x = L; x < R; ++x)
        QCOMPARE(px(p.Bitmap, x, B), kBlack);
    // Neither the baseline nor the last vertical (A to B) reaches (R, B).
    QCOMPARE(px(p.Bitmap, R, B), kGrey);
    QCOMPARE(px(p.Bitmap, L - 1, B), kGrey);
}

void TestPlot::drawBasicResetsCursor()
{
    TPlot p = makePlot(kCompact, 3);
    // Values a sweep could have left behind. DrawBasic must bring them back to the margin, LastX =
    // 25 and CursorX = 26, whatever they were.
    p.CursorX = 600;
    p.LastX = 7;
    p.DrawBasic();
    QCOMPARE(p.CursorX, 26);
    QCOMPARE(p.LastX, 25);
}

void TestPlot::drawBasicWithoutBandsOnlyClears()
{
    TPlot p;
    applyProfile(p, kWide);
    // LayoutBands is not called here, so the heights are all 0. The line and the text give
    // DrawBasic something to clear, and afterwards no axis, grid or label may appear.
    p.Canvas1.Line(QPoint(0, 0), QPoint(999, 674));
    p.Canvas1.TextOut(500, 500, QStringLiteral("X"));
    p.CursorX = 300;
    p.DrawBasic();
    QVERIFY(pixelsNot(p.Bitmap, kGrey).isEmpty());
    // The cursor is reset even though nothing but the background was drawn.
    QCOMPARE(p.CursorX, 31);
    QCOMPARE(p.LastX, 30);
}

void TestPlot::firstSampleOnlySetsLastY()
{
    TPlot p = makePlot(kCompact, 1);
    const QImage frame = p.Bitmap.copy();
    p.PlotSample(sample(0), 1);
    // A single sample has no predecessor to join to, so the bitmap must stay exactly as the frame
    // left it.
    QCOMPARE(p.Bitmap, frame);
    // Value 0 lies on the baseline, row 495. The sample is placed at column 26, which becomes
    // LastX, and the cursor moves on to 27.
    QCOMPARE(p.LastY[1], 495);
    QCOMPARE(p.LastX, 26);
    QCOMPARE(p.CursorX, 27);
}

void TestPlot::secondSampleDrawsFromCursor()
{
    TPlot p = makePlot(kCompact, 1);
    p.PlotSample(sample(0), 1);
    // 50 / 247 * 495 = 100.2: from (26, 495) up to (27, 395), end excluded.
    p.PlotSample(sample(50), 2);
    QCOMPARE(p.LastY[1], 395);
    // Below the label, which has the channel's colour too.
    const QList<QPoint> trace = pixelsOf(p.Bitmap, ChannelColor(1), QRect(0, 40, 780, 480));
    // The segment is steep, so it has one pixel per row: rows 495 up to 396 make 100, with row 395
    // left out.
    QCOMPARE(trace.size(), 100);
    for (const QPoint& pt : trace)
        QVERIFY(pt.x() == 26 || pt.x() == 27);
    // The trace is painted over the black baseline, so the starting pixel has the channel's
    // colour.
    QCOMPARE(px(p.Bitmap, 26, 495), ChannelColor(1));
    QCOMPARE(px(p.Bitmap, 27, 396), ChannelColor(1));
    // The end pixel is left for the next segment, which starts there.
    QVERIFY(px(p.Bitmap, 27, 395) != ChannelColor(1));
    QCOMPARE(p.LastX, 27);
    QCOMPARE(p.CursorX, 28);
}

void TestPlot::sampleScale_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<int>("k");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("above");  // pixels above the band's baseline

    // Two bands: wide H = 322, G = 20 (302 usable); compact H = 247, G = 0.
    QTest::newRow("wide, 0 on the baseline") << "wide" << 2 << 0 << 0;
    // 247 is full scale: it maps to all 302 usable rows and so meets the top of the axis.
    QTest::newRow("wide, 247 at the axis top") << "wide" << 2 << 247 << 302;
    QTest::newRow("wide, 100 -> 122.27") << "wide" << 2 << 100 << 122;
    // Values above 247 are not cut off: 255 / 247 * 302 = 311.8, rounded to 312, ten rows above
    // the axis top and still within the gap of 20.
    QTest::newRow("wide, 255 into the gap") << "wide" << 2 << 255 << 312;
    QTest::newRow("compact, 247 at the band top") << "compact" << 2 << 247 << 247;
    QTest::newRow("compact, 100") << "compact" << 2 << 100 << 100;
    // With no gap, the 8 rows above full scale belong to band 1. In the next row band 1 itself
    // overshoots, to row 247 - 255 = -8.
    QTest::newRow("compact, 255 into the band above") << "compact" << 2 << 255 << 255;
    QTest::newRow("compact, 255 above the image") << "compact" << 1 << 255 << 255;
}

void TestPlot::sampleScale()
{
    QFETCH(QString, profile);
    QFETCH(int, k);
    QFETCH(int, value);
    QFETCH(int, above);
    TPlot p = makePlot(profileNamed(profile), 3);
    p.PlotSample(sample(std::uint8_t(value)), 1);
    // The first sample just records its height; it takes a second one at the same height to draw a
    // segment.
    p.PlotSample(sample(std::uint8_t(value)), 2);
    const int y = p.BandBase[k] - above;
    // LastY keeps the unclipped row, so it may be negative; then no pixel can be read back and the
    // checks below are skipped.
    QCOMPARE(p.LastY[k], y);
    // The level segment from L + 1 draws one pixel, unclipped by its band.
    if (y >= 0) {
        QCOMPARE(px(p.Bitmap, p.LeftMargin + 1, y), ChannelColor(k));
        QVERIFY(px(p.Bitmap, p.LeftMargin + 2, y) != ChannelColor(k));
    }
}

void TestPlot::sweepWrapsAfterPlotRight()
{
    TPlot p = makePlot(kWide, 1);
    // A fixed text makes the label's cell predictable, whatever time the sample carries.
    p.FormatTime = [](double) { return QStringLiteral("12:00:00"); };
    const QRgb blue = ChannelColor(1);
    for (int n = 1; n <= 940; ++n)
        p.PlotSample(sample(0), n);
    // Sample n stands at column 30 + n, so number 940 reaches 970, which is PlotRight. The cursor
    // is now past the edge, but the frame is not redrawn until the next sample arrives.
    QCOMPARE(p.LastX, 970);
    QCOMPARE(p.CursorX, 971);
    // Column 969 is the last one painted, because the final segment leaves out its end at 970.
    QCOMPARE(px(p.Bitmap, 969, 645), blue);
    // The tenth label starts 25 columns left of column 970 and 20 rows above the bottom of the
    // image.
    const QRect label(QPoint(970 - 25, 675 - 20), textCell(9, QStringLiteral("12:00:00")));
    QVERIFY(!pixelsOf(p.Bitmap, kBlack, label).isEmpty());

    // Sample 941 redraws the frame and is drawn at x = 31, its segment
    // coming from (30, y of sample 940).
    // 200 / 247 * 625 = 506.07.
    p.PlotSample(sample(200), 941);
    // The sample that wraps is not lost: it takes the first column after the margin, as the first
    // sample of a sweep does.
    QCOMPARE(p.LastX, 31);
    QCOMPARE(p.CursorX, 32);
    // 645 - 506 = 139. The segment runs from row 645 up to 140, which makes 506 pixels with the
    // end left out.
    QCOMPARE(p.LastY[1], 139);
    const QList<QPoint> trace = pixelsOf(p.Bitmap, blue, QRect(0, 40, 1000, 635));
    QCOMPARE(trace.size(), 506);
    for (const QPoint& pt : trace)
        QVERIFY(pt.x() == 30 || pt.x() == 31);
    // Unlike the very first sample of a plot, this one has a predecessor, so a segment is drawn
    // from the margin column.
    QCOMPARE(px(p.Bitmap, 30, 645), blue);
    QCOMPARE(px(p.Bitmap, 31, 140), blue);
    QVERIFY(px(p.Bitmap, 31, 139) != blue);
    // The old sweep and its labels are gone.
    QCOMPARE(px(p.Bitmap, 500, 645), kBlack);
    QVERIFY(pixelsOf(p.Bitmap, kBlack, label).isEmpty());
}

void TestPlot::timeLabelsEveryTenthOfSweep_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<int>("every");
    // A tenth of the sweep: (780 - 25 - 25) / 10 = 73 in compact and (1000 - 30 - 30) / 10 = 94 in
    // wide.
    QTest::newRow("compact") << "compact" << 73;
    QTest::newRow("wide") << "wide" << 94;
}

void TestPlot::timeLabelsEveryTenthOfSweep()
{
    QFETCH(QString, profile);
    QFETCH(int, every);
    const TestProfile& pr = profileNamed(profile);
    TPlot p = makePlot(pr, 0xff);
    QList<double> formatted;
    // Records the times it is asked to format. The lambda refers to the local list, which outlives
    // the PlotSample calls made here.
    p.FormatTime = [&formatted](double t) {
        formatted << t;
        return QStringLiteral("23:59:59");
    };
    const int sweep = p.PlotRight - p.LeftMargin;
    // The sample's own number serves as its time, so the recorded list tells directly which
    // samples were labelled.
    for (int n = 1; n <= sweep; ++n)
        p.PlotSample(sample(0, double(n)), n);

    // The time of day of samples every, 2*every, ..., 10*every is written.
    QList<double> expected;
    for (int j = 1; j <= 10; ++j)
        expected << double(j * every);
    // Order and number count as well: one call for each label, ten in a sweep, and none for the
    // samples between.
    QCOMPARE(formatted, expected);

    // Each label sits at (x - shift, bottom - 20); nothing else in the strip.
    const QSize cell = textCell(pr.timeFontSize, QStringLiteral("23:59:59"));
    // Starts one row below the lowest baseline, 8 * 61 = 488 in compact and 8 * 80 = 640 in wide.
    // The samples are 0, so the traces stay on the baselines and out of the strip.
    const int stripTop = p.BandBase[8] + 1;
    const QRect strip(0, stripTop, pr.width, pr.height - stripTop);
    QList<QPoint> inCells;
    for (int j = 1; j <= 10; ++j) {
        const int x = pr.leftMargin + j * every;
        const QRect labelCell(QPoint(x - pr.timeLabelShift, pr.height - 20), cell);
        const QList<QPoint> ink = pixelsOf(p.Bitmap, kBlack, labelCell);
        QVERIFY2(!ink.isEmpty(), qPrintable(QStringLiteral("label at x = %1").arg(x)));
        inCells << ink;
    }
    // The ink was gathered label by label, while the scan of the strip goes row by row across all
    // ten.
    sortRowMajor(inCells);
    // Compares everything that is not grey with the black ink in the cells, so it also fails on a
    // label background of another colour.
    QCOMPARE(pixelsNot(p.Bitmap, kGrey, strip), inCells);
}

void TestPlot::timeLabelWithoutFormatterReadsClockTime()
{
    TPlot p = makePlot(kWide, 1);
    const QRect cell(QPoint(124 - 25, 655), textCell(9, QStringLiteral("12:00:00")));
    // 94 samples bring the sweep to column 124, where the first label is due.
    for (int n = 1; n <= 94; ++n)
        p.PlotSample(sample(0, 0.5), n);
    QVERIFY(!pixelsOf(p.Bitmap, kBlack, cell).isEmpty());

    // The same label drawn through a formatter gives the same pixels.
    TPlot q = makePlot(kWide, 1);
    q.FormatTime = [](double) { return QStringLiteral("12:00:00"); };
    for (int n = 1; n <= 94; ++n)
        q.PlotSample(sample(0, 0.5), n);
    // Comparing whole bitmaps shows that the text built without a formatter is the same as
    // 12:00:00 for half a day, and that nothing else differs.
    QCOMPARE(p.Bitmap, q.Bitmap);
}

void TestPlot::noTimeLabelWhenSweepTooNarrow()
{
    TPlot p;
    applyProfile(p, kCompact);
    // Nine columns divided by ten give 0, which must neither be used as a divisor nor count as a
    // label at each sample.
    p.PlotRight = p.LeftMargin + 9;  // step 0
    p.LayoutBands(1);
    p.DrawBasic();
    int calls = 0;
    p.FormatTime = [&calls](double) {
        ++calls;
        return QStringLiteral("x");
    };
    // The sweep holds nine samples, so thirty of them wrap it three times, at numbers 10, 19 and
    // 28.
    for (int n = 1; n <= 30; ++n)
        p.PlotSample(sample(std::uint8_t(n)), n);
    QCOMPARE(calls, 0);
}

void TestPlot::lastYKeptAcrossDrawBasic()
{
    TPlot p = makePlot(kWide, 0xff);
    p.PlotSample(sample(30), 1);
    p.PlotSample(sample(90), 2);
    // Takes all nine elements, the one at index 0 included.
    const QList<int> lastY(p.LastY, p.LastY + 9);
    p.DrawBasic();
    // These heights must survive the redraw, because after a wrap the first segment of the new
    // sweep starts from them.
    QCOMPARE(QList<int>(p.LastY, p.LastY + 9), lastY);
}

void TestPlot::generationCountsBitmapChanges()
{
    TPlot p;
    // The checks ask just that the number grows when the bitmap changes, not by how much.
    quint64 g = p.Generation;
    applyProfile(p, kCompact);
    QVERIFY(p.Generation > g);
    g = p.Generation;
    p.LayoutBands(1);
    p.DrawBasic();
    QVERIFY(p.Generation > g);
    g = p.Generation;
    p.PlotSample(sample(10), 1);  // draws nothing
    // An unchanged number has to mean an unchanged picture, so a sample that draws nothing must
    // not raise it.
    QCOMPARE(p.Generation, g);
    p.PlotSample(sample(20), 2);
    QVERIFY(p.Generation > g);
}

void TestPlot::copyDrawsOnItsOwnBitmap()
{
    TPlot a = makePlot(kCompact, 1);
    const QImage before = a.Bitmap.copy();
    // Canvas1 holds a pointer to the bitmap it draws on. A plain member-wise copy would leave b
    // drawing on the bitmap of a, so copying must point it at b's own.
    TPlot b = a;
    b.PlotSample(sample(0), 1);
    b.PlotSample(sample(200), 2);
    QCOMPARE(a.Bitmap, before);
    QVERIFY(b.Bitmap != before);
    QCOMPARE(b.Canvas1.Image(), &b.Bitmap);

    TPlot c;
    // Assignment to an existing plot needs the same care as construction, so the pointer is
    // checked again here.
    c = b;
    QCOMPARE(c.Canvas1.Image(), &c.Bitmap);
    c.DrawBasic();
    // c took over the bands, so DrawBasic rebuilds the original frame on c's bitmap, while b must
    // keep the trace it had when it was copied.
    QCOMPARE(c.Bitmap, before);
    QVERIFY(b.Bitmap != before);
}

// Supplies main and the application object needed for the fonts; the moc output follows because
// the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestPlot)
#include "tst_plot.moc"

// Pixel checks of the drawing primitives: lines without their end pixel,
// the dotted pen, clipping, rectangle fill and opaque text.

#include "Canvas.h"
#include "PlotTestSupport.h"

#include <QtTest>

#include <climits>
#include <vector>

namespace {

// Draws with Canvas into small images and compares the result pixel by pixel with an expectation
// worked out apart from it. Line expectations come from referenceLine or from hand-written lists
// read by parsePoints, and expectedLine turns the reference points into a whole image, dots and
// gaps included. Where clipping matters, the canvas gets the image of a GuardedImage, and
// guardIntact must hold after drawing. Slots ending in _data fill a table, and the slot of the
// same name without that ending runs once per row, reading the row with QFETCH.
constexpr QRgb kWhite = qRgb(255, 255, 255);
constexpr QRgb kRed = qRgb(255, 0, 0);

// An image on the middle of a larger buffer whose border is a guard
// pattern, so any write outside the image shows up.
class GuardedImage {
public:
    // The top byte is not ff as in the opaque colours drawn here, so a stray pixel in one of those
    // colours changes the word and is noticed.
    static constexpr quint32 kGuard = 0x5a5a5a5a;
    // The border is this wide on all four sides; for a 12 x 10 image the buffer is 18 x 16 words
    // and the image starts at word 3 * 18 + 3 = 57.
    static constexpr int kPad = 3;

    // stride_ counts pixels, not bytes, and is computed before buf_ because members are
    // initialised in the order they are declared.
    GuardedImage(int w, int h)
        : w_(w), h_(h), stride_(w + 2 * kPad), buf_(std::size_t(stride_) * (h + 2 * kPad), kGuard)
    {
        // The QImage does not own these pixels; it looks into buf_, with a line length that skips
        // the border columns. The pointer must be non-const: over const data QImage would make its
        // own copy at the first write, and drawing would leave the guarded buffer unseen.
        img_ = QImage(reinterpret_cast<uchar*>(buf_.data() + kPad * stride_ + kPad), w, h,
                      stride_ * 4, QImage::Format_RGB32);
        img_.fill(kWhite);
    }
    // Returned by reference so that a Canvas draws into the buffer itself; writing to a copied
    // QImage would go to other memory and leave the guard nothing to notice.
    QImage& image() { return img_; }

    // Walks the entire buffer, border rows and columns alike, and skips just the words that belong
    // to the image.
    bool guardIntact() const
    {
        for (int row = 0; row < h_ + 2 * kPad; ++row)
            for (int col = 0; col < stride_; ++col) {
                const bool inside = row >= kPad && row < kPad + h_ && col >= kPad && col < kPad + w_;
                if (!inside && buf_[std::size_t(row) * stride_ + col] != kGuard)
                    return false;
            }
        return true;
    }

private:
    int w_, h_, stride_;
    std::vector<quint32> buf_;
    QImage img_;
};

// Textbook all-octant Bresenham (error-term form), stopping before p1.
QList<QPoint> referenceLine(QPoint a, QPoint b)
{
    // Points are collected in drawing order from a. Equal end points give an empty list, since the
    // loop ends before the first append.
    QList<QPoint> out;
    const int dx = std::abs(b.x() - a.x());
    const int sx = a.x() < b.x() ? 1 : -1;
    // Kept negative so that one error term serves both axes: an x step adds dy and lowers it, a y
    // step adds dx and raises it.
    const int dy = -std::abs(b.y() - a.y());
    const int sy = a.y() < b.y() ? 1 : -1;
    int err = dx + dy;
    int x = a.x(), y = a.y();
    while (x != b.x() || y != b.y()) {
        out.append(QPoint(x, y));
        // Taken once, before either step, so both tests judge the same error; when both pass, the
        // step is diagonal. From (0,0) to (4,1), dx = 4 and dy = -1: at x = 1 the error is 2, e2 =
        // 4 meets e2 <= dx, and y moves to 1 at x = 2. An exact half therefore rounds away from
        // the start.
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
    return out;
}

// What a line drawn with the given style must leave on a white image of
// size sz, from the reference pixels.
QImage expectedLine(QSize sz, QPoint a, QPoint b, PenStyle style, QRgb pen, QRgb fill)
{
    QImage img(sz, QImage::Format_RGB32);
    img.fill(kWhite);
    const QList<QPoint> pts = referenceLine(a, b);
    // The index runs over points off the image too, so the dot pattern is counted from a and not
    // from the first visible pixel.
    for (int i = 0; i < pts.size(); ++i) {
        if (!img.rect().contains(pts[i]))
            continue;
        // A solid line takes the pen colour throughout; a dotted one paints its gaps with fill
        // instead of leaving the white beneath.
        const bool on = style == PenStyle::Solid || i % (Canvas::DotOn + Canvas::DotOff) < Canvas::DotOn;
        img.setPixel(pts[i], on ? pen : fill);
    }
    return img;
}

QImage whiteImage(int w, int h)
{
    // A new QImage has undefined pixels, so it must be filled before anything can be compared with
    // it.
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(kWhite);
    return img;
}

QList<QPoint> parsePoints(const QString& s)
{
    // Expects pairs such as "2,3 3,3": a space parts the points, and none may stand beside the
    // comma. An empty string gives an empty list.
    QList<QPoint> out;
    for (const QString& pair : s.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList xy = pair.split(QLatin1Char(','));
        out.append(QPoint(xy[0].toInt(), xy[1].toInt()));
    }
    return out;
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them in the order declared; a
// new check must be listed here to be run.
class TestCanvas : public QObject {
    Q_OBJECT

private slots:
    void lineMatchesReferenceInEveryDirection();
    void lineHandComputed_data();
    void lineHandComputed();
    void zeroLengthLineDrawsNothing_data();
    void zeroLengthLineDrawsNothing();
    void dottedGapsArePaintedInFillColour_data();
    void dottedGapsArePaintedInFillColour();
    void dottedPatternRestartsWithEachLine();
    void lineIsClippedToTheImage_data();
    void lineIsClippedToTheImage();
    void fillRectCoversExactlyTheRectangle_data();
    void fillRectCoversExactlyTheRectangle();
    void textCellIsOpaqueWithTopLeftAtThePoint_data();
    void textCellIsOpaqueWithTopLeftAtThePoint();
    void textExtentFollowsFontSize();
    void textPartlyOffImageStaysInside();
};

// Every end point within 9 pixels of the start, so all eight octants, the
// axes, the diagonals and the tie cases are covered.
void TestCanvas::lineMatchesReferenceInEveryDirection()
{
    // With a reach of 9, the end points stay between 3 and 21 in a 25 x 25 image, so clipping
    // plays no part here.
    const QPoint p0(12, 12);
    QImage img = whiteImage(25, 25);
    Canvas c(&img);
    c.PenColor = kBlack;
    for (int dy = -9; dy <= 9; ++dy)
        for (int dx = -9; dx <= 9; ++dx) {
            // The canvas keeps drawing into the same image, so the previous line has to be wiped
            // before the next of the 361 end points.
            img.fill(kWhite);
            const QPoint p1 = p0 + QPoint(dx, dy);
            c.Line(p0, p1);
            QList<QPoint> expected = referenceLine(p0, p1);
            // The reference lists points in drawing order, while pixelsNot scans row by row;
            // without sorting, a line drawn leftwards or upwards would differ in order alone.
            sortRowMajor(expected);
            const QList<QPoint> got = pixelsNot(img, kWhite);
            QVERIFY2(got == expected, qPrintable(QStringLiteral("to (%1,%2): got %3, expected %4")
                                                     .arg(p1.x()).arg(p1.y())
                                                     .arg(describe(got), describe(expected))));
        }
}

void TestCanvas::lineHandComputed_data()
{
    QTest::addColumn<QPoint>("p0");
    QTest::addColumn<QPoint>("p1");
    QTest::addColumn<QString>("pixels");

    QTest::newRow("horizontal right") << QPoint(2, 3) << QPoint(6, 3) << "2,3 3,3 4,3 5,3";
    // The end left out depends on the direction: this line covers x = 6 to 3, while its
    // counterpart above covers 2 to 5.
    QTest::newRow("horizontal left") << QPoint(6, 3) << QPoint(2, 3) << "6,3 5,3 4,3 3,3";
    QTest::newRow("vertical down") << QPoint(4, 1) << QPoint(4, 5) << "4,1 4,2 4,3 4,4";
    QTest::newRow("vertical up") << QPoint(4, 5) << QPoint(4, 1) << "4,5 4,4 4,3 4,2";
    QTest::newRow("diagonal") << QPoint(1, 1) << QPoint(5, 5) << "1,1 2,2 3,3 4,4";
    QTest::newRow("diagonal up right") << QPoint(1, 5) << QPoint(5, 1) << "1,5 2,4 3,3 4,2";
    // The ideal heights are x / 3, that is 0, 0.33, 0.67, 1, 1.33 and 1.67, which round to 0, 0,
    // 1, 1, 1, 2.
    QTest::newRow("shallow") << QPoint(0, 0) << QPoint(6, 2) << "0,0 1,0 2,1 3,1 4,1 5,2";
    QTest::newRow("steep") << QPoint(1, 0) << QPoint(3, 6) << "1,0 1,1 2,2 2,3 2,4 3,5";
    QTest::newRow("steep up left") << QPoint(3, 6) << QPoint(1, 0) << "3,6 3,5 2,4 2,3 2,2 1,1";
    // At x = 2 the ideal height is exactly 0.5. Drawn from (0,0) it becomes 1, and drawn back from
    // (4,1) it becomes 0, so a line and its reverse need not cover the same pixels.
    QTest::newRow("tie away from start") << QPoint(0, 0) << QPoint(4, 1) << "0,0 1,0 2,1 3,1";
    QTest::newRow("tie away from start, reversed") << QPoint(4, 1) << QPoint(0, 0) << "4,1 3,1 2,0 1,0";
    QTest::newRow("one pixel") << QPoint(7, 7) << QPoint(8, 8) << "7,7";
}

void TestCanvas::lineHandComputed()
{
    QFETCH(QPoint, p0);
    QFETCH(QPoint, p1);
    QFETCH(QString, pixels);

    QImage img = whiteImage(10, 10);
    Canvas c(&img);
    c.PenColor = kRed;
    c.Line(p0, p1);

    QList<QPoint> expected = parsePoints(pixels);
    sortRowMajor(expected);
    // Compared as text so that a failure prints the points. The second comparison, against
    // anything not white, rules out pixels of a colour other than the pen's.
    QCOMPARE(describe(pixelsOf(img, kRed)), describe(expected));
    QCOMPARE(describe(pixelsNot(img, kWhite)), describe(expected));
}

void TestCanvas::zeroLengthLineDrawsNothing_data()
{
    QTest::addColumn<QPoint>("p");
    QTest::addColumn<bool>("dotted");
    QTest::newRow("inside, solid") << QPoint(3, 3) << false;
    // A dotted line of no length must leave neither a dot nor a gap pixel.
    QTest::newRow("inside, dotted") << QPoint(3, 3) << true;
    QTest::newRow("corner, solid") << QPoint(0, 0) << false;
    QTest::newRow("outside, solid") << QPoint(-1, 20) << false;
}

void TestCanvas::zeroLengthLineDrawsNothing()
{
    QFETCH(QPoint, p);
    QFETCH(bool, dotted);
    QImage img = whiteImage(8, 8);
    Canvas c(&img);
    c.Style = dotted ? PenStyle::Dotted : PenStyle::Solid;
    c.Line(p, p);
    QVERIFY(pixelsNot(img, kWhite).isEmpty());
}

void TestCanvas::dottedGapsArePaintedInFillColour_data()
{
    QTest::addColumn<QPoint>("p0");
    QTest::addColumn<QPoint>("p1");
    QTest::newRow("horizontal") << QPoint(2, 5) << QPoint(22, 5);
    QTest::newRow("horizontal leftwards") << QPoint(22, 5) << QPoint(2, 5);
    QTest::newRow("vertical") << QPoint(5, 2) << QPoint(5, 22);
    QTest::newRow("vertical upwards") << QPoint(5, 22) << QPoint(5, 2);
    QTest::newRow("steep") << QPoint(3, 1) << QPoint(9, 23);
    // Counted from p0 even where the start lies off the image.
    QTest::newRow("start off the image") << QPoint(-4, 7) << QPoint(20, 7);
}

void TestCanvas::dottedGapsArePaintedInFillColour()
{
    QFETCH(QPoint, p0);
    QFETCH(QPoint, p1);
    QImage img = whiteImage(25, 25);
    Canvas c(&img);
    c.Style = PenStyle::Dotted;
    c.PenColor = kRed;
    c.FillColor = kGrey;
    c.Line(p0, p1);

    const QImage expected = expectedLine(img.size(), p0, p1, PenStyle::Dotted, kRed, kGrey);
    QCOMPARE(img, expected);
    // Makes sure the row is long enough to reach a gap; otherwise the image comparison would say
    // nothing about the fill colour.
    QVERIFY(!pixelsOf(img, kGrey).isEmpty());
    if (img.rect().contains(p1))
        QCOMPARE(px(img, p1.x(), p1.y()), kWhite);
}

void TestCanvas::dottedPatternRestartsWithEachLine()
{
    QImage img = whiteImage(20, 6);
    Canvas c(&img);
    c.Style = PenStyle::Dotted;
    c.PenColor = kBlack;
    c.FillColor = kGrey;
    // Covers x = 0 to 3: three dots and one gap pixel. If the pattern carried over, the next line
    // would begin with two grey pixels instead of black.
    c.Line(QPoint(0, 1), QPoint(4, 1));  // ends in the middle of a gap
    c.Line(QPoint(0, 3), QPoint(11, 3));
    for (int x = 0; x < 11; ++x) {
        const QRgb want = x % 6 < 3 ? kBlack : kGrey;
        QCOMPARE(px(img, x, 3), want);
        if (x < 4)
            QCOMPARE(px(img, x, 1), want);
    }
}

void TestCanvas::lineIsClippedToTheImage_data()
{
    QTest::addColumn<QPoint>("p0");
    QTest::addColumn<QPoint>("p1");
    QTest::addColumn<bool>("compare");  // false where the reference would take too long

    QTest::newRow("left off") << QPoint(-5, 3) << QPoint(8, 3) << true;
    QTest::newRow("right off") << QPoint(5, 4) << QPoint(40, 4) << true;
    QTest::newRow("right off, leftwards") << QPoint(40, 4) << QPoint(5, 4) << true;
    QTest::newRow("above the top") << QPoint(3, -100) << QPoint(3, 5) << true;
    QTest::newRow("upwards past the top") << QPoint(7, 6) << QPoint(8, -30) << true;
    QTest::newRow("below the bottom") << QPoint(6, 2) << QPoint(6, 400) << true;
    QTest::newRow("through two corners") << QPoint(-5, -5) << QPoint(20, 20) << true;
    QTest::newRow("steep across") << QPoint(-3, 30) << QPoint(14, -20) << true;
    QTest::newRow("shallow across") << QPoint(-40, 0) << QPoint(50, 9) << true;
    QTest::newRow("entirely left") << QPoint(-10, -10) << QPoint(-1, 50) << true;
    QTest::newRow("entirely below") << QPoint(0, 10) << QPoint(11, 10) << true;
    QTest::newRow("row just outside right") << QPoint(12, 0) << QPoint(12, 9) << true;
    // Spans four thousand million columns, more than an int can hold as a difference, so this row
    // and the next two demand wider arithmetic in the clipping.
    QTest::newRow("huge shallow") << QPoint(-2000000000, -7) << QPoint(2000000000, 17) << false;
    QTest::newRow("extreme diagonal") << QPoint(INT_MIN, INT_MIN) << QPoint(INT_MAX, INT_MAX) << false;
    QTest::newRow("extreme steep") << QPoint(5, INT_MAX) << QPoint(6, INT_MIN) << false;
}

void TestCanvas::lineIsClippedToTheImage()
{
    QFETCH(QPoint, p0);
    QFETCH(QPoint, p1);
    QFETCH(bool, compare);

    for (PenStyle style : {PenStyle::Solid, PenStyle::Dotted}) {
        // A fresh image for either style, so that the dotted line is not judged on top of the
        // solid one.
        GuardedImage g(12, 10);
        Canvas c(&g.image());
        c.Style = style;
        c.PenColor = kRed;
        c.FillColor = kGrey;
        c.Line(p0, p1);
        QVERIFY(g.guardIntact());
        // Rows without a reference check just that the call returns and the guard is untouched.
        if (compare)
            QCOMPARE(g.image(), expectedLine(g.image().size(), p0, p1, style, kRed, kGrey));
    }
}

void TestCanvas::fillRectCoversExactlyTheRectangle_data()
{
    QTest::addColumn<QRect>("rect");
    QTest::newRow("inside") << QRect(2, 3, 4, 5);
    QTest::newRow("whole image") << QRect(0, 0, 12, 10);
    QTest::newRow("overlapping every edge") << QRect(-3, -3, 30, 30);
    // Covers x = -5 to 1 and y = -2 to 1, of which the four pixels at the corner remain after
    // clipping.
    QTest::newRow("off the top left") << QRect(-5, -2, 7, 4);
    QTest::newRow("off the bottom right") << QRect(9, 8, 10, 10);
    QTest::newRow("entirely outside") << QRect(20, 0, 5, 5);
    QTest::newRow("empty") << QRect(4, 4, 0, 3);
}

void TestCanvas::fillRectCoversExactlyTheRectangle()
{
    QFETCH(QRect, rect);
    GuardedImage g(12, 10);
    Canvas c(&g.image());
    c.FillColor = kGrey;
    c.FillRect(rect);
    QVERIFY(g.guardIntact());
    // For the empty and the outside rectangle the intersection holds no point, so the loop then
    // expects white throughout.
    const QRect covered = rect & g.image().rect();
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x)
            QCOMPARE(px(g.image(), x, y), covered.contains(x, y) ? kGrey : kWhite);
}

void TestCanvas::textCellIsOpaqueWithTopLeftAtThePoint_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("text");
    // The sizes are those of the two layout profiles: labels 9 and times 5 in compact, 11 and 9 in
    // wide.
    QTest::newRow("time label, 5 pt") << 5 << "12:34:56";
    QTest::newRow("time label, 9 pt") << 9 << "08:00:00";
    QTest::newRow("label I, 9 pt") << 9 << "I";
    QTest::newRow("label RESP, 11 pt") << 11 << "RESP";
    QTest::newRow("label aVR, 11 pt") << 11 << "aVR";
}

void TestCanvas::textCellIsOpaqueWithTopLeftAtThePoint()
{
    QFETCH(int, size);
    QFETCH(QString, text);
    QImage img = whiteImage(200, 60);
    Canvas c(&img);
    c.FillColor = kGrey;
    c.FontColor = kRed;
    c.FontSize = size;
    const QPoint at(20, 10);
    c.TextOut(at.x(), at.y(), text);

    const QSize ext = c.TextExtent(text);
    QVERIFY(ext.width() > 0 && ext.height() > 0);
    const QRect cell(at, ext);
    // Nothing outside the cell, the cell only grey or red, and some ink.
    QVERIFY2(pixelsNot(img, kWhite) == pixelsNot(img, kWhite, cell),
             "pixels written outside the text cell");
    // Counts glyph pixels, since a cell filled with the background alone would pass the colour
    // check below. That check also rejects blended shades, so the text must be drawn without
    // smoothed edges.
    int ink = 0;
    for (int y = cell.top(); y <= cell.bottom(); ++y)
        for (int x = cell.left(); x <= cell.right(); ++x) {
            const QRgb p = px(img, x, y);
            QVERIFY2(p == kGrey || p == kRed, qPrintable(QStringLiteral("pixel %1,%2 is %3")
                                                             .arg(x).arg(y).arg(p & 0xffffff, 6, 16)));
            ink += p == kRed;
        }
    QVERIFY(ink > 0);
    QVERIFY(!same(img.pixel(at), kWhite));
}

void TestCanvas::textExtentFollowsFontSize()
{
    // No image is attached: measuring text has to work without one, which the plot checks rely on
    // too.
    Canvas c;
    c.FontSize = 5;
    const QSize small = c.TextExtent(QStringLiteral("12:00:00"));
    c.FontSize = 11;
    const QSize large = c.TextExtent(QStringLiteral("12:00:00"));
    QVERIFY(large.height() > small.height());
    QVERIFY(large.width() > small.width());
    QCOMPARE(c.TextExtent(QString()).width(), 0);
}

void TestCanvas::textPartlyOffImageStaysInside()
{
    GuardedImage g(30, 12);
    Canvas c(&g.image());
    c.FontSize = 11;
    // Starts left of and above the image; the next string runs over the right or bottom edge, and
    // the third lies wholly outside.
    c.TextOut(-5, -6, QStringLiteral("RESP"));
    c.TextOut(20, 6, QStringLiteral("12:00:00"));
    c.TextOut(-1000, 5000, QStringLiteral("aVF"));
    QVERIFY(g.guardIntact());
    // Text that is partly visible must still leave pixels; dropping both overlapping strings whole
    // would keep the guard intact but fail here.
    QVERIFY(!pixelsNot(g.image(), kWhite).isEmpty());
}

// Supplies main with the application object that Qt's font functions need. The moc file is
// included below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestCanvas)
#include "tst_canvas.moc"

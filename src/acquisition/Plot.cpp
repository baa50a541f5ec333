/*
 * Draws samples as traces in stacked bands on an off-screen image. The bitmap has to exist first,
 * then the bands are laid out from the channel mask, and DrawBasic paints the grid and sets the
 * cursor to the left edge. From then on each sample joins the last point of every visible channel
 * to a new one and moves the cursor one pixel, until a sample past the right edge starts a fresh
 * sweep. Generation rises when the picture changes, so a view can tell by comparing numbers.
 */
#include "Plot.h"

#include "SettingsText.h"

#include <QTime>

#include <cmath>

namespace {

constexpr QRgb kChannelColors[ChannelCount] = {
    qRgb(0, 0, 255),    // I: blue
    qRgb(128, 0, 128),  // II: purple
    qRgb(0, 128, 0),    // III: green
    qRgb(255, 0, 0),    // aVR: red
    qRgb(255, 0, 255),  // aVL: fuchsia
    qRgb(0, 0, 128),    // aVF: navy
    qRgb(0, 128, 128),  // C1: teal
    qRgb(128, 0, 0),    // Resp: maroon
};

constexpr QRgb kBlack = qRgb(0, 0, 0);
constexpr QRgb kBackground = qRgb(240, 240, 240);

// Nearest integer, halves to the even neighbour, whatever the FPU's mode.
int roundHalfEven(double v)
{
    // 2.5 has the even floor 2 and gives 2; 3.5 has the odd floor 3 and gives 4.
    const double f = std::floor(v);
    const double diff = v - f;
    double r;
    if (diff > 0.5)
        r = f + 1.0;
    else if (diff < 0.5)
        r = f;
    else
        r = std::fmod(f, 2.0) == 0.0 ? f : f + 1.0;
    return static_cast<int>(r);
}

QString defaultTimeText(double timeOfDay)
{
    // The time is a fraction of a day: 0.5 becomes 43200000 ms, shown as 12:00:00.
    qint64 ms = std::llround(timeOfDay * 86400000.0);
    if (ms < 0)
        ms = 0;
    // 1.0 would be 24:00:00, which QTime cannot hold, so it shows as 23:59:59.
    if (ms > 86399999)
        ms = 86399999;
    return QTime::fromMSecsSinceStartOfDay(int(ms)).toString(QStringLiteral("hh:mm:ss"));
}

} // namespace

QRgb ChannelColor(int k)
{
    return k >= 1 && k <= ChannelCount ? kChannelColors[k - 1] : kBlack;
}

QString ChannelLabel(int k)
{
    // The link's names, the respiration in capitals.
    const QString name = ChannelName(k - 1);
    return k == ChannelCount ? name.toUpper() : name;
}

TPlot::TPlot()
{
    Canvas1.SetImage(&Bitmap);
}

TPlot::TPlot(const TPlot& other)
{
    *this = other;
}

TPlot& TPlot::operator=(const TPlot& other)
{
    if (this == &other)
        return *this;
    PlotRect = other.PlotRect;
    LeftMargin = other.LeftMargin;
    BandGap = other.BandGap;
    PlotRight = other.PlotRight;
    LabelFontSize = other.LabelFontSize;
    for (int k = 0; k <= ChannelCount; ++k) {
        BandHeight[k] = other.BandHeight[k];
        BandBase[k] = other.BandBase[k];
        LastY[k] = other.LastY[k];
    }
    CursorX = other.CursorX;
    LastX = other.LastX;
    TimeLabelShift = other.TimeLabelShift;
    TimeFontSize = other.TimeFontSize;
    FormatTime = other.FormatTime;
    Bitmap = other.Bitmap;
    Canvas1 = other.Canvas1;
    // The copied canvas still points at the other plot's bitmap; without this, drawing here would
    // change that one.
    Canvas1.SetImage(&Bitmap);
    Generation = other.Generation;
    return *this;
}

void TPlot::CreateBitmap(int w, int h)
{
    Bitmap = QImage(w, h, QImage::Format_RGB32);
    Canvas1.SetImage(&Bitmap);
    Canvas1.PenColor = kBlack;
    Canvas1.FillColor = kBackground;
    Canvas1.FillRect(QRect(0, 0, w, h));
    ++Generation;
}

void TPlot::LayoutBands(std::uint8_t mask)
{
    int n = 0;
    for (int k = 1; k <= ChannelCount; ++k)
        if (mask & (1u << (k - 1)))
            ++n;
    // An empty mask keeps the previous layout and avoids dividing by zero.
    if (n == 0)
        return;
    // With Bottom 410, LeftMargin 10 and channels 1 and 3 on, h is 200 and their bases are 200 and
    // 400.
    const int h = (PlotRect.Bottom - LeftMargin) / n;
    int base = 0;
    for (int k = 1; k <= ChannelCount; ++k) {
        if (mask & (1u << (k - 1))) {
            BandHeight[k] = h;
            base += h;
        } else {
            // Height zero marks a hidden channel, which both drawing methods skip.
            BandHeight[k] = 0;
        }
        BandBase[k] = base;
    }
}

void TPlot::DrawBasic()
{
    const int L = LeftMargin;
    const int R = PlotRight;
    const int G = BandGap;
    Canvas& c = Canvas1;

    c.FillRect(QRect(PlotRect.Left, PlotRect.Top, PlotRect.Right - PlotRect.Left,
                     PlotRect.Bottom - PlotRect.Top));
    c.PenColor = kBlack;
    for (int k = 1; k <= ChannelCount; ++k) {
        const int H = BandHeight[k];
        if (H <= 0)
            continue;
        const int B = BandBase[k];
        const int A = B - H + G;

        c.Style = PenStyle::Solid;
        c.Line(QPoint(L, B), QPoint(R, B));
        c.Line(QPoint(L, A), QPoint(L, B));

        c.FontSize = LabelFontSize;
        c.FontColor = ChannelColor(k);
        c.TextOut(L, B - H + 4, ChannelLabel(k));

        c.Style = PenStyle::Dotted;
        for (int i = 1; i <= 5; ++i) {
            // The fifth line falls on A: with B 200, H 100 and G 20 the lines run from 184 up to
            // 120.
            const int y = roundHalfEven(B - i * 0.2 * (H - G));
            c.Line(QPoint(L, y), QPoint(R, y));
        }
        for (int j = 1; j <= 10; ++j) {
            const int x = L + roundHalfEven((R - L) * (j / 10.0));
            c.Line(QPoint(x, A), QPoint(x, B));
        }
    }
    CursorX = L + 1;
    LastX = L;
    ++Generation;
}

void TPlot::ShowGraph(const TSampleRecord& r, int packetCount)
{
    const int L = LeftMargin;
    const int G = BandGap;
    Canvas& c = Canvas1;
    bool drawn = false;

    c.Style = PenStyle::Solid;
    for (int k = 1; k <= ChannelCount; ++k) {
        const int H = BandHeight[k];
        if (H <= 0)
            continue;
        c.PenColor = ChannelColor(k);
        const unsigned v = r.Channels[k - 1];
        // 0 lies on the band's base and 247 on its top line, H - G pixels higher.
        const int y = BandBase[k] - roundHalfEven(v / 247.0 * (H - G));
        // The first packet has no earlier point to join, so only its height is kept for the next
        // one.
        if (packetCount > 1) {
            c.Line(QPoint(LastX, LastY[k]), QPoint(CursorX, y));
            drawn = true;
        }
        LastY[k] = y;
    }

    const int step = (PlotRight - L) / 10;
    // A plot narrower than ten pixels has step 0, which must not reach the modulo.
    if (step != 0 && (CursorX - L) % step == 0) {
        c.FontColor = kBlack;
        c.FontSize = TimeFontSize;
        c.TextOut(CursorX - TimeLabelShift, PlotRect.Bottom - 20,
                  FormatTime ? FormatTime(r.TimeOfDay) : defaultTimeText(r.TimeOfDay));
        drawn = true;
    }
    LastX = CursorX;
    if (drawn)
        ++Generation;
}

void TPlot::PlotSample(const TSampleRecord& r, int packetCount)
{
    // Tested before drawing, so a finished sweep stays visible until the next sample arrives.
    if (CursorX > PlotRight)
        DrawBasic();
    ShowGraph(r, packetCount);
    ++CursorX;
}

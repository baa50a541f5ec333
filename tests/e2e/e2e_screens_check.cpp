// Screen checks for the screen-table end-to-end test (e2e_screens.sh): what
// a screenshot shows of the window, on a screen of any size and device pixel
// ratio. Positions and sizes are device pixels of the screenshot; PROFILE is
// "wide" or "compact", the layout profile the plot is drawn in.
//
//   e2e_screens_check find-plot IMAGE CX CY CW CH
//        prints "X Y W H": where the client area CX,CY CWxCH shows the plot,
//        while it is still the plain light grey of the start
//   e2e_screens_check plot PROFILE IMAGE X Y W H ROWS RATIO DAT MASK SAMPLES
//        the plot shown at X,Y WxH, of which the first ROWS rows are not
//        covered, on a screen of device pixel ratio RATIO, is the plot of
//        the first SAMPLES records of DAT (0: the empty grid; DAT may then
//        be -): every band's baseline and the time labels visible; shown at
//        the bitmap's own size, each plot pixel a block of the screen's
//        pixels (sharp, of one colour, at a whole RATIO); shown at another
//        size, the bitmap scaled smoothly as a whole
//   e2e_screens_check drawn PROFILE IMAGE X Y W H RATIO RECORD MASK N
//        exit 0 once the screen shows the N-th packet's segments
//   e2e_screens_check controls IMAGE CX CY CW CH FACTOR L,T,W,H...
//        each control at its design rectangle L,T,W,H (client pixels at 120
//        per inch) times FACTOR lies whole in the client area: inside it,
//        its right edge drawn and window background right of it
//   e2e_screens_check status IMAGE CX CY CW CH POINTS RATIO TEXT
//        in the status bar along the client area's bottom, the clock
//        ("HH:MM:SS") and the status panel's TEXT are shown whole, as wide
//        as they are in the bar's font (Arial at POINTS, device pixel ratio
//        RATIO)
//
// Exit status: 0 passed, 1 failed (the reasons on stderr), 2 bad arguments or
// unreadable input. Run with the program's DISPLAY and platform, so that the
// expected plot and texts are drawn with the same fonts.

#include "DataFile.h"
#include "E2eCheckSupport.h"
#include "Formats.h"
#include "Plot.h"
#include "SampleRecord.h"

#include <QByteArray>
#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLocale>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

const char* const CheckerName = "e2e_screens_check";

namespace {

// The two layout profiles' plot values: the bitmap's size, the left margin
// (the strip of the time labels below the bands), the gap at a band's top,
// the time labels' shift and the fonts.
using Profile = PlotProfile;
constexpr Profile Wide{1000, 675, 30, 20, 25, 11, 9};
constexpr Profile Compact{780, 520, 25, 0, 22, 9, 5};

Profile ProfileNamed(const char* name)
{
    if (QByteArray(name) == "wide")
        return Wide;
    if (QByteArray(name) == "compact")
        return Compact;
    Bad(QStringLiteral("profile must be wide or compact"));
}

QImage Screenshot(const QString& name)
{
    QImage img(name);
    if (img.isNull())
        Bad(QStringLiteral("cannot read the image %1").arg(name));
    return img.convertToFormat(QImage::Format_RGB32);
}

void Inside(const QImage& img, const QRect& r, const char* what)
{
    if (!img.rect().contains(r))
        Bad(QStringLiteral("%1 %2,%3 %4x%5 does not lie inside the %6 x %7 image")
                .arg(QLatin1String(what))
                .arg(r.x())
                .arg(r.y())
                .arg(r.width())
                .arg(r.height())
                .arg(img.width())
                .arg(img.height()));
}

// The view shows the bitmap at its own size (each pixel a block of the
// screen's pixels) when w device pixels are its width at the ratio.
bool OwnSize(const QImage& bitmap, int w, double ratio)
{
    return std::abs(w - bitmap.width() * ratio) < 1.0;
}

// The bitmap as a view of w x h device pixels shows it: at its own size
// each pixel a block, without smoothing; at another size scaled smoothly as
// a whole.
QImage AsShown(const QImage& bitmap, int w, int h, double ratio)
{
    QImage out(w, h, QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter p(&out);
    if (OwnSize(bitmap, w, ratio)) {
        p.scale(ratio, ratio);
        p.drawImage(0, 0, bitmap);
    } else {
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        p.drawImage(QRectF(0, 0, w, h), bitmap);
    }
    return out;
}

int Darkness(QRgb c) { return 255 - qGray(c); }

// ---- find-plot -------------------------------------------------------------

int FindPlot(const QString& imageName, const QRect& client)
{
    const QImage img = Screenshot(imageName);
    Inside(img, client, "the client area");
    // The longest run of the plot's grey across the middle row, then down
    // the middle of that run.
    const auto longest = [](int from, int to, const std::function<bool(int)>& grey) {
        int best = 0, bestAt = -1, run = 0;
        for (int i = from; i < to; ++i) {
            run = grey(i) ? run + 1 : 0;
            if (run > best) {
                best = run;
                bestAt = i - run + 1;
            }
        }
        return std::pair<int, int>(bestAt, best);
    };
    const int midY = client.y() + client.height() / 2;
    const auto [x, w] = longest(client.left(), client.right() + 1, [&](int i) { return At(img, i, midY) == Background; });
    if (w < client.width() / 3)
        Bad(QStringLiteral("no plain plot across the middle of the client area"));
    const int midX = x + w / 2;
    const auto [y, h] = longest(client.top(), client.bottom() + 1, [&](int i) { return At(img, midX, i) == Background; });
    std::printf("%d %d %d %d\n", x, y, w, h);
    return 0;
}

// ---- plot ------------------------------------------------------------------

int CheckPlot(const Profile& p, const QString& imageName, const QRect& shown, int rows, double ratio,
              const QString& datName, std::uint8_t mask, int samples)
{
    const std::vector<TSampleRecord> records =
        samples == 0 && datName == QLatin1String("-") ? std::vector<TSampleRecord>() : Records(datName);
    if (samples < 0 || samples > static_cast<int>(records.size()))
        Bad(QStringLiteral("%1 holds only %2 samples").arg(datName).arg(records.size()));
    if (samples > p.Right() - p.leftMargin)
        Bad(QStringLiteral("the checks assume the samples fit in one sweep"));
    if (rows < 1 || rows > shown.height())
        Bad(QStringLiteral("rows must be 1..%1").arg(shown.height()));
    const QImage img = Screenshot(imageName);
    Inside(img, QRect(shown.topLeft(), QSize(shown.width(), rows)), "the plot");
    const QImage screen = img.copy(shown);
    const QImage bitmap = ExpectedPlot(p, records, mask, samples);
    const QImage expected = AsShown(bitmap, shown.width(), shown.height(), ratio);
    // At a whole ratio every pixel is exact; between the screen's pixels a
    // block's edge may fall a pixel apart.
    const bool exact = OwnSize(bitmap, shown.width(), ratio) && ratio == std::floor(ratio);
    const qreal sx = qreal(shown.width()) / p.width, sy = qreal(shown.height()) / p.height;

    // Every band's baseline, a line across the band (dotted where the next
    // band's top is drawn over it), stands out from the light grey, whose
    // darkness is 15 (spread over two rows where scaled).
    const Bands b = BandsFor(p, mask);
    const int x0 = qRound((p.leftMargin + 2) * sx), x1 = qRound((p.Right() - 2) * sx);
    for (int k = 1; k <= ChannelCount; ++k) {
        if (!Shown(mask, k))
            continue;
        const int y = std::min(rows - 1, qRound(b.base[k] * sy));
        double best = 0;
        for (int yy = std::max(0, y - 1); yy <= std::min(rows - 1, y + 1); ++yy) {
            double sum = 0;
            for (int x = x0; x < x1; ++x)
                sum += Darkness(At(screen, x, yy));
            best = std::max(best, sum / std::max(1, x1 - x0));
        }
        if (best < 55)
            Fail("band %s: no baseline shown near row %d of the plot (darkness %.0f)",
                 ChannelLabel(k).toLatin1().constData(), y, best);
    }
    // The time labels' strip below the bands shows what the bitmap holds there.
    const int stripTop = qRound((b.base[ChannelCount] + 2) * sy);
    int labelInk = 0, expectedInk = 0;
    for (int y = stripTop; y < rows; ++y)
        for (int x = 0; x < shown.width(); ++x) {
            labelInk += Darkness(At(screen, x, y)) > 128;
            expectedInk += Darkness(At(expected, x, y)) > 128;
        }
    if (expectedInk > 0 && labelInk < expectedInk / 2)
        Fail("the time labels' strip shows %d dark pixels, the plot has %d there", labelInk, expectedInk);

    // The whole plot: exact where each pixel is a block, else the scaled
    // bitmap within the smoothing's rounding.
    int differing = 0;
    QImage diff(shown.width(), rows, QImage::Format_RGB32);
    diff.fill(qRgb(255, 255, 255));
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb s = At(screen, x, y), e = At(expected, x, y);
            const int d = std::max({std::abs(qRed(s) - qRed(e)), std::abs(qGreen(s) - qGreen(e)),
                                    std::abs(qBlue(s) - qBlue(e))});
            if (d > (exact ? 0 : 48)) {
                if (++differing <= 5 && exact)
                    Fail("device pixel (%d,%d) of the plot is %06x, expected %06x", x, y, s, e);
                diff.setPixel(x, y, qRgb(255, 0, 0));
            } else if (e != Background) {
                diff.setPixel(x, y, qRgb(200, 200, 200));
            }
        }
    const int allowed = exact ? 0 : shown.width() * rows / 200;
    if (differing > allowed) {
        const QString diffName = imageName + QStringLiteral(".diff.png");
        diff.save(diffName);
        Fail("%d device pixels differ from the plot of %d samples shown at %dx%d (red in %s)", differing, samples,
             shown.width(), shown.height(), qPrintable(diffName));
    }
    return failures ? 1 : 0;
}

// c is the colour want, or the background blended with at least a third of
// it (a line of one pixel shown smaller or between two device pixels).
bool Tinted(QRgb c, QRgb want)
{
    const double v[3] = {double(qRed(want)) - qRed(Background), double(qGreen(want)) - qGreen(Background),
                         double(qBlue(want)) - qBlue(Background)};
    const double u[3] = {double(qRed(c)) - qRed(Background), double(qGreen(c)) - qGreen(Background),
                         double(qBlue(c)) - qBlue(Background)};
    const double vv = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    const double t = (u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) / vv;
    double off = 0;
    for (int i = 0; i < 3; ++i)
        off += (u[i] - t * v[i]) * (u[i] - t * v[i]);
    return t >= 0.33 && std::sqrt(off) <= 40;
}

// Packet N draws each channel's segment from the point of packet N - 1: that
// point shows in the channel's colour (blended, where scaled).
int CheckDrawn(const Profile& p, const QString& imageName, const QRect& shown, const QString& recordName,
               std::uint8_t mask, int n)
{
    const std::vector<QByteArray> packets = Packets(recordName, mask);
    if (n < 2 || n > static_cast<int>(packets.size()) || n > p.Right() - p.leftMargin)
        Bad(QStringLiteral("packet number out of range"));
    const QImage img = Screenshot(imageName);
    Inside(img, QRect(shown.topLeft(), QSize(shown.width(), 1)), "the plot");
    const Bands b = BandsFor(p, mask);
    const qreal sx = qreal(shown.width()) / p.width, sy = qreal(shown.height()) / p.height;
    const QByteArray& previous = packets[n - 2];
    qsizetype pos = 0;
    for (int k = 1; k <= ChannelCount; ++k) {
        if (!Shown(mask, k))
            continue;
        const auto v = static_cast<std::uint8_t>(previous[pos++]);
        const int py = b.base[k] - static_cast<int>(std::nearbyint(v / 247.0 * (b.height - p.bandGap)));
        const QRgb want = ChannelColor(k);
        // The plot pixel's block, one device pixel more on every side.
        const int left = int(std::floor((p.leftMargin + n - 1) * sx)), top = int(std::floor(py * sy));
        bool seen = false;
        for (int y = top - 1; y <= top + int(std::ceil(sy)) && !seen; ++y)
            for (int x = left - 1; x <= left + int(std::ceil(sx)) && !seen; ++x) {
                if (!shown.contains(shown.topLeft() + QPoint(x, y)) || !img.rect().contains(shown.topLeft() + QPoint(x, y)))
                    continue;
                seen = Tinted(At(img, shown.x() + x, shown.y() + y), want);
            }
        if (!seen)
            return 1;
    }
    return 0;
}

// ---- controls --------------------------------------------------------------

int CheckControls(const QString& imageName, const QRect& client, double factor, const QStringList& rects)
{
    const QImage img = Screenshot(imageName);
    Inside(img, client, "the client area");
    // The window's background, between the top row and the plot at the
    // left edge.
    const QRgb bg = At(img, client.x() + 1, client.y() + int(35 * factor));
    for (const QString& text : rects) {
        const QStringList v = text.split(u',');
        if (v.size() != 4)
            Bad(QStringLiteral("a rectangle is L,T,W,H: %1").arg(text));
        const int l = client.x() + int(std::lround(v[0].toInt() * factor));
        const int t = client.y() + int(std::lround(v[1].toInt() * factor));
        const int r = client.x() + int(std::lround((v[0].toInt() + v[2].toInt()) * factor)) - 1;
        const int b = client.y() + int(std::lround((v[1].toInt() + v[3].toInt()) * factor)) - 1;
        if (l < client.left() || r + 3 > client.right() || b > client.bottom()) {
            Fail("the control at design %s (device %d..%d, %d..%d) is not whole in the client area %d..%d",
                 qPrintable(text), l, r, t, b, client.left(), client.right());
            continue;
        }
        // A row in the control's upper part, above its caption.
        const int y = t + (b - t) / 5;
        bool edge = false;
        for (int x = r - 2; x <= r + 1; ++x)
            edge = edge || At(img, x, y) != bg;
        if (!edge || At(img, r + 3, y) != bg)
            Fail("the control at design %s: no right edge with window background beside it at device x %d", qPrintable(text), r);
    }
    return failures ? 1 : 0;
}

// ---- status ----------------------------------------------------------------

// The ink of a text as the bar's font draws it: its width in device pixels.
int InkWidth(const QString& text, double points, double ratio)
{
    QFont f(QStringLiteral("Arial"));
    f.setPointSizeF(points);
    const QFontMetricsF m(f);
    QImage img(int(std::ceil((m.horizontalAdvance(text) + 20) * ratio)), int(std::ceil(m.height() * 2 * ratio)),
               QImage::Format_RGB32);
    img.setDevicePixelRatio(ratio);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setFont(f);
    p.setPen(Qt::black);
    p.drawText(QPointF(10, m.ascent() + 2), text);
    p.end();
    int first = -1, last = -1;
    for (int x = 0; x < img.width(); ++x)
        for (int y = 0; y < img.height(); ++y)
            if (Darkness(At(img, x, y)) > 100) {
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
    return first < 0 ? 0 : last - first + 1;
}

int CheckStatus(const QString& imageName, const QRect& client, double points, double ratio, const QString& text)
{
    const QImage img = Screenshot(imageName);
    Inside(img, client, "the client area");
    // The bar: the rows above the client's bottom down which the clock's
    // panel (at the right end) is not the plot or the window's background.
    const int barH = int(std::lround(points * 96.0 / 72.0 * ratio * 2.4));
    const int top = client.bottom() - barH + 1;
    // Text ink: dark pixels in the middle rows of the bar; the panels'
    // borders are lighter.
    std::vector<bool> ink(size_t(client.width()), false);
    for (int x = 0; x < client.width(); ++x)
        for (int y = top; y <= client.bottom(); ++y)
            if (Darkness(At(img, client.x() + x, y)) > 100) {
                ink[size_t(x)] = true;
                break;
            }
    // Runs of ink separated by more than a wide space belong to different
    // panels' texts: the clock is the last, the status text the one before.
    const int gap = int(std::lround(points * 96.0 / 72.0 * ratio * 1.2));
    std::vector<std::pair<int, int>> runs;
    for (int x = 0; x < client.width(); ++x) {
        if (!ink[size_t(x)])
            continue;
        if (!runs.empty() && x - runs.back().second <= gap)
            runs.back().second = x;
        else
            runs.push_back({x, x});
    }
    if (runs.size() < 2)
        return Fail("the status bar shows %d texts, expected the status and the clock", int(runs.size())), 1;
    const int clock = runs[runs.size() - 1].second - runs[runs.size() - 1].first + 1;
    // The digits take the same room, but their ink does not: the widths of
    // the narrowest and the widest times.
    int narrowest = 1 << 20, widest = 0;
    for (const char* t : {"00:00:00", "11:11:11", "10:01:01", "18:48:48", "14:44:44", "17:17:17", "20:22:22"}) {
        const int w = InkWidth(QLatin1String(t), points, ratio);
        narrowest = std::min(narrowest, w);
        widest = std::max(widest, w);
    }
    // Drawn by the bar's own text layout, the same text may come out a pixel
    // or two wider or narrower; a cut text loses a character or more.
    const int tolerance = int(std::ceil(3 * ratio));
    if (clock < narrowest - tolerance || clock > widest + tolerance)
        Fail("the clock shows %d device pixels of text, \"HH:MM:SS\" is %d to %d wide", clock, narrowest, widest);
    // The status text's words: from the first run after the mode text.
    const int wantStatus = InkWidth(text, points, ratio);
    bool found = false;
    for (size_t i = 0; i + 1 < runs.size() && !found; ++i) {
        // Words may be split by a wide space; join runs up to the status width.
        for (size_t j = i; j + 1 < runs.size(); ++j) {
            const int w = runs[j].second - runs[i].first + 1;
            if (std::abs(w - wantStatus) <= tolerance)
                found = true;
            if (w > wantStatus + tolerance)
                break;
        }
    }
    if (!found)
        Fail("no text of the status bar is \"%s\" whole (%d device pixels)", qPrintable(text), wantStatus);
    return failures ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    const QString verb = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    auto arg = [&](int i) { return QString::fromLocal8Bit(argv[i]); };
    auto rect = [&](int i) { return QRect(Number(argv[i]), Number(argv[i + 1]), Number(argv[i + 2]), Number(argv[i + 3])); };
    if (verb == QLatin1String("find-plot") && argc == 7) {
        QGuiApplication app(argc, argv);
        return FindPlot(arg(2), rect(3));
    }
    if (verb == QLatin1String("plot") && argc == 13) {
        QGuiApplication app(argc, argv);
        return CheckPlot(ProfileNamed(argv[2]), arg(3), rect(4), Number(argv[8]), arg(9).toDouble(), arg(10),
                         Mask(argv[11]), Number(argv[12]));
    }
    if (verb == QLatin1String("drawn") && argc == 12) {
        QGuiApplication app(argc, argv);
        return CheckDrawn(ProfileNamed(argv[2]), arg(3), rect(4), arg(9), Mask(argv[10]), Number(argv[11]));
    }
    if (verb == QLatin1String("controls") && argc >= 9) {
        QGuiApplication app(argc, argv);
        QStringList rects;
        for (int i = 8; i < argc; ++i)
            rects << arg(i);
        return CheckControls(arg(2), rect(3), arg(7).toDouble(), rects);
    }
    if (verb == QLatin1String("status") && argc == 10) {
        QGuiApplication app(argc, argv);
        return CheckStatus(arg(2), rect(3), arg(7).toDouble(), arg(8).toDouble(), arg(9));
    }
    std::fprintf(stderr,
                 "usage: e2e_screens_check find-plot IMAGE CX CY CW CH\n"
                 "       e2e_screens_check plot PROFILE IMAGE X Y W H ROWS RATIO DAT MASK SAMPLES\n"
                 "       e2e_screens_check drawn PROFILE IMAGE X Y W H RATIO RECORD MASK N\n"
                 "       e2e_screens_check controls IMAGE CX CY CW CH FACTOR L,T,W,H...\n"
                 "       e2e_screens_check status IMAGE CX CY CW CH POINTS RATIO TEXT\n");
    return 2;
}

/*
 * Chooses the window's scale, outer size, position and layout for the screen it opens on.
 * AvailableScreenArea supplies the rectangle; FitToScreen keeps the design size if it fits, else
 * steps the pixels per inch down until the compact layout's need is met or the lower limit is
 * reached. Design values count from 120 pixels per inch and compact profile values from 96, so
 * each kind has its own scaling function.
 */
#include "ScreenFit.h"

#include "LayoutProfile.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

int ScaleDesign(int v, int pixelsPerInch)
{
    const long long p = static_cast<long long>(v) * pixelsPerInch;
    const long long half = DesignPixelsPerInch / 2;
    // Integer division truncates towards zero, so a negative product is rounded by its magnitude:
    // at 100 pixels per inch 15 gives 13 and -15 gives -13.
    return static_cast<int>(p >= 0 ? (p + half) / DesignPixelsPerInch : -((-p + half) / DesignPixelsPerInch));
}

QRect ScaleDesign(const QRect& r, int pixelsPerInch)
{
    const int left = ScaleDesign(r.x(), pixelsPerInch);
    const int top = ScaleDesign(r.y(), pixelsPerInch);
    const int right = ScaleDesign(r.x() + r.width(), pixelsPerInch);
    const int bottom = ScaleDesign(r.y() + r.height(), pixelsPerInch);
    return QRect(left, top, right - left, bottom - top);
}

namespace {

// The coordinate that keeps [at, at + size) inside [low, low + room) where
// it can, moving it as little as possible; the start wins when it cannot.
int KeepInside(int at, int size, int low, int room)
{
    return std::max(low, std::min(at, low + room - size));
}

// The outer size at pixelsPerInch on that screen: the design size scaled,
// never smaller than the compact layout needs, never larger than the screen.
QSize OuterSizeAt(int pixelsPerInch, const QRect& available)
{
    // The screen limit must come last. With expandedTo last, the client area would meet the need
    // at any scale and the search in FitToScreen would stop at 96.
    return QSize(ScaleDesign(DesignOuterSize.width(), pixelsPerInch),
                 ScaleDesign(DesignOuterSize.height(), pixelsPerInch))
        .expandedTo(CompactClientNeeded(pixelsPerInch) + DesignFrame)
        .boundedTo(available.size());
}

} // namespace

QSize CompactClientNeeded(int pixelsPerInch)
{
    const LayoutProfile compact = CompactProfile();
    const QRect plot = compact.ShownGrafik(pixelsPerInch);
    return QSize(std::max(ScaleDesign(DesignTopRowRight, pixelsPerInch), plot.x() + plot.width()),
                 plot.y() + plot.height() + compact.ShownStatusHeight(pixelsPerInch));
}

ScreenFit FitToScreen(const QRect& available)
{
    ScreenFit fit;
    const bool designFits = available.width() >= DesignOuterSize.width()
                            && available.height() >= DesignOuterSize.height();
    if (!designFits) {
        int ppi = SmallScreenPixelsPerInch;
        while (ppi > SmallestPixelsPerInch) {
            // On an 800 x 600 area the client is 792 x 572. At 96 the need is 797 x 580, at 95 it
            // is 789 x 574, and at 94 it is 780 x 568, so the search stops there.
            const QSize client = OuterSizeAt(ppi, available) - DesignFrame;
            const QSize needed = CompactClientNeeded(ppi);
            if (client.width() >= needed.width() && client.height() >= needed.height())
                break;
            --ppi;
        }
        fit.pixelsPerInch = ppi;
        fit.outerSize = OuterSizeAt(ppi, available);
    }
    fit.position = QPoint(KeepInside(DesignPosition.x(), fit.outerSize.width(), available.x(), available.width()),
                          KeepInside(DesignPosition.y(), fit.outerSize.height(), available.y(), available.height()));
    fit.wide = ProfileForWidth(fit.outerSize.width()).wide;
    return fit;
}

QRect AvailableScreenArea()
{
    QScreen* screen = QGuiApplication::screenAt(DesignPosition);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(QPoint(0, 0), DesignOuterSize);
}

#include "ScreenFit.h"

#include "LayoutProfile.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

int ScaleDesign(int v, int pixelsPerInch)
{
    const long long p = static_cast<long long>(v) * pixelsPerInch;
    const long long half = DesignPixelsPerInch / 2;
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

} // namespace

ScreenFit FitToScreen(const QRect& available)
{
    ScreenFit fit;
    const bool designFits = available.width() >= DesignOuterSize.width()
                            && available.height() >= DesignOuterSize.height();
    if (!designFits) {
        fit.pixelsPerInch = SmallScreenPixelsPerInch;
        fit.outerSize = QSize(ScaleDesign(DesignOuterSize.width(), fit.pixelsPerInch),
                              ScaleDesign(DesignOuterSize.height(), fit.pixelsPerInch))
                            .boundedTo(available.size());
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

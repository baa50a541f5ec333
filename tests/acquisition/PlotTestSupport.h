#pragma once
// Shared helpers for the drawing tests: the two layout profiles and pixel
// queries on a plot image.

#include "Plot.h"

#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

#include <algorithm>
#include <cstdint>

struct TestProfile {
    const char* name;
    int width, height;
    std::uint8_t leftMargin, bandGap, timeLabelShift;
    int labelFontSize, timeFontSize;
};

inline constexpr TestProfile kWide{"wide", 1000, 675, 30, 20, 25, 11, 9};
inline constexpr TestProfile kCompact{"compact", 780, 520, 25, 0, 22, 9, 5};

inline const TestProfile& profileNamed(const QString& name)
{
    return name == QLatin1String("wide") ? kWide : kCompact;
}

// Sets the plot up as the window does at start: bitmap, geometry, cleared.
inline void applyProfile(TPlot& p, const TestProfile& pr)
{
    p.CreateBitmap(pr.width, pr.height);
    p.PlotRect = {0, 0, pr.width, pr.height};
    p.LeftMargin = pr.leftMargin;
    p.BandGap = pr.bandGap;
    p.PlotRight = pr.width - pr.leftMargin;
    p.TimeLabelShift = pr.timeLabelShift;
    p.LabelFontSize = pr.labelFontSize;
    p.TimeFontSize = pr.timeFontSize;
}

inline constexpr QRgb kBlack = qRgb(0, 0, 0);
inline constexpr QRgb kGrey = qRgb(240, 240, 240);

// The pixel as an opaque colour, comparable with qRgb() values.
inline QRgb px(const QImage& img, int x, int y)
{
    return img.pixel(x, y) | 0xff000000u;
}

inline bool same(QRgb a, QRgb b)
{
    return (a & 0xffffff) == (b & 0xffffff);
}

// Every pixel of colour c inside area, in row-major order.
inline QList<QPoint> pixelsOf(const QImage& img, QRgb c, QRect area = QRect())
{
    if (area.isNull())
        area = img.rect();
    area &= img.rect();
    QList<QPoint> out;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (same(img.pixel(x, y), c))
                out.append(QPoint(x, y));
    return out;
}

// Every pixel that differs from colour c inside area, in row-major order.
inline QList<QPoint> pixelsNot(const QImage& img, QRgb c, QRect area = QRect())
{
    if (area.isNull())
        area = img.rect();
    area &= img.rect();
    QList<QPoint> out;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (!same(img.pixel(x, y), c))
                out.append(QPoint(x, y));
    return out;
}

inline void sortRowMajor(QList<QPoint>& pts)
{
    std::sort(pts.begin(), pts.end(), [](QPoint a, QPoint b) {
        return a.y() != b.y() ? a.y() < b.y() : a.x() < b.x();
    });
}

inline QString describe(const QList<QPoint>& pts)
{
    QStringList parts;
    for (const QPoint& p : pts)
        parts << QStringLiteral("(%1,%2)").arg(p.x()).arg(p.y());
    return parts.join(QLatin1Char(' '));
}

/*
 * Holds the two fixed layouts and converts their values to the size at which the window shows
 * them. ProfileForWidth picks a layout from the outer width; the Shown methods then scale by the
 * window's pixels per inch over the profile's own, leaving the profile unchanged.
 */
#include "LayoutProfile.h"

namespace {

// v x num / den, rounded, halves up (v >= 0).
int Scaled(int v, int num, int den)
{
    // The product is 64-bit so that it cannot overflow, and adding den / 2 makes the truncating
    // division round.
    return static_cast<int>((static_cast<long long>(v) * num + den / 2) / den);
}

} // namespace

QRect LayoutProfile::ShownGrafik(int pixelsPerInch) const
{
    // By its edges, as the controls are scaled.
    const int ppi = PixelsPerInch();
    const int left = Scaled(grafik.x(), pixelsPerInch, ppi);
    const int top = Scaled(grafik.y(), pixelsPerInch, ppi);
    const int right = Scaled(grafik.x() + grafik.width(), pixelsPerInch, ppi);
    const int bottom = Scaled(grafik.y() + grafik.height(), pixelsPerInch, ppi);
    // At 90 pixels per inch the compact plot's top is 38 (from 37.5) and its bottom 525, so the
    // height is 487, where scaling 520 alone would give 488.
    return QRect(left, top, right - left, bottom - top);
}

int LayoutProfile::ShownStatusHeight(int pixelsPerInch) const
{
    return ShownWidth(statusHeight, pixelsPerInch);
}

int LayoutProfile::ShownWidth(int v, int pixelsPerInch) const
{
    return Scaled(v, pixelsPerInch, PixelsPerInch());
}

qreal LayoutProfile::ShownStatusPoints(int pixelsPerInch) const
{
    // Not rounded: the compact profile's 6 points become 5.625 at 90 pixels per inch.
    return qreal(statusFontSize) * pixelsPerInch / PixelsPerInch();
}

LayoutProfile WideProfile()
{
    LayoutProfile p;
    p.wide = true;
    p.grafik = QRect(12, 40, 1000, 675);
    p.plotRight = 1000;
    p.plotBottom = 675;
    p.leftMargin = 30;
    p.bandGap = 20;
    p.timeLabelShift = 25;
    p.labelFontSize = 11;
    p.timeFontSize = 9;
    p.statusFontSize = 7;
    p.statusHeight = 30;
    p.statusWidth = 1024;
    const int w[6] = {100, 150, 150, 120, 110, 320};
    for (int i = 0; i < 6; ++i)
        p.panelWidths[i] = w[i];
    p.panel6Width = 40;
    return p;
}

LayoutProfile CompactProfile()
{
    LayoutProfile p;
    p.wide = false;
    p.grafik = QRect(8, 40, 780, 520);
    p.plotRight = 780;
    p.plotBottom = 520;
    p.leftMargin = 25;
    p.timeLabelShift = 22;
    p.labelFontSize = 9;
    p.timeFontSize = 5;
    p.statusFontSize = 6;
    p.statusHeight = 20;
    p.statusWidth = 800;
    const int w[6] = {115, 125, 175, 75, 255, 50};
    for (int i = 0; i < 6; ++i)
        p.panelWidths[i] = w[i];
    return p;
}

LayoutProfile ProfileForWidth(int outerWidth)
{
    return outerWidth <= 1000 ? CompactProfile() : WideProfile();
}

#pragma once
// The two fixed layout profiles of the main window: wide for a 1024-pixel
// window, compact for an 800-pixel one. A profile's values are pixels as the
// plot draws them; where even the compact window does not fit the screen,
// the window shows the same plot, status bar and panels at a smaller scale
// (ShownAt).

#include <QRect>

struct LayoutProfile {
    bool wide = true;
    QRect grafik;            // left, top, width, height of the plot image
    int plotRight = 0;       // PlotRect.Right
    int plotBottom = 0;      // PlotRect.Bottom
    int leftMargin = 0;
    int bandGap = 0;         // only the wide profile sets it
    int timeLabelShift = 0;
    int labelFontSize = 0;
    int timeFontSize = 0;
    int statusFontSize = 0;  // points
    int statusHeight = 0;
    int statusWidth = 0;
    int panelWidths[6] = {};
    int panel6Width = 0;     // only the wide profile sets it

    // The pixels per inch the profile is laid out for: 120 for the wide
    // profile (a 1024-pixel window), 96 for the compact one (800 pixels).
    int PixelsPerInch() const { return wide ? 120 : 96; }
    // Where the plot image is shown and how large the status bar is drawn,
    // for a window laid out at pixelsPerInch: the profile's values scaled by
    // pixelsPerInch / PixelsPerInch(). The plot's own values (PlotRect,
    // margins, fonts) and the bitmap stay as they are.
    QRect ShownGrafik(int pixelsPerInch) const;
    int ShownStatusHeight(int pixelsPerInch) const;
    int ShownWidth(int v, int pixelsPerInch) const;
    qreal ShownStatusPoints(int pixelsPerInch) const;
};

LayoutProfile WideProfile();
LayoutProfile CompactProfile();
// Compact when the window's outer width at creation is 1000 or less.
LayoutProfile ProfileForWidth(int outerWidth);

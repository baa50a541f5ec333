#pragma once
// The two fixed layout profiles of the main window: wide for a 1024-pixel
// window, compact for an 800-pixel one.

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
};

LayoutProfile WideProfile();
LayoutProfile CompactProfile();
// Compact when the window's outer width at creation is 1000 or less.
LayoutProfile ProfileForWidth(int outerWidth);

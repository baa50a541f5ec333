#include "LayoutProfile.h"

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

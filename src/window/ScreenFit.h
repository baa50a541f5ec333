#pragma once
// How large the main window comes up, and where, on the screen it opens on.
//
// The window's design values are pixels at 120 pixels per inch. Where a
// 1024 x 768 outer frame fits in the screen's available area, the window
// keeps them. Where it does not, every design value of the window and its
// controls is scaled to 96 pixels per inch (0.8 of its size): the outer
// width then comes out at 1000 or less and the window opens in the compact
// layout profile. Where even the compact window does not fit (a short screen,
// a panel, a large scale factor), it is laid out at the largest pixels per
// inch below 96 at which the top row, the whole plot image and the status
// bar fit in the client area: the controls' design values and the compact
// profile's values are scaled alike, and the plot's bitmap is shown scaled
// as a whole (see PlotView.h). Either way the window opens whole on the
// screen.

#include <QPoint>
#include <QRect>
#include <QSize>

// The design: outer frame 1024 x 768 at 200,162, at 120 pixels per inch.
inline constexpr int DesignPixelsPerInch = 120;
inline constexpr int SmallScreenPixelsPerInch = 96;
inline constexpr QSize DesignOuterSize{1024, 768};
inline constexpr QPoint DesignPosition{200, 162};
// The frame the window system draws around the client area: 1024 x 768
// outer leaves a 1016 x 740 client area.
inline constexpr QSize DesignFrame{8, 28};
// The top row of controls ends at 996 (Calibrate: 916 + 80), design size.
inline constexpr int DesignTopRowRight = 996;
// The smallest scale the window is laid out at, however small the screen.
inline constexpr int SmallestPixelsPerInch = 48;

struct ScreenFit {
    int pixelsPerInch = DesignPixelsPerInch;  // the design values are scaled to this
    QSize outerSize = DesignOuterSize;        // frame included
    QPoint position = DesignPosition;         // of the outer frame
    bool wide = true;                         // the profile the outer width picks

    // The client area the outer size leaves inside the frame.
    QSize ClientSize() const { return outerSize - DesignFrame; }
};

// The client area the window needs at pixelsPerInch in the compact profile:
// the top row, the plot image as shown and the status bar below it.
QSize CompactClientNeeded(int pixelsPerInch);

// The choice for a screen whose available area (without panels and docks)
// is `available`, in the window system's logical pixels.
ScreenFit FitToScreen(const QRect& available);

// The available area of the screen the window opens on: the one holding the
// design position, else the primary screen. Needs the application object.
QRect AvailableScreenArea();

// A design value at pixelsPerInch: v x ppi / 120, rounded, halves up.
int ScaleDesign(int v, int pixelsPerInch);
// A design rectangle scaled by its edges, so that controls that touch or
// line up at design size still do.
QRect ScaleDesign(const QRect& r, int pixelsPerInch);

#pragma once
// The plot: its geometry, the channel bands, the grid and the sweeping trace.

#include "Canvas.h"
#include "SampleRecord.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>

struct TPlotRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// Channel k (1..8) colours and labels.
QRgb ChannelColor(int k);
QString ChannelLabel(int k);

class TPlot {
public:
    TPlot();
    // A copy draws on its own bitmap.
    TPlot(const TPlot& other);
    TPlot& operator=(const TPlot& other);

    // Geometry, zero until the layout profile sets it.
    TPlotRect PlotRect;
    std::uint8_t LeftMargin = 0;
    std::uint8_t BandGap = 0;
    int PlotRight = 0;
    int LabelFontSize = 0;
    int BandHeight[9] = {};  // index 1..8
    int BandBase[9] = {};
    int CursorX = 0;
    int LastX = 0;
    int LastY[9] = {};
    std::uint8_t TimeLabelShift = 0;
    int TimeFontSize = 0;

    // Formats a time of day (fraction of a day) for the time labels; when
    // unset, the labels read hh:mm:ss.
    std::function<QString(double)> FormatTime;

    // The bitmap shown by the plot image and the canvas that draws on it.
    QImage Bitmap;
    Canvas Canvas1;

    // Makes the bitmap at w x h, pen black, fill light grey, filled.
    void CreateBitmap(int w, int h);

    // Divides the height among the channels of mask (bit k-1 = channel k);
    // mask 0 keeps the bands.
    void LayoutBands(std::uint8_t mask);
    // Clears the plot, draws every band's frame and grid, resets the cursor.
    void DrawBasic();
    // Draws record r (sample number packetCount, 1-based) at CursorX.
    void ShowGraph(const TSampleRecord& r, int packetCount);
    // One step of the sweep, as live intake and replay take it: redraw the
    // frame when the trace has passed PlotRight, draw, advance.
    void PlotSample(const TSampleRecord& r, int packetCount);

    // Incremented on every change of the bitmap; the view repaints on change.
    quint64 Generation = 0;
};

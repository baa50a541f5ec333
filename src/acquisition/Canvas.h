#pragma once
// Pixel-exact drawing on the plot's image (Format_RGB32): fill, a line from
// p0 towards p1 without p1 itself (solid or dotted), and opaque text whose
// top-left corner is the given point.

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QString>

#include <optional>

enum class PenStyle { Solid, Dotted };

class Canvas {
public:
    // Draws on the given image; the image must outlive the canvas.
    explicit Canvas(QImage* image = nullptr) : img_(image) {}
    void SetImage(QImage* image) { img_ = image; }
    QImage* Image() const { return img_; }

    QRgb PenColor = qRgb(0, 0, 0);
    PenStyle Style = PenStyle::Solid;
    QRgb FillColor = qRgb(240, 240, 240);
    int FontSize = 8;               // points
    QRgb FontColor = qRgb(0, 0, 0);

    // Dotted pen: DotOn pixels in the pen colour, then DotOff pixels in the
    // fill colour, counted along the line's major axis from p0. The pattern
    // starts afresh with every line.
    static constexpr int DotOn = 3;
    static constexpr int DotOff = 3;
    // Points are turned into pixels at this fixed resolution, so text has
    // the same size whatever the screen or the image's own resolution.
    static constexpr int PixelsPerInch = 96;
    static constexpr const char* FontFamily = "DejaVu Sans";

    // Fills the rectangle x .. x + width - 1, y .. y + height - 1 (that is,
    // right/bottom exclusive) with FillColor, clipped to the image.
    void FillRect(const QRect& r);
    // The pixels from p0 towards p1, p1 excluded (Bresenham; where the line
    // passes exactly between two pixels, the one farther from p0 is taken).
    // Clipped to the image; any coordinates are safe.
    void Line(QPoint p0, QPoint p1);
    // Text with its cell's top-left at (x, y); the cell is filled with
    // FillColor first.
    void TextOut(int x, int y, const QString& text);
    // Size of the text's cell in the current font: advance width x line height.
    QSize TextExtent(const QString& text) const;

    // The parts of the image changed since the last call (empty if none),
    // as a few rectangles, so a view repaints only those.
    QRegion TakeChanged();
    bool HasChanged() const { return changedCount_ > 0; }

private:
    void updateFont() const;
    // Adds r (inside the image) to the changed parts.
    void touch(const QRect& r);

    QImage* img_;
    mutable int fontSizeCached_ = -1;
    mutable QFont font_;
    mutable std::optional<QFontMetrics> metrics_;
    // Changed parts: rectangles that touch are merged, so each trace
    // keeps one of its own; past the limit the closest one grows.
    static constexpr int MaxChanged = 16;
    QRect changed_[MaxChanged];
    int changedCount_ = 0;
};

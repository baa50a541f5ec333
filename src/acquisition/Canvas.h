#pragma once
// Pixel-exact drawing on the plot's image (Format_RGB32): fill, a line from
// p0 towards p1 without p1 itself (solid or dotted), and opaque text whose
// top-left corner is the given point.

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>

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

    // Fills r (left/top inclusive, right/bottom exclusive) with FillColor.
    void FillRect(const QRect& r);
    // The pixels from p0 towards p1, p1 excluded; clipped to the image.
    void Line(QPoint p0, QPoint p1);
    // Text with its cell's top-left at (x, y); the cell is filled with
    // FillColor first.
    void TextOut(int x, int y, const QString& text);
    // Size of the text's cell in the current font.
    QSize TextExtent(const QString& text) const;

private:
    QImage* img_;
};

#pragma once
// Draws "prefix" + a decimal count + "suffix" in one font, as a text layout of
// the whole string would, without shaping the text again for every count.
// The layout of a template with the same number of digits ("0000") is made
// once; drawing a count puts the glyphs of its digits in place of the
// template's and moves them and what follows by the kerning of each pair of
// digits (Arial kerns "11"), measured once per font. That is exact where the
// ten digits share one advance and are not kerned against the text around
// them (the usual tabular digits); for any other font Draw lays out the real
// text each time.

#include <QFont>
#include <QGlyphRun>
#include <QLatin1StringView>
#include <QList>
#include <QPointF>
#include <QString>

#include <array>

class QPaintDevice;
class QPainter;

class TCountText {
public:
    // Draws the text with its layout's top-left corner at topLeft. prefix and
    // suffix must stay valid while this object is used (string literals).
    void Draw(QPainter& p, const QFont& font, QPointF topLeft, QLatin1StringView prefix, qint64 count,
              QLatin1StringView suffix);
    // Width and height of the text's layout on device.
    QSizeF Size(const QFont& font, const QPaintDevice* device, QLatin1StringView prefix, qint64 count,
                QLatin1StringView suffix);

    // Any text, laid out whole: what Draw must look like.
    static void DrawLaidOut(QPainter& p, const QFont& font, QPointF topLeft, const QString& text);
    static QSizeF LaidOutSize(const QFont& font, const QPaintDevice* device, const QString& text);

    // The last Draw used the template (for tests).
    bool UsedTemplate() const { return usedTemplate_; }

private:
    bool Prepare(const QFont& font, const QPaintDevice* device, QLatin1StringView prefix, int digits,
                 QLatin1StringView suffix);

    // The template in force.
    QFont font_;
    int dpiX_ = 0, dpiY_ = 0;  // of the device it was laid out for
    QLatin1StringView prefix_, suffix_;
    int digits_ = -1;
    bool usable_ = false;
    QSizeF size_;
    QList<QGlyphRun> runs_;  // prefix, digits and suffix, in order
    QList<QList<QPointF>> positions_;  // the template's glyph positions, per run
    int digitRun_ = -1;  // the run that holds the digits' glyphs
    int firstDigitGlyph_ = 0;  // the first digit's glyph in it
    std::array<quint32, 10> digitGlyphs_{};
    std::array<std::array<qreal, 10>, 10> kern_{};  // [left digit][right digit]
    bool kerningUsable_ = false;  // no kerning against the prefix and suffix
    bool usedTemplate_ = false;

    // The digits of a count, most significant first, and their kerning.
    int Digits(qint64 count, std::array<int, 20>& d) const;
    qreal Kerning(const std::array<int, 20>& d, int n) const;
};

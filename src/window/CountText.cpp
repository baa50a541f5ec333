/*
 * Draws and measures a count between two fixed texts by patching a stored layout of zeros. Size
 * and Draw both go through Prepare, which keeps one template and rebuilds it when the font,
 * resolution, surrounding text or number of digits changes. Where Prepare refuses, or the count is
 * negative, the real string is laid out instead. Kerning is stored per digit pair and applied
 * relative to the pair "00", whose kerning the template already contains.
 */
#include "CountText.h"

#include <QPainter>
#include <QRawFont>
#include <QTextLayout>

#include <cmath>

namespace {

// Zero counts as one digit, and a sign is not counted.
int DigitCount(qint64 n)
{
    int d = 1;
    for (n = n < 0 ? -n : n; n >= 10; n /= 10)
        ++d;
    return d;
}

QString Joined(QLatin1StringView prefix, qint64 count, QLatin1StringView suffix)
{
    return prefix + QString::number(count) + suffix;
}

// One line, no wrapping: the layout a painter's drawText gives a short text.
void LayOut(QTextLayout& layout)
{
    layout.setCacheEnabled(true);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid())
        line.setPosition(QPointF(0, 0));
    layout.endLayout();
}

// The space between two characters laid out together beyond the first one's
// advance: their kerning.
qreal PairKerning(const QFont& font, const QPaintDevice* device, QChar a, QChar b, bool& ok)
{
    QTextLayout layout(QString(a) + b, font, device);
    LayOut(layout);
    const QList<QGlyphRun> runs = layout.glyphRuns();
    // Anything but one run of two glyphs cannot be measured. ok is only ever cleared here, so a
    // caller can pass one flag through many calls and test it once at the end.
    if (runs.size() != 1 || runs[0].positions().size() != 2) {
        ok = false;
        return 0;
    }
    const QList<QPointF> pos = runs[0].positions();
    const QList<QPointF> adv = runs[0].rawFont().advancesForGlyphIndexes(runs[0].glyphIndexes());
    // With a first advance of 10 and the second glyph at 9.3, the result is -0.7.
    return pos[1].x() - pos[0].x() - adv[0].x();
}

}  // namespace

void TCountText::DrawLaidOut(QPainter& p, const QFont& font, QPointF topLeft, const QString& text)
{
    QTextLayout layout(text, font, p.device());
    LayOut(layout);
    layout.draw(&p, topLeft);
}

QSizeF TCountText::LaidOutSize(const QFont& font, const QPaintDevice* device, const QString& text)
{
    QTextLayout layout(text, font, device);
    LayOut(layout);
    if (layout.lineCount() != 1)
        return QSizeF();
    return QSizeF(layout.lineAt(0).naturalTextWidth(), layout.lineAt(0).height());
}

bool TCountText::Prepare(const QFont& font, const QPaintDevice* device, QLatin1StringView prefix, int digits,
                         QLatin1StringView suffix)
{
    const int dpiX = device ? device->logicalDpiX() : 0;
    const int dpiY = device ? device->logicalDpiY() : 0;
    const bool sameFont = dpiX == dpiX_ && dpiY == dpiY_ && font == font_ && digits_ >= 0;
    // Comparing addresses keeps the repeated call cheap, which is why the texts must outlive this
    // object. A refusal is remembered too, so an unsuitable font is not examined again for each
    // count.
    if (sameFont && digits == digits_ && prefix.data() == prefix_.data() && prefix.size() == prefix_.size()
        && suffix.data() == suffix_.data() && suffix.size() == suffix_.size())
        return usable_;
    // Must be worked out before the members below are overwritten. When only the length changes,
    // as from 999 to 1000, the pair table is kept and its many small layouts are spared.
    const bool sameEnds = sameFont && prefix == prefix_ && suffix == suffix_;
    dpiX_ = dpiX;
    dpiY_ = dpiY;
    font_ = font;
    prefix_ = prefix;
    suffix_ = suffix;
    digits_ = digits;
    // Cleared before the first early return, so that a refusal leaves no half-built template
    // marked usable.
    usable_ = false;
    runs_.clear();
    positions_.clear();
    digitRun_ = -1;

    const QString text = prefix + QString(digits, u'0') + suffix;
    QTextLayout layout(text, font, device);
    LayOut(layout);
    if (layout.lineCount() != 1)
        return false;
    size_ = QSizeF(layout.lineAt(0).naturalTextWidth(), layout.lineAt(0).height());

    const QList<QGlyphRun> digitRuns = layout.glyphRuns(int(prefix.size()), digits);
    if (digitRuns.size() != 1 || digitRuns[0].glyphIndexes().size() != digits)
        return false;  // ligatures, a fallback font: not one glyph per digit
    const QRawFont raw = digitRuns[0].rawFont();
    const QList<quint32> glyphs = raw.glyphIndexesForString(QStringLiteral("0123456789"));
    if (glyphs.size() != 10)
        return false;
    const QList<QPointF> advances = raw.advancesForGlyphIndexes(glyphs);
    for (int d = 0; d < 10; ++d) {
        // Glyph index 0 means the font lacks the character. Equal advances let any digit take the
        // place of a template zero without moving its neighbours, apart from kerning.
        if (glyphs[d] == 0 || advances[d] != advances[0])
            return false;  // a missing digit, or proportional digits
        digitGlyphs_[size_t(d)] = glyphs[d];
    }
    // Kerning among the digits, and none against the text around them.
    if (!sameEnds) {
        bool ok = true;
        for (int a = 0; a < 10; ++a) {
            const QChar da(u'0' + a);
            for (int b = 0; b < 10; ++b)
                kern_[size_t(a)][size_t(b)] = PairKerning(font, device, da, QChar(u'0' + b), ok);
            // The template only shows how a zero sits beside the prefix and suffix; kerning there
            // for another digit would shift text that Draw leaves in place.
            if (!prefix.isEmpty() && PairKerning(font, device, QChar(prefix.back()), da, ok) != 0)
                ok = false;
            if (!suffix.isEmpty() && PairKerning(font, device, da, QChar(suffix.front()), ok) != 0)
                ok = false;
        }
        kerningUsable_ = ok;
    }
    if (!kerningUsable_)
        return false;
    // Checks the measured model against the real layout: each zero must follow the last by one
    // advance plus the "00" kerning. A layout that spaces them otherwise, by rounding for
    // instance, is refused.
    const QList<QPointF> placed = digitRuns[0].positions();
    for (int i = 1; i < placed.size(); ++i)
        if (std::abs(placed[i].x() - placed[i - 1].x() - advances[0].x() - kern_[0][0]) > 1e-3)
            return false;

    // The whole text as runs, and where the digits are among them.
    runs_ = layout.glyphRuns();
    const QPointF firstDigit = placed[0];
    for (int r = 0; r < runs_.size(); ++r) {
        // Appended before the search can skip a run, because Draw indexes positions_ and runs_
        // with the same number.
        positions_.append(runs_[r].positions());
        if (digitRun_ >= 0 || runs_[r].rawFont() != raw)
            continue;
        const QList<QPointF>& pos = positions_.back();
        const QList<quint32> idx = runs_[r].glyphIndexes();
        // The position tells the first counted digit from a zero in the prefix, and the bound
        // ensures that all digits lie within this run, as Draw relies on.
        for (int g = 0; g + digits <= pos.size(); ++g) {
            if (pos[g] == firstDigit && idx[g] == glyphs[0]) {
                digitRun_ = r;
                firstDigitGlyph_ = g;
                break;
            }
        }
    }
    if (digitRun_ < 0) {
        runs_.clear();
        positions_.clear();
        return false;
    }
    usable_ = true;
    return true;
}

// Fills from the back: 120 gives 1, 2, 0 and returns 3. Entries beyond the returned length stay
// unset; 20 places are enough for any qint64.
int TCountText::Digits(qint64 count, std::array<int, 20>& d) const
{
    const int n = DigitCount(count);
    for (int i = n - 1; i >= 0; --i, count /= 10)
        d[size_t(i)] = int(count % 10);
    return n;
}

qreal TCountText::Kerning(const std::array<int, 20>& d, int n) const
{
    qreal k = 0;
    // If "11" kerns by -0.7 and the other pairs by 0, 110 gives -0.7 in total.
    for (int i = 0; i + 1 < n; ++i)
        k += kern_[size_t(d[size_t(i)])][size_t(d[size_t(i + 1)])] - kern_[0][0];
    return k;
}

QSizeF TCountText::Size(const QFont& font, const QPaintDevice* device, QLatin1StringView prefix, qint64 count,
                        QLatin1StringView suffix)
{
    if (count >= 0 && Prepare(font, device, prefix, DigitCount(count), suffix)) {
        std::array<int, 20> d;
        const int n = Digits(count, d);
        return QSizeF(size_.width() + Kerning(d, n), size_.height());
    }
    return LaidOutSize(font, device, Joined(prefix, count, suffix));
}

void TCountText::Draw(QPainter& p, const QFont& font, QPointF topLeft, QLatin1StringView prefix, qint64 count,
                      QLatin1StringView suffix)
{
    usedTemplate_ = false;
    if (count < 0 || !Prepare(font, p.device(), prefix, DigitCount(count), suffix)) {
        DrawLaidOut(p, font, topLeft, Joined(prefix, count, suffix));
        return;
    }
    std::array<int, 20> d;
    const int n = Digits(count, d);
    // The digits' glyphs, each moved by the kerning before it; every glyph
    // right of the digits by all of it.
    const qreal lastDigitX = positions_[digitRun_][firstDigitGlyph_ + n - 1].x();
    const qreal total = Kerning(d, n);
    for (int r = 0; r < runs_.size(); ++r) {
        QGlyphRun& run = runs_[r];
        // Works on a copy, so positions_ keeps the template's places and shifts do not add up from
        // one draw to the next.
        QList<QPointF> pos = positions_[r];
        if (r == digitRun_) {
            QList<quint32> idx = run.glyphIndexes();
            // Grows after each digit is placed, so a digit gets only the kerning of the pairs
            // before it: in 110 with "11" at -0.7, the shifts are 0, -0.7 and -0.7.
            qreal shift = 0;
            for (int i = 0; i < n; ++i) {
                idx[firstDigitGlyph_ + i] = digitGlyphs_[size_t(d[size_t(i)])];
                pos[firstDigitGlyph_ + i].rx() += shift;
                if (i + 1 < n)
                    shift += kern_[size_t(d[size_t(i)])][size_t(d[size_t(i + 1)])] - kern_[0][0];
            }
            // The stored run keeps these glyphs after drawing; that does no harm, since the next
            // draw replaces all n of them.
            run.setGlyphIndexes(idx);
        }
        // The digits are left out because they have had their own shifts; lastDigitX comes from
        // the unshifted template, as do the positions compared with it.
        if (total != 0)
            for (int g = 0; g < pos.size(); ++g)
                if (!(r == digitRun_ && g >= firstDigitGlyph_ && g < firstDigitGlyph_ + n) && pos[g].x() > lastDigitX)
                    pos[g].rx() += total;
        run.setPositions(pos);
        p.drawGlyphRun(topLeft, run);
    }
    usedTemplate_ = true;
}

#include "Canvas.h"

#include <cstring>

#include <QPainter>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

inline quint32 opaque(QRgb c) { return c | 0xff000000u; }

bool drawable(const QImage* img)
{
    return img && !img->isNull() && img->depth() == 32;
}

} // namespace

void Canvas::FillRect(const QRect& r)
{
    if (!drawable(img_) || r.width() <= 0 || r.height() <= 0)
        return;
    const qint64 x0 = std::max<qint64>(r.x(), 0);
    const qint64 y0 = std::max<qint64>(r.y(), 0);
    const qint64 x1 = std::min<qint64>(qint64(r.x()) + r.width(), img_->width());
    const qint64 y1 = std::min<qint64>(qint64(r.y()) + r.height(), img_->height());
    if (x0 >= x1 || y0 >= y1)
        return;
    touch(QRect(QPoint(int(x0), int(y0)), QPoint(int(x1 - 1), int(y1 - 1))));
    uchar* bits = img_->bits();
    const qsizetype bpl = img_->bytesPerLine();
    const quint32 c = opaque(FillColor);
    // The first row pixel by pixel, the others copied from it: the copy moves
    // wide blocks where the fill (a 32-bit pattern) stores one pixel at a
    // time, and the plot is cleared whole at every sweep.
    auto* first = reinterpret_cast<quint32*>(bits + y0 * bpl) + x0;
    const size_t rowBytes = size_t(x1 - x0) * sizeof(quint32);
    std::fill(first, first + (x1 - x0), c);
    for (qint64 y = y0 + 1; y < y1; ++y)
        std::memcpy(reinterpret_cast<quint32*>(bits + y * bpl) + x0, first, rowBytes);
}

void Canvas::Line(QPoint p0, QPoint p1)
{
    if (!drawable(img_))
        return;
    const qint64 dx = qint64(p1.x()) - p0.x();
    const qint64 dy = qint64(p1.y()) - p0.y();
    const qint64 adx = dx < 0 ? -dx : dx;
    const qint64 ady = dy < 0 ? -dy : dy;
    if (adx == 0 && ady == 0)
        return;

    const qint64 w = img_->width();
    const qint64 h = img_->height();
    const bool xMajor = adx >= ady;

    // Walk the major axis one pixel per step; the minor offset after step i
    // is floor((2*i*dMin + dMaj) / (2*dMaj)), i.e. i*dMin/dMaj rounded with
    // halves away from p0. Steps 0 .. n-1 are drawn; step n would be p1.
    const qint64 n = xMajor ? adx : ady;
    const qint64 dMaj = n;
    const qint64 dMin = xMajor ? ady : adx;
    const qint64 maj0 = xMajor ? p0.x() : p0.y();
    const qint64 min0 = xMajor ? p0.y() : p0.x();
    const int sMaj = (xMajor ? dx : dy) < 0 ? -1 : 1;
    const int sMin = (xMajor ? dy : dx) < 0 ? -1 : 1;
    const qint64 majLimit = xMajor ? w : h;
    const qint64 minLimit = xMajor ? h : w;

    // Only the steps whose major coordinate lies inside the image.
    qint64 iLo, iHi;
    if (sMaj > 0) {
        iLo = std::max<qint64>(0, -maj0);
        iHi = std::min<qint64>(n, majLimit - maj0);
    } else {
        iLo = std::max<qint64>(0, maj0 - majLimit + 1);
        iHi = std::min<qint64>(n, maj0 + 1);
    }
    if (iLo >= iHi)
        return;
    // The changed part: the line's bounding box, clipped.
    {
        const qint64 x0 = std::max<qint64>(0, std::min(p0.x(), p1.x()));
        const qint64 y0 = std::max<qint64>(0, std::min(p0.y(), p1.y()));
        const qint64 x1 = std::min<qint64>(w - 1, std::max(p0.x(), p1.x()));
        const qint64 y1 = std::min<qint64>(h - 1, std::max(p0.y(), p1.y()));
        if (x0 <= x1 && y0 <= y1)
            touch(QRect(QPoint(int(x0), int(y0)), QPoint(int(x1), int(y1))));
    }

    const qint64 twoMaj = 2 * dMaj;
    // Unclipped lines (the usual case) start with q = 0, rem = dMaj.
    qint64 q = 0;
    qint64 rem = dMaj;
    if (iLo > 0) {
        const __int128 num = __int128(2) * iLo * dMin + dMaj;
        q = qint64(num / twoMaj);
        rem = qint64(num % twoMaj);
    }
    const qint64 twoMin = 2 * dMin;

    uchar* bits = img_->bits();
    const qsizetype bpl = img_->bytesPerLine();
    const quint32 pen = opaque(PenColor);
    const quint32 fill = opaque(FillColor);
    const qint64 majStride = xMajor ? qint64(sMaj) * 4 : qint64(sMaj) * bpl;
    const qint64 minStride = xMajor ? qint64(sMin) * bpl : qint64(sMin) * 4;

    qint64 maj = maj0 + sMaj * iLo;
    qint64 mn = min0 + sMin * q;
    // Byte offset of (maj, mn); only dereferenced when mn is inside too.
    qint64 off = xMajor ? mn * bpl + maj * 4 : maj * bpl + mn * 4;

    if (Style == PenStyle::Solid) {
        if (dMin == 0) {
            if (mn < 0 || mn >= minLimit)
                return;
            if (xMajor) {
                const qint64 a = sMaj > 0 ? maj : maj0 + sMaj * (iHi - 1);
                auto* row = reinterpret_cast<quint32*>(bits + mn * bpl);
                std::fill(row + a, row + a + (iHi - iLo), pen);
                return;
            }
            for (qint64 i = iLo; i < iHi; ++i, off += majStride)
                *reinterpret_cast<quint32*>(bits + off) = pen;
            return;
        }
        for (qint64 i = iLo; i < iHi; ++i) {
            if (mn >= 0 && mn < minLimit)
                *reinterpret_cast<quint32*>(bits + off) = pen;
            off += majStride;
            rem += twoMin;
            if (rem >= twoMaj) {
                rem -= twoMaj;
                mn += sMin;
                off += minStride;
            }
        }
        return;
    }

    constexpr int period = DotOn + DotOff;
    int phase = int(iLo % period);
    for (qint64 i = iLo; i < iHi; ++i) {
        if (mn >= 0 && mn < minLimit)
            *reinterpret_cast<quint32*>(bits + off) = phase < DotOn ? pen : fill;
        if (++phase == period)
            phase = 0;
        off += majStride;
        rem += twoMin;
        if (rem >= twoMaj) {
            rem -= twoMaj;
            mn += sMin;
            off += minStride;
        }
    }
}

void Canvas::touch(const QRect& r)
{
    if (r.isEmpty())
        return;
    // Plain corner arithmetic: this runs for every line drawn.
    const int l = r.left(), t = r.top(), rt = r.right(), b = r.bottom();
    for (int i = 0; i < changedCount_; ++i) {
        QRect& c = changed_[i];
        if (l <= c.right() + 1 && rt >= c.left() - 1 && t <= c.bottom() + 1 && b >= c.top() - 1) {
            c.setCoords(std::min(l, c.left()), std::min(t, c.top()), std::max(rt, c.right()),
                        std::max(b, c.bottom()));
            return;
        }
    }
    if (changedCount_ < MaxChanged) {
        changed_[changedCount_++] = r;
        return;
    }
    int best = 0;
    qint64 bestGrowth = std::numeric_limits<qint64>::max();
    for (int i = 0; i < changedCount_; ++i) {
        const QRect u = changed_[i] | r;
        const qint64 growth = qint64(u.width()) * u.height() - qint64(changed_[i].width()) * changed_[i].height();
        if (growth < bestGrowth) {
            bestGrowth = growth;
            best = i;
        }
    }
    changed_[best] |= r;
}

QRegion Canvas::TakeChanged()
{
    QRegion region;
    for (int i = 0; i < changedCount_; ++i)
        region += changed_[i];
    changedCount_ = 0;
    return region;
}

void Canvas::updateFont() const
{
    if (fontSizeCached_ == FontSize && metrics_)
        return;
    QFont f(QString::fromLatin1(FontFamily));
    // Points to pixels as the classic display does it: size * ppi / 72,
    // rounded half up.
    const int px = std::max(1, (FontSize * PixelsPerInch + 36) / 72);
    f.setPixelSize(px);
    f.setStyleStrategy(QFont::NoAntialias);
    font_ = f;
    metrics_.emplace(font_);
    fontSizeCached_ = FontSize;
}

QSize Canvas::TextExtent(const QString& text) const
{
    updateFont();
    return QSize(metrics_->horizontalAdvance(text), metrics_->height());
}

void Canvas::TextOut(int x, int y, const QString& text)
{
    if (!drawable(img_))
        return;
    updateFont();
    const QSize cell(metrics_->horizontalAdvance(text), metrics_->height());
    FillRect(QRect(QPoint(x, y), cell));
    if (text.isEmpty())
        return;
    // Glyphs may reach beyond the cell.
    const QRect ink = metrics_->boundingRect(text).translated(x, y + metrics_->ascent()) & img_->rect();
    touch(ink);
    QPainter p(img_);
    p.setFont(font_);
    p.setPen(QColor::fromRgb(FontColor));
    p.drawText(x, y + metrics_->ascent(), text);
}

/*
 * Draws a row of text panels and collects their changes between frames. The setters store the new
 * value and add the affected rectangle to changed_; a tick of the frame clock hands that area to
 * Qt through FrameTick, and paintEvent redraws the panels it touches. PanelRect gives the geometry
 * for both marking and painting. FitPanelWidths stands apart and only computes widths.
 */
#include "StatusBar.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QStyleOption>

#include "PlotView.h"

#include <cmath>
#include <numeric>

std::array<int, 6> FitPanelWidths(const std::array<int, 6>& widths, int barWidth, const PanelNeeds& needs)
{
    std::array<int, 6> w = widths;
    const auto clockRoom = [&] { return barWidth - std::accumulate(w.begin(), w.end(), 0); };
    if (w[5] >= needs.status && clockRoom() >= needs.clock)
        return w;
    // For example, widths 115, 125, 175, 75, 255, 50 in a bar of 800 leave the clock 5. With needs
    // of 130, 120 and 60, panel 4 shrinks to 130 and panel 5 grows to 120, which leaves the clock
    // 60.
    w[4] = std::min(w[4], needs.mode);
    w[5] = std::max(w[5], needs.status);
    if (clockRoom() < needs.clock)
        w[5] = needs.status;
    return w;
}

TStatusBar::TStatusBar(QWidget* parent, int panelCount)
    : QWidget(parent), panels_(static_cast<size_t>(panelCount)), countTexts_(static_cast<size_t>(panelCount)),
      changedPanel_(panelCount, false)
{
    // paintEvent covers every pixel it is asked for.
    setAttribute(Qt::WA_OpaquePaintEvent);
    TFrameClock::Instance().Add(this);
    if (parent)
        parent->installEventFilter(this);
}

TStatusBar::~TStatusBar()
{
    // Forget rather than Instance, because the clock is a child of the application object and may
    // be gone already; Instance would then make a new one.
    TFrameClock::Forget(this);
}

QString TStatusBar::Text(int i) const
{
    const TStatusPanel& p = panels_[i];
    if (p.Count < 0)
        return p.Text;
    return p.Prefix + QString::number(p.Count) + p.Suffix;
}

void TStatusBar::SetText(int i, const QString& text)
{
    // Set without comparing: repaints are paced anyway, and comparing two
    // long texts on every packet costs more than it saves.
    panels_[i].Text = text;
    // A negative count switches the panel from its counting text back to Text.
    panels_[i].Count = -1;
    changed_ |= PanelRect(i);
}

void TStatusBar::SetCount(int i, QLatin1StringView prefix, int count, QLatin1StringView suffix)
{
    TStatusPanel& p = panels_[i];
    p.Prefix = prefix;
    p.Suffix = suffix;
    p.Count = count;
    // Until a tick clears the flag, further counts only replace the stored values, since the panel
    // is already marked.
    if (!changedPanel_[i]) {
        changedPanel_[i] = true;
        changed_ |= PanelRect(i);
    }
}

void TStatusBar::SetWidth(int i, int width)
{
    panels_[i].Width = width;
    // A new width moves the panels to its right as well, so the whole bar is marked.
    changed_ = rect();
}

void TStatusBar::SetAlignment(int i, Qt::Alignment a)
{
    panels_[i].Alignment = a;
    changed_ |= PanelRect(i);
}

QRect TStatusBar::PanelRect(int i) const
{
    int x = 0;
    for (int k = 0; k < i; ++k)
        x += panels_[k].Width;
    // The last panel ignores its own Width, and gets 0 when the others already fill the bar.
    const int w = (i == PanelCount() - 1) ? std::max(0, width() - x) : panels_[i].Width;
    return QRect(x, 0, w, height());
}

int TStatusBar::WidthFor(const QString& text) const
{
    // The text area is the cell less the border (BorderWidth - 1 on the
    // right) and 2 pixels on either side; see paintEvent.
    const QSizeF size = TCountText::LaidOutSize(font(), this, text);
    // With BorderWidth 3, a text 50.3 wide needs 51 + 2 + 4 + 1 = 58; the final 1 is a spare
    // pixel.
    return static_cast<int>(std::ceil(size.width())) + BorderWidth - 1 + 4 + 1;
}

void TStatusBar::Dock()
{
    if (QWidget* p = parentWidget())
        setGeometry(0, p->height() - height(), p->width(), height());
}

void TStatusBar::FrameTick()
{
    if (changed_.isEmpty())
        return;
    update(changed_);
    changed_ = QRect();
    // The flags must be cleared together with changed_. A flag left set would keep SetCount from
    // marking its panel, and later counts would not be painted.
    changedPanel_.fill(false);
}

bool TStatusBar::eventFilter(QObject* o, QEvent* e)
{
    if (o == parentWidget() && e->type() == QEvent::Resize)
        Dock();
    return QWidget::eventFilter(o, e);
}

QPointF TStatusBar::TextOrigin(const QRectF& r, QSizeF size, Qt::Alignment a) const
{
    qreal x = r.left();
    if (a & Qt::AlignRight)
        x = r.right() - size.width();
    else if (a & Qt::AlignHCenter)
        x = r.left() + (r.width() - size.width()) / 2;
    return QPointF(x, r.top() + (r.height() - size.height()) / 2);
}

void TStatusBar::paintEvent(QPaintEvent* e)
{
    QPainter p(this);
    const QRect wanted = e->rect();
    p.fillRect(wanted, palette().window());
    const QFont f = font();
    p.setFont(f);
    for (int i = 0; i < PanelCount(); ++i) {
        const QRect cell = PanelRect(i);
        if (!cell.intersects(wanted))
            continue;
        const QRect r = cell.adjusted(0, 1, -BorderWidth + 1, -1);
        p.setPen(palette().color(QPalette::Mid));
        p.drawLine(r.topLeft(), r.topRight());
        p.drawLine(r.topLeft(), r.bottomLeft());
        p.setPen(palette().color(QPalette::Light));
        p.drawLine(r.bottomLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomRight());
        p.setPen(palette().color(QPalette::WindowText));
        // The text is laid out as one line in the panel, vertically centred;
        // a counting text set per data packet is drawn without laying it out
        // anew (TCountText), in the same place and the same pixels.
        const QRectF area = QRectF(r.adjusted(2, 0, -2, 0));
        const TStatusPanel& panel = panels_[i];
        p.save();
        // The clip keeps a text wider than its panel out of the neighbours; restore lifts it
        // before the next panel's border is drawn.
        p.setClipRect(area, Qt::IntersectClip);
        if (panel.Count >= 0) {
            TCountText& ct = countTexts_[size_t(i)];
            const QSizeF size = ct.Size(f, this, panel.Prefix, panel.Count, panel.Suffix);
            ct.Draw(p, f, TextOrigin(area, size, panel.Alignment), panel.Prefix, panel.Count, panel.Suffix);
        } else if (!panel.Text.isEmpty()) {
            const QSizeF size = TCountText::LaidOutSize(f, this, panel.Text);
            TCountText::DrawLaidOut(p, f, TextOrigin(area, size, panel.Alignment), panel.Text);
        }
        p.restore();
    }
}

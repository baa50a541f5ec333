#pragma once
// A status bar with fixed-width text panels, docked along the bottom edge of
// its parent. The last panel always reaches to the right end. Changed
// panels are repainted together with the plot (see TFrameClock), on the next
// frame of the screen: a text set per data packet costs no paint per packet,
// and a change (the clock's second) is on the screen within one frame.

#include "CountText.h"
#include "PlotView.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <array>
#include <vector>

// What the texts of the window's last three panels need, in pixels of the
// bar (TStatusBar::WidthFor): the longest mode text (panel 4), the longest
// status text (panel 5) and the time of day (panel 6, the rest of the bar).
struct PanelNeeds {
    int mode = 0;
    int status = 0;
    int clock = 0;
};

// The widths of panels 0 to 5 in a bar barWidth wide. The given widths are
// kept where they leave the status panel and the clock room for their texts.
// Otherwise panel 4 gets only the width of its longest text and the status
// panel at least what its text needs; should the clock still lack room, the
// status panel gets no more than it needs. The clock is the rest of the bar.
std::array<int, 6> FitPanelWidths(const std::array<int, 6>& widths, int barWidth, const PanelNeeds& needs);

struct TStatusPanel {
    QString Text;
    // A counting text ("Status: Receiving... 17 packets"): prefix, count and
    // suffix kept apart and joined only when read or painted, so that a text
    // set per data packet costs no formatting. Count < 0: Text alone.
    QLatin1StringView Prefix, Suffix;
    int Count = -1;
    int Width = 100;
    Qt::Alignment Alignment = Qt::AlignLeft;
};

class TStatusBar : public QWidget, public TFrameClient {
    Q_OBJECT
public:
    explicit TStatusBar(QWidget* parent, int panelCount);
    ~TStatusBar() override;

    int PanelCount() const { return static_cast<int>(panels_.size()); }
    const TStatusPanel& Panel(int i) const { return panels_[i]; }
    QString Text(int i) const;
    void SetText(int i, const QString& text);
    // Shows prefix + count in decimal + suffix; prefix and suffix must live
    // as long as the bar (string literals).
    void SetCount(int i, QLatin1StringView prefix, int count, QLatin1StringView suffix);
    void SetWidth(int i, int width);
    void SetAlignment(int i, Qt::Alignment a);
    // The panel's rectangle in the bar; the last one reaches the right end.
    QRect PanelRect(int i) const;
    // The width a panel needs to show the text whole, borders included.
    int WidthFor(const QString& text) const;

    int BorderWidth = 3;

    // Keeps the bar along the bottom edge across the parent's width.
    void Dock();

    bool FramePending() const override { return !changed_.isEmpty(); }
    void FrameTick() override;

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    // Where a text of that size starts in the panel's text area r.
    QPointF TextOrigin(const QRectF& r, QSizeF size, Qt::Alignment a) const;

    std::vector<TStatusPanel> panels_;
    std::vector<TCountText> countTexts_;  // per panel, for its counting text
    QRect changed_;  // to repaint
    QList<bool> changedPanel_;  // panels already in changed_
};

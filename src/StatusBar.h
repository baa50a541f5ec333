#pragma once
// A status bar with fixed-width text panels, docked along the bottom edge of
// its parent. The last panel always reaches to the right end. Repaints are
// throttled to the screen's rate, so a text set per data packet costs no
// paint per packet.

#include <QString>
#include <QTimer>
#include <QWidget>

#include <vector>

struct TStatusPanel {
    QString Text;
    int Width = 100;
    Qt::Alignment Alignment = Qt::AlignLeft;
};

class TStatusBar : public QWidget {
    Q_OBJECT
public:
    explicit TStatusBar(QWidget* parent, int panelCount);

    int PanelCount() const { return static_cast<int>(panels_.size()); }
    const TStatusPanel& Panel(int i) const { return panels_[i]; }
    QString Text(int i) const { return panels_[i].Text; }
    void SetText(int i, const QString& text);
    void SetWidth(int i, int width);
    void SetAlignment(int i, Qt::Alignment a);
    // The panel's rectangle in the bar; the last one reaches the right end.
    QRect PanelRect(int i) const;

    int BorderWidth = 3;

    // Keeps the bar along the bottom edge across the parent's width.
    void Dock();

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void ScheduleRepaint();

    std::vector<TStatusPanel> panels_;
    QTimer repaint_;
};

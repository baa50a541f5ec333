#pragma once
// Shows the plot's bitmap. The bitmap is drawn to directly; the view checks
// for changes at the screen's refresh rate and repaints at most that often.

#include <QTimer>
#include <QWidget>

class TPlot;

// Milliseconds between two repaints: one frame of the primary screen.
int RepaintIntervalMs();

class TPlotView : public QWidget {
    Q_OBJECT
public:
    TPlotView(QWidget* parent, const TPlot& plot);

    // Number of paints so far (the quiet live path is measured by it).
    quint64 PaintCount() const { return paints_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void Poll();

    const TPlot& plot_;
    QTimer poll_;
    quint64 shownGeneration_ = ~0ull;
    quint64 paints_ = 0;
};

/*
 * A timer compares the plot's change counter with the value last painted and asks for a repaint
 * only when they differ, so many samples drawn between two ticks cost one paint.
 */
#include "PlotView.h"

#include "Plot.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <cmath>

int RepaintIntervalMs()
{
    qreal hz = 60.0;
    if (const QScreen* s = QGuiApplication::primaryScreen())
        if (s->refreshRate() >= 1.0)
            hz = s->refreshRate();
    // Rounded up, so 60 Hz (16.67 ms) gives 17 ms.
    return std::max(1, static_cast<int>(std::ceil(1000.0 / hz)));
}

TPlotView::TPlotView(QWidget* parent, const TPlot& plot)
    : QWidget(parent), plot_(plot)
{
    // Qt then leaves the background alone, so paintEvent must cover the whole widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    poll_.setInterval(RepaintIntervalMs());
    connect(&poll_, &QTimer::timeout, this, &TPlotView::Poll);
    poll_.start();
}

void TPlotView::Poll()
{
    if (plot_.Generation != shownGeneration_ && isVisible())
        update();
}

void TPlotView::paintEvent(QPaintEvent*)
{
    ++paints_;
    shownGeneration_ = plot_.Generation;
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    p.drawImage(0, 0, plot_.Bitmap);
}

#include "PlotView.h"

#include "Plot.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>

#include <algorithm>
#include <cmath>

int RepaintIntervalMs()
{
    qreal hz = 60.0;
    if (const QScreen* s = QGuiApplication::primaryScreen())
        if (s->refreshRate() >= 1.0)
            hz = s->refreshRate();
    return std::max(1, static_cast<int>(std::ceil(1000.0 / hz)));
}

// ---- TFrameClock -------------------------------------------------------------

namespace {
QPointer<TFrameClock> theClock;
}

TFrameClock& TFrameClock::Instance()
{
    if (!theClock)
        theClock = new TFrameClock;
    return *theClock;
}

void TFrameClock::Forget(TFrameClient* c)
{
    if (theClock)
        theClock->Remove(c);
}

TFrameClock::TFrameClock()
    : QObject(QCoreApplication::instance()), intervalMs_(RepaintIntervalMs())
{
    sinceTick_.start();
    late_.setSingleShot(true);
    connect(&late_, &QTimer::timeout, this, &TFrameClock::Tick);
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
            &TFrameClock::AboutToBlock);
}

void TFrameClock::Add(TFrameClient* c)
{
    clients_.push_back(c);
}

void TFrameClock::Remove(TFrameClient* c)
{
    clients_.erase(std::remove(clients_.begin(), clients_.end(), c), clients_.end());
}

void TFrameClock::AboutToBlock()
{
    const bool pending = std::any_of(clients_.begin(), clients_.end(),
                                     [](const TFrameClient* c) { return c->FramePending(); });
    if (!pending) {
        late_.stop();
        return;
    }
    // A wake-up a little early in the frame (a timer of the same period that
    // started just before the last tick) still counts as the next frame.
    const qint64 since = sinceTick_.elapsed() + 2;
    if (since >= intervalMs_) {
        Tick();
        // A client that let this tick pass still has changes, and the loop
        // is about to sleep: the next frame must come without a further
        // event. Half a frame late, so that data arriving meanwhile (the
        // port's reads are paced by the frame too) ticks first.
        if (std::any_of(clients_.begin(), clients_.end(), [](const TFrameClient* c) { return c->FramePending(); }))
            late_.start(intervalMs_ + intervalMs_ / 2);
    } else if (!late_.isActive()) {
        // Half a frame late: data arriving meanwhile ticks first, without a
        // wake-up of its own.
        late_.start(int(intervalMs_ - since) + intervalMs_ / 2);
    }
}

void TFrameClock::Tick()
{
    late_.stop();
    sinceTick_.restart();
    const std::vector<TFrameClient*> clients = clients_;  // a tick may add or remove one
    for (TFrameClient* c : clients)
        if (std::find(clients_.begin(), clients_.end(), c) != clients_.end())
            c->FrameTick();
}

// ---- TPlotView ---------------------------------------------------------------

TPlotView::TPlotView(QWidget* parent, TPlot& plot)
    : QWidget(parent), plot_(plot)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    TFrameClock::Instance().Add(this);
}

TPlotView::~TPlotView()
{
    TFrameClock::Forget(this);
}

bool TPlotView::FramePending() const
{
    // The drawing code marks what it changes; Generation catches anything
    // else that touched the bitmap.
    return plot_.Canvas1.HasChanged() || plot_.Generation != shownGeneration_;
}

void TPlotView::FrameTick()
{
    if (++frames_ < FramesPerRepaint)
        return;
    frames_ = 0;
    const QRegion changed = plot_.Canvas1.TakeChanged();
    if (plot_.Generation == shownGeneration_ && changed.isEmpty())
        return;
    shownGeneration_ = plot_.Generation;
    if (!isVisible())
        return;  // a view is painted whole when it is shown
    if (changed.isEmpty()) {
        update();
    } else if (!Scaled()) {
        update(changed);
    } else {
        QRegion shown;
        for (const QRect& r : changed)
            shown += ViewRect(r);
        update(shown);
    }
}

bool TPlotView::Scaled() const
{
    return size() != plot_.Bitmap.size() && !plot_.Bitmap.isNull();
}

QRect TPlotView::ViewRect(const QRect& r) const
{
    const qreal sx = qreal(width()) / plot_.Bitmap.width();
    const qreal sy = qreal(height()) / plot_.Bitmap.height();
    // A pixel of the view blends the bitmap's pixels around it: one more on
    // every side.
    return QRectF(r.x() * sx, r.y() * sy, r.width() * sx, r.height() * sy).toAlignedRect().adjusted(-1, -1, 1, 1);
}

void TPlotView::paintEvent(QPaintEvent* e)
{
    ++paints_;
    QPainter p(this);
    if (Scaled()) {
        // The whole bitmap over the whole view, painted only where asked
        // (the painter clips to the region): every part is painted as the
        // same scaled picture.
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        p.drawImage(QRectF(rect()), plot_.Bitmap);
        return;
    }
    // On a screen of device pixel ratio 2 the bitmap is scaled without
    // smoothing: each plot pixel is a sharp 2 x 2 block.
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // Only what is asked for: the bitmap where it lies, background beyond.
    const QRect bitmap = plot_.Bitmap.rect();
    for (const QRect& r : e->region()) {
        const QRect image = r & bitmap;
        if (!image.isEmpty())
            p.drawImage(image.topLeft(), plot_.Bitmap, image);
    }
    const QRegion rest = e->region() - QRegion(bitmap);
    for (const QRect& r : rest)
        p.fillRect(r, palette().window());
}

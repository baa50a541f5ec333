#pragma once
// Shows the plot's bitmap. The bitmap is drawn to directly; the view
// repaints the parts that changed on every FramesPerRepaint-th frame of the
// screen at most, whatever the packet rate (see TFrameClock). A view of the
// bitmap's size shows each plot pixel as it is (a sharp block on a screen of
// device pixel ratio 2); a view of another size, on a screen too small for
// the window, shows the whole bitmap scaled to it, smoothly, so that no
// line of the plot falls between the screen's pixels.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <vector>

class TPlot;

// Milliseconds between two repaints: one frame of the primary screen.
int RepaintIntervalMs();

// A widget that shows live data and repaints on the frame clock's ticks.
class TFrameClient {
public:
    virtual ~TFrameClient() = default;
    // Something changed since the last tick.
    virtual bool FramePending() const = 0;
    // Ask Qt to repaint what changed.
    virtual void FrameTick() = 0;
};

// Paces the repaints of live data. While a client has changes, it ticks at
// most once per frame, when the event loop is about to wait: the repaint
// then rides on the wake-up that brought the data, and the repaints of all
// clients in one tick are painted in one pass. A timer ticks for the last
// changes that no further event follows. Nothing ticks while nothing
// changes. One clock per application (it needs the application object).
class TFrameClock : public QObject {
public:
    static TFrameClock& Instance();
    void Add(TFrameClient* c);
    void Remove(TFrameClient* c);
    // Removes c from the clock, if there is one still.
    static void Forget(TFrameClient* c);

private:
    TFrameClock();
    void AboutToBlock();
    void Tick();

    std::vector<TFrameClient*> clients_;
    QElapsedTimer sinceTick_;
    QTimer late_;  // for changes with no event after them
    int intervalMs_;
};

class TPlotView : public QWidget, public TFrameClient {
    Q_OBJECT
public:
    TPlotView(QWidget* parent, TPlot& plot);
    ~TPlotView() override;

    // Number of paints so far (the quiet live path is measured by it).
    quint64 PaintCount() const { return paints_; }

    // 30 repaints a second on a 60 Hz screen: steps of at most 10 pixels at
    // 300 samples a second, for half the cost of repainting every frame.
    static constexpr int FramesPerRepaint = 2;

    bool FramePending() const override;
    void FrameTick() override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool Scaled() const;
    // The part of the view that shows the bitmap's rectangle r.
    QRect ViewRect(const QRect& r) const;

    TPlot& plot_;
    quint64 shownGeneration_ = ~0ull;
    quint64 paints_ = 0;
    int frames_ = 0;  // frames since the last repaint
};

// The least a Qt widget window costs that shows a change every frame: it
// repaints one status-panel-sized area about 60 times a second and does
// nothing else. bench/measure-live runs it beside the monitor, so that the
// monitor's live CPU and wake-ups can be read against what the toolkit and
// the X server take for the same frame rate.
//   bench_qtfloor [INTERVAL_MS]   (default 16)

#include <QApplication>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <cstdlib>

namespace {

class Panel : public QWidget {
public:
    int frame = 0;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(Area, (frame & 1) ? Qt::white : Qt::lightGray);
    }

public:
    static constexpr QRect Area{0, 0, 300, 30};
};

}  // namespace

int main(int argc, char** argv)
{
    // As the monitor sends its images to X.
    qputenv("QT_XCB_NO_MITSHM", "1");
    QApplication app(argc, argv);
    Panel w;
    w.setWindowTitle(QStringLiteral("bench_qtfloor"));
    w.resize(1000, 700);
    w.show();
    QTimer frame;
    frame.setTimerType(Qt::PreciseTimer);
    QObject::connect(&frame, &QTimer::timeout, &w, [&w] {
        ++w.frame;
        w.update(Panel::Area);
    });
    frame.start(argc > 1 ? std::atoi(argv[1]) : 16);
    return app.exec();
}

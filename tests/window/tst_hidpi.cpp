// The window on a high-density screen (device pixel ratio 2): the plot's
// bitmap shown with each pixel a sharp 2 x 2 block, the controls' text
// drawn at the screen's own resolution.

#include "FormFixture.h"
#include "PlotView.h"

namespace {

// n data packets of the given number of channels, the trace going up and down.
QByteArray Packets(int n, int channels = 3)
{
    QByteArray out;
    for (int i = 0; i < n; ++i)
        out += QByteArray("\xF8\x00", 2) + QByteArray(channels, char(40 + (i * 7) % 180));
    return out;
}

// The first pixel (x, y) at which shot is not bitmap with each pixel a
// factor x factor block, or (-1, -1).
QPoint FirstUnlikeBlocks(const QImage& shot, const QImage& bitmap, int factor)
{
    for (int y = 0; y < bitmap.height(); ++y)
        for (int x = 0; x < bitmap.width(); ++x) {
            const QRgb want = bitmap.pixel(x, y) & 0xFFFFFFu;
            for (int dy = 0; dy < factor; ++dy)
                for (int dx = 0; dx < factor; ++dx)
                    if ((shot.pixel(x * factor + dx, y * factor + dy) & 0xFFFFFFu) != want)
                        return QPoint(x, y);
        }
    return QPoint(-1, -1);
}

} // namespace

class HiDpiTest : public QObject {
    Q_OBJECT
private slots:
    void plotPixelsAreBlocks_data();
    void plotPixelsAreBlocks();
    void partialRepaintKeepsBlocks();
    void textDrawnAtScreenResolution();
};

void HiDpiTest::plotPixelsAreBlocks_data()
{
    QTest::addColumn<int>("outerWidth");
    QTest::newRow("wide") << 1024;
    QTest::newRow("compact") << 1000;
}

void HiDpiTest::plotPixelsAreBlocks()
{
    QFETCH(int, outerWidth);
    FormFixture fx;
    TForm1& f = fx.Make(outerWidth);
    QCOMPARE(f.devicePixelRatio(), 2.0);
    fx.SetChannels(0xFF);
    fx.Confirm();
    fx.Click(f.ReadButton);
    fx.port.Receive(Packets(150, 8));
    QCOMPARE(f.PacketCount(), 150);

    const QImage shot = f.Grafik->grab().toImage();
    QCOMPARE(shot.size(), f.Plot.Bitmap.size() * 2);
    const QPoint unlike = FirstUnlikeBlocks(shot, f.Plot.Bitmap, 2);
    QVERIFY2(unlike == QPoint(-1, -1),
             qPrintable(QStringLiteral("plot pixel %1,%2 is no sharp 2x2 block").arg(unlike.x()).arg(unlike.y())));
    // The bitmap, and so the print, keeps the plot's own pixels.
    QCOMPARE(f.Plot.Bitmap.size(), f.Grafik->size());
}

// During a run the view repaints only the parts that changed; parts at odd
// places must give the same blocks as a whole repaint.
void HiDpiTest::partialRepaintKeepsBlocks()
{
    FormFixture fx;
    TForm1& f = fx.Make(1000);
    fx.Confirm();
    fx.Click(f.ReadButton);
    fx.port.Receive(Packets(120));
    const QRegion parts = QRegion(37, 0, 13, 520) + QRegion(101, 77, 1, 1) + QRegion(0, 163, 779, 3);
    QImage shot(f.Grafik->size() * 2, QImage::Format_RGB32);
    shot.setDevicePixelRatio(2);
    shot.fill(Qt::red);
    f.Grafik->render(&shot, QPoint(), parts);
    for (const QRect& r : parts) {
        const QImage got = shot.copy(r.x() * 2, r.y() * 2, r.width() * 2, r.height() * 2);
        const QPoint unlike = FirstUnlikeBlocks(got, f.Plot.Bitmap.copy(r), 2);
        QVERIFY2(unlike == QPoint(-1, -1), qPrintable(QStringLiteral("plot pixel %1,%2 is no sharp 2x2 block")
                                                          .arg(r.x() + unlike.x())
                                                          .arg(r.y() + unlike.y())));
    }
    // Nothing outside the parts was painted.
    QCOMPARE(shot.pixel(2 * 36, 0) & 0xFFFFFFu, QColor(Qt::red).rgb() & 0xFFFFFFu);
}

// Text rendered at the screen's resolution has detail finer than a window
// pixel: some 2 x 2 block of the button's picture is not of one colour.
void HiDpiTest::textDrawnAtScreenResolution()
{
    FormFixture fx;
    TForm1& f = fx.Make(1000);
    const QImage button = f.SetupButton->grab().toImage();
    QCOMPARE(button.size(), f.SetupButton->size() * 2);
    int finerBlocks = 0;
    for (int y = 0; y + 1 < button.height(); y += 2)
        for (int x = 0; x + 1 < button.width(); x += 2) {
            const QRgb p = button.pixel(x, y);
            finerBlocks += button.pixel(x + 1, y) != p || button.pixel(x, y + 1) != p
                           || button.pixel(x + 1, y + 1) != p;
        }
    QVERIFY2(finerBlocks > 10, qPrintable(QString::number(finerBlocks)));
}

int main(int argc, char** argv)
{
    // A screen of device pixel ratio 2, as a 4K screen or QT_SCALE_FACTOR=2.
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    HiDpiTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hidpi.moc"

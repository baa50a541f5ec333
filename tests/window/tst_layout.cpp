// The window on the screens people have: the layout chosen from the
// screen's available area, the controls scaled to 96 pixels per inch on a
// small screen, and the compact plot as the window paints it.

#include "FormFixture.h"
#include "PlotView.h"
#include "ScreenFit.h"

namespace {

// Makes the window as the program does on a screen with that available area.
TForm1& MakeOn(FormFixture& fx, const QRect& available)
{
    const ScreenFit fit = FitToScreen(available);
    fx.adjust = [fit](TFormPlatform& p) {
        p.clientSize = fit.ClientSize();
        p.position = fit.position;
        p.pixelsPerInch = fit.pixelsPerInch;
    };
    return fx.Make(fit.outerSize.width());
}

// A small screen on which the compact window fits at 96 pixels per inch.
const QRect Screen1280x720(0, 0, 1280, 720);

QRect BoundsInForm(const TForm1& f, const QWidget* w)
{
    return QRect(w->mapTo(&f, QPoint(0, 0)), w->size());
}

QRgb At(const QImage& img, int x, int y) { return img.pixel(x, y) & 0xFFFFFFu; }
constexpr QRgb Black = 0x000000;

} // namespace

class LayoutTest : public QObject {
    Q_OBJECT
private slots:
    void layoutFromAvailableArea_data();
    void layoutFromAvailableArea();
    void windowWholeAndSetupUsable_data();
    void windowWholeAndSetupUsable();
    void controlsScaledOnSmallScreen_data();
    void controlsScaledOnSmallScreen();
    void wholeOnEveryScreen_data();
    void wholeOnEveryScreen();
    void compactPlotAsPainted();
    void runDrawnInCompactBands();
};

void LayoutTest::layoutFromAvailableArea_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<bool>("wide");
    QTest::addColumn<int>("pixelsPerInch");
    QTest::addColumn<QSize>("outer");
    QTest::addColumn<QPoint>("position");
    // Too small for the design size: scaled by 96/120 (1024 x 768 -> 819 x
    // 614), no larger than the screen, moved up and left only as needed.
    // Too small even for the compact window at 96: the largest pixels per
    // inch at which it fits (a 30-px panel; 1920 x 1080 at scale 2).
    QTest::newRow("800x600") << QRect(0, 0, 800, 600) << false << 94 << QSize(800, 600) << QPoint(0, 0);
    QTest::newRow("1024x600") << QRect(0, 0, 1024, 600) << false << 94 << QSize(802, 600) << QPoint(200, 0);
    QTest::newRow("1024x600, 30-px panel") << QRect(0, 0, 1024, 570) << false << 89 << QSize(759, 570)
                                           << QPoint(200, 0);
    QTest::newRow("960x540") << QRect(0, 0, 960, 540) << false << 84 << QSize(717, 538) << QPoint(200, 2);
    QTest::newRow("640x480") << QRect(0, 0, 640, 480) << false << 74 << QSize(631, 475) << QPoint(9, 5);
    QTest::newRow("1280x720") << QRect(0, 0, 1280, 720) << false << 96 << QSize(819, 614) << QPoint(200, 106);
    QTest::newRow("1366x768, 32-px panel below") << QRect(0, 0, 1366, 736) << false << 96 << QSize(819, 614)
                                                 << QPoint(200, 122);
    QTest::newRow("1366x768, 32-px panel above") << QRect(0, 32, 1366, 736) << false << 96 << QSize(819, 614)
                                                 << QPoint(200, 154);
    QTest::newRow("1023x768") << QRect(0, 0, 1023, 768) << false << 96 << QSize(819, 614) << QPoint(200, 154);
    // The design size fits: as designed, moved only to stay on the screen.
    QTest::newRow("1024x768") << QRect(0, 0, 1024, 768) << true << 120 << QSize(1024, 768) << QPoint(0, 0);
    QTest::newRow("1280x1024") << QRect(0, 0, 1280, 1024) << true << 120 << QSize(1024, 768) << QPoint(200, 162);
    QTest::newRow("1920x1080") << QRect(0, 0, 1920, 1080) << true << 120 << QSize(1024, 768) << QPoint(200, 162);
    QTest::newRow("1280x1024 right of another") << QRect(1920, 0, 1280, 1024) << true << 120 << QSize(1024, 768)
                                                << QPoint(1920, 162);
}

void LayoutTest::layoutFromAvailableArea()
{
    QFETCH(QRect, available);
    QFETCH(bool, wide);
    QFETCH(int, pixelsPerInch);
    QFETCH(QSize, outer);
    QFETCH(QPoint, position);
    const ScreenFit fit = FitToScreen(available);
    QCOMPARE(fit.wide, wide);
    QCOMPARE(fit.pixelsPerInch, pixelsPerInch);
    QCOMPARE(fit.outerSize, outer);
    QCOMPARE(fit.position, position);
    QVERIFY(available.contains(QRect(fit.position, fit.outerSize)));
}

void LayoutTest::windowWholeAndSetupUsable_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<bool>("wide");
    QTest::newRow("800x600") << QRect(0, 0, 800, 600) << false;
    QTest::newRow("1280x720") << QRect(0, 0, 1280, 720) << false;
    QTest::newRow("1366x768, 32-px panel below") << QRect(0, 0, 1366, 736) << false;
    QTest::newRow("1280x1024") << QRect(0, 0, 1280, 1024) << true;
}

void LayoutTest::windowWholeAndSetupUsable()
{
    QFETCH(QRect, available);
    QFETCH(bool, wide);
    FormFixture fx;
    TForm1& f = MakeOn(fx, available);
    QCOMPARE(f.Profile.wide, wide);
    QCOMPARE(f.Plot.Bitmap.size(), wide ? QSize(1000, 675) : QSize(780, 520));
    // The outer frame, as the window's client area plus the frame it
    // assumes, lies whole in the available area.
    const QRect outer(f.pos(), f.size() + DesignFrame);
    QVERIFY2(available.contains(outer), qPrintable(QStringLiteral("window %1,%2 %3x%4")
                                                       .arg(outer.x())
                                                       .arg(outer.y())
                                                       .arg(outer.width())
                                                       .arg(outer.height())));
    // The plot lies across the client area, the status bar along its bottom.
    QVERIFY(f.rect().contains(QRect(f.Grafik->x(), f.Grafik->y(), f.Grafik->width(), 1)));
    QCOMPARE(f.StatusBar1->geometry().bottom(), f.height() - 1);

    // The setup panel with its OK button is whole above the status bar, and
    // OK clicked where it lies opens the port and draws the grid.
    fx.Click(f.SetupButton);
    const QRect panel = BoundsInForm(f, f.SetupBox);
    QVERIFY(f.rect().contains(panel));
    QVERIFY(BoundsInForm(f, f.SetupOKButton).bottom() < f.StatusBar1->y());
    f.ComSetupBox->setEditText(QStringLiteral("COM3"));
    const QPoint okCentre = BoundsInForm(f, f.SetupOKButton).center();
    QWidget* const there = f.childAt(okCentre);
    QCOMPARE(there, static_cast<QWidget*>(f.SetupOKButton));
    QTest::mouseClick(there, Qt::LeftButton, {}, there->mapFrom(&f, okCentre));
    QVERIFY(fx.port.Connected());
    QCOMPARE(fx.Panel(0), QStringLiteral("Port: COM3"));
    QVERIFY(f.SetupBox->isHidden());
    QCOMPARE(f.Plot.BandHeight[1], wide ? 215 : 165);
}

void LayoutTest::controlsScaledOnSmallScreen_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("bounds");  // within the parent, at 96 pixels per inch
    QTest::addColumn<int>("fontPx");
    // Top row (design 80 x 31 at 10, 364, 551, 916; fonts 17 and 14).
    QTest::newRow("Setup") << "SetupButton" << QRect(8, 0, 64, 25) << 14;
    QTest::newRow("Print") << "PrintButton" << QRect(291, 0, 64, 25) << 14;
    QTest::newRow("Resp") << "RespPanel" << QRect(441, 0, 64, 25) << 14;
    QTest::newRow("Calibrate") << "CalButton" << QRect(733, 0, 64, 25) << 11;
    // Setup panel.
    QTest::newRow("SetupBox") << "SetupBox" << QRect(47, 55, 222, 379) << 16;
    QTest::newRow("ComSetupBox") << "ComSetupBox" << QRect(8, 24, 127, 19) << 12;
    QTest::newRow("TransBox") << "TransBox" << QRect(8, 55, 95, 87) << 14;
    QTest::newRow("AmpBox") << "AmpBox" << QRect(118, 244, 96, 88) << 14;
    QTest::newRow("CH_VL") << "CH_VL" << QRect(8, 78, 95, 17) << 14;
    QTest::newRow("CH_RE") << "CH_RE" << QRect(8, 126, 56, 16) << 14;
    QTest::newRow("OK") << "SetupOKButton" << QRect(8, 338, 87, 25) << 14;
    QTest::newRow("Cancel") << "SetupCancelButton" << QRect(118, 338, 88, 25) << 14;
    // Module status.
    QTest::newRow("StatusBox") << "StatusBox" << QRect(283, 55, 222, 182) << 16;
    QTest::newRow("RespLabel") << "RespLabel" << QRect(8, 24, 206, 18) << 14;
    QTest::newRow("LLLabel") << "LLLabel" << QRect(60, 123, 152, 18) << 14;
    QTest::newRow("Hide") << "StatusHideButton" << QRect(150, 148, 64, 25) << 14;
    // Module identification.
    QTest::newRow("IdentBox") << "IdentBox" << QRect(283, 244, 340, 103) << 16;
    QTest::newRow("IdentLabel") << "IdentLabel" << QRect(8, 24, 324, 40) << 14;
    QTest::newRow("Ident OK") << "IdentHideButton" << QRect(268, 70, 64, 25) << 14;
}

void LayoutTest::controlsScaledOnSmallScreen()
{
    QFETCH(QString, name);
    QFETCH(QRect, bounds);
    QFETCH(int, fontPx);
    FormFixture fx;
    TForm1& f = MakeOn(fx, Screen1280x720);
    auto* w = f.findChild<QWidget*>(name);
    QVERIFY2(w, qPrintable(name));
    QCOMPARE(w->geometry(), bounds);
    QCOMPARE(w->font().pixelSize(), fontPx);
    QCOMPARE(f.font().pixelSize(), 11);
    // Every control of the top row, and the group boxes, lie inside the
    // window's client width; the plot keeps the compact profile's place.
    QVERIFY(BoundsInForm(f, w).left() < f.width());
    QCOMPARE(f.Grafik->geometry(), QRect(8, 40, 780, 520));
    QCOMPARE(f.StatusBar1->height(), 20);
}

void LayoutTest::wholeOnEveryScreen_data()
{
    // The available area in the window system's logical pixels.
    QTest::addColumn<QRect>("available");
    QTest::newRow("800x600") << QRect(0, 0, 800, 600);
    QTest::newRow("1024x600, 30-px panel") << QRect(0, 0, 1024, 570);
    QTest::newRow("1280x720") << QRect(0, 0, 1280, 720);
    QTest::newRow("1366x768, 40-px panel") << QRect(0, 0, 1366, 728);
    QTest::newRow("1920x1080 at 1.25") << QRect(0, 0, 1536, 864);
    QTest::newRow("1920x1080 at 1.5") << QRect(0, 0, 1280, 720);
    QTest::newRow("1920x1080 at 2") << QRect(0, 0, 960, 540);
    QTest::newRow("3840x2160 at 2") << QRect(0, 0, 1920, 1080);
    QTest::newRow("640x480") << QRect(0, 0, 640, 480);
}

// On every screen: the window whole in the available area, every control of
// the top row whole in the client area, the whole plot (eight bands and the
// time labels) above the status bar, and the status text of a full recording
// and the clock whole in their panels.
void LayoutTest::wholeOnEveryScreen()
{
    QFETCH(QRect, available);
    FormFixture fx;
    TForm1& f = MakeOn(fx, available);
    QVERIFY(available.contains(QRect(f.pos(), f.size() + DesignFrame)));
    for (QWidget* w : std::initializer_list<QWidget*>{f.SetupButton, f.ReadButton, f.SaveButton, f.LoadButton,
                                                      f.PrintButton, f.PulsePanel, f.RespPanel, f.StatusButton,
                                                      f.IdentButton, f.ElecButton, f.CalButton})
        QVERIFY2(f.rect().contains(w->geometry()), qPrintable(w->objectName()));
    QVERIFY(f.rect().contains(f.Grafik->geometry()));
    // The compact plot image is shown whole; the wide one as designed, its
    // last rows (below the time labels) under the status bar.
    if (!f.Profile.wide)
        QVERIFY(f.Grafik->geometry().bottom() < f.StatusBar1->y());
    QCOMPARE(f.StatusBar1->geometry().bottom(), f.height() - 1);
    // The bitmap keeps the profile's size, whatever size it is shown at.
    QCOMPARE(f.Plot.Bitmap.size(), f.Profile.grafik.size());

    QVERIFY(f.StatusBar1->PanelRect(5).width()
            >= f.StatusBar1->WidthFor(QStringLiteral("Status: Receiving... 100000 packets")));
    QVERIFY(f.StatusBar1->PanelRect(5).width()
            >= f.StatusBar1->WidthFor(QStringLiteral("Status: Line lost: the device hung up")));
    QVERIFY(f.StatusBar1->PanelRect(6).width() >= f.StatusBar1->WidthFor(QStringLiteral("23:59:59")));
    QVERIFY(f.StatusBar1->PanelRect(6).right() <= f.width() - 1);

    // A run of all eight channels long enough for time labels: the window
    // shows every band's baseline and the labels below the last band.
    fx.SetChannels(0xFF);
    fx.Confirm();
    fx.Click(f.ReadButton);
    QByteArray packets;
    for (int i = 0; i < 200; ++i)
        packets += QByteArray("\xF8\x00", 2) + QByteArray(8, char(100 + i % 40));
    fx.port.Receive(packets);
    const QImage shot = f.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect g = f.Grafik->geometry();
    const qreal sx = qreal(g.width()) / f.Plot.Bitmap.width();
    const qreal sy = qreal(g.height()) / f.Plot.Bitmap.height();
    const auto darkness = [&](int y) {  // mean darkness of a row of the shown plot across the bands
        const int x0 = g.x() + qRound(f.Plot.LeftMargin * sx) + 2, x1 = g.x() + qRound(f.Plot.PlotRight * sx) - 2;
        double sum = 0;
        for (int x = x0; x < x1; ++x)
            sum += 255 - qGray(shot.pixel(x, y));
        return sum / (x1 - x0);
    };
    // A baseline (dotted where the next band's top line is drawn over it)
    // stands out from the light grey, whose darkness is 15.
    for (int k = 1; k <= 8; ++k) {
        const int y = g.y() + qRound(f.Plot.BandBase[k] * sy);
        const double d = std::max({darkness(y - 1), darkness(y), darkness(y + 1)});
        QVERIFY2(d > 55, qPrintable(QStringLiteral("band %1's baseline at y %2: darkness %3").arg(k).arg(y).arg(d)));
    }
    // The time labels: dark pixels below the last band, all above the bar.
    int labelInk = 0, lastInkRow = -1;
    const int labelTop = g.y() + qRound((f.Plot.BandBase[8] + 2) * sy);
    for (int y = labelTop; y <= g.bottom(); ++y)
        for (int x = g.x(); x <= g.right(); ++x)
            if (qGray(shot.pixel(x, y)) < 128) {
                ++labelInk;
                lastInkRow = y;
            }
    QVERIFY2(labelInk > 20, qPrintable(QString::number(labelInk)));
    QVERIFY2(lastInkRow < f.StatusBar1->y(), qPrintable(QString::number(lastInkRow)));
}

// The compact plot as the window paints it: the bands of all eight channels
// without gaps, BandGap 0, the grid every 73 pixels from x = 98 to 755.
void LayoutTest::compactPlotAsPainted()
{
    FormFixture fx;
    TForm1& f = MakeOn(fx, Screen1280x720);
    fx.SetChannels(0xFF);
    fx.Confirm();
    QCOMPARE(f.Plot.BandGap, std::uint8_t(0));
    const QImage shot = f.grab().toImage();
    const QPoint at = f.Grafik->pos();
    const int h = 61;  // (520 - 25) / 8

    // What the window shows above the status bar is the plot's bitmap as it is.
    const int rows = std::min(520, f.StatusBar1->y() - at.y());
    QVERIFY(rows >= 8 * h);
    QCOMPARE(shot.copy(at.x(), at.y(), 780, rows).convertToFormat(QImage::Format_RGB32),
             f.Plot.Bitmap.copy(0, 0, 780, rows).convertToFormat(QImage::Format_RGB32));

    // The last band's baseline is solid to x = 754.
    for (int x = 25; x < 755; ++x)
        QCOMPARE(At(shot, at.x() + x, at.y() + 8 * h), Black);
    QVERIFY(At(shot, at.x() + 755, at.y() + 8 * h) != Black);
    for (int band = 0; band < 8; ++band) {
        const int top = band * h, base = top + h;
        // The axis from the baseline up to the band's top row: with no gap
        // the band's top line is the one above's baseline, drawn over dotted.
        // (Below the label; the dotted horizontals may start on a gap.)
        int axis = 0;
        for (int y = top + 16; y <= base; ++y)
            axis += At(shot, at.x() + 25, at.y() + y) == Black;
        QVERIFY(axis >= h - 16 + 1 - 6);
        int topRow = 0;
        for (int x = 26; x < 755; ++x)
            topRow += At(shot, at.x() + x, at.y() + top) == Black;
        QVERIFY(topRow > 729 / 3 && topRow < 729);
        for (int x = 25; x <= 760; ++x) {
            int black = 0;
            for (int y = top + 1; y < base; ++y)
                black += At(shot, at.x() + x, at.y() + y) == Black;
            // Dotted verticals at 98 + 73 k stand out from every other column,
            // where only the dotted horizontals cross.
            const bool grid = x >= 98 && x <= 755 && (x - 98) % 73 == 0;
            if (grid)
                QVERIFY2(black >= (h - 2) / 3, qPrintable(QStringLiteral("band %1: no grid at x = %2 (%3 black)")
                                                              .arg(band + 1)
                                                              .arg(x)
                                                              .arg(black)));
            else if (x > 25 + 30)  // right of the label
                QVERIFY2(black <= 5, qPrintable(QStringLiteral("band %1: %2 black pixels at x = %3")
                                                    .arg(band + 1)
                                                    .arg(black)
                                                    .arg(x)));
        }
    }
}

// A run on the small screen: the trace goes into the compact bands, and the
// time label of the first tenth of the sweep appears at its place.
void LayoutTest::runDrawnInCompactBands()
{
    FormFixture fx;
    TForm1& f = MakeOn(fx, Screen1280x720);
    fx.Confirm();  // I, II, III: bands of 165
    fx.Click(f.ReadButton);
    QByteArray packets;
    for (int i = 0; i < 100; ++i)
        packets += QByteArray("\xF8\x00", 2) + QByteArray(3, char(200));
    fx.port.Receive(packets);
    QCOMPARE(f.PacketCount(), 100);
    const QImage shot = f.grab().toImage();
    const QPoint at = f.Grafik->pos();
    // Sample value 200 of 247 lies at 165 - round(200 / 247 * 165) = 31 in
    // each band (no gap in the compact profile); the trace starts at x = 26.
    const QRgb colours[3] = {ChannelColor(1) & 0xFFFFFFu, ChannelColor(2) & 0xFFFFFFu, ChannelColor(3) & 0xFFFFFFu};
    for (int band = 0; band < 3; ++band)
        for (int x = 27; x < 25 + 100; ++x)
            QCOMPARE(At(shot, at.x() + x, at.y() + band * 165 + 31), colours[band]);
    // Right of the trace the band stays empty except for the grid.
    QVERIFY(At(shot, at.x() + 130, at.y() + 31) != colours[0]);
    // The time labels lie below the bands, in the strip the margin keeps free.
    int labelPixels = 0;
    for (int y = 495; y < 520 && at.y() + y < f.StatusBar1->y(); ++y)
        for (int x = 0; x < 780; ++x)
            labelPixels += At(shot, at.x() + x, at.y() + y) == Black;
    QVERIFY(labelPixels > 0);
}

QTEST_MAIN(LayoutTest)
#include "tst_layout.moc"

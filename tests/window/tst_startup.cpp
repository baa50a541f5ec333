// The window as it starts: profiles, controls, status bar, plot and clock.

#include "FormFixture.h"
#include "PlotView.h"

// Builds the form at a given outer width and checks what is there before the user does anything.
// The width picks one of two layout profiles, which then fixes plot size, margins, fonts and panel
// widths; later resizing moves only the status bar. The remaining slots read controls, texts,
// framers and counters in their first state, which the setup slots build on: bands at zero, no
// port call made and all buttons but Setup hidden.
class StartupTest : public QObject {
    Q_OBJECT
private slots:
    void profileByOuterWidth_data();
    void profileByOuterWidth();
    void controlsAtDesignBounds_data();
    void controlsAtDesignBounds();
    void statusBarDesignTexts();
    void plotIsEmptyLightGrey_data();
    void plotIsEmptyLightGrey();
    void clockReplacesTimeText();
    void resizingKeepsProfile();
    void framersGetTheirBytes();
    void stateStartsAtZero();
};

void StartupTest::profileByOuterWidth_data()
{
    QTest::addColumn<int>("outerWidth");
    QTest::addColumn<bool>("wide");
    // The limit lies between 1000 and 1001: a window exactly 1000 wide is still compact.
    QTest::newRow("1000 compact") << 1000 << false;
    QTest::newRow("1001 wide") << 1001 << true;
    QTest::newRow("design 1024 wide") << 1024 << true;
    QTest::newRow("800 compact") << 800 << false;
}

void StartupTest::profileByOuterWidth()
{
    QFETCH(int, outerWidth);
    QFETCH(bool, wide);
    FormFixture fx;
    TForm1& f = fx.Make(outerWidth);
    const TPlot& p = f.Plot;

    // Filled by position below, so the field order has to match both rows of numbers.
    struct Expected {
        QRect grafik;
        int right, bottom, leftMargin, bandGap, plotRight, shift, labelFont, timeFont, statusFont, statusHeight;
        int widths[7];
    };
    // The numbers hang together: the plot's right and bottom equal the width and height of the
    // image, and plotRight is right less leftMargin, 1000 - 30 = 970 here and 780 - 25 = 755 in
    // the compact row.
    const Expected w{{12, 40, 1000, 675}, 1000, 675, 30, 20, 970, 25, 11, 9, 7, 30, {100, 150, 150, 120, 110, 320, 40}};
    const Expected c{{8, 40, 780, 520}, 780, 520, 25, 0, 755, 22, 9, 5, 6, 20, {115, 125, 175, 75, 255, 50, 100}};
    const Expected& e = wide ? w : c;

    QCOMPARE(f.Profile.wide, wide);
    QCOMPARE(f.Grafik->geometry(), e.grafik);
    QCOMPARE(p.PlotRect.Left, 0);
    QCOMPARE(p.PlotRect.Top, 0);
    QCOMPARE(p.PlotRect.Right, e.right);
    QCOMPARE(p.PlotRect.Bottom, e.bottom);
    QCOMPARE(int(p.LeftMargin), e.leftMargin);
    QCOMPARE(int(p.BandGap), e.bandGap);
    QCOMPARE(p.PlotRight, e.plotRight);
    QCOMPARE(int(p.TimeLabelShift), e.shift);
    QCOMPARE(p.LabelFontSize, e.labelFont);
    QCOMPARE(p.TimeFontSize, e.timeFont);
    QCOMPARE(f.StatusBar1->font().pointSize(), e.statusFont);
    QCOMPARE(f.StatusBar1->height(), e.statusHeight);
    // Only the first six widths are compared in the profile; the last panel is checked on the bar
    // itself further down.
    for (int i = 0; i < 6; ++i)
        QCOMPARE(f.Profile.panelWidths[i], e.widths[i]);
    // The wide profile's widths leave the status text and the clock room and
    // are kept. The compact profile's status panel (50) would cut the status
    // text: the mode panel gets only the width of its longest text, the
    // status panel what the status of a full recording needs...
    int shown[7] = {e.widths[0], e.widths[1], e.widths[2], e.widths[3], e.widths[4], e.widths[5], e.widths[6]};
    if (!wide) {
        // Starts at 0 so that the loop finds the longest text. Widths are measured, not written
        // down, because they depend on the font in use.
        shown[4] = 0;
        for (const char* mode : {"Mode:", "Mode: Normal", "Mode: Normal + Pace", "Mode: Initializing",
                                 "Mode: Searching", "Mode: Simulation", "Mode: Error"})
            shown[4] = std::max(shown[4], f.StatusBar1->WidthFor(QLatin1String(mode)));
        // Makes sure that the mode panel really gives up room; the status panel grows from 50 at
        // its cost.
        QVERIFY(shown[4] < e.widths[4]);
        // ... or the status after a lost line, whichever is longer.
        shown[5] = std::max(f.StatusBar1->WidthFor(QStringLiteral("Status: Receiving... 100000 packets")),
                            f.StatusBar1->WidthFor(QStringLiteral("Status: Line lost: the device hung up")));
    }
    for (int i = 0; i < 7; ++i)
        QCOMPARE(f.StatusBar1->Panel(i).Width, shown[i]);
    // The bands stay empty until the first confirmed setup.
    for (int k = 1; k <= 8; ++k) {
        QCOMPARE(p.BandHeight[k], 0);
        QCOMPARE(p.BandBase[k], 0);
    }
    // Docked along the bottom across the client width; the clock panel
    // reaches the right end.
    QCOMPARE(f.StatusBar1->width(), f.width());
    // In Qt a rectangle's bottom is its top plus height less one, so the last row inside the form
    // is height() - 1. The same holds for right() below.
    QCOMPARE(f.StatusBar1->geometry().bottom(), f.height() - 1);
    QCOMPARE(f.StatusBar1->PanelRect(6).right(), f.StatusBar1->width() - 1);
}

void StartupTest::controlsAtDesignBounds_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("bounds");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("fontPx");
    QTest::addColumn<bool>("shown");
    // The only control shown at the start. The other rows are hidden but must already have their
    // place, caption and font.
    QTest::newRow("Setup") << "SetupButton" << QRect(10, 0, 80, 31) << "Setup" << 17 << true;
    QTest::newRow("Read") << "ReadButton" << QRect(98, 0, 80, 31) << "Read" << 17 << false;
    QTest::newRow("Save") << "SaveButton" << QRect(187, 0, 80, 31) << "Save" << 17 << false;
    QTest::newRow("Load") << "LoadButton" << QRect(276, 0, 80, 31) << "Load" << 17 << false;
    QTest::newRow("Print") << "PrintButton" << QRect(364, 0, 80, 31) << "Print" << 17 << false;
    QTest::newRow("Pulse") << "PulsePanel" << QRect(463, 0, 80, 31) << "Pulse:" << 17 << false;
    QTest::newRow("Resp") << "RespPanel" << QRect(551, 0, 80, 31) << "Resp.:" << 17 << false;
    QTest::newRow("Status") << "StatusButton" << QRect(650, 0, 80, 31) << "Status" << 14 << false;
    QTest::newRow("Identify") << "IdentButton" << QRect(738, 0, 80, 31) << "Identify" << 14 << false;
    QTest::newRow("Electrodes") << "ElecButton" << QRect(827, 0, 80, 31) << "Electrodes" << 14 << false;
    QTest::newRow("Calibrate") << "CalButton" << QRect(916, 0, 80, 31) << "Calibrate" << 14 << false;
    QTest::newRow("SetupBox") << "SetupBox" << QRect(59, 69, 277, 474) << "Setup" << 20 << false;
    QTest::newRow("StatusBox") << "StatusBox" << QRect(354, 69, 277, 227) << "Status" << 20 << false;
    QTest::newRow("IdentBox") << "IdentBox" << QRect(354, 305, 425, 129) << "Module Identification" << 20 << false;
}

void StartupTest::controlsAtDesignBounds()
{
    QFETCH(QString, name);
    QFETCH(QRect, bounds);
    QFETCH(QString, caption);
    QFETCH(int, fontPx);
    QFETCH(bool, shown);
    FormFixture fx;
    TForm1& f = fx.Make();
    // Looks the widget up by object name, so the names in the table must match those set on the
    // form. The check after it stops the slot before a null pointer is used.
    auto* w = f.findChild<QWidget*>(name);
    QVERIFY2(w, qPrintable(name));
    QCOMPARE(w->geometry(), bounds);
    QCOMPARE(w->font().pixelSize(), fontPx);
    QCOMPARE(FormFixture::Shown(w), shown);
    QString text;
    // The caption sits in a different property for each kind of widget. A widget of none of these
    // kinds leaves the text empty and fails the comparison.
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        text = b->text();
    else if (auto* l = qobject_cast<QLabel*>(w))
        text = l->text();
    else if (auto* g = qobject_cast<QGroupBox*>(w))
        text = g->title();
    QCOMPARE(text, caption);
    // Hidden and disabled go together for the setup panel; opening it has to change both.
    QVERIFY(!f.SetupBox->isEnabled());
    QCOMPARE(f.IdentButton->toolTip(), QStringLiteral("Click to get Module Information"));
    QCOMPARE(f.CalButton->toolTip(), QStringLiteral("Click for a 1mV Rectangle Signal"));
}

void StartupTest::statusBarDesignTexts()
{
    FormFixture fx;
    TForm1& f = fx.Make();
    // Compared exactly, including the blank at the end of "Port: ", "Transmission: " and "Status:
    // ", which the other texts do not have.
    const QStringList texts{"Port: ", "Transmission: ", "Amplification:", "Filter:", "Mode:", "Status: ", "Time:"};
    for (int i = 0; i < 7; ++i) {
        QCOMPARE(fx.Panel(i), texts[i]);
        // Only the clock panel, the last one, is centred.
        QCOMPARE(f.StatusBar1->Panel(i).Alignment, Qt::Alignment(i == 6 ? Qt::AlignHCenter : Qt::AlignLeft));
    }
    QCOMPARE(f.windowTitle(), QStringLiteral("TQ3190 Test-Software"));
}

void StartupTest::plotIsEmptyLightGrey_data()
{
    QTest::addColumn<int>("outerWidth");
    QTest::addColumn<QSize>("size");
    QTest::newRow("wide") << 1024 << QSize(1000, 675);
    QTest::newRow("compact") << 1000 << QSize(780, 520);
}

void StartupTest::plotIsEmptyLightGrey()
{
    QFETCH(int, outerWidth);
    QFETCH(QSize, size);
    FormFixture fx;
    TForm1& f = fx.Make(outerWidth);
    const QImage& img = f.Plot.Bitmap;
    QCOMPARE(img.size(), size);
    // A new QImage has undefined pixels, so it is filled completely before it serves as the
    // expected picture.
    QImage expected(size, QImage::Format_RGB32);
    expected.fill(QColor(240, 240, 240));
    // Images of different formats can compare as unequal even when they look the same, so the plot
    // is converted first.
    QCOMPARE(img.convertToFormat(QImage::Format_RGB32), expected);
    QVERIFY(FormFixture::Shown(f.Grafik));
}

void StartupTest::clockReplacesTimeText()
{
    FormFixture fx;
    TForm1& f = fx.Make();
    QCOMPARE(fx.Panel(6), QStringLiteral("Time:"));
    QCOMPARE(f.Timer1.interval(), 1000);
    QVERIFY(f.Timer1.isActive());
    // The 900 ms show that the time is cut to the second, not rounded: 09:05:07, not 09:05:08.
    fx.clock.Set(QDateTime(QDate(2026, 12, 16), QTime(9, 5, 7, 900)));
    // Called directly, so the slot does not have to wait a second for the timer.
    f.Timer1Timer();
    QCOMPARE(fx.Panel(6), QStringLiteral("09:05:07"));
}

void StartupTest::resizingKeepsProfile()
{
    FormFixture fx;
    TForm1& f = fx.Make(1024);
    // 700 would be compact if the profile were chosen again, so wide values afterwards prove that
    // it is fixed when the form is built.
    f.resize(700, 500);
    // Lets pending resize events reach the form before the geometry is read.
    QCoreApplication::processEvents();
    QCOMPARE(f.Grafik->geometry(), QRect(12, 40, 1000, 675));
    QCOMPARE(f.Plot.PlotRight, 970);
    QCOMPARE(f.Plot.Bitmap.size(), QSize(1000, 675));
    QCOMPARE(f.StatusBar1->Panel(5).Width, 320);
    // The bar does follow the window: full width, and its bottom row at 500 - 1 = 499.
    QCOMPARE(f.StatusBar1->width(), 700);
    QCOMPARE(f.StatusBar1->geometry().bottom(), 499);
}

void StartupTest::framersGetTheirBytes()
{
    FormFixture fx;
    TForm1& f = fx.Make();
    QCOMPARE(int(f.Framers.ComDataPacket1.Settings().StartByte), 0xF8);
    // The size before any setup; a confirmation replaces it with one that fits the ticked
    // channels, for example 5 for three.
    QCOMPARE(f.Framers.ComDataPacket1.Settings().Size, 9);
    QCOMPARE(int(f.Framers.PulsePacket.Settings().StartByte), 0xF9);
    QCOMPARE(int(f.Framers.RespPacket.Settings().StartByte), 0xFA);
    QCOMPARE(int(f.Framers.StatusPacket.Settings().StartByte), 0xFC);
    QCOMPARE(int(f.Framers.IdentPacket.Settings().StartByte), 0xFD);
    // The stop byte is optional, and reading an empty optional is undefined, so its presence is
    // checked first.
    QVERIFY(f.Framers.IdentPacket.Settings().StopByte.has_value());
    QCOMPARE(int(*f.Framers.IdentPacket.Settings().StopByte), 0x00);
}

void StartupTest::stateStartsAtZero()
{
    FormFixture fx;
    TForm1& f = fx.Make();
    QCOMPARE(f.PacketCount(), 0);
    QCOMPARE(int(f.ReadState), 0);
    QCOMPARE(int(f.TransIndex) + f.AmpIndex + f.FilterIndex + f.ModeIndex, 0);
    QVERIFY(f.DataFileName.isEmpty());
    QVERIFY(!fx.port.Connected());
    // A port name is preset, but nothing is opened: the call list is empty until a setup is
    // confirmed.
    QCOMPARE(fx.port.Port, QStringLiteral("COM1"));
    QVERIFY(fx.port.calls.isEmpty());
}

// Supplies main with the application object that widgets need. The moc output is included after it
// because the Q_OBJECT class is declared in a source file, not in a header.
QTEST_MAIN(StartupTest)
#include "tst_startup.moc"

// The printed page: heading text, one landscape page, the plot's pixels
// stretched over the printable area. Printed to PDF and, where poppler's
// tools are installed, read back as text and as an image.

#include "PrintPage.h"

#include <QPainter>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

namespace {

const QString Date = QStringLiteral("1 Jan 2026 12:00:00");

// Runs a poppler tool; skips the test when it is not installed.
#define RUN_TOOL_OR_SKIP(tool, args, out)                                                   \
    do {                                                                                   \
        const QString exe = QStandardPaths::findExecutable(QStringLiteral(tool));          \
        if (exe.isEmpty())                                                                 \
            QSKIP(tool " is not installed (poppler-utils)");                               \
        QProcess p;                                                                        \
        p.start(exe, args);                                                                \
        QVERIFY(p.waitForFinished(60000));                                                 \
        QCOMPARE(p.exitCode(), 0);                                                         \
        out = p.readAllStandardOutput();                                                   \
    } while (0)

struct Block {
    QRectF where;  // fractions of the image
    QRgb colour;
};

// A plot-sized picture made of large solid blocks, so that each block's
// centre keeps its colour whatever the page's scaling.
const Block Blocks[] = {
    {QRectF(0.0, 0.0, 0.5, 0.5), qRgb(0, 0, 255)},
    {QRectF(0.5, 0.0, 0.5, 0.5), qRgb(0, 128, 0)},
    {QRectF(0.0, 0.5, 0.5, 0.5), qRgb(240, 240, 240)},
    {QRectF(0.5, 0.5, 0.5, 0.5), qRgb(128, 0, 0)},
};

QImage BlockImage()
{
    QImage img(1000, 675, QImage::Format_RGB32);
    QPainter p(&img);
    for (const Block& b : Blocks)
        p.fillRect(QRectF(b.where.x() * img.width(), b.where.y() * img.height(),
                          b.where.width() * img.width(), b.where.height() * img.height()),
                   QColor(b.colour));
    return img;
}

bool Near(QRgb a, QRgb b, int tolerance)
{
    return qAbs(qRed(a) - qRed(b)) <= tolerance && qAbs(qGreen(a) - qGreen(b)) <= tolerance
        && qAbs(qBlue(a) - qBlue(b)) <= tolerance;
}

} // namespace

class TestPrintPage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void shownName_data();
    void shownName();
    void heading_data();
    void heading();

    void printsOneLandscapePage();
    void pictureIsStoredLossless();
    void headingIsText();
    void pagePixelsAreThePlot();
    void printerFailureThrows();

private:
    QTemporaryDir dir_;
    QString pdf_;
    QRect paintRect_;  // printable area within the full page, printer pixels
    QRect fullRect_;
    QString heading_;
};

void TestPrintPage::initTestCase()
{
    QVERIFY(dir_.isValid());
    pdf_ = dir_.filePath(QStringLiteral("page.pdf"));
    heading_ = PrintHeading(QStringLiteral("/data/ecg/rec1.dat"), Date);

    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf_);
    printer.setPageOrientation(QPageLayout::Portrait);  // printing forces landscape
    PrintPlot(printer, BlockImage(), heading_);

    const QPageLayout layout = printer.pageLayout();
    QCOMPARE(layout.orientation(), QPageLayout::Landscape);
    paintRect_ = layout.paintRectPixels(printer.resolution());
    fullRect_ = layout.fullRectPixels(printer.resolution());
    QVERIFY(QFile::exists(pdf_));
}

void TestPrintPage::shownName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");

    const QString digits = QStringLiteral("0123456789");
    const QString n65 = (digits.repeated(7)).left(61) + QStringLiteral(".dat");
    const QString n66 = QStringLiteral("X") + n65;
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("short") << QStringLiteral("C:\\ECG\\rec1.dat") << QStringLiteral("C:\\ECG\\rec1.dat");
    QTest::newRow("65 whole") << n65 << n65;
    QTest::newRow("66 cut") << n66 << QStringLiteral("...") + n66.mid(6);
    QTest::newRow("200 cut") << digits.repeated(20) << QStringLiteral("...") + digits.repeated(6);
}

void TestPrintPage::shownName()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);
    QCOMPARE(ShownName(name), shown);
    QVERIFY(ShownName(name).size() <= 65);
}

void TestPrintPage::heading_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("heading");
    QTest::newRow("no data file") << QString() << QStringLiteral("Corvan GmbH  /    /  ") + Date;
    QTest::newRow("data file") << QStringLiteral("/d/rec1.dat")
                               << QStringLiteral("Corvan GmbH  /  /d/rec1.dat  /  ") + Date;
    QTest::newRow("long name") << QString(70, u'a')
                               << QStringLiteral("Corvan GmbH  /  ...") + QString(60, u'a')
                                      + QStringLiteral("  /  ") + Date;
}

void TestPrintPage::heading()
{
    QFETCH(QString, name);
    QFETCH(QString, heading);
    QCOMPARE(PrintHeading(name, Date), heading);
}

void TestPrintPage::printsOneLandscapePage()
{
    QByteArray info;
    RUN_TOOL_OR_SKIP("pdfinfo", QStringList{pdf_}, info);
    QVERIFY2(info.contains("Pages:           1\n"), info.constData());
    const QRegularExpression size(QStringLiteral("Page size:\\s+([0-9.]+) x ([0-9.]+) pts"));
    const auto m = size.match(QString::fromLatin1(info));
    QVERIFY2(m.hasMatch(), info.constData());
    QVERIFY(m.captured(1).toDouble() > m.captured(2).toDouble());
}

void TestPrintPage::pictureIsStoredLossless()
{
    // A JPEG-compressed picture would change the plot's pixels.
    QFile f(pdf_);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    QVERIFY(bytes.contains("/Subtype /Image"));
    QVERIFY(!bytes.contains("DCTDecode"));
}

void TestPrintPage::headingIsText()
{
    QByteArray text;
    RUN_TOOL_OR_SKIP("pdftotext", (QStringList{QStringLiteral("-layout"), pdf_, QStringLiteral("-")}), text);
    // The extracted text does not keep runs of blanks.
    QVERIFY2(QString::fromUtf8(text).simplified().contains(heading_.simplified()), text.constData());
}

void TestPrintPage::pagePixelsAreThePlot()
{
    const QString base = dir_.filePath(QStringLiteral("page"));
    QByteArray ignored;
    RUN_TOOL_OR_SKIP("pdftoppm",
                     (QStringList{QStringLiteral("-r"), QStringLiteral("100"), QStringLiteral("-png"),
                                  QStringLiteral("-singlefile"), pdf_, base}),
                     ignored);
    const QImage page(base + QStringLiteral(".png"));
    QVERIFY(!page.isNull());
    QVERIFY(page.width() > page.height());

    // Printer pixels to rendered pixels.
    const double sx = double(page.width()) / fullRect_.width();
    const double sy = double(page.height()) / fullRect_.height();
    const auto toPage = [&](double fx, double fy) {
        return QPoint(int((paintRect_.left() + fx * paintRect_.width()) * sx),
                      int((paintRect_.top() + fy * paintRect_.height()) * sy));
    };

    // Each block's centre has the block's colour (allowing for the
    // renderer's rounding only: the image must not be stored lossy).
    for (const Block& b : Blocks) {
        const QPointF c = b.where.center();
        const QPoint at = toPage(c.x(), c.y());
        QVERIFY2(Near(page.pixel(at), b.colour, 2),
                 qPrintable(QStringLiteral("at %1,%2: %3 instead of %4")
                                .arg(at.x()).arg(at.y())
                                .arg(page.pixel(at), 0, 16).arg(b.colour, 0, 16)));
    }
    // The picture fills the printable area: just inside its corners the
    // corner blocks' colours are found.
    QVERIFY(Near(page.pixel(toPage(0.01, 0.01)), Blocks[0].colour, 2));
    QVERIFY(Near(page.pixel(toPage(0.99, 0.99)), Blocks[3].colour, 2));

    // The heading lies on the blue block, opaque: in its row, just right of
    // its start, there are white cell pixels and dark glyph pixels, no blue.
    const int y0 = int((paintRect_.top() + 20) * sy);
    const int x0 = int((paintRect_.left() + paintRect_.width() / 10) * sx);
    int white = 0, dark = 0, blue = 0;
    for (int y = y0 + 2; y < y0 + 8; ++y)
        for (int x = x0 + 2; x < x0 + 200; ++x) {
            const QRgb c = page.pixel(x, y);
            white += Near(c, qRgb(255, 255, 255), 10);
            dark += qGray(c) < 100 && !Near(c, Blocks[0].colour, 60);
            blue += Near(c, Blocks[0].colour, 10);
        }
    QVERIFY2(white > 0 && dark > 0 && blue == 0,
             qPrintable(QStringLiteral("white %1 dark %2 blue %3").arg(white).arg(dark).arg(blue)));
}

void TestPrintPage::printerFailureThrows()
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir_.filePath(QStringLiteral("no/such/folder/page.pdf")));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, PrintPlot(printer, BlockImage(), heading_));
}

QTEST_MAIN(TestPrintPage)
#include "tst_printpage.moc"

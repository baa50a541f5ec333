// The status bar's counting text ("Status: Receiving... 17 packets") is
// drawn from glyphs laid out once per number of digits. It must give the very
// pixels of the whole text laid out anew, for every count, font and size,
// and in the status bar as the operator sees it.

#include <QtTest>

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include "CountText.h"
#include "StatusBar.h"

namespace {

const QLatin1StringView Prefix("Status: Receiving... ");
const QLatin1StringView Suffix(" packets");

QImage Blank()
{
    QImage img(420, 40, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    return img;
}

bool TabularDigits(const QFont& font)
{
    const QFontMetricsF fm(font);
    for (char d = '1'; d <= '9'; ++d)
        if (fm.horizontalAdvance(QChar(d)) != fm.horizontalAdvance(QChar('0')))
            return false;
    return true;
}

}  // namespace

class CountTextTest : public QObject {
    Q_OBJECT
private slots:
    void sameAsWholeText_data();
    void sameAsWholeText();
    void statusBarShowsCountAsText();
};

void CountTextTest::sameAsWholeText_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<QPointF>("origin");
    // The status bar's font at both profiles' sizes, another family, and a
    // position between pixels.
    QTest::newRow("Arial 9px") << "Arial" << 9 << QPointF(3, 4);
    QTest::newRow("Arial 10px") << "Arial" << 10 << QPointF(3, 4);
    QTest::newRow("Arial 21px") << "Arial" << 21 << QPointF(0, 0);
    QTest::newRow("DejaVu Sans 12px, fractional") << "DejaVu Sans" << 12 << QPointF(2.5, 3.25);
    QTest::newRow("monospace 11px") << QFontDatabase::systemFont(QFontDatabase::FixedFont).family() << 11
                                    << QPointF(1, 1);
}

void CountTextTest::sameAsWholeText()
{
    QFETCH(QString, family);
    QFETCH(int, pixelSize);
    QFETCH(QPointF, origin);
    QFont font(family);
    font.setPixelSize(pixelSize);

    // One object through a sequence of counts: the template is rebuilt when
    // the number of digits changes and its digits replaced every time.
    TCountText text;
    const QList<qint64> counts{0, 7, 9, 10, 12, 99, 100, 4711, 99999, 100000, 99999, 3, 1234567890};
    for (qint64 n : counts) {
        QImage fast = Blank();
        {
            QPainter p(&fast);
            text.Draw(p, font, origin, Prefix, n, Suffix);
        }
        QImage whole = Blank();
        {
            QPainter p(&whole);
            TCountText::DrawLaidOut(p, font, origin, Prefix + QString::number(n) + Suffix);
        }
        QVERIFY2(fast == whole, qPrintable(QStringLiteral("count %1 differs from the whole text").arg(n)));
        QCOMPARE(text.Size(font, &fast, Prefix, n, Suffix),
                 TCountText::LaidOutSize(font, &fast, Prefix + QString::number(n) + Suffix));
        // Where the digits allow it the text is not laid out per count.
        if (TabularDigits(font))
            QVERIFY2(text.UsedTemplate(), qPrintable(QStringLiteral("count %1 was laid out anew").arg(n)));
    }
}

void CountTextTest::statusBarShowsCountAsText()
{
    // The same text in a panel, once as a count, once set whole: the painted
    // bars are the same, at every count.
    QWidget host;
    host.resize(900, 60);
    TStatusBar counted(&host, 7), whole(&host, 7);
    for (TStatusBar* bar : {&counted, &whole}) {
        QFont f(QStringLiteral("Arial"));
        f.setPointSize(7);
        bar->setFont(f);
        bar->resize(900, 30);
        for (int i = 0; i < 7; ++i)
            bar->SetWidth(i, 120);
    }
    for (int n : {1, 12, 999, 1000, 65432}) {
        counted.SetCount(5, Prefix, n, Suffix);
        whole.SetText(5, Prefix + QString::number(n) + Suffix);
        QCOMPARE(counted.Text(5), whole.Text(5));
        const QRect panel = counted.PanelRect(5);
        QCOMPARE(counted.grab(panel).toImage(), whole.grab(panel).toImage());
    }
}

QTEST_MAIN(CountTextTest)
#include "tst_counttext.moc"

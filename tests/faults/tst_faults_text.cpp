// Text from the module is untrusted: identification texts with markup,
// control characters and 8-bit bytes, sent over the real port, are shown
// literally (drawn exactly as plain text), and reach no tool tip, no status
// bar panel and no window title.

#include "PtyPair.h"
#include "RealPortFixture.h"

#include <QLabel>

namespace {

// Every tool tip and window title of the window and its children.
QStringList TipsAndTitles(const QWidget* w)
{
    QStringList out{w->objectName() + QLatin1Char('|') + w->toolTip() + QLatin1Char('|') + w->windowTitle()};
    for (const QWidget* c : w->findChildren<QWidget*>())
        out << c->objectName() + QLatin1Char('|') + c->toolTip() + QLatin1Char('|') + c->windowTitle();
    return out;
}

// A label beside `like` (same parent, so the same palette and fonts), with
// the text drawn in the given format.
QImage Render(const QLabel* like, const QString& text, Qt::TextFormat format)
{
    QLabel l(like->parentWidget());
    l.setFont(like->font());
    l.setGeometry(like->geometry());
    l.setWordWrap(like->wordWrap());
    l.setAlignment(like->alignment());
    l.setTextFormat(format);
    l.setText(text);
    return l.grab().toImage();
}

}  // namespace

class TestFaultsText : public QObject {
    Q_OBJECT

private slots:
    void identShownLiterally_data();
    void identShownLiterally();
};

void TestFaultsText::identShownLiterally_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("markup");  // the text would look different as rich text
    QTest::newRow("markup") << QByteArray("<b>TQ</b> <i>31900</i> &amp; <a href=\"x\">link</a><br>"
                                          "<img src=\"/etc/passwd\"><table><tr><td>x</td></tr></table>")
                            << true;
    QTest::newRow("entity and comment") << QByteArray("&lt;TQ&gt; &#65; <!-- hidden --> <style>*{}</style>")
                                        << true;
    QByteArray controls;
    for (int c = 1; c < 0x20; ++c)
        controls += char(c);
    controls += "\x7F end";
    QTest::newRow("control characters") << controls << false;
    QByteArray high;
    for (int c = 0x80; c <= 0xF7; ++c)
        high += char(c);
    high += "\xFE\xFF";  // not start bytes: they stay in the text
    QTest::newRow("8-bit bytes") << high << false;
    QTest::newRow("longest text the framer holds") << QByteArray(1022, 'W') << false;
}

void TestFaultsText::identShownLiterally()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, markup);

    PtyPair pty;
    QVERIFY(pty.IsValid());
    RealPortForm fx;
    TForm1& f = fx.Make({pty.SlavePath()});
    fx.Confirm(pty.SlavePath());
    QVERIFY(fx.dialogs.shown.isEmpty());
    const QStringList tipsBefore = TipsAndTitles(&f);
    QStringList panelsBefore;
    for (int i = 0; i < 6; ++i)
        panelsBefore << fx.Panel(i);

    QVERIFY(pty.Send('\xFD' + text + '\0'));
    const QString shown = QStringLiteral("Identification: ") + QString::fromLatin1(text);
    QTRY_COMPARE(f.IdentLabel->text(), shown);
    QVERIFY(!f.IdentBox->isHidden());

    // Drawn exactly as the same text in plain form.
    QCOMPARE(f.IdentLabel->textFormat(), Qt::PlainText);
    QVERIFY(f.IdentLabel->grab().toImage() == Render(f.IdentLabel, shown, Qt::PlainText));
    if (markup)  // the comparison would notice markup being interpreted
        QVERIFY(Render(f.IdentLabel, shown, Qt::PlainText) != Render(f.IdentLabel, shown, Qt::RichText));
    QVERIFY(!f.IdentLabel->openExternalLinks());

    // No other place took the text in.
    QCOMPARE(TipsAndTitles(&f), tipsBefore);
    for (int i = 0; i < 6; ++i)
        QCOMPARE(fx.Panel(i), panelsBefore[i]);
    QVERIFY(fx.dialogs.shown.isEmpty());
}

QTEST_MAIN(TestFaultsText)
#include "tst_faults_text.moc"

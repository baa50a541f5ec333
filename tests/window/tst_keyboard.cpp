// The keyboard: Return and Escape in the setup panel, the Tab order of its
// columns, a radio group entered by Tab, the focus after OK, and Return and
// Escape in the program's own boxes, which are wide enough for their title.

#include "FormFixture.h"
#include "QtDialogs.h"

#include <QMessageBox>

namespace {

// Makes the window the active one, as the operator's would be.
bool Activate(QWidget& w)
{
    QApplication::setActiveWindow(&w);
    w.activateWindow();
    return QTest::qWaitForWindowActive(&w);
}

QString NameOf(const QWidget* w)
{
    if (!w)
        return QStringLiteral("(none)");
    if (!w->objectName().isEmpty())
        return w->objectName();
    if (auto* b = qobject_cast<const QAbstractButton*>(w))
        return b->text();
    // The combo box's text field.
    return w->parentWidget() ? NameOf(w->parentWidget()) : QStringLiteral("?");
}

// Presses key on whatever has the focus.
void Press(Qt::Key key)
{
    QWidget* focus = QApplication::focusWidget();
    QVERIFY(focus);
    QTest::keyClick(focus, key);
}

// Opens the setup panel by keyboard-free click and puts the port in.
void OpenPanel(FormFixture& fx, const QString& port)
{
    fx.Click(fx.form->SetupButton);
    fx.form->ComSetupBox->setEditText(port);
}

// Runs `answer` on the first modal box shown while `show` runs, and records
// the box's buttons.
struct BoxDriver {
    std::function<void(QMessageBox&)> answer;
    bool seen = false;
    void Arm()
    {
        QTimer::singleShot(0, [this] { Look(); });
    }
    void Look()
    {
        // Waits for the box: polled from the event loop it runs in.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) {
            QTimer::singleShot(10, [this] { Look(); });
            return;
        }
        // The keys go where the operator's would: to the box once it has the
        // keyboard.
        if (!QTest::qWaitForWindowActive(box))
            return;
        seen = true;
        answer(*box);
    }
};

} // namespace

class KeyboardTest : public QObject {
    Q_OBJECT
private slots:
    void returnConfirms_data();
    void returnConfirms();
    void escapeCancels();
    void tabGoesDownColumns();
    void tabLandsOnChosenItem();
    void arrowsStillChoose();
    void focusToReadAfterOk();
    void returnPressesFocusedButton();
    void boxKeys_data();
    void boxKeys();
};

void KeyboardTest::returnConfirms_data()
{
    QTest::addColumn<QString>("focus");
    QTest::newRow("in the port field") << "ComSetupBox";
    QTest::newRow("on a check box") << "CH_III";
    QTest::newRow("on a radio item") << "AmpBox";
    QTest::newRow("on OK") << "SetupOKButton";
}

void KeyboardTest::returnConfirms()
{
    QFETCH(QString, focus);
    FormFixture fx;
    TForm1& f = fx.Make();
    QVERIFY(Activate(f));
    OpenPanel(fx, "COM3");
    QWidget* target = f.findChild<QWidget*>(focus);
    QVERIFY(target);
    if (auto* g = qobject_cast<TRadioGroup*>(target))
        target = g->Button(g->ItemIndex());
    target->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(target->hasFocus() || target->isAncestorOf(QApplication::focusWidget()));
    Press(Qt::Key_Return);
    // Confirmed: the port opened, the configuration sent, the panel closed.
    QCOMPARE(fx.port.calls, QStringList({"close", "open COM3", "dtr", "rts", "write"}));
    QVERIFY(f.SetupBox->isHidden());
    QCOMPARE(fx.Panel(0), QStringLiteral("Port: COM3"));
    // The keypad's Enter does the same.
    OpenPanel(fx, "COM1");
    QTest::keyClick(f.ComSetupBox->lineEdit(), Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(fx.Panel(0), QStringLiteral("Port: COM1"));
}

void KeyboardTest::escapeCancels()
{
    FormFixture fx;
    TForm1& f = fx.Make();
    QVERIFY(Activate(f));
    OpenPanel(fx, "COM3");
    f.AmpBox->Button(0)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(f.AmpBox->Button(0), Qt::Key_Escape);
    QVERIFY(f.SetupBox->isHidden());
    QVERIFY(fx.port.calls.isEmpty());
    // Return on the focused Cancel button is Cancel too.
    OpenPanel(fx, "COM3");
    f.SetupCancelButton->setFocus(Qt::TabFocusReason);
    QTest::keyClick(f.SetupCancelButton, Qt::Key_Return);
    QVERIFY(f.SetupBox->isHidden());
    QVERIFY(fx.port.calls.isEmpty());
}

void KeyboardTest::tabGoesDownColumns()
{
    FormFixture fx;
    TForm1& f = fx.Make();
    QVERIFY(Activate(f));
    OpenPanel(fx, "COM3");
    // Setup puts the keyboard into the panel's first field.
    QTRY_VERIFY(f.ComSetupBox->isAncestorOf(QApplication::focusWidget()) ||
                QApplication::focusWidget() == f.ComSetupBox);
    const QStringList expected{"100 / sec", "CH_I", "CH_II", "CH_III", "CH_VR", "CH_VL", "CH_VF",
                               "CH_C1", "CH_RE", "SetupOKButton", "50 Hz", "EMGON", "Monitoring", "Stage 2",
                               "SetupCancelButton"};
    QStringList seen;
    for (int i = 0; i < expected.size(); ++i) {
        Press(Qt::Key_Tab);
        QWidget* w = QApplication::focusWidget();
        seen << (qobject_cast<QRadioButton*>(w) ? static_cast<QRadioButton*>(w)->text() : NameOf(w));
    }
    QCOMPARE(seen, expected);
    // Backwards the same way.
    QStringList back;
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QWidget* w = QApplication::focusWidget();
        back << (qobject_cast<QRadioButton*>(w) ? static_cast<QRadioButton*>(w)->text() : NameOf(w));
    }
    QCOMPARE(back, QStringList({"Stage 2", "Monitoring", "EMGON"}));
}

void KeyboardTest::tabLandsOnChosenItem()
{
    FormFixture fx;
    TForm1& f = fx.Make();
    QVERIFY(Activate(f));
    OpenPanel(fx, "COM3");
    f.AmpBox->SetItemIndex(2);
    f.ModeBox->Button(1)->setFocus(Qt::TabFocusReason);
    Press(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), f.AmpBox->Button(2));
    // Space on the chosen item leaves the choice as it is.
    Press(Qt::Key_Space);
    QCOMPARE(f.AmpBox->ItemIndex(), 2);
}

void KeyboardTest::arrowsStillChoose()
{
    FormFixture fx;
    TForm1& f = fx.Make();
    QVERIFY(Activate(f));
    OpenPanel(fx, "COM3");
    f.AmpBox->Button(1)->setFocus(Qt::TabFocusReason);
    Press(Qt::Key_Down);
    QCOMPARE(f.AmpBox->ItemIndex(), 2);
    QCOMPARE(QApplication::focusWidget(), f.AmpBox->Button(2));
    Press(Qt::Key_Up);
    Press(Qt::Key_Up);
    QCOMPARE(f.AmpBox->ItemIndex(), 0);
    // The group is entered on the newly chosen item.
    f.ModeBox->Button(0)->setFocus(Qt::TabFocusReason);
    Press(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), f.AmpBox->Button(0));
}

void KeyboardTest::focusToReadAfterOk()
{
    FormFixture fx;
    TForm1& f = fx.Make();
    QVERIFY(Activate(f));
    OpenPanel(fx, "COM3");
    Press(Qt::Key_Return);
    QTRY_COMPARE(QApplication::focusWidget(), f.ReadButton);
    // Space there starts the run, Space again stops it.
    Press(Qt::Key_Space);
    QCOMPARE(f.ReadButton->text(), QStringLiteral("Stop"));
    Press(Qt::Key_Space);
    QCOMPARE(f.ReadButton->text(), QStringLiteral("Read"));
}

void KeyboardTest::returnPressesFocusedButton()
{
    FormFixture fx;
    TForm1& f = fx.Make();
    QVERIFY(Activate(f));
    fx.Confirm("COM3");
    f.ReadButton->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), f.ReadButton);
    Press(Qt::Key_Return);
    QCOMPARE(f.ReadButton->text(), QStringLiteral("Stop"));
    // Escape outside the panel does nothing.
    Press(Qt::Key_Escape);
    QCOMPARE(f.ReadButton->text(), QStringLiteral("Stop"));
}

void KeyboardTest::boxKeys_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("keys");  // "Return", "Escape", "Tab Return"
    QTest::addColumn<bool>("yes");
    QTest::newRow("question, Return") << "confirm" << "Return" << true;
    QTest::newRow("question, Escape") << "confirm" << "Escape" << false;
    QTest::newRow("question, Tab to No, Return") << "confirm" << "Tab Return" << false;
    QTest::newRow("question, Y") << "confirm" << "Y" << true;
    QTest::newRow("message, Return") << "message" << "Return" << true;
    QTest::newRow("message, Escape") << "message" << "Escape" << true;
    QTest::newRow("message with reason, Return") << "reason" << "Return" << true;
    QTest::newRow("file error, Escape") << "error" << "Escape" << true;
    QTest::newRow("uncaught failure, Return") << "exception" << "Return" << true;
}

void KeyboardTest::boxKeys()
{
    QFETCH(QString, box);
    QFETCH(QString, keys);
    QFETCH(bool, yes);
    QWidget parent;
    parent.resize(400, 300);
    parent.show();
    QVERIFY(Activate(parent));
    QtDialogs dialogs(&parent);
    BoxDriver driver;
    int width = 0, titleNeeds = 0;
    driver.answer = [&](QMessageBox& b) {
        // Wide enough that a window manager's title bar shows the title whole.
        width = b.frameGeometry().width();
        titleNeeds = TitleBarWidth(b.windowTitle());
        for (const QString& k : keys.split(u' ')) {
            // Where the box's keyboard focus is.
            QWidget* target = b.focusWidget() ? b.focusWidget() : &b;
            const int key = k == "Return" ? Qt::Key_Return : k == "Escape" ? Qt::Key_Escape
                            : k == "Tab"  ? Qt::Key_Tab    : Qt::Key_Y;
            QTest::keyClick(target, Qt::Key(key));
        }
    };
    driver.Arm();
    bool answer = true;
    if (box == "confirm")
        answer = dialogs.Confirm(QStringLiteral("Do you want to save te actual Data?"));
    else if (box == "message")
        dialogs.Message(QStringLiteral("Please define Com-Port first"));
    else if (box == "reason")
        dialogs.Message(QStringLiteral("Com-Port not available !!!"), QStringLiteral("no such device"));
    else if (box == "error")
        dialogs.ErrorBox(QStringLiteral(" Error creating File"), QStringLiteral("x"));
    else
        dialogs.ShowError(QStringLiteral("failure"));
    // Returned at all: the key closed the box.
    QVERIFY(driver.seen);
    QCOMPARE(answer, yes);
    QVERIFY2(width >= titleNeeds, qPrintable(QStringLiteral("%1 px wide, the title needs %2").arg(width).arg(titleNeeds)));
}

QTEST_MAIN(KeyboardTest)
#include "tst_keyboard.moc"

#pragma once
// A main window on scripted dialogs, a fixed clock, a scripted serial port
// and a scripted port list.

#include "EKG_Monitor.h"
#include "ScriptedComPort.h"
#include "ScriptedDialogs.h"
#include "StatusBar.h"
#include "Controls.h"

#include <QGroupBox>

#include <QPrinter>
#include <QtTest>

#include <memory>
#include <stdexcept>

struct FormFixture {
    ScriptedDialogs dialogs;
    FixedClock clock{QDateTime(QDate(2026, 12, 16), QTime(12, 0, 0, 250))};
    ScriptedComPort port;
    QStringList ports{QStringLiteral("COM1"), QStringLiteral("COM3")};
    bool listFails = false;
    std::function<std::unique_ptr<QPrinter>()> makePrinter;
    // Changes the platform last, before the window is made.
    std::function<void(TFormPlatform&)> adjust;
    std::unique_ptr<TForm1> form;

    TForm1& Make(int outerWidth = 1024)
    {
        TFormPlatform p;
        p.dialogs = &dialogs;
        p.clock = &clock;
        p.port = &port;
        port.clock = &clock;
        p.listPorts = [this] {
            if (listFails)
                throw std::runtime_error("The serial port list cannot be read");
            return ports;
        };
        p.makePrinter = [this] {
            return makePrinter ? makePrinter() : std::make_unique<QPrinter>(QPrinter::HighResolution);
        };
        p.locale = QLocale::c();
        p.outerWidth = outerWidth;
        if (adjust)
            adjust(p);
        form = std::make_unique<TForm1>(p);
        form->show();
        return *form;
    }

    // Opens the setup panel, picks a port and confirms.
    void Confirm(const QString& name = QStringLiteral("COM3"))
    {
        QTest::mouseClick(form->SetupButton, Qt::LeftButton);
        form->ComSetupBox->setEditText(name);
        QTest::mouseClick(form->SetupOKButton, Qt::LeftButton);
    }

    // The operator can only click what is shown and enabled.
    void Click(QAbstractButton* b)
    {
        QVERIFY2(b->isVisibleTo(form.get()) && b->isEnabled(), qPrintable(b->text() + " is not offered"));
        QTest::mouseClick(b, Qt::LeftButton);
    }

    void SetChannels(std::uint8_t mask)
    {
        for (int k = 1; k <= 8; ++k)
            form->ChannelCheckBox(k)->setChecked(mask & (1u << (k - 1)));
    }

    QString Panel(int i) const { return form->StatusBar1->Text(i); }
    static bool Shown(const QWidget* w) { return !w->isHidden(); }
};

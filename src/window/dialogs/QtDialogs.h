#pragma once
// The operator dialogs as Qt shows them: message boxes, the file dialogs and
// the print dialog.

#include "Dialogs.h"

class QWidget;

// The real dialogs, modal to the given window.
class QtDialogs final : public Dialogs {
public:
    explicit QtDialogs(QWidget* parent = nullptr) : parent_(parent) {}
    void SetParent(QWidget* parent) { parent_ = parent; }

    void Message(const QString& text) override;
    void Message(const QString& text, const QString& detail) override;
    void ErrorBox(const QString& caption, const QString& text) override;
    bool Confirm(const QString& text) override;
    bool Execute(TFileDialog& dlg) override;
    bool ExecutePrint(QPrinter& printer) override;
    void ShowError(const QString& text) override;

private:
    QWidget* parent_;
};

// The width a window manager's title bar needs for a box titled `title`
// to show it whole (a generous estimate: its font is the manager's own).
int TitleBarWidth(const QString& title);

// "ECG Log File|*.log" -> "ECG Log File (*.log)".
QString QtFilterFrom(const QString& filter);


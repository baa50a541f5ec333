#pragma once
// Every modal question the program asks goes through this interface, so a
// test can script the operator's answers.

#include <QString>

class QPrinter;

// A file dialog that lives as long as the window: it remembers the name it
// returned last and offers it the next time.
struct TFileDialog {
    enum Kind { Open, Save };
    Kind kind = Open;
    QString Filter;      // e.g. "ECG Log File|*.log"
    QString DefaultExt;  // without the dot; empty for none
    QString FileName;    // offered when the dialog opens; the chosen name after Execute
};

class Dialogs {
public:
    virtual ~Dialogs() = default;

    // Plain message box: OK button, no icon, the application title as caption.
    virtual void Message(const QString& text) = 0;
    // The same box with a second paragraph beneath the text: what the
    // system said about it (why a port cannot be opened).
    virtual void Message(const QString& text, const QString& detail) = 0;
    // The program's own file error box: OK button, no icon, the given caption.
    virtual void ErrorBox(const QString& caption, const QString& text) = 0;
    // Yes/No question with Yes as default; true only for Yes.
    virtual bool Confirm(const QString& text) = 0;
    // Runs a file dialog; true with dlg.FileName set, false when cancelled.
    virtual bool Execute(TFileDialog& dlg) = 0;
    // Runs the print dialog on the printer; false when cancelled.
    virtual bool ExecutePrint(QPrinter& printer) = 0;
    // The default error box for a failure no handler caught: the failure's
    // text, shown as plain text, captioned with the application title.
    virtual void ShowError(const QString& text) = 0;
};

// The application title used as caption of message and error boxes.
inline constexpr const char* ApplicationTitle = "TQ3190 Test-Software";

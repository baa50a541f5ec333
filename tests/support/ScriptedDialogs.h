#pragma once
// Dialogs scripted by a test: queued answers, and a record of what was shown.

#include "Dialogs.h"

#include <QPrinter>
#include <QQueue>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class ScriptedDialogs final : public Dialogs {
public:
    struct Shown {
        QString kind;     // "message", "error", "confirm", "file", "print", "exception"
        QString caption;
        QString text;
        QString detail = QString();  // the paragraph beneath the text, if any
    };

    // Answers, taken in order; a question without a queued answer gets No /
    // Cancel.
    QQueue<bool> confirmAnswers;
    // File dialog answers: a name, or an empty optional for Cancel.
    QQueue<std::optional<QString>> fileAnswers;
    QQueue<bool> printAnswers;
    // Runs when a modal box is open (to act while the question is shown).
    std::function<void(const Shown&)> whileShown;
    // Acts as the operator in the print dialog (picks a file, a setting).
    std::function<void(QPrinter&)> inPrintDialog;

    QList<Shown> shown;

    void Message(const QString& text) override { Record({"message", QString(ApplicationTitle), text}); }
    void Message(const QString& text, const QString& detail) override
    {
        Record({"message", QString(ApplicationTitle), text, detail});
    }
    void ErrorBox(const QString& caption, const QString& text) override { Record({"error", caption, text}); }
    bool Confirm(const QString& text) override
    {
        Record({"confirm", QString(), text});
        return confirmAnswers.isEmpty() ? false : confirmAnswers.dequeue();
    }
    bool Execute(TFileDialog& dlg) override
    {
        Record({"file", dlg.Filter, dlg.FileName});
        if (fileAnswers.isEmpty())
            return false;
        auto a = fileAnswers.dequeue();
        if (!a)
            return false;
        dlg.FileName = *a;
        return true;
    }
    bool ExecutePrint(QPrinter& printer) override
    {
        Record({"print", QString(), printer.outputFileName()});
        if (inPrintDialog)
            inPrintDialog(printer);
        return printAnswers.isEmpty() ? false : printAnswers.dequeue();
    }
    void ShowError(const QString& text) override { Record({"exception", QString(ApplicationTitle), text}); }

    QStringList Kinds() const
    {
        QStringList k;
        for (const auto& s : shown)
            k << s.kind;
        return k;
    }
    int Count(const QString& kind) const
    {
        int n = 0;
        for (const auto& s : shown)
            n += s.kind == kind;
        return n;
    }

private:
    void Record(const Shown& s)
    {
        shown.append(s);
        if (whileShown)
            whileShown(s);
    }
};

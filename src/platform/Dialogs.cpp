/*
 * Puts messages, questions, file choices and printer setup to the user through Qt's modal dialogs,
 * all on the same parent. Each call returns only once the user has answered; meanwhile exec() runs
 * a nested event loop, so other events are still handled. A file choice goes both ways through the
 * TFileDialog.
 */
#include "Dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>

const char* const ApplicationTitle = "TQ3190 Test-Software";

// Works in pairs, so a last part without a partner is dropped: "Text|*.txt;*.log|All" gives "Text
// (*.txt *.log)".
QString QtFilterFrom(const QString& filter)
{
    // "Name|pattern|Name|pattern" -> "Name (pattern);;Name (pattern)"
    const QStringList parts = filter.split(u'|');
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2)
        out << parts[i] + QStringLiteral(" (") + QString(parts[i + 1]).replace(u';', u' ') + u')';
    return out.join(QStringLiteral(";;"));
}

namespace {

void PlainBox(QWidget* parent, const QString& caption, const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, parent);
    // Keeps Qt from taking text with tags in it for rich text; it shows as written.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

void QtDialogs::Message(const QString& text)
{
    PlainBox(parent_, QString::fromLatin1(ApplicationTitle), text);
}

void QtDialogs::ErrorBox(const QString& caption, const QString& text)
{
    PlainBox(parent_, caption, text);
}

bool QtDialogs::Confirm(const QString& text)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), text,
                    QMessageBox::Yes | QMessageBox::No, parent_);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Yes);
    // Escape counts as No, Enter as Yes.
    return box.exec() == QMessageBox::Yes;
}

bool QtDialogs::Execute(TFileDialog& dlg)
{
    QFileDialog fd(parent_);
    fd.setNameFilter(QtFilterFrom(dlg.Filter));
    // An existing file is accepted here without a question.
    fd.setOption(QFileDialog::DontConfirmOverwrite, true);
    if (!dlg.DefaultExt.isEmpty())
        fd.setDefaultSuffix(dlg.DefaultExt);
    if (dlg.kind == TFileDialog::Save) {
        fd.setAcceptMode(QFileDialog::AcceptSave);
        fd.setFileMode(QFileDialog::AnyFile);
    } else {
        fd.setAcceptMode(QFileDialog::AcceptOpen);
        fd.setFileMode(QFileDialog::ExistingFile);
    }
    if (!dlg.FileName.isEmpty())
        fd.selectFile(dlg.FileName);
    // On cancel dlg.FileName keeps its old value.
    if (fd.exec() != QDialog::Accepted)
        return false;
    const QStringList files = fd.selectedFiles();
    dlg.FileName = files.isEmpty() ? QString() : files.first();
    return true;
}

bool QtDialogs::ExecutePrint(QPrinter& printer)
{
    QPrintDialog pd(&printer, parent_);
    // Accepting writes the chosen settings into the caller's printer.
    return pd.exec() == QDialog::Accepted;
}

void QtDialogs::ShowError(const QString& text)
{
    QMessageBox box(QMessageBox::Critical, QString::fromLatin1(ApplicationTitle), text,
                    QMessageBox::Ok, parent_);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

#include "QtDialogs.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCoreApplication>
#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QSpacerItem>
#include <QTextDocument>

#include <algorithm>

QString QtFilterFrom(const QString& filter)
{
    // "Name|pattern|Name|pattern" -> "Name (pattern);;Name (pattern)"
    const QStringList parts = filter.split(u'|');
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2)
        out << parts[i] + QStringLiteral(" (") + QString(parts[i + 1]).replace(u';', u' ') + u')';
    return out.join(QStringLiteral(";;"));
}

// A window manager cuts a title wider than the box's frame ("TQ319...
// tware"). Its title font is its own; the application's font, bold and a
// fifth larger, stands in generously, with room for an icon and three
// buttons of the bar's height on either side of the text.
int TitleBarWidth(const QString& title)
{
    QFont f = QApplication::font();
    f.setBold(true);
    if (f.pointSizeF() > 0)
        f.setPointSizeF(f.pointSizeF() * 1.2);
    else
        f.setPixelSize(f.pixelSize() * 6 / 5);
    const QFontMetrics fm(f);
    const int bar = fm.height() * 3 / 2;
    return fm.horizontalAdvance(title) + 4 * bar + 2 * fm.height();
}

namespace {

// Makes the box at least as wide as its title needs.
void FitTitle(QMessageBox& box)
{
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid)
        return;
    const int need = TitleBarWidth(box.windowTitle());
    const QMargins m = grid->contentsMargins();
    grid->addItem(new QSpacerItem(std::max(0, need - m.left() - m.right()), 0, QSizePolicy::Minimum,
                                  QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

void PlainBox(QWidget* parent, const QString& caption, const QString& text, const QString& detail = QString())
{
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    if (!detail.isEmpty()) {
        // Beneath the text, as plain text: a device name or a program's name
        // is never read as markup.
        box.setInformativeText(Qt::convertFromPlainText(detail, Qt::WhiteSpaceNormal));
    }
    FitTitle(box);
    box.exec();
}

// Return with a path typed or pasted into the file dialog's name field. The
// dialog's own completion list pops up over the field as the path is typed;
// a Return that reaches the list instead of the field leaves the dialog
// open with its name cleared. A path that names what the dialog asks for (an
// existing file to open; a name in an existing folder to save) is taken as it
// stands, the default extension added as the dialog would. Plain names and
// folders take the dialog's usual way.
class TypedPathAccept final : public QObject {
public:
    TypedPathAccept(QFileDialog& fd, const TFileDialog& dlg) : fd_(fd), dlg_(dlg)
    {
        edit_ = fd.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!edit_)
            return;  // a native dialog: none of this applies
        edit_->installEventFilter(this);
        if (QCompleter* c = edit_->completer())
            if (QAbstractItemView* popup = c->popup())
                popup->installEventFilter(this);
    }

    QString chosen;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() != QEvent::KeyPress)
            return false;
        const auto* ke = static_cast<QKeyEvent*>(e);
        if ((ke->key() != Qt::Key_Return && ke->key() != Qt::Key_Enter)
            || (ke->modifiers() & ~Qt::KeypadModifier))
            return false;
        const QString text = edit_->text();
        if (!text.contains(u'/'))
            return false;
        QString path = QDir::cleanPath(QDir(fd_.directory().absolutePath()).absoluteFilePath(text));
        const QFileInfo info(path);
        if (dlg_.kind == TFileDialog::Save) {
            if (text.endsWith(u'/') || info.isDir() || !info.dir().exists())
                return false;
            if (!dlg_.DefaultExt.isEmpty() && info.suffix().isEmpty())
                path += u'.' + dlg_.DefaultExt;
        } else if (!info.exists() || info.isDir()) {
            return false;
        }
        chosen = path;
        if (QCompleter* c = edit_->completer())
            if (c->popup())
                c->popup()->hide();
        static_cast<QDialog&>(fd_).done(QDialog::Accepted);
        return true;
    }

private:
    QFileDialog& fd_;
    const TFileDialog& dlg_;
    QLineEdit* edit_ = nullptr;
};

// The completion list of a dialog's text field (the print dialog's output
// file, for one) pops up while a path is typed and takes the keyboard: a
// Return meant for the dialog would only close the list. When no entry of the
// list was picked, the Return goes on to the field, and so to the dialog.
class ReturnPassesCompletion final : public QObject {
public:
    explicit ReturnPassesCompletion(QWidget& dialog)
    {
        for (QLineEdit* edit : dialog.findChildren<QLineEdit*>())
            if (QCompleter* c = edit->completer())
                if (QAbstractItemView* popup = c->popup()) {
                    popup->installEventFilter(this);
                    edits_.append({popup, edit});
                }
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() != QEvent::KeyPress)
            return false;
        auto* ke = static_cast<QKeyEvent*>(e);
        if (ke->key() != Qt::Key_Return && ke->key() != Qt::Key_Enter)
            return false;
        for (const auto& [popup, edit] : edits_) {
            if (popup != o || popup->currentIndex().isValid())
                continue;
            popup->hide();
            QKeyEvent copy(ke->type(), ke->key(), ke->modifiers(), ke->text());
            QCoreApplication::sendEvent(edit, &copy);
            return true;
        }
        return false;
    }

private:
    QList<std::pair<QAbstractItemView*, QLineEdit*>> edits_;
};

} // namespace

void QtDialogs::Message(const QString& text)
{
    PlainBox(parent_, QString::fromLatin1(ApplicationTitle), text);
}

void QtDialogs::Message(const QString& text, const QString& detail)
{
    PlainBox(parent_, QString::fromLatin1(ApplicationTitle), text, detail);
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
    FitTitle(box);
    return box.exec() == QMessageBox::Yes;
}

bool QtDialogs::Execute(TFileDialog& dlg)
{
    QFileDialog fd(parent_);
    fd.setNameFilter(QtFilterFrom(dlg.Filter));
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
    TypedPathAccept typed(fd, dlg);
    if (fd.exec() != QDialog::Accepted)
        return false;
    const QStringList files = fd.selectedFiles();
    dlg.FileName = !typed.chosen.isEmpty() ? typed.chosen : files.isEmpty() ? QString() : files.first();
    return true;
}

bool QtDialogs::ExecutePrint(QPrinter& printer)
{
    QPrintDialog pd(&printer, parent_);
    ReturnPassesCompletion returns(pd);
    return pd.exec() == QDialog::Accepted;
}

void QtDialogs::ShowError(const QString& text)
{
    QMessageBox box(QMessageBox::Critical, QString::fromLatin1(ApplicationTitle), text,
                    QMessageBox::Ok, parent_);
    box.setTextFormat(Qt::PlainText);
    FitTitle(box);
    box.exec();
}

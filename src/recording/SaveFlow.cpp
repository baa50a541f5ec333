#include "SaveFlow.h"

#include "Clock.h"
#include "DataFile.h"
#include "Dialogs.h"
#include "Formats.h"
#include "LogFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// err: errno right after the failing call. A write cut short (a file size
// limit, a disk that fills up within one write) leaves Qt's error text at its
// default, while errno still names the cause. The file is named by the name
// the operator chose, not by its temporary name.
[[noreturn]] void Fail(const QString& name, const QString& what, const QString& qtWhy, int err = 0)
{
    QString why = qtWhy;
    if ((why.isEmpty() || why == QFile().errorString()) && err != 0)
        why = QString::fromLocal8Bit(std::strerror(err));
    if (why.isEmpty())
        why = QStringLiteral("Unknown error");
    throw std::runtime_error(QStringLiteral("%1 \"%2\": %3").arg(what, name, why).toStdString());
}

// The permissions a newly created file gets from the process's umask.
mode_t NewFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// A file written under a temporary name in its target folder and moved to
// its name only when complete, without replacing anything found there: a
// failed or cut save leaves nothing under the chosen name. The temporary file
// is removed unless committed.
class NewFile {
public:
    explicit NewFile(const QString& name) : name_(name) {}
    ~NewFile()
    {
        // Not QFile::remove(): it keeps a file whose last flush failed.
        if (!committed_ && file_ && !file_->fileName().isEmpty()) {
            const QByteArray path = QFile::encodeName(file_->fileName());
            file_->close();
            ::unlink(path.constData());
        }
    }

    void Create()
    {
        // A short temporary name of fixed length: any name the file system
        // takes for the file itself is left room, and one it refuses fails
        // at the move with the file system's own reason.
        const QFileInfo info(name_);
        file_ = std::make_unique<QTemporaryFile>(info.absolutePath() + QStringLiteral("/.tq-save.XXXXXX"));
        file_->setAutoRemove(false);
        errno = 0;
        if (!file_->open())
            Fail(name_, QStringLiteral("Cannot create file"), file_->errorString(), errno);
        ::fchmod(file_->handle(), NewFileMode());
    }

    void Write(const char* data, qint64 size)
    {
        errno = 0;
        if (file_->write(data, size) != size)
            Fail(name_, QStringLiteral("Cannot write file"), file_->errorString(), errno);
    }

    // Flushes to the disk and closes; the file is still under its temporary name.
    void Finish()
    {
        errno = 0;
        if (!file_->flush())
            Fail(name_, QStringLiteral("Cannot write file"), file_->errorString(), errno);
        if (::fsync(file_->handle()) != 0 && errno != EINVAL && errno != EROFS)
            Fail(name_, QStringLiteral("Cannot write file"), QString(), errno);
        file_->close();
        if (file_->error() != QFileDevice::NoError)
            Fail(name_, QStringLiteral("Cannot write file"), file_->errorString(), errno);
    }

    // Moves the file to its name; fails if anything is there by now.
    void Commit()
    {
        const QByteArray from = QFile::encodeName(file_->fileName());
        const QByteArray to = QFile::encodeName(name_);
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) != 0) {
            int err = errno;
            // File systems without the no-replace move: test, then move.
            if (err == EINVAL || err == ENOSYS || err == ENOTSUP) {
                struct stat st;
                if (::lstat(to.constData(), &st) == 0)
                    err = EEXIST;
                else if (::rename(from.constData(), to.constData()) == 0)
                    err = 0;
                else
                    err = errno;
            }
            if (err != 0)
                Fail(name_, QStringLiteral("Cannot create file"), QString(), err);
        }
        committed_ = true;
    }

    // Takes a committed file away again (its partner could not be committed).
    void Withdraw()
    {
        if (committed_)
            ::unlink(QFile::encodeName(name_).constData());
    }

private:
    QString name_;
    std::unique_ptr<QTemporaryFile> file_;
    bool committed_ = false;
};

} // namespace

bool EntryExists(const QString& name)
{
    struct stat st;
    if (::lstat(QFile::encodeName(name).constData(), &st) == 0)
        return true;
    // Only a name that is plainly not there counts as free; one too long to
    // be there is left to fail at its creation, which names the cause.
    return errno != ENOENT && errno != ENOTDIR && errno != ENAMETOOLONG;
}

bool UsableSaveNames(const QString& logFileName, const QString& dataFileName)
{
    const QFileInfo log(logFileName);
    const QFileInfo data(dataFileName);
    if (log.fileName().isEmpty() || data.fileName() == QStringLiteral(".dat"))
        return false;
    if (QDir::cleanPath(log.absoluteFilePath()) == QDir::cleanPath(data.absoluteFilePath()))
        return false;
    return QDir::cleanPath(log.absolutePath()) == QDir::cleanPath(data.absolutePath());
}

QString DataFileNameFor(const QString& logFileName)
{
    // Shorter names lose all their characters.
    const QString stem = logFileName.size() >= 4 ? logFileName.chopped(4) : QString();
    return stem + QStringLiteral(".dat");
}

bool FileSave(SaveContext& ctx)
{
    bool done = false;
    if (!ctx.dialogs.Confirm(QStringLiteral("Do you want to save te actual Data?")))
        return done;

    QString LogFileName;
    for (;;) {
        if (!ctx.dialogs.Execute(ctx.SaveDialog1)) {
            done = true;
            return done;
        }
        if (ctx.SaveDialog1.FileName.isEmpty())
            continue;
        LogFileName = ctx.SaveDialog1.FileName;
        ctx.DataFileName = DataFileNameFor(LogFileName);
        // Both files must be new, distinct, and lie in the chosen folder.
        if (UsableSaveNames(LogFileName, ctx.DataFileName) && !EntryExists(LogFileName)
            && !EntryExists(ctx.DataFileName))
            break;
        ctx.dialogs.ErrorBox(QStringLiteral(" Error creating File"),
                             QStringLiteral("Invalid Filename or File already existing"));
    }
    done = true;

    NewFile LogFile(LogFileName);
    LogFile.Create();
    const QByteArray head = LogHead(LogFileName, ctx.formats.DateTime(ctx.clock.Now()));
    LogFile.Write(head.constData(), head.size());

    NewFile DataFile(ctx.DataFileName);
    DataFile.Create();
    ctx.FileHeader.Channels[0] = FileTypeMark;
    char record[16];
    EncodeRecord(ctx.FileHeader, record);
    DataFile.Write(record, 16);

    // Both files go through QFile's write buffer. The time text changes only
    // once a second, so it is formatted only when the whole second changes.
    const TSampleRecord* samples = ctx.recording.SampleBuffer();
    QByteArray line;
    line.reserve(64);
    QByteArray timeText;
    int timeSecond = -1;
    for (int i = 0; i < ctx.recording.PacketCount; ++i) {
        const TSampleRecord& r = samples[i];
        EncodeRecord(r, record);
        DataFile.Write(record, 16);

        const int second = MsOfDay(r.TimeOfDay) / 1000;
        if (second != timeSecond) {
            timeSecond = second;
            timeText = LogText(ctx.formats.TimeOfDay(r.TimeOfDay));
        }
        line.resize(0);
        AppendSampleLine(line, r, timeText);
        LogFile.Write(line.constData(), line.size());
    }
    LogFile.Finish();
    DataFile.Finish();
    // Both complete: put them in place. A data file that cannot be put in
    // place takes the log file back with it.
    LogFile.Commit();
    try {
        DataFile.Commit();
    } catch (...) {
        LogFile.Withdraw();
        throw;
    }
    return done;
}

#include "SaveFlow.h"

#include "Clock.h"
#include "DataFile.h"
#include "Dialogs.h"
#include "Formats.h"
#include "LogFile.h"
#include "OutputFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// err: the system's error number of the failure, 0 for none. The file is
// named by the name the operator chose, not by its temporary name.
[[noreturn]] void Fail(const QString& name, const QString& what, const QString& unitWhy, int err = 0)
{
    // The system's wording when there is a system error ("File exists"),
    // else the output-file unit's ("is a symbolic link").
    QString why = err != 0 ? QString::fromLocal8Bit(std::strerror(err)) : unitWhy;
    if (why.isEmpty())
        why = QStringLiteral("Unknown error");
    throw std::runtime_error(QStringLiteral("%1 \"%2\": %3").arg(what, name, why).toStdString());
}

// One file of the pair: created new beside its name through the output-file
// unit (never through a link, never over anything found there), written in
// blocks, every write checked, and flushed to the disk. The pair is put in
// place together by their group. Failures name the file the operator chose,
// with the system's own wording of the cause.
class NewFile {
public:
    NewFile(OutputGroup& group, const QString& name) : group_(group), name_(name) {}

    void Create()
    {
        std::string error;
        int err = 0;
        file_ = group_.Add(QFile::encodeName(name_).toStdString(), false, &error, &err);
        if (!file_)
            Fail(name_, QStringLiteral("Cannot create file"), QString::fromStdString(error), err);
        held_.reserve(BlockSize);
    }

    void Write(const char* data, qint64 size)
    {
        held_.append(data, size);
        if (held_.size() >= BlockSize)
            Flush();
    }

    // Written, flushed to the disk and closed; still beside its name.
    void Finish()
    {
        Flush();
        if (!file_->Finish())
            Failed(QStringLiteral("Cannot write file"));
    }

    // Why the group could not put this file in place; false when it was not this one.
    bool FailedToPlace() const { return !file_->Error().empty(); }
    [[noreturn]] void Failed(const QString& what) const
    {
        Fail(name_, what, QString::fromStdString(file_->Error()), file_->ErrorNumber());
    }

private:
    static constexpr qsizetype BlockSize = 64 * 1024;

    void Flush()
    {
        if (!held_.isEmpty() && !file_->Write(held_))
            Failed(QStringLiteral("Cannot write file"));
        held_.resize(0);
    }

    OutputGroup& group_;
    QString name_;
    OutputFile* file_ = nullptr;
    QByteArray held_;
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

    OutputGroup files;
    NewFile LogFile(files, LogFileName);
    LogFile.Create();
    const QByteArray head = LogHead(LogFileName, ctx.formats.DateTime(ctx.clock.Now()));
    LogFile.Write(head.constData(), head.size());

    NewFile DataFile(files, ctx.DataFileName);
    DataFile.Create();
    ctx.FileHeader.Channels[0] = FileTypeMark;
    char record[16];
    EncodeRecord(ctx.FileHeader, record);
    DataFile.Write(record, 16);

    // Both files are written in blocks. The time text changes only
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
    // Both complete: put in place together. A data file that cannot be put
    // in place takes the log file back with it.
    std::string error;
    if (!files.Commit(&error)) {
        if (DataFile.FailedToPlace())
            DataFile.Failed(QStringLiteral("Cannot create file"));
        LogFile.Failed(QStringLiteral("Cannot create file"));
    }
    return done;
}

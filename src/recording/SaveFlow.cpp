#include "SaveFlow.h"

#include "Clock.h"
#include "DataFile.h"
#include "Dialogs.h"
#include "Formats.h"
#include "LogFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

// err: errno right after the failing call. A write cut short (a file size
// limit, a disk that fills up within one write) leaves Qt's error text at its
// default, while errno still names the cause.
[[noreturn]] void Fail(const QFile& f, const QString& what, int err = 0)
{
    QString why = f.errorString();
    if ((why.isEmpty() || why == QFile().errorString()) && err != 0)
        why = QString::fromLocal8Bit(std::strerror(err));
    if (why.isEmpty())
        why = QStringLiteral("Unknown error");
    throw std::runtime_error(
        QStringLiteral("%1 \"%2\": %3").arg(what, f.fileName(), why).toStdString());
}

void Create(QFile& f)
{
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        Fail(f, QStringLiteral("Cannot create file"));
}

void Write(QFile& f, const char* data, qint64 size)
{
    errno = 0;
    if (f.write(data, size) != size)
        Fail(f, QStringLiteral("Cannot write file"), errno);
}

void Close(QFile& f)
{
    errno = 0;
    if (!f.flush())
        Fail(f, QStringLiteral("Cannot write file"), errno);
    f.close();
}

// True if the log file can be opened for reading or the data file with read
// and write access; neither is created.
bool EitherExists(const QString& logFileName, const QString& dataFileName)
{
    bool exists = false;
    QFile log(logFileName);
    if (log.open(QIODevice::ReadOnly)) {
        exists = true;
        log.close();
    }
    QFile data(dataFileName);
    if (data.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) {
        exists = true;
        data.close();
    }
    return exists;
}

} // namespace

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
        if (!EitherExists(LogFileName, ctx.DataFileName))
            break;
        ctx.dialogs.ErrorBox(QStringLiteral(" Error creating File"),
                             QStringLiteral("Invalid Filename or File already existing"));
    }
    done = true;

    QFile LogFile(LogFileName);
    Create(LogFile);
    const QByteArray head = LogHead(LogFileName, ctx.formats.DateTime(ctx.clock.Now()));
    Write(LogFile, head.constData(), head.size());

    QFile DataFile(ctx.DataFileName);
    Create(DataFile);
    ctx.FileHeader.Channels[0] = FileTypeMark;
    char record[16];
    EncodeRecord(ctx.FileHeader, record);
    Write(DataFile, record, 16);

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
        Write(DataFile, record, 16);

        const int second = MsOfDay(r.TimeOfDay) / 1000;
        if (second != timeSecond) {
            timeSecond = second;
            timeText = LogText(ctx.formats.TimeOfDay(r.TimeOfDay));
        }
        line.resize(0);
        AppendSampleLine(line, r, timeText);
        Write(LogFile, line.constData(), line.size());
    }
    Close(LogFile);
    Close(DataFile);
    return done;
}

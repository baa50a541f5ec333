// The .log reader on arbitrary files: the creation line found as a plain
// reading of the first two lines finds it, and its date read back in the
// locales the reader tries; a date read is written again in the locale's
// formats and reads back the same.
//
// Input: the log file's bytes.

#include "Formats.h"
#include "FuzzCheck.h"
#include "LogReader.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

namespace {

QTemporaryDir* dir = nullptr;

QByteArray Line(const QByteArray& all, qsizetype& at)
{
    // As QIODevice::readLine(65536) takes it: up to and with '\n', at most
    // 65535 bytes; then the line end is cut.
    qsizetype end = all.indexOf('\n', at);
    qsizetype len = end < 0 ? all.size() - at : end - at + 1;
    len = std::min<qsizetype>(len, 65535);
    QByteArray l = all.mid(at, len);
    at += len;
    while (l.endsWith('\n') || l.endsWith('\r'))
        l.chop(1);
    return l;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    dir = new QTemporaryDir;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString path = dir->filePath(QStringLiteral("rec.log"));
    {
        QFile f(path);
        FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size(), "cannot write");
    }
    qsizetype at = 0;
    const QByteArray l1 = Line(bytes, at), l2 = Line(bytes, at);
    const bool isLog = l1.startsWith("CORVAN ECG Data : ") && l2.startsWith("File created: ");

    QString created, error;
    const bool read = ReadLogCreated(path, created, &error);
    FUZZ_CHECK(read == isLog, "read %d, a plain reading %d", int(read), int(isLog));
    if (!read) {
        FUZZ_CHECK(!error.isEmpty(), "refused without a reason");
        return 0;
    }
    FUZZ_CHECK(created == QString::fromLatin1(l2.mid(14)), "the creation text differs");

    for (const QLocale& locale : {QLocale::c(), QLocale(QLocale::German, QLocale::Germany),
                                  QLocale(QLocale::English, QLocale::UnitedStates)}) {
        const QDateTime when = ParseLogCreated(created, locale);
        if (!when.isValid())
            continue;
        // Written again as the program writes it, it reads back the same
        // (to the second, which is all the long time format holds).
        const TimeFormatter fmt(locale);
        const QString again = fmt.DateTime(when);
        const QDateTime back = ParseLogCreated(again, locale);
        FUZZ_CHECK(back.isValid() && back.date() == when.date()
                       && back.time().toString(QStringLiteral("HHmmss")) == when.time().toString(QStringLiteral("HHmmss")),
                   "\"%s\" read as %s, written \"%s\", read back as %s", qPrintable(created),
                   qPrintable(when.toString(Qt::ISODate)), qPrintable(again), qPrintable(back.toString(Qt::ISODate)));
    }
    (void)ParseLogCreated(created);
    return 0;
}

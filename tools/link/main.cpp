// tq-link: counts, decodes and captures the serial link of the module, on the
// monitor's own port layer and link library; or does the same with a capture.

#include "Capture.h"
#include "LinkAnalyzer.h"
#include "FileName.h"
#include "LinkOptions.h"
#include "OutputFile.h"
#include "ModulePort.h"
#include "PacketText.h"
#include "PortList.h"
#include "QtComPort.h"
#include "Report.h"
#include "SignalWatch.h"
#include "StdOut.h"
#include "ToolCommandLine.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <exception>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int IdentifyWaitMs = 3000;

void Out(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    toolcli::Out(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

int Fail(const QString& message)
{
    std::fflush(stdout);
    std::fprintf(stderr, "tq-link: %s\n", message.toLocal8Bit().constData());
    return 1;
}

QString DecodeLine(qint64 us, const char* kind, const QString& text)
{
    // Plain appends: QString::arg would scan the whole decoded text for markers.
    QString line = TimeText(us);
    line.reserve(line.size() + 10 + text.size());
    line += QLatin1String("  ");
    line += QLatin1String(kind);
    line += QString(std::max<qsizetype>(1, 7 - qsizetype(std::strlen(kind))), u' ');
    line += text;
    line += u'\n';
    return line;
}

// A write to standard output that failed (a full disk, a closed pipe): the
// text for the one line on stderr, empty while all went well.
QString OutputError()
{
    return QString::fromLocal8Bit(toolcli::StdoutError());
}

// The analyzer with its printing, shared by the live session and the replay.
struct Printer {
    const LinkOptions& opt;
    LinkAnalyzer& analyzer;
    quint64 dataAtLastSecond = 0;
    bool identAnswered = false;
    bool identCut = false;
    quint64 identCutsSeen = 0;

    void Install()
    {
        analyzer.OnPacket = [this](PacketKind kind, QByteArrayView packet, qint64 us) {
            if (opt.decode)
                Out(DecodeLine(us, PacketKindName(kind), DescribePacket(kind, packet, analyzer.DataChannels())));
            else if (kind == PacketKind::Ident && opt.identify)
                Out(DescribePacket(kind, packet, std::nullopt) + u'\n');
            if (kind == PacketKind::Ident)
                identAnswered = true;
        };
    }
    // A chunk read. An identification packet longer than the framer holds
    // is dropped without a packet: said where its packet would have been.
    void Received(QByteArrayView chunk, qint64 us)
    {
        analyzer.Received(chunk, us);
        const quint64 cuts = analyzer.Counts().IdentCut;
        if (cuts == identCutsSeen)
            return;
        identCutsSeen = cuts;
        identCut = true;
        const QString text = QStringLiteral("cut: more than %1 bytes without the end byte 0x00, dropped as the monitor drops them")
                                 .arg(analyzer.IdentPacketLimit());
        if (opt.decode)
            Out(DecodeLine(us, "ident", text));
        else if (opt.identify)
            Out(QStringLiteral("Identification ") + text + u'\n');
    }
    void Sent(QByteArrayView bytes, qint64 us)
    {
        analyzer.Sent(bytes, us);
        if (opt.decode)
            Out(DecodeLine(us, "sent", DescribeCommand(bytes)));
    }
    void Second(qint64 atUs, qint64 intervalUs)
    {
        if (opt.stats)
            Out(SecondLine(analyzer, atUs, dataAtLastSecond, intervalUs) + u'\n');
        dataAtLastSecond = analyzer.Counts().Of(PacketKind::Data);
        toolcli::Flush();
    }
    void Summary(qint64 durationUs)
    {
        if (opt.stats)
            Out(SummaryText(analyzer, durationUs));
        toolcli::Flush();
    }
};

int Replay(const LinkOptions& opt, toolcli::SignalWatch& watch)
{
    CaptureReader reader;
    if (!reader.Open(opt.replay))
        return Fail(QStringLiteral("%1: %2").arg(opt.replay, reader.Error()));

    LinkAnalyzer analyzer;
    Printer printer{opt, analyzer};
    printer.Install();
    qint64 nextSecond = 1000000;
    qint64 lastUs = 0;
    CaptureRecord record;
    quint64 n = 0;
    bool interrupted = false;
    // Every 4096 steps (records or printed seconds): a signal or a failed
    // output ends the replay.
    auto stop = [&] {
        if ((++n & 0xFFF) != 0)
            return false;
        interrupted = watch.take() != 0 || std::ferror(stdout);
        return interrupted;
    };
    while (!interrupted && reader.Next(record)) {
        while (record.TimeUs >= nextSecond && !stop()) {
            printer.Second(nextSecond, 1000000);
            nextSecond += 1000000;
        }
        if (interrupted)
            break;
        lastUs = record.TimeUs;
        if (record.Direction == CaptureDirection::Sent)
            printer.Sent(record.Bytes, record.TimeUs);
        else
            printer.Received(record.Bytes, record.TimeUs);
        stop();
    }
    printer.Summary(lastUs);
    if (const QString failed = OutputError(); !failed.isEmpty())
        return Fail(failed);
    if (!interrupted && reader.Ending() != CaptureReader::End::Clean)
        std::fprintf(stderr, "tq-link: %s: %s after %lld bytes; read up to there\n",
                     opt.replay.toLocal8Bit().constData(), reader.EndingText().toLocal8Bit().constData(),
                     static_cast<long long>(reader.Offset()));
    return 0;
}

int Live(const LinkOptions& opt, toolcli::SignalWatch& watch)
{
    QString error;
    const QString portName = FindPortName(opt.port, &error);
    if (portName.isEmpty())
        return Fail(error);

    // Times are microseconds since the start by the monotonic clock the
    // port stamps its chunks with; the capture's header holds the wall
    // clock of the same moment.
    // A capture only to a new name (never through a link, into a device or
    // a FIFO, which would wait for a reader, or over a file), said before
    // the port is touched.
    const std::string captureName = FileNameBytes(opt.capture).toStdString();
    if (!opt.capture.isEmpty()) {
        if (const std::string refused = CheckOutputTarget(captureName, false); !refused.empty())
            return Fail(QStringLiteral("cannot create the capture %1: %2").arg(opt.capture, QString::fromStdString(refused)));
    }
    // The port first: one that cannot be opened leaves no capture behind.
    QtComPort port;
    port.Port = portName;
    if (const QString why = OpenModulePort(port); !why.isEmpty())
        return Fail(QStringLiteral("cannot open port %1: %2").arg(portName, why));
    const ArrivalStamp start = ArrivalStamp::Now();
    CaptureWriter capture;
    if (!opt.capture.isEmpty() && !capture.Create(captureName, start.utcUs))
        return Fail(QStringLiteral("cannot create the capture %1: %2").arg(opt.capture, capture.Error()));
    auto sinceStart = [&start](const ArrivalStamp& at) { return (at.monoNs - start.monoNs) / 1000; };
    auto now = [&] { return sinceStart(ArrivalStamp::Now()); };

    LinkAnalyzer analyzer;
    Printer printer{opt, analyzer};
    printer.Install();

    int exitCode = 0;
    QString failure;
    bool finished = false;
    auto finish = [&](int code, const QString& why) {
        if (finished)
            return;
        finished = true;
        exitCode = code;
        failure = why;
        QCoreApplication::exit(code);
    };
    auto record = [&](CaptureDirection d, QByteArrayView bytes, qint64 us) {
        if (capture.IsOpen() && !capture.Write(us, d, bytes))
            finish(1, QStringLiteral("writing the capture %1 failed: %2; it is removed").arg(opt.capture, capture.Error()));
    };

    port.OnReceive = [&](QByteArrayView chunk, const ArrivalStamp& at) {
        if (finished)
            return;
        const qint64 us = sinceStart(at);  // when the bytes came off the line
        record(CaptureDirection::Received, chunk, us);
        printer.Received(chunk, us);
        if (opt.IdentifyOnly() && printer.identAnswered)
            finish(0, QString());
        else if (opt.IdentifyOnly() && printer.identCut)
            finish(1, QStringLiteral("the identification from %1 was cut: more than %2 bytes came without its end byte 0x00")
                          .arg(portName).arg(analyzer.IdentPacketLimit()));
    };
    QObject::connect(&port, &QtComPort::LineLost, [&](const QString& reason) {
        finish(1, QStringLiteral("the line to %1 was lost: %2").arg(portName, reason));
    });

    auto send = [&](const QByteArray& command) {
        // What came in before this moment is counted and captured first, so
        // the capture's records stay in the order of time.
        const ArrivalStamp at = ArrivalStamp::Now();
        port.DeliverUntil(at);
        if (finished)
            return;
        const qint64 us = sinceStart(at);
        record(CaptureDirection::Sent, command, us);
        printer.Sent(command, us);  // a configuration sizes the data framer first
        try {
            port.Write(command);
        } catch (const std::exception& e) {
            finish(1, QStringLiteral("writing to %1 failed: %2").arg(portName, QString::fromLocal8Bit(e.what())));
        }
    };

    // The run's end by its duration or a signal: the port stops reading,
    // and everything read off the line is handed on (counted and captured)
    // first, as at a hang-up.
    auto endRun = [&] {
        port.StopReading();
        finish(0, QString());
    };

    QSocketNotifier signalNotifier(watch.fd(), QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&] {
        watch.take();
        endRun();
    });

    qint64 lastSecondUs = 0;
    QTimer seconds;
    seconds.setTimerType(Qt::PreciseTimer);
    QObject::connect(&seconds, &QTimer::timeout, [&] {
        const qint64 us = now();
        printer.Second(us, us - lastSecondUs);
        lastSecondUs = us;
        if (const QString failed = OutputError(); !failed.isEmpty())
            finish(1, failed);
    });
    seconds.start(1000);

    QTimer stop;
    stop.setSingleShot(true);
    stop.setTimerType(Qt::PreciseTimer);
    if (opt.durationS) {
        QObject::connect(&stop, &QTimer::timeout, endRun);
        stop.start(static_cast<int>(*opt.durationS * 1000.0));
    } else if (opt.IdentifyOnly()) {
        QObject::connect(&stop, &QTimer::timeout, [&] {
            finish(1, QStringLiteral("no identification from %1 within %2 s").arg(portName).arg(IdentifyWaitMs / 1000));
        });
        stop.start(IdentifyWaitMs);
    }

    if (opt.config)
        send(BuildConfigCommand(*opt.config));
    if (opt.identify && !finished)
        send(IdentifyCommand);

    if (!finished)
        QCoreApplication::exec();
    const qint64 endUs = now();
    port.OnReceive = nullptr;
    port.Close();
    printer.Summary(endUs);
    // On the disk before the program says it is done; removed when not.
    if (!opt.capture.isEmpty() && !capture.Finish() && failure.isEmpty())
        failure = QStringLiteral("writing the capture %1 failed: %2; it is removed").arg(opt.capture, capture.Error());
    if (failure.isEmpty())
        failure = OutputError();
    if (!failure.isEmpty())
        return Fail(failure);
    return exitCode;
}

}  // namespace

int main(int argc, char** argv)
{
    // Before any thread starts, so that every thread has them blocked.
    std::unique_ptr<toolcli::SignalWatch> watch;
    QString watchError;
    try {
        watch = std::make_unique<toolcli::SignalWatch>();
    } catch (const std::exception& e) {
        watchError = QString::fromLocal8Bit(e.what());
    }
    QCoreApplication app(argc, argv);
    // As the bytes given: a file name (--replay, --capture) that is no
    // UTF-8 is handed to the system unchanged.
    QStringList args;
    for (const std::string& arg : toolcli::Arguments(argc, argv))
        args << FileNameFromBytes(QByteArray::fromStdString(arg));

    const ParsedLinkOptions parsed = ParseLinkOptions(args);
    if (!parsed.error.isEmpty()) {
        std::fputs(toolcli::UsageError("tq-link", parsed.error.toStdString()).c_str(), stderr);
        return toolcli::UsageExitCode;
    }
    const LinkOptions& opt = parsed.options;
    if (opt.help || opt.version) {
        Out(opt.help ? LinkUsage() : QString::fromStdString(toolcli::VersionText("tq-link")));
        const QString failed = OutputError();
        return failed.isEmpty() ? 0 : Fail(failed);
    }
    if (!watch)
        return Fail(watchError);
    return opt.replay.isEmpty() ? Live(opt, *watch) : Replay(opt, *watch);
}

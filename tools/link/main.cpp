// tq-link: counts, decodes and captures the serial link of the module, on the
// monitor's own port layer and link library; or does the same with a capture.

#include "Capture.h"
#include "LinkAnalyzer.h"
#include "LinkOptions.h"
#include "PacketText.h"
#include "PortList.h"
#include "QtComPort.h"
#include "Report.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <exception>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

constexpr int IdentifyWaitMs = 3000;

void Out(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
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

// SIGINT, SIGTERM and SIGHUP arrive on a descriptor instead of interrupting.
int WatchTerminationSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
        return -1;
    return ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

bool SignalPending(int fd)
{
    signalfd_siginfo info{};
    return fd >= 0 && ::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info);
}

// The analyzer with its printing, shared by the live session and the replay.
struct Printer {
    const LinkOptions& opt;
    LinkAnalyzer& analyzer;
    quint64 dataAtLastSecond = 0;
    bool identAnswered = false;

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
        std::fflush(stdout);
    }
    void Summary(qint64 durationUs)
    {
        if (opt.stats)
            Out(SummaryText(analyzer, durationUs));
        std::fflush(stdout);
    }
};

int Replay(const LinkOptions& opt, int signalFd)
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
    while (reader.Next(record)) {
        while (record.TimeUs >= nextSecond) {
            printer.Second(nextSecond, 1000000);
            nextSecond += 1000000;
        }
        lastUs = record.TimeUs;
        if (record.Direction == CaptureDirection::Sent)
            printer.Sent(record.Bytes, record.TimeUs);
        else
            analyzer.Received(record.Bytes, record.TimeUs);
        if ((++n & 0xFFF) == 0 && SignalPending(signalFd)) {
            interrupted = true;
            break;
        }
    }
    printer.Summary(lastUs);
    if (!interrupted && reader.Ending() != CaptureReader::End::Clean) {
        std::fprintf(stderr, "tq-link: %s: %s after %lld bytes; read up to there\n",
                     opt.replay.toLocal8Bit().constData(),
                     reader.Ending() == CaptureReader::End::Truncated ? "the last record is cut short"
                                                                      : "a damaged record",
                     static_cast<long long>(reader.Offset()));
    }
    return 0;
}

// The port named as the monitor's setup panel takes it: a name from the
// list of ports present, or a device path.
QString CheckPortName(const QString& name, QString* error)
{
    if (name.contains(u'/'))
        return name;
    QStringList ports;
    try {
        ports = ListSerialPorts();
    } catch (const std::exception& e) {
        *error = QStringLiteral("cannot list the serial ports: %1").arg(QString::fromLocal8Bit(e.what()));
        return QString();
    }
    if (const auto listed = MatchPortName(ports, name))
        return *listed;
    SortPortNames(ports);
    *error = QStringLiteral("no serial port %1 (present: %2)")
                 .arg(name, ports.isEmpty() ? QStringLiteral("none") : ports.join(QLatin1String(", ")));
    return QString();
}

int Live(const LinkOptions& opt, int signalFd)
{
    QString error;
    const QString portName = CheckPortName(opt.port, &error);
    if (portName.isEmpty())
        return Fail(error);

    // Times are microseconds since the start by the monotonic clock the
    // port stamps its chunks with; the capture's header holds the wall
    // clock of the same moment.
    const ArrivalStamp start = ArrivalStamp::Now();
    CaptureWriter capture;
    if (!opt.capture.isEmpty() && !capture.Open(opt.capture, start.utcUs))
        return Fail(QStringLiteral("cannot create the capture %1: %2").arg(opt.capture, capture.Error()));

    QtComPort port;
    port.Port = portName;
    try {
        port.Open();
        port.SetDTR(true);
        port.SetRTS(true);
    } catch (const std::exception& e) {
        return Fail(QStringLiteral("cannot open port %1: %2").arg(portName, QString::fromLocal8Bit(e.what())));
    }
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
            finish(1, QStringLiteral("writing the capture %1 failed: %2").arg(opt.capture, capture.Error()));
    };

    port.OnReceive = [&](QByteArrayView chunk, const ArrivalStamp& at) {
        if (finished)
            return;
        const qint64 us = sinceStart(at);  // when the bytes came off the line
        record(CaptureDirection::Received, chunk, us);
        analyzer.Received(chunk, us);
        if (opt.IdentifyOnly() && printer.identAnswered)
            finish(0, QString());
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

    QSocketNotifier signalNotifier(signalFd, QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&] {
        SignalPending(signalFd);
        finish(0, QString());
    });

    qint64 lastSecondUs = 0;
    QTimer seconds;
    seconds.setTimerType(Qt::PreciseTimer);
    QObject::connect(&seconds, &QTimer::timeout, [&] {
        const qint64 us = now();
        printer.Second(us, us - lastSecondUs);
        lastSecondUs = us;
    });
    seconds.start(1000);

    QTimer stop;
    stop.setSingleShot(true);
    stop.setTimerType(Qt::PreciseTimer);
    if (opt.durationS) {
        QObject::connect(&stop, &QTimer::timeout, [&] { finish(0, QString()); });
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
    capture.Close();
    if (!failure.isEmpty())
        return Fail(failure);
    return exitCode;
}

}  // namespace

int main(int argc, char** argv)
{
    // Before any thread starts, so that every thread has them blocked.
    const int signalFd = WatchTerminationSignals();
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();

    const ParsedLinkOptions parsed = ParseLinkOptions(args);
    if (!parsed.error.isEmpty()) {
        std::fprintf(stderr, "tq-link: %s (see tq-link --help)\n", parsed.error.toLocal8Bit().constData());
        return 2;
    }
    const LinkOptions& opt = parsed.options;
    if (opt.help) {
        Out(LinkUsage());
        return 0;
    }
    if (signalFd < 0)
        return Fail(QStringLiteral("cannot watch the termination signalFd"));
    return opt.replay.isEmpty() ? Live(opt, signalFd) : Replay(opt, signalFd);
}

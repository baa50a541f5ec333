// The time base against a plain reader of the same bytes: a module's stream
// at 300 packets/s, one packet a write, goes to two pseudo-terminals at the
// same moment; one is read by the program under test, the other by a plain
// poll()/read() thread that stamps each read.
//
//   bench_stamps port [SECONDS]
//     QtComPort in this process: prints
//       stamp_error_median_ms  X   (per packet, |port's stamp - plain reader's|)
//       stamp_error_p99_ms     X
//   bench_stamps link TQ_LINK [SECONDS]
//     tq-link as a program: prints
//       link_gap_error_ms      X   (|tq-link's largest data gap - the plain reader's|)
//       link_gap_ms            X
//       plain_gap_ms           X

#include "LineFixture.h"
#include "PtyPair.h"
#include "QtComPort.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <thread>

namespace {

bool WaitFor(const std::function<bool()>& done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

int Port(int seconds)
{
    const int packets = 300 * seconds;
    PtyPair a, b;
    QtComPort port;
    port.Port = a.SlavePath();
    Arrivals seen;
    port.OnReceive = [&](QByteArrayView chunk, const ArrivalStamp& at) { seen.Add(chunk.size(), at.monoNs); };
    port.Open();
    PlainReader plain(b.SlavePath());
    std::thread module([&] { StreamTo({a.Master(), b.Master()}, packets); });
    const qint64 bytes = qint64(packets) * PacketBytes;
    const bool ok = WaitFor([&] { return seen.total >= bytes && plain.Total() >= bytes; }, 60000 + seconds * 1000);
    module.join();
    if (!ok) {
        std::fprintf(stderr, "bench_stamps: not every byte arrived\n");
        return 1;
    }
    const QList<qint64> p = seen.PacketTimes(packets);
    const QList<qint64> q = plain.Seen().PacketTimes(packets);
    QList<qint64> diff;
    for (int i = 0; i < packets; ++i)
        diff << std::abs(p[i] - q[i]);
    std::sort(diff.begin(), diff.end());
    std::printf("stamp_error_median_ms %.4f\n", diff[packets / 2] / 1e6);
    std::printf("stamp_error_p99_ms %.4f\n", diff[packets * 99 / 100] / 1e6);
    return 0;
}

int Link(const QString& binary, int seconds)
{
    const int packets = 300 * seconds;
    PtyPair a, b;
    QProcess tq;
    tq.start(binary, {a.SlavePath(), "--config", "channels=I+II+III", "--stats"});
    if (!tq.waitForStarted() || a.Receive(12, 10000).size() != 12) {
        std::fprintf(stderr, "bench_stamps: %s did not start\n", qPrintable(binary));
        return 1;
    }
    PlainReader plain(b.SlavePath());
    StreamTo({a.Master(), b.Master()}, packets);
    const qint64 bytes = qint64(packets) * PacketBytes;
    QString out;
    const bool ok = WaitFor(
        [&] {
            out += QString::fromUtf8(tq.readAllStandardOutput());
            return plain.Total() >= bytes && out.contains(QStringLiteral("data %1 ").arg(packets));
        },
        30000);
    tq.terminate();
    tq.waitForFinished();
    out += QString::fromUtf8(tq.readAllStandardOutput());
    const auto m = QRegularExpression(QStringLiteral("\\n  largest data gap\\s+(\\S+) ms")).match(out);
    if (!ok || !m.hasMatch()) {
        std::fprintf(stderr, "bench_stamps: no largest gap from %s\n", qPrintable(binary));
        return 1;
    }
    const double tool = m.captured(1).toDouble();
    const double line = LargestStep(plain.Seen().PacketTimes(packets)).first / 1e6;
    std::printf("link_gap_error_ms %.2f\nlink_gap_ms %.2f\nplain_gap_ms %.2f\n", std::abs(tool - line), tool, line);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 2 && args[1] == "port")
        return Port(args.size() > 2 ? args[2].toInt() : 5);
    if (args.size() >= 3 && args[1] == "link")
        return Link(args[2], args.size() > 3 ? args[3].toInt() : 5);
    std::fprintf(stderr, "usage: bench_stamps port [SECONDS] | bench_stamps link TQ_LINK [SECONDS]\n");
    return 2;
}

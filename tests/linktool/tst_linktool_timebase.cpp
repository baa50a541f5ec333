// tq-link's time base and hold on the port, as a program on pseudo-terminals:
// its largest gap against a plain reader of the same stream, a module that
// hangs up right after its last packet, and a port another program holds.

#include "Capture.h"
#include "LineFixture.h"
#include "PtyPair.h"
#include "TestProgram.h"

#include <QtTest>

#include <QProcess>
#include <QRegularExpression>

#include <csignal>

#include <sys/file.h>
#include <sys/wait.h>

namespace {

constexpr int TimeoutMs = 30000;

// tq-link on a port, with 5-byte data packets (three channels).
struct LinkTool : testsupport::Program {
    explicit LinkTool(const QString& port, QStringList more = {})
        : Program(QStringLiteral(TQ_LINK_BINARY), QStringList{port, "--config", "channels=I+II+III", "--stats"} + more)
    {
        endSignal = SIGKILL;
    }
    // Started, and the port open: the configuration command has reached
    // the module's end.
    bool Start(PtyPair& pty) { return start(TimeoutMs) && pty.Receive(12, TimeoutMs).size() == 12; }
    bool Finish()
    {
        return process.waitForFinished(TimeoutMs) && process.exitStatus() == QProcess::NormalExit;
    }
    QString Out() { return QString::fromUtf8(process.readAllStandardOutput()); }
    QString Err() { return QString::fromLocal8Bit(process.readAllStandardError()); }
};

QString SummaryValue(const QString& out, const QString& key)
{
    const QRegularExpression re(QStringLiteral("\\n  %1\\s{2,}(\\S+)").arg(QRegularExpression::escape(key)));
    const auto m = re.match(out.mid(out.lastIndexOf(QLatin1String("\nsummary\n"))));
    return m.hasMatch() ? m.captured(1) : QString();
}

}  // namespace

class TestLinkToolTimeBase : public QObject {
    Q_OBJECT

private slots:
    void largestGapIsTheLines_data();
    void largestGapIsTheLines();
    void hangUpAfterTheLastPacketLosesNothing();
    void portHeldByAnotherProgram_data();
    void portHeldByAnotherProgram();
};

void TestLinkToolTimeBase::largestGapIsTheLines_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("pauseMs");
    QTest::addColumn<int>("after");
    QTest::addColumn<int>("toleranceMs");
    // Without any pause the largest gap is one scheduling hiccup of either
    // reader: a short true pause makes it the line's own figure.
    QTest::newRow("300 per second, one packet per write, a 30 ms pause") << 300 << 30 << 300 << 2;
    QTest::newRow("a pause of 750 ms") << 150 << 750 << 150 << 5;
}

// The same packets go to tq-link's line and to a plain reader's at the same
// moment: tq-link's "largest data gap" is the line's, not the pace at which
// it looks at the port.
void TestLinkToolTimeBase::largestGapIsTheLines()
{
    QFETCH(int, before);
    QFETCH(int, pauseMs);
    QFETCH(int, after);
    QFETCH(int, toleranceMs);
    const int packets = before + after;
    PtyPair a, b;
    QVERIFY(a.IsValid() && b.IsValid());
    LinkTool tq(a.SlavePath());
    QVERIFY(tq.Start(a));
    PlainReader plain(b.SlavePath());
    QVERIFY(plain.IsValid());

    QByteArray sent;
    for (int i = 0; i < packets; ++i)
        sent += Packet(i);
    StreamTo({a.Master(), b.Master()}, packets, before, pauseMs);
    QTRY_COMPARE_WITH_TIMEOUT(plain.Total(), qint64(sent.size()), TimeoutMs);
    // Everything sent is in before the session ends: a second's line counts
    // it.
    QString out;
    QTRY_VERIFY_WITH_TIMEOUT((out += tq.Out()).contains(QStringLiteral("data %1 ").arg(packets)), TimeoutMs);
    ::kill(pid_t(tq.process.processId()), SIGINT);
    QVERIFY(tq.Finish());
    out += tq.Out();
    QCOMPARE(SummaryValue(out, "data packets"), QString::number(packets));

    const QString gapText = SummaryValue(out, "largest data gap");
    bool ok = false;
    const double toolGapMs = gapText.toDouble(&ok);
    QVERIFY2(ok, qPrintable(out));
    const auto [plainStep, plainAt] = LargestStep(plain.Seen().PacketTimes(packets));
    const QString figures = QStringLiteral("largest gap: tq-link %1 ms, plain reader %2 ms at packet %3")
                                .arg(toolGapMs)
                                .arg(plainStep / 1e6, 0, 'f', 2)
                                .arg(plainAt);
    qInfo("%s", qPrintable(figures));
    // tq-link prints tenths of a millisecond.
    QVERIFY2(std::abs(toolGapMs - plainStep / 1e6) <= toleranceMs + 0.05, qPrintable(figures));
}

// A module that sends its packets and goes away: every packet counted and
// captured, in 20 runs of 20. The module closes its end 100 ms after its
// last write (the kernel discards what is unread at the hang-up; within
// microseconds of the write not even a plain reader would get it all).
void TestLinkToolTimeBase::hangUpAfterTheLastPacketLosesNothing()
{
    constexpr int packets = 60;
    QByteArray sent;
    for (int i = 0; i < packets; ++i)
        sent += Packet(i);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    for (int run = 0; run < 20; ++run) {
        auto pty = std::make_unique<PtyPair>();
        QVERIFY(pty->IsValid());
        const QString capture = dir.filePath(QStringLiteral("run%1.tqcap").arg(run));
        LinkTool tq(pty->SlavePath(), {"--capture", capture});
        QVERIFY(tq.Start(*pty));
        const qint64 periodNs = 1000000000 / 300;
        qint64 next = MonoNs();
        for (int i = 0; i < packets; ++i) {
            SleepUntil(next);
            WriteAll(pty->Master(), sent.constData() + i * PacketBytes, PacketBytes);
            next += periodNs;
        }
        SleepUntil(MonoNs() + 100000000);
        pty->CloseMaster();
        QVERIFY(tq.Finish());
        const QString out = tq.Out();
        const QString err = tq.Err();
        QCOMPARE(tq.process.exitCode(), 1);
        QVERIFY2(err.contains("was lost"), qPrintable(err));
        QVERIFY2(SummaryValue(out, "data packets") == QString::number(packets),
                 qPrintable(QStringLiteral("run %1: %2").arg(run).arg(out)));

        CaptureReader reader;
        QVERIFY2(reader.Open(capture), qPrintable(reader.Error()));
        QByteArray received;
        CaptureRecord r;
        qint64 previousUs = -1;
        while (reader.Next(r)) {
            // Records in the order of time, what was sent among what came in.
            QVERIFY2(r.TimeUs >= previousUs, qPrintable(QStringLiteral("run %1: a record at %2 us after one at %3 us")
                                                            .arg(run)
                                                            .arg(r.TimeUs)
                                                            .arg(previousUs)));
            previousUs = r.TimeUs;
            if (r.Direction == CaptureDirection::Received)
                received += r.Bytes;
        }
        QVERIFY2(received == sent, qPrintable(QStringLiteral("run %1: %2 of %3 bytes captured")
                                                  .arg(run)
                                                  .arg(received.size())
                                                  .arg(sent.size())));
    }
}

void TestLinkToolTimeBase::portHeldByAnotherProgram_data()
{
    QTest::addColumn<bool>("byLinkTool");  // else by a program that only takes flock, as picocom does
    QTest::newRow("held by another tq-link") << true;
    QTest::newRow("held with flock by another program") << false;
}

// One line that names the holder, a failure status, and the holder keeps
// every byte.
void TestLinkToolTimeBase::portHeldByAnotherProgram()
{
    QFETCH(bool, byLinkTool);
    PtyPair pty;
    QVERIFY(pty.IsValid());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("ttyV0");
    QVERIFY(QFile::link(pty.SlavePath(), link));

    std::unique_ptr<LinkTool> holder;
    std::unique_ptr<FlockHolder> other;
    pid_t holderPid = -1;
    QString holderName;
    if (byLinkTool) {
        holder = std::make_unique<LinkTool>(pty.SlavePath());
        QVERIFY(holder->Start(pty));
        holderPid = pid_t(holder->process.processId());
        holderName = QStringLiteral("tq-link");
    } else {
        other = std::make_unique<FlockHolder>(pty.SlavePath());
        QVERIFY(other->Held());
        holderPid = other->Pid();
    }

    QProcess second;
    second.start(QStringLiteral(TQ_LINK_BINARY), {link, "--stats"});
    QVERIFY(second.waitForFinished(TimeoutMs));
    QCOMPARE(second.exitCode(), 1);
    const QString err = QString::fromLocal8Bit(second.readAllStandardError());
    QVERIFY2(err.count(u'\n') == 1 && err.startsWith(QStringLiteral("tq-link: cannot open port %1: ").arg(link)),
             qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("in use by ")) && err.contains(QStringLiteral("(PID %1)").arg(holderPid)) &&
                 err.contains(holderName),
             qPrintable(err));

    if (holder) {
        // The holder still gets every byte.
        QByteArray sent;
        for (int i = 0; i < 10; ++i)
            sent += Packet(i);
        QVERIFY(pty.Send(sent));
        QString out;
        QTRY_VERIFY_WITH_TIMEOUT((out += holder->Out()).contains(QStringLiteral("data 10 ")), TimeoutMs);
        ::kill(pid_t(holder->process.processId()), SIGINT);
        QVERIFY(holder->Finish());
        out += holder->Out();
        QCOMPARE(SummaryValue(out, "data packets"), QStringLiteral("10"));
        QCOMPARE(SummaryValue(out, "bytes"), QString::number(sent.size()));
    }
}

QTEST_GUILESS_MAIN(TestLinkToolTimeBase)
#include "tst_linktool_timebase.moc"

// A capture of a simulator session, played back by tq-sim --replay into the
// window on the real serial port: the recording holds the captured data
// packets' channel bytes, in order, none missing, none doubled.

#include "Capture.h"
#include "LinkAnalyzer.h"
#include "RealPortFixture.h"

#include <QTemporaryDir>

namespace {

// Runs a program to its end; false if it fails or takes too long.
bool Run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The channel bytes of the capture's data packets, cut by the link library
// as the window cuts them.
QByteArray CapturedChannels(const QString& path, int* packets)
{
    CaptureReader reader;
    if (!reader.Open(path))
        return QByteArray();
    LinkAnalyzer a;
    QByteArray channels;
    *packets = 0;
    a.OnPacket = [&](PacketKind kind, QByteArrayView p, qint64) {
        if (kind == PacketKind::Data) {
            channels.append(p.sliced(2).data(), p.size() - 2);
            ++*packets;
        }
    };
    CaptureRecord r;
    while (reader.Next(r))
        r.Direction == CaptureDirection::Sent ? a.Sent(r.Bytes, r.TimeUs) : a.Received(r.Bytes, r.TimeUs);
    return channels;
}

}  // namespace

class TestWindowReplay : public QObject {
    Q_OBJECT

private slots:
    void recordingHoldsTheCapturedPackets();
};

void TestWindowReplay::recordingHoldsTheCapturedPackets()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString capture = dir.filePath(QStringLiteral("session.tqcap"));
    {
        SimProcess sim;
        QVERIFY(sim.Start(dir.filePath(QStringLiteral("ttyCAP0")), {QStringLiteral("--seed"), QStringLiteral("21")}));
        QVERIFY(Run(QStringLiteral(TQ_LINK_BINARY),
                    {dir.filePath(QStringLiteral("ttyCAP0")), "--config", "rate=300,channels=all", "--duration", "2",
                     "--capture", capture}));
        QVERIFY(sim.Stop(SIGTERM));
    }
    int count = 0;
    const QByteArray expected = CapturedChannels(capture, &count);
    QVERIFY(count > 300);
    QCOMPARE(expected.size(), count * 8);

    const QString link = dir.filePath(QStringLiteral("ttyREPLAY0"));
    SimProcess replay;
    QVERIFY(replay.Start(link, {QStringLiteral("--replay"), capture}));

    RealPortForm fx;
    TForm1& f = fx.Make({link});
    fx.Click(f.SetupButton);
    fx.SetChannels(0xFF);
    f.TransBox->SetItemIndex(3);  // 300 / sec
    f.ComSetupBox->setEditText(link);
    // OK sends the configuration, which starts the replay at once; what
    // comes off the line before "Read" is not recorded, so the replay is held
    // until the run is on.
    QCOMPARE(::kill(pid_t(replay.process.processId()), SIGSTOP), 0);
    fx.Click(f.SetupOKButton);
    fx.Click(f.ReadButton);
    QCOMPARE(f.ReadButton->text(), QStringLiteral("Stop"));
    QCOMPARE(::kill(pid_t(replay.process.processId()), SIGCONT), 0);

    QTRY_COMPARE_WITH_TIMEOUT(fx.PacketCount(), count, 60000);
    QVERIFY(replay.readLine(30000, SimProcess::Wait::EventLoop).startsWith("tq-sim: replay finished: "));
    QCoreApplication::processEvents();
    QCOMPARE(fx.PacketCount(), count);
    QCOMPARE(RecordedChannels(f, count), expected);
}

QTEST_MAIN(TestWindowReplay)
#include "tst_windowreplay.moc"

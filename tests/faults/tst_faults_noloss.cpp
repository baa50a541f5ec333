// Nothing lost: the simulator sends exactly 100000 data packets as fast as
// the port takes them (8 channels, the fastest rate); the window, on the real
// port, ends the run by itself at the 100000th sample and saves a .dat file
// that holds exactly the simulator's channel bytes, in order, none missing,
// none doubled. The packet rate that held is printed.

#include "RealPortFixture.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

class TestFaultsNoLoss : public QObject {
    Q_OBJECT

private slots:
    void hundredThousandPacketsArriveWhole();
};

void TestFaultsNoLoss::hundredThousandPacketsArriveWhole()
{
    constexpr int Count = 100000;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("ttyLOSS0"));
    const QString record = dir.filePath(QStringLiteral("sent.bin"));
    SimProcess sim;
    QVERIFY(sim.Start(link, {QStringLiteral("--count"), QString::number(Count), QStringLiteral("--record"), record,
                             QStringLiteral("--fast"), QStringLiteral("--seed"), QStringLiteral("9")}));

    RealPortForm fx;
    TForm1& f = fx.Make({link});
    // Time of the first packet taken in and of the 100000th (the save
    // question comes right after it, from inside its handler).
    QElapsedTimer clock;
    clock.start();
    qint64 firstNs = -1, lastNs = -1;
    const auto deliver = fx.port.OnReceive;
    fx.port.OnReceive = [&](QByteArrayView chunk, const ArrivalStamp& at) {
        const qint64 arrived = clock.nsecsElapsed();
        deliver(chunk, at);
        if (firstNs < 0 && fx.PacketCount() > 0)
            firstNs = arrived;
    };
    fx.dialogs.whileShown = [&](const ScriptedDialogs::Shown& s) {
        if (s.kind == QLatin1String("confirm") && lastNs < 0)
            lastNs = clock.nsecsElapsed();
    };
    fx.dialogs.confirmAnswers.enqueue(true);
    fx.dialogs.fileAnswers.enqueue(dir.filePath(QStringLiteral("run.log")));

    fx.Click(f.SetupButton);
    fx.SetChannels(0xFF);
    f.TransBox->SetItemIndex(3);  // 300 / sec
    f.ComSetupBox->setEditText(link);
    // The simulator answers the configuration at once; what comes off the
    // line before "Read" is not recorded. So it is held until the run is on.
    QCOMPARE(::kill(pid_t(sim.process.processId()), SIGSTOP), 0);
    fx.Click(f.SetupOKButton);
    fx.Click(f.ReadButton);
    QCOMPARE(f.ReadButton->text(), QStringLiteral("Stop"));
    QVERIFY(fx.dialogs.shown.isEmpty());
    QCOMPARE(::kill(pid_t(sim.process.processId()), SIGCONT), 0);

    // The run ends by itself at the 100000th sample and saves.
    QTRY_VERIFY_WITH_TIMEOUT(f.ReadState == 0, 400000);
    QCOMPARE(fx.PacketCount(), Count);
    QCOMPARE(fx.dialogs.Kinds(), QStringList({QStringLiteral("confirm"), QStringLiteral("file")}));
    QCOMPARE(f.ReadButton->text(), QStringLiteral("Read"));
    QVERIFY(firstNs >= 0 && lastNs > firstNs);
    const double seconds = double(lastNs - firstNs) / 1e9;
    qInfo("%d packets in %.2f s: %.0f packets/s", Count, seconds, Count / seconds);

    // The simulator's record: 100000 packets of F8, a byte not read and the
    // eight channel bytes.
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(record).size(), qint64(Count) * 10, 10000);
    const QByteArray sent = ReadAll(record);
    QByteArray sentChannels;
    sentChannels.reserve(Count * 8);
    for (int i = 0; i < Count; ++i) {
        QCOMPARE(std::uint8_t(sent[i * 10]), std::uint8_t(0xF8));
        sentChannels.append(sent.constData() + i * 10 + 2, 8);
    }

    const QByteArray dat = ReadAll(dir.filePath(QStringLiteral("run.dat")));
    QCOMPARE(dat.size(), qsizetype(16) * (Count + 1));
    const QByteArray saved = DataFileChannels(dat);
    if (saved != sentChannels) {
        qsizetype i = 0;
        while (i < saved.size() && saved[i] == sentChannels[i])
            ++i;
        QFAIL(qPrintable(QStringLiteral("the saved data differ from sample %1 on").arg(i / 8)));
    }
    QVERIFY(sim.Stop(SIGTERM));
}

QTEST_MAIN(TestFaultsNoLoss)
#include "tst_faults_noloss.moc"

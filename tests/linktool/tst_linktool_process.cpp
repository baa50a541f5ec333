// tq-link and tq-sim --replay as programs, over pseudo-terminals: a live
// session with configuration, counters and capture, the capture played back
// into a second session, decoding, interruption, killed captures and the
// one-line errors.

#include "Capture.h"
#include "PtyPair.h"
#include "TestProgram.h"

#include <QtTest>

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int StartTimeoutMs = 10000;
constexpr int RunTimeoutMs = 60000;

using testsupport::Program;

Program* StartSim(const QStringList& args)
{
    auto* sim = new Program;
    if (!sim->startReady(QStringLiteral(TQ_SIM_BINARY), args, testsupport::SimReadyLine(), StartTimeoutMs)) {
        delete sim;
        return nullptr;
    }
    return sim;
}

// "  data packets       998" and so on from the summary.
QMap<QString, QString> Summary(const QString& out)
{
    QMap<QString, QString> values;
    const QString text = u'\n' + out;
    const qsizetype at = text.lastIndexOf(QLatin1String("\nsummary\n"));
    if (at < 0)
        return values;
    static const QRegularExpression line("^  (\\S+(?: \\S+)*?)\\s{2,}(.*)$", QRegularExpression::MultilineOption);
    auto it = line.globalMatch(text.mid(at + 9));
    while (it.hasNext()) {
        const auto m = it.next();
        values[m.captured(1)] = m.captured(2).trimmed();
    }
    return values;
}

// The counts that must not depend on timing or chunking.
QStringList Counts(const QMap<QString, QString>& s)
{
    QStringList out;
    for (const char* key : {"bytes", "data packets", "pulse packets", "resp packets", "status packets", "ident packets",
                            "stray bytes", "cut idents", "open packet bytes"})
        out << QStringLiteral("%1=%2").arg(QLatin1String(key), s.value(QLatin1String(key), QStringLiteral("?")));
    return out;
}

// The received bytes of a capture, back to back.
QByteArray ReceivedBytes(const QString& path, QByteArray* sent = nullptr)
{
    CaptureReader reader;
    if (!reader.Open(path))
        return QByteArray("unreadable: ") + reader.Error().toUtf8();
    QByteArray received;
    CaptureRecord r;
    while (reader.Next(r)) {
        if (r.Direction == CaptureDirection::Received)
            received.append(r.Bytes.data(), r.Bytes.size());
        else if (sent)
            sent->append(r.Bytes.data(), r.Bytes.size());
    }
    return received;
}

double RateDeviation(const QString& rateText, double configured)
{
    bool ok = false;
    const double measured = rateText.section(u'/', 0, 0).toDouble(&ok);
    return ok ? std::abs(measured - configured) / configured : 1.0;
}

}  // namespace

class TestLinkToolProcess : public QObject {
    Q_OBJECT

private slots:
    void liveCaptureAndReplay();
    void fastReplayLosesNothing();
    void decodesAndIdentifies();
    void identificationCutSaysSo_data();
    void identificationCutSaysSo();
    void killedCaptureIsReadable();
    void portByListedName();
    void lineLostEndsWithSummary();
    void errors_data();
    void errors();
    void alwaysEnds_data();
    void alwaysEnds();
    void endKeepsWhatWasRead_data();
    void endKeepsWhatWasRead();
    void portWithoutPermissionNamesDialout();

private:
    QString link(const char* name) const { return dir_.filePath(QLatin1String(name)); }
    QTemporaryDir dir_;
};

// tq-link configures the simulator and counts for a few seconds: the rate
// it reports is the configured one, no byte falls outside a packet. The
// simulator then plays the capture back into a second tq-link, which sees
// the same bytes and counts the same.
void TestLinkToolProcess::liveCaptureAndReplay()
{
    const QString config = QStringLiteral("rate=300,amp=3,filter=off,channels=all");
    const QString first = dir_.filePath("live.tqcap");
    {
        std::unique_ptr<Program> sim(StartSim({"--link", link("ttyLIVE0"), "--seed", "11"}));
        QVERIFY(sim);
        Program tq(QStringLiteral(TQ_LINK_BINARY),
                   {link("ttyLIVE0"), "--config", config, "--stats", "--capture", first, "--duration", "3"});
        QVERIFY(tq.start());
        QVERIFY(tq.finish(RunTimeoutMs));
        QCOMPARE(tq.process.exitCode(), 0);
        QVERIFY2(tq.errors().isEmpty(), qPrintable(tq.text()));
        // One line a second, then the summary.
        QVERIFY2(tq.text().contains(QRegularExpression("^ +1\\.\\d s  data \\d+ \\(\\d+\\.\\d/s, configured 300/s\\)  pulse",
                                                        QRegularExpression::MultilineOption)),
                 qPrintable(tq.text()));
        const auto s = Summary(tq.text());
        QCOMPARE(s.value("configuration"), QStringLiteral("rate=300,amp=3,filter=off,mode=monitoring,emg=off,"
                                                          "channels=I+II+III+aVR+aVL+aVF+C1+Resp"));
        QVERIFY2(RateDeviation(s.value("data rate"), 300) <= 0.02, qPrintable(s.value("data rate")));
        QCOMPARE(s.value("stray bytes"), QStringLiteral("0"));
        QCOMPARE(s.value("cut idents"), QStringLiteral("0"));
        QVERIFY(s.value("data packets").toInt() >= 600);
        QVERIFY(s.value("status packets").toInt() >= 2);

        QByteArray sent;
        const QByteArray received = ReceivedBytes(first, &sent);
        QCOMPARE(sent, QByteArray("S7A250M0E0C\xFF"));
        QCOMPARE(QString::number(received.size()), s.value("bytes"));
    }

    const QByteArray captured = ReceivedBytes(first);
    Program offline(QStringLiteral(TQ_LINK_BINARY), {"--replay", first});
    QVERIFY(offline.start());
    QVERIFY(offline.finish(RunTimeoutMs));
    QCOMPARE(offline.process.exitCode(), 0);
    const QStringList expected = Counts(Summary(offline.text()));

    std::unique_ptr<Program> replay(StartSim({"--link", link("ttyREPLAY0"), "--replay", first}));
    QVERIFY(replay);
    const QString second = dir_.filePath("replayed.tqcap");
    Program tq(QStringLiteral(TQ_LINK_BINARY), {link("ttyREPLAY0"), "--config", config, "--stats", "--capture", second});
    QVERIFY(tq.start());
    QVERIFY(replay->waitFor(QRegularExpression(QStringLiteral("replay finished: %1 bytes").arg(captured.size())),
                            RunTimeoutMs, Program::Output::StdOut));
    // Every byte is in once the capture has them all; then Ctrl+C.
    QTRY_COMPARE_WITH_TIMEOUT(ReceivedBytes(second).size(), captured.size(), RunTimeoutMs);
    tq.signal(SIGINT);
    QVERIFY(tq.finish(RunTimeoutMs));
    QCOMPARE(tq.process.exitCode(), 0);
    QCOMPARE(ReceivedBytes(second), captured);
    const auto s = Summary(tq.text());
    QCOMPARE(Counts(s), expected);
    QVERIFY2(RateDeviation(s.value("data rate"), 300) <= 0.02, qPrintable(s.value("data rate")));
}

// A capture with a long, dense stream goes through --fast and a pty whole.
void TestLinkToolProcess::fastReplayLosesNothing()
{
    const QString path = dir_.filePath("dense.tqcap");
    QByteArray stream;
    for (int k = 0; k < 30000; ++k) {
        stream.append('\xF8').append(char(k & 0x7F)).append(char(k % 200)).append(char(7)).append(char(8));
        if (k % 300 == 0)
            stream.append("\xF9\x00\x48\x13\x37\xFD" "TQ\r\n" "\x00", 11);
    }
    {
        CaptureWriter w;
        QVERIFY(w.Open(path, 0));
        QVERIFY(w.Write(0, CaptureDirection::Sent, QByteArray("S1A151M0E0C\x07")));
        for (qsizetype i = 0; i < stream.size(); i += 977)
            QVERIFY(w.Write(10 + i, CaptureDirection::Received, QByteArrayView(stream).sliced(i, std::min<qsizetype>(977, stream.size() - i))));
    }
    std::unique_ptr<Program> replay(StartSim({"--link", link("ttyFAST0"), "--replay", path, "--fast"}));
    QVERIFY(replay);
    const QString got = dir_.filePath("dense-got.tqcap");
    Program tq(QStringLiteral(TQ_LINK_BINARY), {link("ttyFAST0"), "--config", "", "--capture", got});
    QVERIFY(tq.start());
    QVERIFY(replay->waitFor(QRegularExpression("replay finished"), RunTimeoutMs, Program::Output::StdOut));
    QTRY_COMPARE_WITH_TIMEOUT(ReceivedBytes(got).size(), stream.size(), RunTimeoutMs);
    tq.signal(SIGTERM);
    QVERIFY(tq.finish(RunTimeoutMs));
    QCOMPARE(tq.process.exitCode(), 0);
    QCOMPARE(ReceivedBytes(got), stream);
    const auto s = Summary(tq.text());
    QCOMPARE(s.value("data packets"), QStringLiteral("30000"));
    QCOMPARE(s.value("pulse packets"), QStringLiteral("100"));
    QCOMPARE(s.value("ident packets"), QStringLiteral("100"));
    QCOMPARE(s.value("stray bytes"), QStringLiteral("200"));  // 13 37 after each pulse packet
}

void TestLinkToolProcess::decodesAndIdentifies()
{
    std::unique_ptr<Program> sim(StartSim({"--link", link("ttyDEC0"), "--seed", "2", "--disconnect", "RA"}));
    QVERIFY(sim);

    // --identify alone: the answer, then the program ends.
    Program ident(QStringLiteral(TQ_LINK_BINARY), {link("ttyDEC0"), "--identify"});
    QVERIFY(ident.start());
    QVERIFY(ident.finish(RunTimeoutMs));
    QCOMPARE(ident.process.exitCode(), 0);
    QCOMPARE(ident.text(), QStringLiteral("Identification: TQ31900 Simulator V1.0\n"));

    Program tq(QStringLiteral(TQ_LINK_BINARY),
               {link("ttyDEC0"), "--config", "rate=50,channels=II+Resp,emg=on", "--decode", "--identify"});
    QVERIFY(tq.start());
    const auto lineStart = QRegularExpression::MultilineOption;
    QVERIFY(tq.waitFor(QRegularExpression("^ +\\d+\\.\\d{6}  status ", lineStart), RunTimeoutMs,
                       Program::Output::StdOut));
    QVERIFY(tq.waitFor(QRegularExpression("^ +\\d+\\.\\d{6}  data   b1=\\d+ II=\\d+ Resp=\\d+$", lineStart),
                       RunTimeoutMs, Program::Output::StdOut));
    tq.signal(SIGINT);
    QVERIFY(tq.finish(RunTimeoutMs));
    QCOMPARE(tq.process.exitCode(), 0);
    const QString out = tq.text();
    QVERIFY2(out.startsWith(QStringLiteral("     0.0")), qPrintable(out));
    QVERIFY(out.contains(QStringLiteral("  sent   config S0A151M0E1C<82> (rate=50,amp=2,filter=50,mode=monitoring,"
                                        "emg=on,channels=II+Resp)\n")));
    QVERIFY(out.contains(QStringLiteral("  sent   identify I\n")));
    QVERIFY(out.contains(QStringLiteral("  ident  Identification: TQ31900 Simulator V1.0\n")));
    QVERIFY(out.contains(QStringLiteral("  status Resp. Wave: Transmitted; Chest: Connected; RA: NOT connected; "
                                        "LA: Connected; RL: Connected; LL: Connected; Transmission: 50 / sec; "
                                        "Amplification: Stage 2; Filter: 50 Hz + EMG; Mode: Normal\n")));
    QVERIFY(out.contains(QRegularExpression("  pulse  Pulse: \\d+\n")));
    QVERIFY(out.contains(QRegularExpression("  resp   Resp.: \\d+\n")));
    QVERIFY(!out.contains(QStringLiteral("summary")));  // --decode alone: no counters
}

void TestLinkToolProcess::identificationCutSaysSo_data()
{
    QTest::addColumn<bool>("live");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");  // a line of the output
    QTest::addColumn<QString>("err");  // a part of stderr

    QTest::newRow("replay, --decode") << false << QStringList{"--decode", "--stats"} << 0
                                      << "ident  cut: more than 1024 bytes without the end byte 0x00, dropped as the monitor drops them"
                                      << "";
    QTest::newRow("live, --identify waits for nothing more") << true << QStringList{"--config", "", "--identify"} << 1
                                                             << "Identification cut: more than 1024 bytes without the end "
                                                                "byte 0x00, dropped as the monitor drops them"
                                                             << "was cut: more than 1024 bytes came without its end byte 0x00";
}

// An identification answer longer than the framer holds yields no packet:
// tq-link says so where the packet would have been, and --identify alone
// ends on it rather than waiting for an answer that will not come.
void TestLinkToolProcess::identificationCutSaysSo()
{
    QFETCH(bool, live);
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    const QString path = dir_.filePath("longident.tqcap");
    {
        CaptureWriter w;
        QVERIFY(w.Open(path, 0));
        QVERIFY(w.Write(0, CaptureDirection::Sent, QByteArray("S1A151M0E0C\x07")));
        QVERIFY(w.Write(1000, CaptureDirection::Received, "\xFD" + QByteArray(1500, 'x')));
        QVERIFY(w.Write(2000, CaptureDirection::Received, QByteArray("yz\x00", 3)));
    }
    std::unique_ptr<Program> replay;
    QStringList args = options;
    if (live) {
        replay.reset(StartSim({"--link", link("ttyCUT0"), "--replay", path}));
        QVERIFY(replay);
        args.prepend(link("ttyCUT0"));
    } else {
        args = QStringList{"--replay", path} + args;
    }
    Program tq(QStringLiteral(TQ_LINK_BINARY), args);
    QVERIFY(tq.start());
    QVERIFY(tq.finish(RunTimeoutMs));
    QCOMPARE(tq.process.exitCode(), exitCode);
    QVERIFY2(tq.text().contains(out + u'\n'), qPrintable(tq.text()));
    QVERIFY2(tq.errors().contains(err), qPrintable(tq.errors()));
    if (!live)
        QCOMPARE(Summary(tq.text()).value("cut idents", "1"), QStringLiteral("1"));
}

// A capture of an analyzer killed without warning reads up to its last
// whole record; tq-link --replay takes it.
void TestLinkToolProcess::killedCaptureIsReadable()
{
    std::unique_ptr<Program> sim(StartSim({"--link", link("ttyKILL0"), "--fast", "--seed", "4"}));
    QVERIFY(sim);
    const QString path = dir_.filePath("killed.tqcap");
    Program tq(QStringLiteral(TQ_LINK_BINARY), {link("ttyKILL0"), "--config", "channels=all", "--capture", path});
    QVERIFY(tq.start());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() > 200000, RunTimeoutMs);
    tq.process.kill();
    tq.process.waitForFinished(StartTimeoutMs);

    const QByteArray received = ReceivedBytes(path);
    QVERIFY(received.size() > 150000);
    Program offline(QStringLiteral(TQ_LINK_BINARY), {"--replay", path});
    QVERIFY(offline.start());
    QVERIFY(offline.finish(RunTimeoutMs));
    QCOMPARE(offline.process.exitCode(), 0);
    const auto s = Summary(offline.text());
    QCOMPARE(s.value("bytes"), QString::number(received.size()));
    QCOMPARE(s.value("stray bytes"), QStringLiteral("0"));
    QVERIFY(s.value("data packets").toInt() > 15000);
}

// A name from the port list, in another letter case, as the setup panel
// takes it. Needs a link directly in /dev.
void TestLinkToolProcess::portByListedName()
{
    const QString name = QStringLiteral("ttyTQLINK%1").arg(::getpid());
    const QString path = QStringLiteral("/dev/") + name;
    if (::access("/dev", W_OK) != 0)
        QSKIP("no port link can be made in /dev");
    std::unique_ptr<Program> sim(StartSim({"--link", path, "--seed", "1"}));
    QVERIFY(sim);
    Program tq(QStringLiteral(TQ_LINK_BINARY), {name.toLower(), "--identify"});
    QVERIFY(tq.start());
    QVERIFY(tq.finish(RunTimeoutMs));
    QCOMPARE(tq.text(), QStringLiteral("Identification: TQ31900 Simulator V1.0\n"));
    QCOMPARE(tq.process.exitCode(), 0);
}

// The module's end of the line goes away: the summary so far, one line
// saying so, and a failure status.
void TestLinkToolProcess::lineLostEndsWithSummary()
{
    std::unique_ptr<Program> sim(StartSim({"--link", link("ttyLOST0"), "--seed", "6"}));
    QVERIFY(sim);
    Program tq(QStringLiteral(TQ_LINK_BINARY), {link("ttyLOST0"), "--config", "rate=100"});
    QVERIFY(tq.start());
    QVERIFY(tq.waitFor(QRegularExpression("  data [1-9]"), RunTimeoutMs, Program::Output::StdOut));
    sim->signal(SIGTERM);
    QVERIFY(sim->finish(RunTimeoutMs));
    QVERIFY(tq.finish(RunTimeoutMs));
    QCOMPARE(tq.process.exitCode(), 1);
    const QString err = tq.errors();
    QVERIFY2(err.startsWith(QStringLiteral("tq-link: the line to %1 was lost: ").arg(link("ttyLOST0"))) && err.count(u'\n') == 1,
             qPrintable(err));
    QVERIFY(Summary(tq.text()).value("data packets").toInt() > 0);
}

void TestLinkToolProcess::errors_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("error");  // the one line on stderr

    const QString tq = QStringLiteral(TQ_LINK_BINARY);
    const QString sim = QStringLiteral(TQ_SIM_BINARY);
    const QString notCapture = QStringLiteral(TQ_LINK_BINARY);  // a file, but no capture
    QTest::newRow("no port") << tq << QStringList{} << 2 << "tq-link: no PORT given";
    QTest::newRow("unknown option") << tq << QStringList{"ttyS0", "--speed"} << 2
                                    << "tq-link: unknown option: --speed";
    QTest::newRow("bad config") << tq << QStringList{"ttyS0", "--config", "rate=75"} << 2
                                << "tq-link: --config: rate: '75' is not allowed (allowed: 50, 100, 150, 300)";
    QTest::newRow("bad duration") << tq << QStringList{"ttyS0", "--duration", "0"} << 2
                                  << "tq-link: --duration needs a number of seconds above 0, not '0'";
    QTest::newRow("replay with a port") << tq << QStringList{"ttyS0", "--replay", "x"} << 2
                                        << "tq-link: give either a PORT or --replay FILE, not both";
    QTest::newRow("replay with config") << tq << QStringList{"--replay", "x", "--config", "rate=50"} << 2
                                        << "tq-link: --config needs a live port; it cannot be used with --replay";
    QTest::newRow("port cannot be opened") << tq << QStringList{"/nonexistent/ttyX", "--stats"} << 1
                                           << "tq-link: cannot open port /nonexistent/ttyX: ";
    QTest::newRow("port not listed") << tq << QStringList{"ttyNOSUCHPORT9"} << 1
                                     << "tq-link: no serial port ttyNOSUCHPORT9 (present: ";
    // The capture's name is checked first: a capture that cannot be written
    // leaves the module's port untouched.
    QTest::newRow("capture refused before the port") << tq << QStringList{"/nonexistent/ttyX", "--capture", "/nonexistent/c"}
                                                     << 1 << "tq-link: cannot create the capture /nonexistent/c: no such folder";
    QTest::newRow("--duration beyond the timer") << tq << QStringList{"ttyS0", "--duration", "3000000"} << 2
                                                 << "tq-link: --duration can be at most 2147483 seconds";
    // Standard input by its /proc name: a bare system's own /dev may have no
    // /dev/stdin link to it.
    QTest::newRow("replay of standard input") << tq << QStringList{"--replay", "/proc/self/fd/0"} << 1
                                              << "tq-link: /proc/self/fd/0: not a regular file";
    QTest::newRow("replay of no capture") << tq << QStringList{"--replay", notCapture} << 1
                                          << QStringLiteral("tq-link: %1: not a link capture").arg(notCapture);
    QTest::newRow("replay of a missing file") << tq << QStringList{"--replay", "/nonexistent/c"} << 1
                                              << "tq-link: /nonexistent/c: ";
    QTest::newRow("sim replay of no capture") << sim << QStringList{"--replay", notCapture, "--link", "/nonexistent/t"}
                                              << 1 << QStringLiteral("tq-sim: %1: not a link capture").arg(notCapture);
}

void TestLinkToolProcess::errors()
{
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, error);
    Program p(program, args);
    QVERIFY(p.start());
    QVERIFY(p.finish(RunTimeoutMs));
    QCOMPARE(p.process.exitCode(), code);
    const QString err = p.errors();
    // One line; a wrong command line adds the tools' one hint.
    QVERIFY2(err.startsWith(error) && err.endsWith(u'\n') && err.count(u'\n') == (code == 2 ? 2 : 1), qPrintable(err));
    if (code == 2)
        QVERIFY2(err.endsWith(QStringLiteral("\nTry '%1 --help'.\n").arg(QFileInfo(program).fileName())), qPrintable(err));
    QVERIFY2(p.text().isEmpty(), qPrintable(p.text()));
}

void TestLinkToolProcess::endKeepsWhatWasRead_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("--duration") << "duration";
    QTest::newRow("Ctrl+C") << "SIGINT";
    QTest::newRow("SIGTERM") << "SIGTERM";
}

// Every packet tq-link has read off the line before its run ends is in its
// capture and its counts: the reader thread stamps what it reads at once,
// the handing on comes up to a frame later, and the end must not drop what
// waits for it. The line is a pseudo-terminal of the test's own; what
// tq-link has read is what its reader thread has read, by the system's count
// of each thread's reads (/proc/PID/task/TID/io).
void TestLinkToolProcess::endKeepsWhatWasRead()
{
    QFETCH(QString, end);
    PtyPair pty(PtyPair::Writes::Blocking);
    QVERIFY(pty.IsValid());
    const int master = pty.Master();

    const QString capture = dir_.filePath(QStringLiteral("end-%1.tqcap").arg(end));
    QStringList args{pty.SlavePath(), "--config", "rate=300,amp=3,filter=off,channels=all", "--stats",
                     "--capture", capture};
    if (end == "duration")
        args << "--duration" << "2";
    Program tq(QStringLiteral(TQ_LINK_BINARY), args);
    QVERIFY(tq.start());
    // The configuration command on the line: the port is tq-link's and the
    // capture has begun.
    QByteArray fromLink;
    QDeadlineTimer deadline(RunTimeoutMs);
    while (!fromLink.contains('\xFF') && !deadline.hasExpired() && !tq.process.waitForFinished(0)) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char buf[256];
            const ssize_t got = ::read(master, buf, sizeof buf);
            if (got > 0)
                fromLink.append(buf, got);
        }
    }
    QVERIFY2(fromLink.contains('\xFF'), qPrintable(tq.errors()));
    // Bytes each of tq-link's threads has read so far.
    const QString tasks = QStringLiteral("/proc/%1/task").arg(tq.process.processId());
    auto readBytes = [&tasks] {
        QMap<QString, qint64> bytes;
        for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile io(tasks + u'/' + tid + QStringLiteral("/io"));
            if (io.open(QIODevice::ReadOnly))
                bytes[tid] = QString::fromLatin1(io.readLine()).trimmed().section(u' ', -1).toLongLong();  // "rchar: N"
        }
        return bytes;
    };
    const QMap<QString, qint64> before = readBytes();
    QVERIFY2(!before.isEmpty(), "no /proc/PID/task/TID/io to read");
    QString reader;  // the thread that reads the line: it has read the first packet, 10 bytes

    // Data packets of all eight channels, each written once the one before
    // has been read.
    constexpr int PacketBytes = 10;
    QByteArray written;
    qsizetype seenRead = 0;  // bytes tq-link was seen to have read
    for (int i = 0; !deadline.hasExpired() && !tq.process.waitForFinished(0); ++i) {
        QByteArray packet(PacketBytes, '\0');
        packet[0] = char(0xF8);
        for (int c = 2; c < PacketBytes; ++c)
            packet[c] = char(1 + (i * 7 + c * 13) % 120);  // below every start byte
        QCOMPARE(::write(master, packet.constData(), size_t(packet.size())), ssize_t(packet.size()));
        written += packet;
        bool read = false;
        while (!read && !deadline.hasExpired() && !tq.process.waitForFinished(0)) {
            const QMap<QString, qint64> now = readBytes();
            if (reader.isEmpty()) {
                for (auto t = now.begin(); t != now.end(); ++t)
                    if (t.value() - before.value(t.key()) == written.size())
                        reader = t.key();
            }
            read = !reader.isEmpty() && now.value(reader) - before.value(reader) >= written.size();
            if (!read)
                ::usleep(100);  // between two looks, to leave tq-link the CPU
        }
        if (!read)
            break;  // the run ended before it was read
        seenRead = written.size();
        if (end != "duration" && i == 600) {
            tq.signal(end == "SIGINT" ? SIGINT : SIGTERM);
            break;
        }
        ::usleep(500);  // the next packet half a millisecond later: faster than the module's 300 per second
    }
    // (Ended already when the loop saw it end.)
    tq.process.waitForFinished(RunTimeoutMs);
    tq.collect();
    QCOMPARE(tq.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tq.process.exitCode(), 0);

    const QByteArray captured = ReceivedBytes(capture);
    QVERIFY2(written.startsWith(captured), "the capture holds other bytes than those sent");
    // Every packet seen read: with a signal, all that were written before it.
    const qsizetype mustHold = seenRead;
    if (end != "duration")
        QCOMPARE(mustHold, written.size());
    QVERIFY2(captured.size() >= mustHold, qPrintable(QStringLiteral("%1 of %2 bytes read before the end are captured")
                                                         .arg(captured.size()).arg(mustHold)));
    const auto s = Summary(tq.text());
    QCOMPARE(s.value("bytes"), QString::number(captured.size()));
    QCOMPARE(s.value("data packets"), QString::number(captured.size() / PacketBytes));
}

void TestLinkToolProcess::alwaysEnds_data()
{
    QTest::addColumn<QString>("setup");     // far, fifo-replay, fifo-capture, full
    QTest::addColumn<QStringList>("args");  // FILE stands for the file set up
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("error");     // part of the last stderr line
    QTest::newRow("second record stamped 10^15 us") << "far" << QStringList{"--replay", "FILE"} << 0
                                                    << "lies beyond any session";
    QTest::newRow("--replay of a FIFO") << "fifo" << QStringList{"--replay", "FILE"} << 1 << "not a regular file";
    QTest::newRow("--capture to a FIFO") << "fifo" << QStringList{"/dev/null", "--capture", "FILE", "--duration", "30"}
                                         << 1 << "not a regular file";
    QTest::newRow("standard output full") << "full" << QStringList{"--replay", "FILE"} << 1
                                          << "write error on standard output: No space left on device";
}

// Nothing holds tq-link: no FIFO nobody opens, no time stamp of years, no
// output that cannot be written. It ends with one line saying why.
void TestLinkToolProcess::alwaysEnds()
{
    QFETCH(QString, setup);
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, error);
    const QString file = dir_.filePath(QStringLiteral("%1.tqcap").arg(QTest::currentDataTag()).replace(' ', '_'));
    QFile::remove(file);
    if (setup == "fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0644), 0);
    } else {
        CaptureWriter w;
        QVERIFY(w.Open(file, 0));
        QVERIFY(w.Write(0, CaptureDirection::Received, QByteArray::fromHex("F8001020")));
        QVERIFY(w.Write(setup == "far" ? 1000000000000000LL : 5000000, CaptureDirection::Received,
                        QByteArray::fromHex("F8011121")));
    }
    args.replaceInStrings(QStringLiteral("FILE"), file);
    if (setup == "full")  // through the shell, as a user redirects it
        args = QStringList{"-c", "exec \"$0\" \"$@\" >/dev/full", QStringLiteral(TQ_LINK_BINARY)} + args;
    Program p(setup == "full" ? QStringLiteral("/bin/sh") : QStringLiteral(TQ_LINK_BINARY), args);
    QVERIFY(p.start());
    QVERIFY2(p.finish(RunTimeoutMs), "tq-link did not end");
    QCOMPARE(p.process.exitCode(), code);
    const QString err = p.errors();
    QVERIFY2(err.endsWith(u'\n') && err.section(u'\n', -2, -2).contains(error), qPrintable(err));
    QVERIFY(p.text().size() < 100000);
}

// A port the user may not open: the line names the group that may. Run as
// an unprivileged user on a file only root may open (root opens anything).
void TestLinkToolProcess::portWithoutPermissionNamesDialout()
{
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("needs root and setpriv to run tq-link as another user");
    QTemporaryFile device(QDir::tempPath() + QStringLiteral("/ttyNOPERM.XXXXXX"));
    QVERIFY(device.open());
    QVERIFY(device.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    Program p(QStringLiteral("setpriv"), {"--reuid=65534", "--regid=65534", "--clear-groups",
                                           QStringLiteral(TQ_LINK_BINARY), device.fileName(), "--duration", "1"});
    QVERIFY(p.start());
    QVERIFY(p.finish(RunTimeoutMs));
    QCOMPARE(p.process.exitCode(), 1);
    const QString err = p.errors();
    QVERIFY2(err.startsWith(QStringLiteral("tq-link: cannot open port %1: ").arg(device.fileName()))
                 && err.contains(QStringLiteral("the user must be in the group \"dialout\""))
                 && err.count(u'\n') == 1,
             qPrintable(err));
}

QTEST_GUILESS_MAIN(TestLinkToolProcess)
#include "tst_linktool_process.moc"

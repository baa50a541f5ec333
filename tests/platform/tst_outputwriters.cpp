// Every writer of an output file through the same scenes on disk: the
// window's save (through its flow, with a scripted operator), tq-convert,
// tq-link --capture and tq-sim --record (the real programs). A writer that
// cannot write says why on stderr and ends with a non-zero status; nothing is
// left behind, nothing that was there is changed, and no program waits on a
// FIFO.

#include "Capture.h"
#include "Clock.h"
#include "Commands.h"
#include "DataFile.h"
#include "Formats.h"
#include "OutputScenes.h"
#include "RawPort.h"
#include "SaveFlow.h"
#include "ScriptedDialogs.h"
#include "TestProgram.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QtTest>

#include <cmath>
#include <csignal>
#include <optional>
#include <stdexcept>


using outscene::Kind;
Q_DECLARE_METATYPE(outscene::Kind)

namespace {

// A guard against a program that hangs (on a FIFO, say), not a measure.
constexpr int GuardMs = 60000;

// A program run to its end, or stopped by the test.
struct Run : testsupport::Program {
    Run() { endSignal = SIGKILL; }
    bool Start(const QString& program, const QStringList& args) { return start(program, args, GuardMs); }
    // The first line on stdout (a tool's ready line), or empty when it ended first.
    QByteArray FirstLine() { return readLine(GuardMs); }
    bool Finish(int sig = 0)
    {
        if (sig)
            signal(sig);
        const bool ended = process.waitForFinished(GuardMs);
        collect();
        return ended;
    }
    int Code() const { return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1; }
};

// Waits (with the guard) until the condition holds, the program still running.
template <class F>
bool WaitFor(const Run& run, F done)
{
    QDeadlineTimer guard(GuardMs);
    while (!done()) {
        if (guard.hasExpired() || run.process.state() != QProcess::Running)
            return done();
        QTest::qWait(5);
    }
    return true;
}

bool HasHiddenEntry(const QByteArray& dir)
{
    for (const QString& n : outscene::Entries(dir))
        if (n.startsWith(u'.'))
            return true;
    return false;
}

// The module's configuration: 300 per second, all eight channels.
QByteArray AllChannels300()
{
    ModuleSettings s;
    s.TransIndex = 3;
    s.Channels = 0xFF;
    return BuildConfigCommand(s);
}

// A tq-link capture of `seconds` at 300 per second, all eight channels; with
// gapAt >= 0, 3 s lost after that many samples (two stretches, two EDF+ files).
bool MakeCapture(const QString& path, int seconds, int gapAt = -1)
{
    CaptureWriter w;
    if (!w.Open(path, 1797411600LL * 1000000))
        return false;
    w.Write(1000, CaptureDirection::Sent, AllChannels300());
    QByteArray chunk;
    const int samples = 300 * seconds;
    for (int i = 0; i < samples; ++i) {
        if (i % 300 == 0)
            chunk += QByteArray::fromHex("fe0003000000");
        chunk += char(0xF8);
        chunk += char(0);
        for (int c = 0; c < 8; ++c)
            chunk += char(static_cast<quint8>(124 + 60 * std::sin(i * 0.01 + c)));
        if (i % 5 == 4) {
            const qint64 lostUs = gapAt >= 0 && i >= gapAt ? 3000000 : 0;
            if (!w.Write(10000 + std::llround(i * 1e6 / 300) + 200 + lostUs, CaptureDirection::Received, chunk))
                return false;
            chunk.clear();
        }
    }
    w.Close();
    return true;
}

// The rows every writer meets; replace: rows with the writer's --force too.
void SceneRows(bool withReplace)
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<bool>("replace");
    for (Kind k : outscene::All()) {
        QTest::newRow(outscene::Name(k)) << k << false;
        if (withReplace && k != Kind::NewName && k != Kind::LongName && k != Kind::Raced)
            QTest::newRow(qPrintable(QStringLiteral("%1, --force").arg(QLatin1String(outscene::Name(k))))) << k << true;
    }
}

// The reason a refusal names, in the unit's words; empty where the writer
// reaches the disk (and the disk's own reason follows).
QString Reason(Kind k, bool replace)
{
    switch (k) {
    case Kind::FullDisk: return QStringLiteral("no space left on device");
    case Kind::DevFull:
    case Kind::Fifo: return QStringLiteral("is not a regular file");
    case Kind::ReadOnly: return QStringLiteral("read-only file system");
    case Kind::Symlink: return QStringLiteral("is a symbolic link");
    case Kind::Existing: return replace ? QString() : QStringLiteral("already exists");
    case Kind::OthersFile: return replace ? QStringLiteral("belongs to another user") : QStringLiteral("already exists");
    case Kind::Raced: return QStringLiteral("already exists");
    default: return QString();
    }
}

// A clock whose reading, taken while the save writes, lets another program
// take the log file's name.
class RacingClock final : public Clock {
public:
    outscene::Scene* scene = nullptr;
    QDateTime Now() const override
    {
        if (scene)
            scene->Race();
        return QDateTime(QDate(2026, 1, 1), QTime(12, 0));
    }
};

} // namespace

class TstOutputWriters : public QObject {
    Q_OBJECT

private slots:
    void simRecord_data() { SceneRows(false); }
    void simRecord();
    void linkCapture_data() { SceneRows(false); }
    void linkCapture();
    void convert_data();
    void convert();
    void convertGroup_data();
    void convertGroup();
    void windowSave_data() { SceneRows(false); }
    void windowSave();
};

void TstOutputWriters::simRecord()
{
    QFETCH(Kind, kind);
    outscene::Scene scene;
    const QString skip = scene.Prepare(kind, "sent.bin");
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
    const QByteArray link = scene.Folder() + "/ttyREC";
    const bool refusedAtOnce = kind != Kind::NewName && kind != Kind::LongName && kind != Kind::FullDisk
                               && kind != Kind::Raced;

    Run sim;
    QVERIFY(sim.Start(QStringLiteral(TQ_SIM_BINARY), {"--link", QFile::decodeName(link), "--count", "50", "--fast",
                                                      "--seed", "3", "--record", scene.TargetName()}));
    if (refusedAtOnce) {
        QVERIFY2(sim.Finish(), "tq-sim did not end");
        QVERIFY(!QFileInfo::exists(QFile::decodeName(link)));  // no port for a simulator without its record
    } else {
        QVERIFY2(!sim.FirstLine().isEmpty(), sim.process.readAllStandardError().constData());
        if (kind == Kind::Raced) {
            QVERIFY(HasHiddenEntry(scene.Target().left(scene.Target().lastIndexOf('/'))));
            QVERIFY(scene.Race());
            QVERIFY(sim.Finish(SIGTERM));  // the record is put in place at the end: refused
        } else {
            testsupport::RawPort port(QFile::decodeName(link));
            QVERIFY(port.fd >= 0);
            QVERIFY(port.Send(AllChannels300()));
            if (kind == Kind::FullDisk) {
                QVERIFY2(sim.Finish(), "tq-sim did not end on a full disk");
            } else {
                QVERIFY(WaitFor(sim, [&] { return outscene::Take(scene.Target()).bytes.size() == 500; }));
                QVERIFY(sim.Finish(SIGTERM));
            }
        }
    }
    const QString reason = Reason(kind, false);
    if (reason.isEmpty()) {
        QCOMPARE(sim.Code(), 0);
    } else {
        QCOMPARE(sim.Code(), 1);
        const QByteArray said = "tq-sim: cannot write the record " + scene.Target() + ": " + reason.toUtf8() + "\n";
        QVERIFY2(sim.err.endsWith(said), sim.err.constData());
    }
    const QString wrong = scene.Check(sim.Code() == 0, false);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

void TstOutputWriters::linkCapture()
{
    QFETCH(Kind, kind);
    outscene::Scene scene;
    const QString skip = scene.Prepare(kind, "link.tqcap");
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
    const QByteArray link = scene.Folder() + "/ttyCAP";
    Run sim;
    QVERIFY(sim.Start(QStringLiteral(TQ_SIM_BINARY), {"--link", QFile::decodeName(link)}));
    QVERIFY(!sim.FirstLine().isEmpty());

    const bool refusedAtOnce = kind != Kind::NewName && kind != Kind::LongName && kind != Kind::Raced;
    Run tq;
    QVERIFY(tq.Start(QStringLiteral(TQ_LINK_BINARY),
                     {QFile::decodeName(link), "--config", "rate=300,channels=all", "--capture", scene.TargetName()}));
    if (refusedAtOnce) {
        QVERIFY2(tq.Finish(), "tq-link did not end");
    } else {
        // Read while it grows: there from the start, and the name is the capture's.
        QVERIFY(WaitFor(tq, [&] { return outscene::Take(scene.Target()).bytes.size() > 32; }));
        if (kind == Kind::Raced)
            QVERIFY(!scene.Race());
        QVERIFY(tq.Finish(SIGTERM));
    }
    const QString reason = Reason(kind, false);
    if (reason.isEmpty() || kind == Kind::Raced) {
        QCOMPARE(tq.Code(), 0);
        CaptureReader reader;
        QVERIFY(reader.Open(scene.TargetName()));
    } else {
        QCOMPARE(tq.Code(), 1);
        const QByteArray said = "tq-link: cannot create the capture " + scene.Target() + ": " + reason.toUtf8() + "\n";
        QVERIFY2(tq.err.endsWith(said), tq.err.constData());
    }
    const QString wrong = scene.Check(tq.Code() == 0, false);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QVERIFY(sim.Finish(SIGTERM));
}

void TstOutputWriters::convert_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<bool>("replace");
    QTest::addColumn<QByteArray>("name");
    for (const char* name : {"out.csv", "out.edf"})
        for (Kind k : outscene::All()) {
            QTest::addRow("%s, %s", name, outscene::Name(k)) << k << false << QByteArray(name);
            if (k != Kind::NewName && k != Kind::LongName && k != Kind::Raced)
                QTest::addRow("%s, %s, --force", name, outscene::Name(k)) << k << true << QByteArray(name);
        }
}

void TstOutputWriters::convert()
{
    QFETCH(Kind, kind);
    QFETCH(bool, replace);
    QFETCH(QByteArray, name);
    outscene::Scene scene;
    const QString skip = scene.Prepare(kind, name);
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
    // Long enough for another program to come in while it is written.
    const QString input = QFile::decodeName(scene.Folder()) + QStringLiteral("/in.tqcap");
    QVERIFY(MakeCapture(input, kind == Kind::Raced ? 1800 : 20));

    QStringList args{input, "-o", scene.TargetName()};
    if (replace)
        args << "--force";
    Run convert;
    QVERIFY(convert.Start(QStringLiteral(TQ_CONVERT_BINARY), args));
    if (kind == Kind::Raced) {
        const QByteArray dir = scene.Target().left(scene.Target().lastIndexOf('/'));
        QVERIFY2(WaitFor(convert, [&] { return HasHiddenEntry(dir); }), "no temporary file seen while converting");
        QVERIFY2(scene.Race(), "the conversion was done before another program could take the name");
    }
    QVERIFY2(convert.Finish(), "tq-convert did not end");

    const bool should = scene.ShouldWrite(replace);
    if (kind == Kind::DevFull) {
        // Its output names end in .edf or .csv: a device's name is a wrong command line.
        QCOMPARE(convert.Code(), 2);
        QVERIFY2(convert.err.contains("must end in .edf or .csv"), convert.err.constData());
    } else if (should) {
        QVERIFY2(convert.Code() == 0, convert.err.constData());
        QVERIFY(outscene::Take(scene.Target()).bytes.startsWith(name.endsWith(".csv") ? "time," : "0       "));
    } else {
        QCOMPARE(convert.Code(), 1);
        const QString reason = Reason(kind, replace);
        // One line, naming the output and the reason in tq-convert's words.
        QVERIFY2(convert.err.startsWith("tq-convert: ") && convert.err.count('\n') == 1
                     && convert.err.contains(scene.Target()),
                 convert.err.constData());
        const QByteArray words =
            kind == Kind::Existing || kind == Kind::Raced || (kind == Kind::OthersFile && !replace)
                ? QByteArray("already exists (give --force to replace it)")
            : kind == Kind::OthersFile ? QByteArray("belongs to another user; it is not replaced")
            : kind == Kind::Symlink    ? QByteArray("already exists and is not a regular file (a symbolic link)")
            : kind == Kind::DevFull || kind == Kind::Fifo
                ? QByteArray("already exists and is not a regular file (a device, FIFO or socket)")
                : ": " + reason.toUtf8();
        QVERIFY2(convert.err.contains(words), convert.err.constData());
    }
    const QString wrong = scene.Check(convert.Code() == 0, replace);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

void TstOutputWriters::convertGroup_data()
{
    QTest::addColumn<int>("nameBytes");   // of the first file's name
    QTest::addColumn<bool>("written");
    QTest::newRow("both names fit") << 200 << true;
    QTest::newRow("the first name fits, the second not") << 255 << false;
}

// A recording with a gap goes to two EDF+ files: both are put in place, or
// neither when the second cannot be.
void TstOutputWriters::convertGroup()
{
    QFETCH(int, nameBytes);
    QFETCH(bool, written);
    outscene::Scene scene;
    const QString skip = scene.Prepare(Kind::NewName);
    QVERIFY(skip.isEmpty());
    const QString input = QFile::decodeName(scene.Folder()) + QStringLiteral("/in.tqcap");
    QVERIFY(MakeCapture(input, 20, 3000));
    const QString dir = QFileInfo(scene.TargetName()).path();
    const QString first = dir + u'/' + QString(nameBytes - 4, u'n') + QStringLiteral(".edf");
    const QString second = dir + u'/' + QString(nameBytes - 4, u'n') + QStringLiteral("-2.edf");
    Run convert;
    QVERIFY(convert.Start(QStringLiteral(TQ_CONVERT_BINARY), {input, "-o", first}));
    QVERIFY2(convert.Finish(), "tq-convert did not end");
    QStringList expected;
    if (written) {
        QVERIFY2(convert.Code() == 0, convert.err.constData());
        expected << QFileInfo(first).fileName() << QFileInfo(second).fileName();
    } else {
        QCOMPARE(convert.Code(), 1);
        QVERIFY2(convert.err == "tq-convert: cannot write " + QFile::encodeName(second) + ": file name too long\n",
                 convert.err.constData());
    }
    expected.sort();
    QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), expected);
}

void TstOutputWriters::windowSave()
{
    QFETCH(Kind, kind);
    outscene::Scene scene;
    const QString skip = scene.Prepare(kind, "rec.log");
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
    const QString logName = scene.TargetName();
    const QString datName = DataFileNameFor(logName);

    ScriptedDialogs dialogs;
    TFileDialog SaveDialog1{TFileDialog::Save, QStringLiteral("ECG Log File|*.log"), QStringLiteral("log"), {}};
    TRecording recording;
    recording.PacketCount = 20000;  // more than the full tmpfs takes
    for (int i = 0; i < recording.PacketCount; ++i) {
        TSampleRecord& r = recording.SampleBuffer()[i];
        r.TimeOfDay = TimeOfDayFromMs(43200000 + i * 10);
        for (int c = 0; c < ChannelCount; ++c)
            r.Channels[c] = std::uint8_t(i + c);
    }
    TSampleRecord FileHeader;
    QString DataFileName;
    RacingClock clock;
    if (kind == Kind::Raced)
        clock.scene = &scene;
    TimeFormatter formats;
    SaveContext ctx{dialogs, SaveDialog1, recording, FileHeader, DataFileName, clock, formats};
    dialogs.confirmAnswers.enqueue(true);
    dialogs.fileAnswers.enqueue(logName);
    dialogs.fileAnswers.enqueue(std::nullopt);  // a name refused is offered again: then cancelled

    QString error;
    try {
        QVERIFY(FileSave(ctx));
    } catch (const std::runtime_error& e) {
        error = QString::fromUtf8(e.what());
    }
    // A name taken is refused in the dialog, before anything is written;
    // one that fails while written is said with the system's reason.
    const bool refusedInDialog = kind == Kind::DevFull || kind == Kind::Fifo || kind == Kind::Symlink
                                 || kind == Kind::Existing || kind == Kind::OthersFile;
    QStringList kinds{"confirm", "file"};
    if (refusedInDialog)
        kinds << "error" << "file";
    QCOMPARE(dialogs.Kinds(), kinds);
    const QString expected = kind == Kind::FullDisk  ? QStringLiteral("Cannot write file \"%1\": No space left on device")
                             : kind == Kind::ReadOnly ? QStringLiteral("Cannot create file \"%1\": Read-only file system")
                             : kind == Kind::Raced    ? QStringLiteral("Cannot create file \"%1\": File exists")
                                                      : QString();
    QCOMPARE(error, expected.isEmpty() ? QString() : expected.arg(kind == Kind::FullDisk && error.contains(datName) ? datName : logName));
    const QString wrong = scene.Check(error.isEmpty() && !refusedInDialog, false, {QFile::encodeName(datName)});
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

QTEST_MAIN(TstOutputWriters)
#include "tst_outputwriters.moc"

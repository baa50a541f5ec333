// Saving fails while the window runs on the real port: a folder that refuses
// new files, a full disk, a file size limit; from "Stop" and from the save
// that the 100000th sample offers. The failure's text is shown once in the
// default error box, packets keep coming in, and the recording in memory is
// intact and can be saved elsewhere.
//
// We run as root, so a folder without write permission would not stop us:
// read-only and full file systems are small tmpfs mounts in a mount
// namespace of this process's own (nothing leaks to the rest of the system).
// Where mounting is not allowed those rows are skipped; /sys and /proc,
// which refuse new files to root too, and RLIMIT_FSIZE need no mount.

#include "FileSizeLimit.h"
#include "PtyPair.h"
#include "RealPortFixture.h"

#include <QDir>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>

namespace {

enum class Target { ReadOnlyMount, FullMount, SysFolder, ProcFolder, FileSizeLimit };

// A tmpfs mounted for the life of the object.
struct TmpfsMount {
    QString path;
    bool mounted = false;
    QString error;

    TmpfsMount(const QString& where, const char* options) : path(where)
    {
        if (::mount("tq-faults", QFile::encodeName(path).constData(), "tmpfs", 0, options) == 0)
            mounted = true;
        else
            error = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~TmpfsMount()
    {
        if (mounted)
            ::umount2(QFile::encodeName(path).constData(), MNT_DETACH);
    }
};


}  // namespace

class TestFaultsSave : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void saveFailsFromStop_data();
    void saveFailsFromStop();
    void saveFailsAtFullBuffer();
    void loadFromReadOnlyMedium();

private:
    // Makes the failing place and gives the log file's name to choose there;
    // false when it cannot be made here (the reason is in mountError_).
    bool Prepare(Target target, const QTemporaryDir& dir, QString& logName, std::optional<TmpfsMount>& mount,
                 std::optional<FileSizeLimit>& limit);

    bool privateMounts_ = false;
    QString mountError_;
};

void TestFaultsSave::initTestCase()
{
    // Mounts made from now on stay within this process.
    if (::unshare(CLONE_NEWNS) != 0) {
        mountError_ = QStringLiteral("no mount namespace: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        mountError_ = QStringLiteral("mounts cannot be made private: %1")
                          .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    privateMounts_ = true;
}

bool TestFaultsSave::Prepare(Target target, const QTemporaryDir& dir, QString& logName,
                             std::optional<TmpfsMount>& mount, std::optional<FileSizeLimit>& limit)
{
    const QString mnt = dir.filePath(QStringLiteral("mnt"));
    switch (target) {
    case Target::ReadOnlyMount:
    case Target::FullMount:
        if (!privateMounts_)
            return false;
        if (!QDir().mkpath(mnt))
            return false;
        mount.emplace(mnt, target == Target::ReadOnlyMount ? "size=64k,ro" : "size=16k");
        if (!mount->mounted) {
            mountError_ = QStringLiteral("tmpfs cannot be mounted: %1").arg(mount->error);
            return false;
        }
        logName = mnt + QStringLiteral("/rec.log");
        return true;
    case Target::SysFolder:
        logName = QStringLiteral("/sys/tq-faults-rec.log");
        return true;
    case Target::ProcFolder:
        logName = QStringLiteral("/proc/tq-faults/rec.log");
        return true;
    case Target::FileSizeLimit:
        logName = dir.filePath(QStringLiteral("limited.log"));
        limit.emplace(8192);
        return true;
    }
    return false;
}

void TestFaultsSave::saveFailsFromStop_data()
{
    QTest::addColumn<int>("target");
    QTest::addColumn<QString>("why");  // part of the error text
    QTest::newRow("read-only file system") << int(Target::ReadOnlyMount) << QStringLiteral("Read-only file system");
    QTest::newRow("full disk") << int(Target::FullMount) << QStringLiteral("No space left on device");
    QTest::newRow("folder in /sys") << int(Target::SysFolder) << QStringLiteral("/sys/tq-faults-rec.log");
    QTest::newRow("folder in /proc") << int(Target::ProcFolder) << QStringLiteral("No such file or directory");
    QTest::newRow("file size limit") << int(Target::FileSizeLimit) << QStringLiteral("File too large");
}

void TestFaultsSave::saveFailsFromStop()
{
    QFETCH(int, target);
    QFETCH(QString, why);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    PtyPair pty;
    QVERIFY(pty.IsValid());
    RealPortForm fx;
    TForm1& f = fx.Make({pty.SlavePath()});
    fx.Confirm(pty.SlavePath());
    QVERIFY(fx.dialogs.shown.isEmpty());
    fx.Click(f.ReadButton);
    QByteArray stream, sent;
    for (int i = 0; i < 3000; ++i) {
        stream += DataPacket({i % 248, (i * 3) % 248, (i * 5) % 248}, &sent);
    }
    QVERIFY(pty.Send(stream));
    QTRY_COMPARE(fx.PacketCount(), 3000);

    QString logName;
    std::optional<TmpfsMount> mount;
    std::optional<FileSizeLimit> limit;
    if (!Prepare(Target(target), dir, logName, mount, limit))
        QSKIP(qPrintable(mountError_));

    fx.dialogs.confirmAnswers.enqueue(true);
    fx.dialogs.fileAnswers.enqueue(logName);
    fx.Click(f.ReadButton);  // Stop: Yes, the failing name
    limit.reset();

    // One error box with the failure's text; the run has ended normally.
    QCOMPARE(fx.dialogs.Count(QStringLiteral("exception")), 1);
    const ScriptedDialogs::Shown& box = fx.dialogs.shown.last();
    QCOMPARE(box.kind, QStringLiteral("exception"));
    QCOMPARE(box.caption, QString::fromLatin1(ApplicationTitle));
    QVERIFY2(box.text.contains(why), qPrintable(box.text));
    QCOMPARE(f.ReadButton->text(), QStringLiteral("Read"));
    QCOMPARE(fx.Panel(5), QStringLiteral("Status: Idle"));

    // Nothing that could pass for a recording is left: no cut file under
    // either name, no temporary file beside them.
    const QFileInfo log(logName);
    QVERIFY(!QFileInfo::exists(logName));
    QVERIFY(!QFileInfo::exists(DataFileNameFor(logName)));
    if (log.dir().exists()) {
        const QStringList left = log.dir().entryList({QStringLiteral(".") + log.fileName() + QStringLiteral("*"),
                                                      QStringLiteral(".") + QFileInfo(DataFileNameFor(logName)).fileName()
                                                          + QStringLiteral("*")},
                                                     QDir::AllEntries | QDir::Hidden | QDir::System);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(u' ')));
    }

    // The program goes on: packets are still decoded.
    QVERIFY(pty.Send(QByteArray::fromHex("F90042")));
    QTRY_COMPARE(f.PulsePanel->text(), QStringLiteral("Pulse: 66"));

    // The recording is intact and can be saved elsewhere.
    QCOMPARE(fx.PacketCount(), 3000);
    QVERIFY(RecordedChannels(f, 3000) == sent);
    fx.dialogs.confirmAnswers.enqueue(true);
    fx.dialogs.fileAnswers.enqueue(dir.filePath(QStringLiteral("elsewhere.log")));
    fx.Click(f.SaveButton);  // offered again after the failure
    QCOMPARE(fx.dialogs.Count(QStringLiteral("exception")), 1);
    const QByteArray dat = ReadAll(dir.filePath(QStringLiteral("elsewhere.dat")));
    QCOMPARE(dat.size(), qsizetype(16) * 3001);
    QVERIFY(DataFileChannels(dat) == sent);
    QCOMPARE(ReadAll(dir.filePath(QStringLiteral("elsewhere.log"))).count("\r\n"), 5 + 3000);
}

void TestFaultsSave::saveFailsAtFullBuffer()
{
    // The 100000th sample ends the run inside the packet handler and offers
    // the save there; its failure is reported and reception goes on.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    PtyPair pty;
    QVERIFY(pty.IsValid());
    RealPortForm fx;
    TForm1& f = fx.Make({pty.SlavePath()});
    fx.Confirm(pty.SlavePath());
    fx.Click(f.ReadButton);

    fx.dialogs.confirmAnswers.enqueue(true);
    fx.dialogs.fileAnswers.enqueue(QStringLiteral("/proc/tq-faults/full.log"));
    QByteArray stream;
    for (int i = 0; i < 100000; ++i)
        stream += DataPacket({i % 248, (i / 248) % 248, 0x10});
    // While the save question is open the link is read on: a pulse packet
    // sent then is shown before the question is answered.
    QString pulseWhileAsked;
    fx.dialogs.whileShown = [&](const ScriptedDialogs::Shown& s) {
        if (s.kind != QStringLiteral("confirm"))
            return;
        if (!pty.Send(QByteArray::fromHex("F9004D")))
            return;
        QDeadlineTimer deadline(60000);
        while (f.PulsePanel->text() != QStringLiteral("Pulse: 77") && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        pulseWhileAsked = f.PulsePanel->text();
    };
    QVERIFY(pty.Send(stream + QByteArray::fromHex("F90050")));
    QTRY_COMPARE_WITH_TIMEOUT(f.PulsePanel->text(), QStringLiteral("Pulse: 77"), 120000);
    QCOMPARE(pulseWhileAsked, QStringLiteral("Pulse: 77"));
    QCOMPARE(fx.PacketCount(), 100000);
    QCOMPARE(int(f.ReadState), 0);
    QCOMPARE(fx.dialogs.Count(QStringLiteral("confirm")), 1);
    QCOMPARE(fx.dialogs.Count(QStringLiteral("exception")), 1);
    QVERIFY2(fx.dialogs.shown.last().text.contains(QStringLiteral("No such file or directory")),
             qPrintable(fx.dialogs.shown.last().text));

    // Packets keep being received and decoded; data packets are dropped
    // now that no run is on.
    QVERIFY(pty.Send(QByteArray::fromHex("F8000102" "03" "F90051")));
    QTRY_COMPARE(f.PulsePanel->text(), QStringLiteral("Pulse: 81"));
    QCOMPARE(fx.PacketCount(), 100000);

    fx.dialogs.confirmAnswers.enqueue(true);
    fx.dialogs.fileAnswers.enqueue(dir.filePath(QStringLiteral("full.log")));
    fx.Click(f.SaveButton);  // offered again after the failure
    QCOMPARE(fx.dialogs.Count(QStringLiteral("exception")), 1);
    const QByteArray dat = ReadAll(dir.filePath(QStringLiteral("full.dat")));
    QCOMPARE(dat.size(), qsizetype(1600016));
    QCOMPARE(std::uint8_t(dat[16 + 99999 * 16 + 8]), std::uint8_t(99999 % 248));
}

// A recording on read-only media (an archive, a write-protected stick) loads:
// the load never asks for write access.
void TestFaultsSave::loadFromReadOnlyMedium()
{
    if (!privateMounts_)
        QSKIP(qPrintable(mountError_));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString mnt = dir.filePath(QStringLiteral("ro"));
    QVERIFY(QDir().mkpath(mnt));
    TmpfsMount mount(mnt, "size=64k");
    if (!mount.mounted)
        QSKIP(qPrintable(mount.error));
    QByteArray file(16, '\0');
    file[8] = 5;
    for (int i = 0; i < 20; ++i) {
        QByteArray rec(16, char(i));
        file += rec;
    }
    {
        QFile f(mnt + QStringLiteral("/rec.dat"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(file), qint64(file.size()));
    }
    QCOMPARE(::mount(nullptr, QFile::encodeName(mnt).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);

    PtyPair pty;
    QVERIFY(pty.IsValid());
    RealPortForm fx;
    TForm1& f = fx.Make({pty.SlavePath()});
    fx.Confirm(pty.SlavePath());  // Load is offered once a port is set up
    fx.dialogs.fileAnswers.enqueue(mnt + QStringLiteral("/rec.dat"));
    fx.Click(f.LoadButton);
    QCOMPARE(fx.dialogs.Count(QStringLiteral("exception")), 0);
    QCOMPARE(fx.PacketCount(), 20);
    QVERIFY(f.PrintButton->isVisible());
    QCOMPARE(fx.Panel(5), QStringLiteral("Status: Idle"));
}

QTEST_MAIN(TestFaultsSave)
#include "tst_faults_save.moc"

// tq-sim --replay without the pseudo-terminal: what a capture gives to play
// back, and which bytes are due when.

#include "Capture.h"
#include "HexBytes.h"
#include "ReplayCapture.h"
#include "ReplaySchedule.h"
#include "SimOptions.h"

#include <QtTest>

#include <QTemporaryDir>

using namespace tqsim;
using namespace std::chrono_literals;

namespace {

// Copies the bytes, so the result stays valid after the schedule or the data behind the span
// changes.
QByteArray Bytes(std::span<const std::uint8_t> s)
{
    return QByteArray(reinterpret_cast<const char*>(s.data()), static_cast<qsizetype>(s.size()));
}

// Builds replay data by hand, without a capture file. A chunk stores the end of its bytes in the
// joined buffer, so the bytes must be appended before the chunk is: chunks of 3, 2 and 3 bytes get
// the ends 3, 5 and 8, and each begins where the one before ended.
ReplayData Data(const QList<std::pair<std::int64_t, QByteArray>>& chunks)
{
    ReplayData d;
    for (const auto& [us, bytes] : chunks) {
        d.bytes.insert(d.bytes.end(), bytes.begin(), bytes.end());
        d.chunks.push_back({us, d.bytes.size()});
    }
    return d;
}

}  // namespace

// The schedule tests use data made in memory and times passed in by hand, so they never wait. The
// loading tests write real capture files into dir_ and read them back through LoadReplay. The
// options test covers the command line alone.
class TestSimReplay : public QObject {
    Q_OBJECT

private slots:
    void timedSchedule();
    void fastSchedule();
    void loadsReceivedSide_data();
    void loadsReceivedSide();
    void refusesNonCapture();
    void damagedCaptureSaysSo_data();
    void damagedCaptureSaysSo();
    void options_data();
    void options();

private:
    QTemporaryDir dir_;
};

// Walks one schedule through its life, so the order of the calls matters. due() shows the bytes
// that are due and not yet taken, and only take() removes them, which lets a writer take just what
// it managed to write. The takes of 2, 1 and 5 add up to the 8 bytes checked at the end.
void TestSimReplay::timedSchedule()
{
    ReplaySchedule s(Data({{0, Hex("F8 00 01")}, {1000, Hex("02 03")}, {2500, Hex("F9 00 48")}}), false);
    QVERIFY(Bytes(s.due(10s)).isEmpty());  // nothing before the host's configuration
    QVERIFY(!s.nextDue());

    const SimTime t0 = 5s;
    s.start(t0);
    QCOMPARE(Bytes(s.due(t0)), Hex("F8 00 01"));
    QCOMPARE(Bytes(s.due(t0 + 999us)), Hex("F8 00 01"));  // not taken yet: still due
    s.take(2);
    QCOMPARE(Bytes(s.due(t0 + 999us)), Hex("01"));
    QCOMPARE(s.nextDue(), std::optional<SimTime>(t0 + 1000us));
    s.take(1);
    QVERIFY(Bytes(s.due(t0 + 999us)).isEmpty());
    QCOMPARE(Bytes(s.due(t0 + 1000us)), Hex("02 03"));
    QCOMPARE(s.nextDue(), std::optional<SimTime>(t0 + 2500us));
    // A late writer gets everything due at once, in order.
    QCOMPARE(Bytes(s.due(t0 + 1h)), Hex("02 03 F9 00 48"));
    // nextDue() speaks of chunks whose time has not come, not of bytes still waiting: after the
    // call above nothing lies ahead, yet five bytes are untaken and the schedule is not finished.
    QVERIFY(!s.nextDue());
    QVERIFY(!s.finished());
    s.take(5);
    QVERIFY(s.finished());
    QCOMPARE(s.bytesTaken(), std::size_t(8));

    s.start(t0 + 2h);  // a second configuration does not start it again
    QVERIFY(Bytes(s.due(t0 + 3h)).isEmpty());
}

void TestSimReplay::fastSchedule()
{
    // The second chunk lies one hour after the first (3600000000 us). With the fast flag set its
    // offset is ignored and both are due at the moment of the start.
    ReplaySchedule s(Data({{0, Hex("F8 00 01")}, {3600000000LL, Hex("02 03")}}), true);
    s.start(1s);
    QCOMPARE(Bytes(s.due(1s)), Hex("F8 00 01 02 03"));
    QVERIFY(!s.nextDue());
    s.take(5);
    QVERIFY(s.finished());
}

// Offsets count from the configuration command if it precedes the first received bytes, otherwise
// from those bytes. In the first row 150, 300 and 500 less 100 give 50, 200 and 400; the empty
// record yields no chunk. Another sent command, such as 49, does not set the start.
void TestSimReplay::loadsReceivedSide_data()
{
    using Records = QList<std::tuple<qint64, char, QByteArray>>;
    using Chunks = QList<std::pair<qint64, QByteArray>>;
    QTest::addColumn<Records>("records");
    QTest::addColumn<Chunks>("chunks");  // offset after the start, bytes

    const QByteArray config = Hex("53 31 41 31 35 31 4D 30 45 30 43 07");
    QTest::newRow("timed from the configuration")
        << Records{{100, 'S', config}, {150, 'R', Hex("F8 00")}, {300, 'R', Hex("01 02 03")}, {400, 'S', Hex("49")},
                   {400, 'R', QByteArray()}, {500, 'R', Hex("FD 41 00")}}
        << Chunks{{50, Hex("F8 00")}, {200, Hex("01 02 03")}, {400, Hex("FD 41 00")}};
    QTest::newRow("no configuration: from the first chunk")
        << Records{{70, 'S', Hex("49")}, {1000, 'R', Hex("FD 41 00")}, {3000, 'R', Hex("F9 00 48")}}
        << Chunks{{0, Hex("FD 41 00")}, {2000, Hex("F9 00 48")}};
    // The first chunk at 1000 stays the origin, so 3000 gives 2000; counting from the command at
    // 1500 would put the first chunk before the start.
    QTest::newRow("configuration after the first chunk")
        << Records{{1000, 'R', Hex("F9 00 48")}, {1500, 'S', config}, {3000, 'R', Hex("FA 00 10")}}
        << Chunks{{0, Hex("F9 00 48")}, {2000, Hex("FA 00 10")}};
    QTest::newRow("nothing received") << Records{{5, 'S', config}} << Chunks{};
}

void TestSimReplay::loadsReceivedSide()
{
    using Records = QList<std::tuple<qint64, char, QByteArray>>;
    using Chunks = QList<std::pair<qint64, QByteArray>>;
    QFETCH(Records, records);
    QFETCH(Chunks, chunks);

    const QString path = dir_.filePath("replay.tqcap");
    CaptureWriter w;
    QVERIFY(w.Open(path, 0));
    // The letters in the table are the values of CaptureDirection itself, so the cast needs no
    // mapping.
    for (const auto& [us, dir, bytes] : records)
        QVERIFY(w.Write(us, static_cast<CaptureDirection>(dir), bytes));
    w.Close();

    ReplayData data;
    std::string error;
    QVERIFY2(LoadReplay(path.toStdString(), data, error), error.c_str());
    QCOMPARE(data.chunks.size(), std::size_t(chunks.size()));
    // Walks the ends of the chunks to cut the joined buffer apart again. The last comparison shows
    // that no bytes are left over behind the final chunk.
    std::size_t at = 0;
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        QCOMPARE(data.chunks[i].offsetUs, chunks[i].first);
        const std::size_t end = data.chunks[i].end;
        QCOMPARE(Bytes(std::span(data.bytes).subspan(at, end - at)), chunks[i].second);
        at = end;
    }
    QCOMPARE(at, data.bytes.size());
}

// Both failures must name the file in front of the reason. For the missing file only that prefix
// is compared, since the rest can depend on the system.
void TestSimReplay::refusesNonCapture()
{
    const QString path = dir_.filePath("raw.bin");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(Hex("F8 00 01 02 03"));
    f.close();
    ReplayData data;
    std::string error;
    QVERIFY(!LoadReplay(path.toStdString(), data, error));
    QCOMPARE(QString::fromStdString(error), path + QStringLiteral(": not a link capture"));
    QVERIFY(!LoadReplay(dir_.filePath("missing").toStdString(), data, error));
    QVERIFY(QString::fromStdString(error).startsWith(dir_.filePath("missing") + ": "));
}

// The sizes in the warnings come from a 32-byte file header and records of 21 bytes, 8 of them
// data: 32 + 21 = 53 after one whole record, 32 + 42 = 74 after two. Damage keeps the chunks
// before it and drops the rest.
void TestSimReplay::damagedCaptureSaysSo_data()
{
    QTest::addColumn<int>("damage");   // 0 none, 1 cut short, 2 a damaged record, 3 far in the future
    QTest::addColumn<int>("chunks");   // chunks played
    QTest::addColumn<QString>("warning");
    QTest::newRow("whole") << 0 << 3 << QString();
    QTest::newRow("cut short") << 1 << 2 << "the last record is cut short after 74 bytes; played up to there";
    QTest::newRow("a damaged record") << 2 << 1 << "a damaged record after 53 bytes; played up to there";
    QTest::newRow("time stamps far in the future") << 3 << 1 << "lies beyond any session";
}

// What is played of a damaged capture, and that tq-sim says so.
void TestSimReplay::damagedCaptureSaysSo()
{
    QFETCH(int, damage);
    QFETCH(int, chunks);
    QFETCH(QString, warning);
    const QString path = dir_.filePath("damaged.tqcap");
    {
        CaptureWriter w;
        QVERIFY(w.Open(path, 0));
        QVERIFY(w.Write(0, CaptureDirection::Received, Hex("F8 00 10 20 30 40 50 60")));
        // For damage 3 the stamp is 10^15 us, over 31 years after the first record. The third
        // record follows 1 us later, so the order of time is kept and only the distance is wrong.
        QVERIFY(w.Write(damage == 3 ? 1000000000000000LL : 1000, CaptureDirection::Received, Hex("F8 01 11 21 31 41 51 61")));
        QVERIFY(w.Write(damage == 3 ? 1000000000000001LL : 2000, CaptureDirection::Received, Hex("F8 02 12 22 32 42 52 62")));
    }
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    if (damage == 1)
        bytes.chop(3);
    // Hits the byte at offset 8 within the second record, past the header and the first record, so
    // one whole record stays playable.
    if (damage == 2)
        bytes[32 + 21 + 8] = 'X';
    // The old content is cut away first; a chopped copy written over it would leave the last three
    // bytes in place and the file whole.
    QVERIFY(f.resize(0) && f.seek(0) && f.write(bytes) == bytes.size());
    f.close();

    ReplayData data;
    std::string error, said;
    // Damage is no failure: LoadReplay still returns true, and the complaint comes through the
    // separate last argument.
    QVERIFY2(LoadReplay(path.toStdString(), data, error, &said), error.c_str());
    QCOMPARE(int(data.chunks.size()), chunks);
    QVERIFY2(warning.isEmpty() ? said.empty() : QString::fromStdString(said).startsWith(path + ": ")
                                                     && QString::fromStdString(said).contains(warning),
             said.c_str());
}

void TestSimReplay::options_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("replay");
    QTest::addColumn<bool>("fast");
    QTest::addColumn<QString>("error");
    QTest::newRow("replay") << QStringList{"--replay", "c.tqcap"} << "c.tqcap" << false << "";
    QTest::newRow("fast, link, value after =") << QStringList{"--replay=c.tqcap", "--fast", "--link", "/tmp/ttyR"}
                                               << "c.tqcap" << true << "";
    QTest::newRow("no file") << QStringList{"--replay"} << "" << false << "--replay needs a value";
    QTest::newRow("empty file name") << QStringList{"--replay="} << "" << false << "--replay needs a capture file";
    QTest::newRow("count") << QStringList{"--replay", "c", "--count", "5"} << "" << false
                           << "--count has no effect with --replay";
    // The conflict must be found whichever option comes first, so it cannot be decided while
    // --seed is being read.
    QTest::newRow("seed before") << QStringList{"--seed", "5", "--replay", "c"} << "" << false
                                 << "--seed has no effect with --replay";
    QTest::newRow("record") << QStringList{"--replay", "c", "--record", "r"} << "" << false
                            << "--record has no effect with --replay";
}

void TestSimReplay::options()
{
    QFETCH(QStringList, args);
    QFETCH(QString, replay);
    QFETCH(bool, fast);
    QFETCH(QString, error);
    std::vector<std::string> list;
    for (const QString& a : args)
        list.push_back(a.toStdString());
    const ParsedOptions p = ParseSimOptions(list);
    QVERIFY2(QString::fromStdString(p.error).startsWith(error), p.error.c_str());
    // Rows that expect an error leave the replay and fast columns unchecked; their values there
    // are only fillers.
    if (error.isEmpty()) {
        QCOMPARE(QString::fromStdString(p.options.replay), replay);
        QCOMPARE(p.options.fast, fast);
    }
    QVERIFY(QString::fromStdString(SimUsage()).contains("--replay FILE"));
}

QTEST_APPLESS_MAIN(TestSimReplay)
#include "tst_simreplay.moc"

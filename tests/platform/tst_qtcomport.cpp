// QtComPort against a real pseudo-terminal: the test plays the module at the
// master side and the port opens the slave, as with socat or the simulator.

#include "EventLoopWakeups.h"
#include "PtyPair.h"
#include "QtComPort.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

QByteArray AllByteValues()
{
    QByteArray b;
    for (int i = 0; i < 256; ++i)
        b.append(char(i));
    return b;
}

// Collects what OnReceive hands on.
struct Received {
    QByteArray bytes;
    int calls = 0;
    int emptyChunks = 0;
    QList<ArrivalStamp> stamps;
    void Attach(ComPort& port)
    {
        port.OnReceive = [this](QByteArrayView chunk, const ArrivalStamp& at) {
            ++calls;
            stamps << at;
            emptyChunks += chunk.isEmpty();
            bytes.append(chunk.data(), chunk.size());
        };
    }
};

}  // namespace


class TestQtComPort : public QObject {
    Q_OBJECT

private slots:
    void receiveAndWrite_data();
    void receiveAndWrite();
    void openFailures_data();
    void openFailures();
    void closedPortRefusesAndReopens();
    void handlerSpinningEventLoopKeepsOrder();
    void deliverUntilHandsOnEarlierChunksInOrder();
    void closeInsideHandlerEndsDelivery();
    void hangUpStopsReceivingWithoutSpinning();
    void writeOnHungUpLineThrows();
    void writeTimeOutIsSilentAndDropsTheRest();
    void pseudoTerminalDetection_data();
    void pseudoTerminalDetection();
};

void TestQtComPort::receiveAndWrite_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("symlink to the slave") << "symlink";
    QTest::newRow("slave path") << "path";
    QTest::newRow("slave name under /dev") << "name";
    QTest::newRow("relative path from the working folder") << "relative";
}

void TestQtComPort::receiveAndWrite()
{
    QFETCH(QString, how);
    PtyPair pty;
    QVERIFY(pty.IsValid());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    struct RestoreFolder {
        QString path = QDir::currentPath();
        ~RestoreFolder() { QDir::setCurrent(path); }
    } restore;

    QtComPort port;
    if (how == "symlink") {
        port.Port = dir.filePath("ttyV0");
        QVERIFY(QFile::link(pty.SlavePath(), port.Port));
    } else if (how == "path") {
        port.Port = pty.SlavePath();
    } else if (how == "relative") {
        QVERIFY(QFile::link(pty.SlavePath(), dir.filePath("ttyV1")));
        QVERIFY(QDir::setCurrent(dir.path()));
        port.Port = QStringLiteral("./ttyV1");
        QCOMPARE(SerialDevicePath(port.Port), QStringLiteral("./ttyV1"));
    } else {
        port.Port = pty.SlavePath().mid(5);  // "pts/N"
    }
    Received got;
    got.Attach(port);

    QVERIFY(!port.Connected());
    port.Open();
    QVERIFY(port.Connected());
    port.SetDTR(true);  // a pty has no modem lines: accepted without effect
    port.SetRTS(true);

    // Settings as applied to the line: 115200 baud, 8 bits, 1 stop bit, no
    // flow control, raw input without parity checking.
    auto* serial = port.findChild<QSerialPort*>();
    QVERIFY(serial);
    termios t;
    QCOMPARE(::tcgetattr(int(serial->handle()), &t), 0);
    QCOMPARE(::cfgetispeed(&t), speed_t(B115200));
    QCOMPARE(::cfgetospeed(&t), speed_t(B115200));
    QCOMPARE(t.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(t.c_cflag & (CSTOPB | CRTSCTS), tcflag_t(0));
    QCOMPARE(t.c_iflag & (IXON | IXOFF | IXANY | INPCK | ISTRIP | PARMRK | ICRNL | IGNCR | INLCR),
             tcflag_t(0));
    QCOMPARE(t.c_lflag & (ICANON | ISIG | ECHO | IEXTEN), tcflag_t(0));
    QCOMPARE(t.c_oflag & OPOST, tcflag_t(0));

    // From the module: packets, start bytes, NULs, control characters that a
    // cooked line would eat or translate, and a block larger than any driver
    // queue.
    const QList<QByteArray> sent = {
        QByteArray::fromHex("f8001020304050"),
        QByteArray::fromHex("fd5451333139303000"),
        QByteArray::fromHex("f90048"),
        QByteArray::fromHex("00f8f9fafbfcfd00"),
        AllByteValues(),
        AllByteValues().repeated(80),
    };
    QByteArray expected;
    for (const QByteArray& b : sent) {
        QVERIFY(pty.Send(b));
        expected += b;
    }
    QTRY_COMPARE(got.bytes.size(), expected.size());
    QCOMPARE(got.bytes, expected);
    QCOMPARE(got.emptyChunks, 0);

    // To the module: exactly the bytes written, nothing added or translated.
    const QByteArray command = QByteArray::fromHex("533141313531" "4d3045304307");
    port.Write(command);
    port.Write(AllByteValues());
    const QByteArray atModule = pty.Receive(command.size() + 256);
    QCOMPARE(atModule, command + AllByteValues());
    QCOMPARE(pty.ReceiveWaiting(), QByteArray());

    port.Close();
    QVERIFY(!port.Connected());
}

void TestQtComPort::openFailures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("inTempDir");
    QTest::addColumn<int>("err");  // the system's code whose words the text carries
    QTest::newRow("no such device under /dev") << "ttyNoSuchPort4711" << false << ENOENT;
    QTest::newRow("design name on Linux") << "COM1" << false << ENOENT;
    QTest::newRow("no such path") << "missing" << true << ENOENT;
    QTest::newRow("regular file") << "file" << true << ENOTTY;
    QTest::newRow("directory") << "subdir" << true << EISDIR;
}

void TestQtComPort::openFailures()
{
    QFETCH(QString, name);
    QFETCH(bool, inTempDir);
    QFETCH(int, err);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath("file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not a tty");
    file.close();
    QVERIFY(QDir(dir.path()).mkdir("subdir"));

    QtComPort port;
    port.Port = inTempDir ? dir.filePath(name) : name;
    try {
        port.Open();
        QFAIL("Open() did not throw");
    } catch (const std::runtime_error& e) {
        // The error carries the port's text: what a plain QSerialPort says
        // when it opens the same device, in the system's words.
        const QString text = QString::fromLocal8Bit(e.what());
        QSerialPort plain(port.Port.startsWith(u'/') ? port.Port : QStringLiteral("/dev/") + port.Port);
        QVERIFY(!plain.open(QIODevice::ReadWrite));
        QVERIFY2(!plain.errorString().isEmpty() && text.contains(plain.errorString()),
                 qPrintable(text + QStringLiteral(" / ") + plain.errorString()));
        QVERIFY2(text.contains(QString::fromLocal8Bit(std::strerror(err))), e.what());
    }
    QVERIFY(!port.Connected());
    port.Close();  // harmless after a failed opening

    // The same object opens a present port afterwards.
    PtyPair pty;
    QVERIFY(pty.IsValid());
    port.Port = pty.SlavePath();
    port.Open();
    QVERIFY(port.Connected());
}

void TestQtComPort::closedPortRefusesAndReopens()
{
    PtyPair pty;
    QVERIFY(pty.IsValid());
    QtComPort port;
    port.Port = pty.SlavePath();
    Received got;
    got.Attach(port);

    port.Close();  // never opened
    QVERIFY(!port.Connected());
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, port.Write("K"));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, port.SetDTR(true));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, port.SetRTS(true));

    port.Open();
    QVERIFY(port.Connected());
    QVERIFY(pty.Send("\xF9\x00\x48"_qba));
    QTRY_COMPARE(got.bytes, "\xF9\x00\x48"_qba);
    port.Close();
    port.Close();
    QVERIFY(!port.Connected());
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, port.Write("K"));

    // Reopening, as each confirmation of the setup does, also when open.
    port.Open();
    port.Open();
    QVERIFY(port.Connected());
    port.SetDTR(true);
    port.SetRTS(true);
    QVERIFY(pty.Send("\xFA\x00\x10"_qba));
    QTRY_COMPARE(got.bytes, "\xF9\x00\x48\xFA\x00\x10"_qba);
    port.Write("I");
    QCOMPARE(pty.Receive(1), "I"_qba);
}

void TestQtComPort::handlerSpinningEventLoopKeepsOrder()
{
    // A handler that shows a modal box keeps the event loop running; bytes
    // arriving meanwhile must wait for it and come after, not inside it.
    PtyPair pty;
    QVERIFY(pty.IsValid());
    QtComPort port;
    port.Port = pty.SlavePath();
    port.Open();
    auto* serial = port.findChild<QSerialPort*>();
    QVERIFY(serial);

    const QByteArray first = QByteArray::fromHex("f9004a");
    const QByteArray second = QByteArray::fromHex("fc005f003500f8");
    QByteArray got;
    int depth = 0, maxDepth = 0, calls = 0;
    port.OnReceive = [&](QByteArrayView chunk, const ArrivalStamp&) {
        maxDepth = std::max(maxDepth, ++depth);
        ++calls;
        got.append(chunk.data(), chunk.size());
        if (calls == 1) {
            pty.Send(second);
            // The "modal box": run the event loop until the new bytes are
            // there to be read.
            QTRY_VERIFY(port.QueuedBytes() >= second.size());
            QCOMPARE(got, first.left(got.size()));  // nothing delivered inside
        }
        --depth;
    };
    QVERIFY(pty.Send(first));
    QTRY_COMPARE(got, first + second);
    QCOMPARE(maxDepth, 1);
}

// DeliverUntil(t) hands on at once, in arrival order and with their stamps,
// the chunks read before t, and nothing read after it: those come with the
// next delivery. From inside OnReceive it does nothing.
void TestQtComPort::deliverUntilHandsOnEarlierChunksInOrder()
{
    PtyPair pty;
    QVERIFY(pty.IsValid());
    QtComPort port;
    port.Port = pty.SlavePath();
    Received got;
    got.Attach(port);
    port.Open();

    // Waits until the reader thread has queued `bytes`, without running the
    // event loop (which would deliver them).
    auto queued = [&port](qint64 bytes) {
        QDeadlineTimer guard(10000);
        while (port.QueuedBytes() < bytes && !guard.hasExpired())
            QThread::yieldCurrentThread();
        return port.QueuedBytes() == bytes;
    };
    const QList<QByteArray> early{"\xF9\x00\x4A"_qba, "\xFC\x00"_qba, "\x5F\x00\x35"_qba};
    QByteArray before;
    for (const QByteArray& piece : early) {
        QVERIFY(pty.Send(piece));
        before += piece;
        QVERIFY(queued(before.size()));  // each piece a chunk of its own
    }
    const ArrivalStamp t = ArrivalStamp::Now();
    const QByteArray late = "\xF8\x00\x01"_qba;
    QVERIFY(pty.Send(late));
    QVERIFY(queued(before.size() + late.size()));

    port.DeliverUntil(t);
    QCOMPARE(got.bytes, before);
    QCOMPARE(got.calls, early.size());
    for (int i = 0; i < got.stamps.size(); ++i) {
        QVERIFY(got.stamps[i].monoNs <= t.monoNs);
        if (i > 0)
            QVERIFY(got.stamps[i].monoNs > got.stamps[i - 1].monoNs);
    }
    QCOMPARE(port.QueuedBytes(), late.size());

    // Inside a handler it hands on nothing, not even a chunk read meanwhile.
    const QByteArray meanwhile = "\xFA\x00\x10"_qba;
    bool inside = false;
    port.OnReceive = [&](QByteArrayView chunk, const ArrivalStamp& at) {
        QVERIFY(!inside);
        inside = true;
        got.stamps << at;
        got.bytes.append(chunk.data(), chunk.size());
        if (++got.calls == early.size() + 1) {
            QVERIFY(pty.Send(meanwhile));
            QVERIFY(queued(meanwhile.size()));
            port.DeliverUntil(ArrivalStamp::Now());
            QCOMPARE(got.bytes, before + late);
        }
        inside = false;
    };
    QTRY_COMPARE(got.bytes, before + late + meanwhile);
    QCOMPARE(got.calls, early.size() + 2);
    QVERIFY(got.stamps[early.size()].monoNs > t.monoNs);
}

void TestQtComPort::closeInsideHandlerEndsDelivery()
{
    PtyPair pty;
    QVERIFY(pty.IsValid());
    QtComPort port;
    port.Port = pty.SlavePath();
    port.Open();
    auto* serial = port.findChild<QSerialPort*>();
    QVERIFY(serial);

    QByteArray got;
    int calls = 0;
    port.OnReceive = [&](QByteArrayView chunk, const ArrivalStamp&) {
        ++calls;
        got.append(chunk.data(), chunk.size());
        if (calls == 1) {
            pty.Send("more");
            QTRY_VERIFY(port.QueuedBytes() >= 4);
            port.Close();
        }
    };
    QVERIFY(pty.Send("\xF9\x00\x48"_qba));
    QTRY_COMPARE(calls, 1);
    QCoreApplication::processEvents();
    QCOMPARE(calls, 1);
    QVERIFY(!got.contains("more"));
    QVERIFY(!port.Connected());
}

void TestQtComPort::hangUpStopsReceivingWithoutSpinning()
{
    // The other end of the null-modem goes away (simulator stopped).
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("ttyV0");
    auto pty = std::make_unique<PtyPair>();
    QVERIFY(pty->IsValid());
    QVERIFY(QFile::link(pty->SlavePath(), link));

    QtComPort port;
    port.Port = link;
    Received got;
    got.Attach(port);
    QSignalSpy lost(&port, &QtComPort::LineLost);
    port.Open();
    QVERIFY(pty->Send("\xF8\x00\x01"_qba));
    QTRY_COMPARE(got.bytes, "\xF8\x00\x01"_qba);

    pty->CloseMaster();
    QTRY_COMPARE(lost.count(), 1);
    const int callsAfterLoss = got.calls;

    // The event loop goes quiet again: no notifier keeps firing.
    const int wakeups = WakeupsDuring(300);
    QVERIFY2(wakeups < 50, qPrintable(QString("%1 wake-ups of an idle event loop").arg(wakeups)));
    QCOMPARE(lost.count(), 1);
    QCOMPARE(got.calls, callsAfterLoss);
    // A lost line is no connection: the program asks for a port again.
    QVERIFY(!port.Connected());

    try {
        port.Write("K");
        QFAIL("Write() on a lost line did not throw");
    } catch (const std::runtime_error& e) {
        QVERIFY2(QString::fromLocal8Bit(e.what()).contains("hung up"), e.what());
    }
    port.Close();
    QVERIFY(!port.Connected());
    port.Close();

    // The tool comes back with a new pty behind the same name: reopen works.
    pty = std::make_unique<PtyPair>();
    QVERIFY(pty->IsValid());
    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(pty->SlavePath(), link));
    port.Open();
    QVERIFY(port.Connected());
    port.SetDTR(true);
    port.SetRTS(true);
    QVERIFY(pty->Send("\xF9\x00\x48"_qba));
    QTRY_COMPARE(got.bytes, "\xF8\x00\x01\xF9\x00\x48"_qba);
    QCOMPARE(lost.count(), 1);
}

void TestQtComPort::writeOnHungUpLineThrows()
{
    PtyPair pty;
    QVERIFY(pty.IsValid());
    QtComPort port;
    port.Port = pty.SlavePath();
    port.Open();
    pty.CloseMaster();
    // Before the event loop has noticed anything, the write itself fails.
    try {
        port.Write(QByteArray::fromHex("533141313531" "4d3045304307"));
        QFAIL("Write() did not throw");
    } catch (const std::runtime_error& e) {
        // The system's own words for a write on a hung-up terminal, and its code.
        const QString text = QString::fromLocal8Bit(e.what());
        QVERIFY2(text.contains(QString::fromLocal8Bit(std::strerror(EIO))), e.what());
        QVERIFY2(text.contains(QStringLiteral("(error %1)").arg(EIO)), e.what());
    }
    port.Close();
    QVERIFY(!port.Connected());
}

void TestQtComPort::writeTimeOutIsSilentAndDropsTheRest()
{
    // Output suspended on the line (as by XOFF): the driver takes nothing.
    // The write gives up after its time-out (1200 ms for two bytes) without
    // an error, and the bytes it could not write never reach the line.
    PtyPair pty;
    QVERIFY(pty.IsValid());
    QtComPort port;
    port.Port = pty.SlavePath();
    port.Open();
    auto* serial = port.findChild<QSerialPort*>();
    QVERIFY(serial);
    const int fd = int(serial->handle());

    QCOMPARE(::tcflow(fd, TCOOFF), 0);
    port.Write("q0");
    QVERIFY(port.Connected());
    QCOMPARE(::tcflow(fd, TCOON), 0);
    QCOMPARE(pty.ReceiveWaiting(), QByteArray());

    port.Write("K");
    QCOMPARE(pty.Receive(1), "K"_qba);
}

void TestQtComPort::pseudoTerminalDetection_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<bool>("isPty");
    QTest::newRow("slave path") << "slave" << true;
    QTest::newRow("absolute symlink to slave") << "link" << true;
    QTest::newRow("relative symlink to slave") << "rellink" << true;
    QTest::newRow("master multiplexer /dev/ptmx") << "/dev/ptmx" << false;
    QTest::newRow("/dev/null") << "/dev/null" << false;
    QTest::newRow("symlink to /dev/null") << "nulllink" << false;
    QTest::newRow("regular file") << "file" << false;
    QTest::newRow("missing") << "missing" << false;
}

void TestQtComPort::pseudoTerminalDetection()
{
    // Decides whether a refused DTR, RTS or parity is forgiven: a real
    // device taken for a pty would hide its failures.
    QFETCH(QString, what);
    QFETCH(bool, isPty);
    PtyPair pty;
    QVERIFY(pty.IsValid());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    QString path;
    if (what == "slave") {
        path = pty.SlavePath();
    } else if (what == "link") {
        path = dir.filePath("ttyV0");
        QVERIFY(QFile::link(pty.SlavePath(), path));
    } else if (what == "rellink") {
        path = dir.filePath("ttyV1");
        const QString target = QDir(dir.path()).relativeFilePath(pty.SlavePath());
        QVERIFY(!target.startsWith('/'));
        QCOMPARE(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()), 0);
    } else if (what == "nulllink") {
        path = dir.filePath("ttyN");
        QVERIFY(QFile::link("/dev/null", path));
    } else if (what == "file") {
        path = dir.filePath("ttyF");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else if (what == "missing") {
        path = dir.filePath("ttyMissing");
    } else {
        path = what;
    }
    QCOMPARE(IsPseudoTerminal(path), isPty);
}

QTEST_GUILESS_MAIN(TestQtComPort)
#include "tst_qtcomport.moc"

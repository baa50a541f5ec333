#pragma once
// The real tq-sim for the process tests: started on a link of the test's
// choosing, and its port opened as the program opens it (raw).

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>

#include <csignal>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace simtest {

constexpr int StartTimeoutMs = 10000;

// A running tq-sim, killed if a test leaves it behind.
struct Sim {
    QProcess process;
    QString readyLine;

    ~Sim()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(StartTimeoutMs);
        }
    }

    // Starts the simulator and waits for its ready line.
    bool start(const QStringList& args)
    {
        process.start(QStringLiteral(TQ_SIM_BINARY), args);
        if (!process.waitForStarted(StartTimeoutMs))
            return false;
        QDeadlineTimer deadline(StartTimeoutMs);
        while (!process.canReadLine() && process.state() == QProcess::Running && !deadline.hasExpired())
            process.waitForReadyRead(100);
        readyLine = QString::fromLocal8Bit(process.readLine()).trimmed();
        return !readyLine.isEmpty();
    }

    bool signalAndWait(int sig)
    {
        ::kill(static_cast<pid_t>(process.processId()), sig);
        return process.waitForFinished(StartTimeoutMs);
    }
};

// The port as the program opens it: the slave end, raw.
struct Port {
    int fd = -1;

    explicit Port(const QString& path)
    {
        fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios tio{};
        if (fd >= 0 && ::tcgetattr(fd, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(fd, TCSANOW, &tio);
        }
    }
    ~Port() { close(); }
    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    bool write(const QByteArray& bytes) const
    {
        return ::write(fd, bytes.constData(), static_cast<std::size_t>(bytes.size())) == bytes.size();
    }
};

}  // namespace simtest

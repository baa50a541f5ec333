/*
 * Runs a child process through QProcess and turns its output into waits with a deadline. Output
 * has two ways out of the process buffer: readLine() takes single lines for the caller, while
 * collect() moves the rest into out and err, which waitFor() searches.
 */
#include "TestProgram.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>

#include <sys/types.h>

namespace testsupport {

const QRegularExpression& SimReadyLine()
{
    static const QRegularExpression line(QStringLiteral("^tq-sim: .+ -> /dev/pts/\\d+$"));
    return line;
}

Program::Program(const QString& binary, const QStringList& args)
{
    process.setProgram(binary);
    process.setArguments(args);
}

Program::~Program()
{
    end();
}

void Program::end()
{
    // Without a running process processId() is 0, and kill() with pid 0 would signal the test's
    // own process group.
    if (process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(process.processId()), endSignal);
    if (endSignal != SIGKILL && process.waitForFinished(ProgramStartMs))
        return;
    process.kill();
    process.waitForFinished(ProgramStartMs);
}

bool Program::start(int timeoutMs)
{
    process.start();
    return process.waitForStarted(timeoutMs);
}

bool Program::start(const QString& binary, const QStringList& args, int timeoutMs)
{
    process.setProgram(binary);
    process.setArguments(args);
    return start(timeoutMs);
}

bool Program::startReady(const QString& binary, const QStringList& args, const QRegularExpression& ready,
                         int timeoutMs)
{
    if (!start(binary, args, timeoutMs))
        return false;
    // Start and ready line each get the full timeoutMs, so with 10000 this can take up to 20 s.
    readyLine = QString::fromLocal8Bit(readLine(timeoutMs));
    return !readyLine.isEmpty() && ready.match(readyLine).hasMatch();
}

QByteArray Program::readLine(int timeoutMs, Wait how)
{
    QDeadlineTimer deadline(timeoutMs);
    // A line already buffered is returned even when the program has ended.
    while (!process.canReadLine() && process.state() == QProcess::Running && !deadline.hasExpired()) {
        if (how == Wait::EventLoop)
            QTest::qWait(20);
        else
            process.waitForReadyRead(100);
    }
    return process.readLine().trimmed();
}

void Program::collect()
{
    out += process.readAllStandardOutput();
    err += process.readAllStandardError();
}

bool Program::waitFor(const QRegularExpression& re, int timeoutMs, Output which)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Collected before the state is checked, so that a program's last output is still matched
        // after it ends.
        collect();
        if (re.match(QString::fromUtf8(which == Output::Both ? out + err : out)).hasMatch())
            return true;
        if (process.state() == QProcess::NotRunning || deadline.hasExpired())
            return false;
        process.waitForReadyRead(100);
    }
}

bool Program::finish(int timeoutMs)
{
    const bool done = process.waitForFinished(timeoutMs);
    collect();
    // An exit code other than 0 still counts as a normal end.
    return done && process.exitStatus() == QProcess::NormalExit;
}

void Program::signal(int sig)
{
    ::kill(pid_t(process.processId()), sig);
}

QString Program::errors()
{
    collect();
    return QString::fromLocal8Bit(err);
}

}  // namespace testsupport

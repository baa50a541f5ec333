#pragma once
// A program under test as a child process: started, its output collected
// while it runs, waits on what it prints (a ready line, a pattern), and a
// clean stop when a test leaves it running.

#include <QByteArray>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <csignal>

namespace testsupport {

// Long enough for a program to start or end on a loaded machine.
constexpr int ProgramStartMs = 10000;

// The simulator's ready line: "tq-sim: LINK -> /dev/pts/N", once its port
// can be opened.
const QRegularExpression& SimReadyLine();

class Program {
public:
    // Which output waitFor() looks at.
    enum class Output { Both, StdOut };
    // How a wait passes the time: blocked in the process's own wait, or
    // running this program's event loop (a window under test stays alive).
    enum class Wait { Blocking, EventLoop };

    Program() = default;
    Program(const QString& binary, const QStringList& args);
    // Ends a program still running: endSignal, then SIGKILL if it is not
    // gone within the start time.
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    QProcess process;
    QByteArray out, err;  // collected so far (collect())
    // Sent by the destructor; SIGTERM lets a program clean up (a simulator
    // removes its port link), SIGKILL ends it at once.
    int endSignal = SIGTERM;

    // Starts binary (or the one given at construction) and waits until it
    // runs.
    bool start(int timeoutMs = ProgramStartMs);
    bool start(const QString& binary, const QStringList& args, int timeoutMs = ProgramStartMs);

    // Starts binary and waits for its ready line: the first whole line on
    // stdout, kept in readyLine (not in out). False when the program did not
    // start, ended or ran out of time before it, or the line does not match
    // ready.
    bool startReady(const QString& binary, const QStringList& args, const QRegularExpression& ready,
                    int timeoutMs = ProgramStartMs);
    QString readyLine;

    // The next whole line on stdout, trimmed, taken from the process (not
    // added to out); empty when the program ended or the time ran out first.
    QByteArray readLine(int timeoutMs = ProgramStartMs, Wait how = Wait::Blocking);

    // Moves what the program has printed so far into out and err.
    void collect();
    // Waits until the collected output matches, the program ends or the time
    // is up.
    bool waitFor(const QRegularExpression& re, int timeoutMs, Output which = Output::Both);
    // Waits for the end; true when it ended normally (not by a signal).
    bool finish(int timeoutMs);
    void signal(int sig);

    QString text() const { return QString::fromUtf8(out); }
    // Everything on stderr so far.
    QString errors();

private:
    void end();
};

}  // namespace testsupport

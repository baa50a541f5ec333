#pragma once
// Ending the program by a signal (SIGTERM, SIGINT, SIGHUP) the way the
// operator ends it: the handler only notes the signal; the callback then runs
// on the UI thread from the event loop, where closing windows and ports is
// safe, so the port is released (its lock file removed) as on a normal close.

#include <QObject>
#include <QString>

#include <functional>

class QSocketNotifier;

class ExitSignals : public QObject {
public:
    // Installs the handlers; onSignal runs once per signal received.
    explicit ExitSignals(std::function<void(int signal)> onSignal, QObject* parent = nullptr);
    ~ExitSignals() override;

private:
    void Drain();

    std::function<void(int)> onSignal_;
    QSocketNotifier* notifier_ = nullptr;
};

// Files that must not outlive the program when SIGTERM, SIGINT or SIGHUP
// ends it before they are finished (temporary files beside an output). The
// handler removes every file registered at that moment and ends the program
// by the signal's default action. For a program without an event loop.
namespace RemoveOnSignal {
void Add(const QString& path);
void Drop(const QString& path);  // finished, renamed or removed by the program
}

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

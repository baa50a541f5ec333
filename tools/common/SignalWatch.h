#pragma once
// The companion tools' one signal watcher: SIGINT, SIGTERM and SIGHUP are
// blocked and delivered through a file descriptor instead, so they end the
// program's main loop by its normal exit path (a summary printed, a link
// removed). Created before any thread starts, so every thread has them
// blocked. Plain C++ (Linux signalfd).

namespace toolcli {

class SignalWatch {
public:
    SignalWatch();  // throws std::runtime_error
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    // Readable when a signal is pending: for poll() or a socket notifier.
    int fd() const { return fd_; }
    // Takes a pending signal: its number, 0 when none.
    int take();

private:
    int fd_ = -1;
};

} // namespace toolcli

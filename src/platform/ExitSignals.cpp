/*
 * Turns a signal into a callback from the event loop through a socket pair. OnSignal writes the
 * signal number as one byte, the notifier wakes on the other end, and Drain passes each byte read
 * to the callback. The pair outlives the object, so a later one reuses it.
 */
#include "ExitSignals.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int wakeFds[2] = {-1, -1};  // [0] read by the event loop, [1] written by the handler
constexpr int Handled[] = {SIGTERM, SIGINT, SIGHUP};

void OnSignal(int sig)
{
    // write() may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const unsigned char b = static_cast<unsigned char>(sig);
    [[maybe_unused]] const ssize_t n = ::write(wakeFds[1], &b, 1);
    errno = saved;
}

} // namespace

ExitSignals::ExitSignals(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal))
{
    if (wakeFds[0] < 0) {
        // Non-blocking, so a full buffer cannot hang the handler, and Drain's loop ends once the
        // socket is empty.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, wakeFds) != 0)
            return;
    }
    notifier_ = new QSocketNotifier(wakeFds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &ExitSignals::Drain);
    // Installed only after the pair exists, so the handler has a descriptor to write to.
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : Handled)
        ::sigaction(sig, &sa, nullptr);
}

ExitSignals::~ExitSignals()
{
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int sig : Handled)
        ::sigaction(sig, &sa, nullptr);
}

void ExitSignals::Drain()
{
    unsigned char buf[16];
    ssize_t n;
    while ((n = ::read(wakeFds[0], buf, sizeof buf)) > 0)
        for (ssize_t i = 0; i < n; ++i)
            if (onSignal_)
                onSignal_(buf[i]);
}

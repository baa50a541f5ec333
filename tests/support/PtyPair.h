#pragma once
// A pseudo-terminal for the serial port tests: the test holds the master
// side (the "module"), the program under test opens the slave by its name.

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

class PtyPair {
public:
    // How the test's writes at the master side wait when the line is full:
    // not at all (Send() waits, running the event loop) or in write() itself.
    enum class Writes { NonBlocking, Blocking };

    explicit PtyPair(Writes writes = Writes::NonBlocking)
    {
        // Not inherited: a program under test that kept a copy would keep the
        // line from hanging up when the test closes it.
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | (writes == Writes::NonBlocking ? O_NONBLOCK : 0));
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            return;
        termios t;
        if (::tcgetattr(master_, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(master_, TCSANOW, &t);
        }
        const char* name = ::ptsname(master_);
        if (name)
            slave_ = QString::fromLocal8Bit(name);
    }
    ~PtyPair() { CloseMaster(); }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool IsValid() const { return master_ >= 0 && !slave_.isEmpty(); }
    QString SlavePath() const { return slave_; }  // e.g. /dev/pts/3
    int Master() const { return master_; }

    // Writes all bytes from the module's side. When the line is full, runs
    // the event loop so that the port under test can take bytes in; gives up
    // when no byte gets through for a long time.
    bool Send(const QByteArray& bytes)
    {
        qsizetype done = 0;
        QDeadlineTimer stuck(10000);
        while (done < bytes.size()) {
            const ssize_t n = ::write(master_, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0) {
                done += n;
                stuck.setRemainingTime(10000);
                continue;
            }
            if (n < 0 && errno != EINTR && errno != EAGAIN)
                return false;
            if (stuck.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }

    // Reads at the module's side until `count` bytes have come or nothing
    // arrives for `quietMs`; returns what came.
    QByteArray Receive(qsizetype count, int quietMs = 5000)
    {
        QByteArray got;
        while (got.size() < count) {
            pollfd pfd{master_, POLLIN, 0};
            if (::poll(&pfd, 1, quietMs) <= 0 || !(pfd.revents & POLLIN))
                break;
            char buf[4096];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, n);
        }
        return got;
    }

    // Everything waiting at the module's side right now.
    QByteArray ReceiveWaiting() { return Receive(1 << 30, 0); }

    void CloseMaster()
    {
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }

private:
    int master_ = -1;
    QString slave_;
};

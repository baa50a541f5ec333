#pragma once
// A serial device opened as the programs open their port: read and write,
// non-blocking, raw. For tests that play the window's part against a
// simulator, and read what comes back plainly.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace testsupport {

class RawPort {
public:
    explicit RawPort(const QString& path)
    {
        fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios tio{};
        if (fd >= 0 && ::tcgetattr(fd, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(fd, TCSANOW, &tio);
        }
    }
    ~RawPort() { close(); }
    RawPort(const RawPort&) = delete;
    RawPort& operator=(const RawPort&) = delete;

    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    // One write of all bytes: false when the driver took less.
    bool Send(const QByteArray& bytes) const
    {
        return ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    }
    // What one read gives once bytes are there, waiting for them at most
    // waitMs; empty when none came.
    QByteArray ReadSome(int waitMs) const
    {
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, waitMs);
        char buf[8192];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        return n > 0 ? QByteArray(buf, n) : QByteArray();
    }

    int fd = -1;
};

}  // namespace testsupport

#include "Pty.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace tqsim {

namespace {

std::runtime_error systemError(const std::string& what, int err)
{
    return std::runtime_error(what + ": " + std::strerror(err));
}

std::string readLink(const std::string& path)
{
    char buf[4096];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
    return n < 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace

Pty::Pty()
{
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0)
        throw systemError("cannot open a pseudo-terminal", errno);
    char name[256];
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 || ::ptsname_r(master_, name, sizeof name) != 0) {
        const int err = errno;
        ::close(master_);
        throw systemError("cannot set up the pseudo-terminal", err);
    }
    slavePath_ = name;

    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    if (slave_ < 0 || ::tcgetattr(slave_, &tio) != 0) {
        const int err = errno;
        if (slave_ >= 0)
            ::close(slave_);
        ::close(master_);
        throw systemError("cannot open " + slavePath_, err);
    }
    // Raw: no echo (the host's commands would come back as input), no line
    // editing, no translation of CR/LF or of any other byte.
    ::cfmakeraw(&tio);
    ::cfsetspeed(&tio, B115200);
    ::tcsetattr(slave_, TCSANOW, &tio);

    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);

    // Our own open of the slave is done, so every open seen from now on is a
    // program opening the port.
    watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_ >= 0 && ::inotify_add_watch(watch_, name, IN_OPEN) < 0) {
        ::close(watch_);
        watch_ = -1;
    }
}

bool Pty::takeOpened()
{
    if (watch_ < 0)
        return false;
    bool opened = false;
    alignas(inotify_event) char buf[4096];
    while (::read(watch_, buf, sizeof buf) > 0)
        opened = true;
    return opened;
}

void Pty::discardUnread()
{
    ::tcflush(slave_, TCIFLUSH);
}

Pty::~Pty()
{
    if (watch_ >= 0)
        ::close(watch_);
    if (slave_ >= 0)
        ::close(slave_);
    if (master_ >= 0)
        ::close(master_);
}

PortLink::PortLink(std::string path, std::string target)
    : path_(std::move(path))
    , target_(std::move(target))
{
    struct stat st{};
    if (::lstat(path_.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode))
            throw std::runtime_error("cannot create the port link " + path_
                                     + ": the path exists and is not a symbolic link; choose another with --link");
        const std::string old = readLink(path_);
        struct stat targetStat{};
        // A link to a pts that is gone, or to the pts this simulator was just
        // given (an earlier run was killed and the number was reused), is left
        // over from a simulator and is replaced.
        const bool stale = old.starts_with("/dev/pts/")
                           && (old == target_ || (::stat(old.c_str(), &targetStat) != 0 && errno == ENOENT));
        if (!stale)
            throw std::runtime_error("cannot create the port link " + path_ + ": it exists and points to " + old
                                     + ", which is not a stale simulator link; remove it or choose another with --link");
        if (::unlink(path_.c_str()) != 0)
            throw systemError("cannot remove the stale port link " + path_, errno);
    }
    if (::symlink(target_.c_str(), path_.c_str()) != 0) {
        const int err = errno;
        std::string message = "cannot create the port link " + path_ + ": " + std::strerror(err);
        if (err == EACCES || err == EPERM || err == EROFS)
            message += " (no permission to write that directory: run with that right, or choose a path with --link)";
        else if (err == ENOENT)
            message += " (the directory does not exist)";
        throw std::runtime_error(message);
    }
}

PortLink::~PortLink()
{
    if (readLink(path_) == target_)
        ::unlink(path_.c_str());
}

}  // namespace tqsim

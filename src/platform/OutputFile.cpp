#include "OutputFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <set>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif
#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace {

// ---- Temporary files the signal handler removes -------------------------
//
// A fixed table the handler can walk without locks: each entry holds the
// folder (an open descriptor) and the temporary file's short name in it, so
// the handler needs only unlinkat(), which is safe in a signal handler.

constexpr int Handled[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int SlotCount = 256;
constexpr std::size_t TempNameMax = NAME_MAX + 1;  // a file written in place has the output's name

enum SlotState : int { Free = 0, Filling = 1, InUse = 2 };

struct Slot {
    std::atomic<int> state{Free};
    int dirFd = -1;
    char name[TempNameMax] = {};
};

Slot tempSlots[SlotCount];
struct sigaction previous[NSIG];

void RemoveTemporaries(int sig, siginfo_t* info, void* context)
{
    const int saved = errno;
    const struct sigaction& prev = previous[sig];
    if ((prev.sa_flags & SA_SIGINFO) || prev.sa_handler != SIG_DFL) {
        // The program handles the signal itself and ends by its own exit
        // path, where every output still open is removed; removing the
        // files here would only make a write under way fail.
        if (prev.sa_flags & SA_SIGINFO) {
            if (prev.sa_sigaction)
                prev.sa_sigaction(sig, info, context);
        } else if (prev.sa_handler != SIG_IGN) {
            prev.sa_handler(sig);
        }
        errno = saved;
        return;
    }
    for (Slot& s : tempSlots)
        if (s.state.load(std::memory_order_acquire) == InUse)
            ::unlinkat(s.dirFd, s.name, 0);
    ::signal(sig, SIG_DFL);
    ::raise(sig);  // delivered when the handler returns: ends the program
    errno = saved;
}

class BlockSignals {
public:
    BlockSignals()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : Handled)
            sigaddset(&set, sig);
        ::pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~BlockSignals() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

private:
    sigset_t old_;
};

// Makes sure the handler is in place (another part of the program may have
// set its own since): the one found is kept and called by it.
void InstallRemover()
{
    for (int sig : Handled) {
        struct sigaction cur {};
        if (::sigaction(sig, nullptr, &cur) != 0)
            continue;
        if ((cur.sa_flags & SA_SIGINFO) ? cur.sa_sigaction == RemoveTemporaries : cur.sa_handler == SIG_IGN)
            continue;  // ours already, or the signal does not end the program
        previous[sig] = cur;
        struct sigaction sa {};
        sa.sa_sigaction = RemoveTemporaries;
        sigemptyset(&sa.sa_mask);
        for (int other : Handled)
            sigaddset(&sa.sa_mask, other);
        sa.sa_flags = SA_RESTART | SA_SIGINFO;
        ::sigaction(sig, &sa, nullptr);
    }
}

int ClaimSlot(int dirFd, const std::string& name)
{
    if (name.size() >= TempNameMax)
        return -1;
    BlockSignals block;  // the handler never sees a slot half-filled
    InstallRemover();
    for (int i = 0; i < SlotCount; ++i) {
        int expected = Free;
        if (tempSlots[i].state.compare_exchange_strong(expected, Filling)) {
            tempSlots[i].dirFd = dirFd;
            std::memcpy(tempSlots[i].name, name.c_str(), name.size() + 1);
            tempSlots[i].state.store(InUse, std::memory_order_release);
            return i;
        }
    }
    return -1;  // more files at once than the table holds: removed on a normal exit only
}

void ReleaseSlot(int& slot)
{
    if (slot >= 0)
        tempSlots[slot].state.store(Free, std::memory_order_release);
    slot = -1;
}

// ---- Names -------------------------------------------------------------

std::string Reason(int err)
{
    switch (err) {
    case EEXIST: return "already exists";
    case ENOENT:
    case ENOTDIR: return "no such folder";
    case EACCES:
    case EPERM: return "permission denied";
    case ENAMETOOLONG: return "file name too long";
    case EROFS: return "read-only file system";
    case ENOSPC: return "no space left on device";
    case EDQUOT: return "disk quota exceeded";
    case ELOOP: return "is a symbolic link";
    case EISDIR: return "is a folder";
    default: break;
    }
    std::string text = std::strerror(err);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
        text[0] = char(text[0] - 'A' + 'a');
    return text;
}

void Split(const std::string& path, std::string* dir, std::string* base)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        *dir = ".";
        *base = path;
    } else {
        *dir = slash == 0 ? std::string("/") : path.substr(0, slash);
        *base = path.substr(slash + 1);
    }
}

// Why a file at a name may not be replaced; "" when it may.
std::string RefuseExisting(const struct stat& st, bool replace)
{
    if (S_ISLNK(st.st_mode))
        return "is a symbolic link";
    if (S_ISDIR(st.st_mode))
        return "is a folder";
    if (!S_ISREG(st.st_mode))
        return "is not a regular file";
    if (!replace)
        return "already exists";
    if (st.st_uid != ::geteuid())
        return "belongs to another user";
    return std::string();
}

mode_t NewFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

std::string RandomName()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[8];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != ssize_t(sizeof bytes)) {
        static std::atomic<unsigned> counter{0};
        const unsigned long long seed =
            (unsigned long long)::getpid() * 1000003ULL + counter.fetch_add(1) * 7919ULL + (unsigned long long)::time(nullptr);
        for (std::size_t i = 0; i < sizeof bytes; ++i)
            bytes[i] = (unsigned char)(seed >> (i * 7));
    }
    std::string name = ".tq-";
    for (unsigned char b : bytes)
        name += letters[b % (sizeof letters - 1)];
    return name;  // 12 bytes: fits beside a 255-byte name
}

int RenameAt2(int dirFd, const char* from, const char* to, unsigned flags)
{
#ifdef SYS_renameat2
    return int(::syscall(SYS_renameat2, dirFd, from, dirFd, to, flags));
#else
    errno = ENOSYS;
    return -1;
#endif
}

} // namespace

namespace {

// CheckOutputTarget, with the system's error number where there is one
// (*err: 0 for a refusal of the unit's own).
std::string CheckTarget(const std::string& path, bool replace, int* err)
{
    *err = 0;
    auto system = [err](int e) {
        *err = e;
        return Reason(e);
    };
    if (path.empty())
        return "no file name";
    if (path.find('\0') != std::string::npos)
        return "invalid file name";
    std::string dir, base;
    Split(path, &dir, &base);
    if (base.empty() || base == "." || base == "..")
        return system(EISDIR);
    if (base.size() > NAME_MAX || path.size() >= PATH_MAX)
        return system(ENAMETOOLONG);

    struct stat st;
    if (::stat(dir.c_str(), &st) != 0)
        return system(errno);
    if (!S_ISDIR(st.st_mode))
        return system(ENOTDIR);
    if (::lstat(path.c_str(), &st) == 0) {
        const std::string refused = RefuseExisting(st, replace);
        if (!refused.empty()) {
            if (refused == "already exists")
                *err = EEXIST;
            return refused;
        }
    } else if (errno != ENOENT) {
        return system(errno);
    }
    // The temporary file is created in the folder, and the output renamed there.
    if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return system(errno);
    return std::string();
}

} // namespace

std::string CheckOutputTarget(const std::string& path, bool replace)
{
    int err;
    return CheckTarget(path, replace, &err);
}



// ---- OutputFile ----------------------------------------------------------

OutputFile::~OutputFile()
{
    if (!committed_)
        Discard();
    else
        Settle();
    if (fd_ >= 0)
        ::close(fd_);
    if (dirFd_ >= 0)
        ::close(dirFd_);
}

bool OutputFile::FailErrno(int err)
{
    if (error_.empty())
        errno_ = err;
    return Fail(Reason(err));
}

bool OutputFile::Fail(const std::string& why)
{
    if (error_.empty())
        error_ = why;
    // A file that failed is never put in place: its temporary goes at once,
    // not only when the object does (a program may end without that).
    if (!committed_)
        Discard();
    return false;
}

bool OutputFile::Open(const std::string& path, bool replace)
{
    if (dirFd_ >= 0) {
        error_ = "already open";  // the file open stays as it is
        return false;
    }
    path_ = path;
    replace_ = replace;
    int err = 0;
    const std::string refused = CheckTarget(path, replace, &err);
    if (!refused.empty()) {
        errno_ = err;
        return Fail(refused);
    }
    Split(path, &dir_, &base_);
    dirFd_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (dirFd_ < 0)
        return FailErrno(errno);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = RandomName();
        // Known to the signal handler before it exists, so no moment is
        // left in which a signal would leave it behind; the signals wait
        // until the name is known to be ours, so a signal never removes
        // a file of that name that another program made.
        BlockSignals block;
        slot_ = ClaimSlot(dirFd_, name);
        const int fd = ::openat(dirFd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            fd_ = fd;
            temp_ = name;
            struct stat st;
            if (::fstat(fd, &st) == 0) {
                dev_ = st.st_dev;
                ino_ = st.st_ino;
            }
            return true;
        }
        const int openErr = errno;
        ReleaseSlot(slot_);
        if (openErr != EEXIST)
            return FailErrno(openErr);
    }
    return Fail("no free temporary name");
}

bool OutputFile::OpenInPlace(const std::string& path)
{
    if (dirFd_ >= 0) {
        error_ = "already open";
        return false;
    }
    path_ = path;
    inPlace_ = true;
    int err = 0;
    const std::string refused = CheckTarget(path, false, &err);
    if (!refused.empty()) {
        errno_ = err;
        return Fail(refused);
    }
    Split(path, &dir_, &base_);
    dirFd_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (dirFd_ < 0)
        return FailErrno(errno);
    BlockSignals block;
    slot_ = ClaimSlot(dirFd_, base_);
    const int fd = ::openat(dirFd_, base_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int openErr = errno;
        ReleaseSlot(slot_);  // the name is not ours: never removed by us
        return FailErrno(openErr);
    }
    fd_ = fd;
    temp_ = base_;
    struct stat st;
    if (::fstat(fd, &st) == 0) {
        dev_ = st.st_dev;
        ino_ = st.st_ino;
    }
    return true;
}

bool OutputFile::Write(const void* data, std::size_t size)
{
    if (fd_ < 0)
        return Fail(finished_ ? "written after it was closed" : "not open");
    if (!error_.empty())
        return false;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return FailErrno(errno);
        }
        if (n == 0)
            return FailErrno(ENOSPC);
        p += n;
        size -= std::size_t(n);
    }
    return true;
}

bool OutputFile::Finish()
{
    if (finished_)
        return error_.empty();
    if (fd_ < 0)
        return Fail("not open");
    finished_ = true;
    bool ok = error_.empty();
    // Permissions as any new file gets them (not the temporary's 0600), or
    // those of the file it replaces.
    mode_t mode = NewFileMode();
    struct stat st;
    if (replace_ && ::fstatat(dirFd_, base_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
        && st.st_uid == ::geteuid())
        mode = st.st_mode & 07777;
    if (ok && !inPlace_ && ::fchmod(fd_, mode) != 0)
        return FailErrno(errno);
    if (ok && ::fsync(fd_) != 0)
        return FailErrno(errno);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && ok)
        return FailErrno(errno);
    return ok;
}

bool OutputFile::Commit()
{
    if (!CommitKeepingOld()) {
        Discard();
        return false;
    }
    Settle();
    return true;
}

bool OutputFile::CommitKeepingOld()
{
    if (committed_)
        return true;
    if (dirFd_ < 0 || temp_.empty())
        return Fail(error_.empty() ? "not open" : error_);
    if (!Finish())
        return false;
    if (inPlace_) {
        committed_ = true;
        ReleaseSlot(slot_);
        return SyncFolder();
    }
    const char* from = temp_.c_str();
    const char* to = base_.c_str();
    if (replace_) {
        // Swapped with what is there, then checked: anything but a regular
        // file of the user's own goes back at once, so a link, a device or
        // another user's file put there meanwhile is never replaced.
        if (RenameAt2(dirFd_, from, to, RENAME_EXCHANGE) == 0) {
            struct stat st;
            const std::string refused = ::fstatat(dirFd_, from, &st, AT_SYMLINK_NOFOLLOW) == 0
                                            ? RefuseExisting(st, true)
                                            : std::string();
            if (!refused.empty()) {
                RenameAt2(dirFd_, from, to, RENAME_EXCHANGE);
                return Fail(refused);
            }
            oldKept_ = true;  // at the temporary name until Settle()
        } else if (errno == ENOENT) {
            // Nothing there to replace: put in place as a new file, below.
        } else if (errno == EINVAL || errno == ENOSYS) {
            // The file system cannot swap: checked, then renamed over it.
            struct stat st;
            if (::fstatat(dirFd_, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                const std::string refused = RefuseExisting(st, true);
                if (!refused.empty())
                    return Fail(refused);
                if (::renameat(dirFd_, from, dirFd_, to) != 0)
                    return FailErrno(errno);
                replacedForGood_ = true;
            }
        } else {
            return FailErrno(errno);
        }
        if (oldKept_ || replacedForGood_) {
            committed_ = true;
            if (replacedForGood_)
                ReleaseSlot(slot_);
            return SyncFolder();
        }
    }
    if (RenameAt2(dirFd_, from, to, RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL && errno != ENOSYS)
            return FailErrno(errno);
        // The file system cannot rename without replacing: a new link
        // fails when the name is taken.
        if (::linkat(dirFd_, from, dirFd_, to, 0) != 0)
            return FailErrno(errno);
        ::unlinkat(dirFd_, from, 0);
    }
    committed_ = true;
    ReleaseSlot(slot_);
    return SyncFolder();
}

bool OutputFile::SyncFolder()
{
    if (::fsync(dirFd_) != 0 && errno != EINVAL && errno != EROFS)
        return FailErrno(errno);
    return true;
}

void OutputFile::Settle()
{
    if (oldKept_) {
        ::unlinkat(dirFd_, temp_.c_str(), 0);
        oldKept_ = false;
    }
    ReleaseSlot(slot_);
}

void OutputFile::Discard()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (dirFd_ >= 0 && !temp_.empty()) {
        if (committed_ && oldKept_) {
            // Back as it was: the old file at its name, the new one removed.
            if (RenameAt2(dirFd_, temp_.c_str(), base_.c_str(), RENAME_EXCHANGE) == 0)
                committed_ = false;
            oldKept_ = false;
            ::unlinkat(dirFd_, temp_.c_str(), 0);
        } else if (committed_ && !replacedForGood_) {
            if (StillOurs())
                ::unlinkat(dirFd_, base_.c_str(), 0);
            committed_ = false;
        } else if (!committed_ && inPlace_) {
            if (StillOurs())
                ::unlinkat(dirFd_, temp_.c_str(), 0);
        } else if (!committed_) {
            ::unlinkat(dirFd_, temp_.c_str(), 0);
        }
        if (!committed_)
            temp_.clear();  // gone: the name may be another's from now on
    }
    ReleaseSlot(slot_);
    finished_ = true;
}

bool OutputFile::StillOurs() const
{
    struct stat st;
    return ::fstatat(dirFd_, base_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
}

std::string OutputFile::TempName() const
{
    if (temp_.empty())
        return std::string();
    if (fd_ >= 0) {
        // The open file itself, whatever happens to names in the folder.
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        if (::access(self.c_str(), F_OK) == 0)
            return self;
    }
    return dir_ + "/" + temp_;
}

// ---- OutputGroup ---------------------------------------------------------

std::string OutputGroup::Check(const std::vector<std::string>& paths, bool replace) const
{
    std::set<std::string> seen;
    for (const std::string& p : paths) {
        if (!seen.insert(p).second)
            return p + ": named twice";
        const std::string refused = CheckOutputTarget(p, replace);
        if (!refused.empty())
            return p + ": " + refused;
    }
    return std::string();
}

OutputFile* OutputGroup::Add(const std::string& path, bool replace, std::string* error, int* errorNumber)
{
    auto f = std::make_unique<OutputFile>();
    if (!f->Open(path, replace)) {
        if (error)
            *error = f->Error();
        if (errorNumber)
            *errorNumber = f->ErrorNumber();
        return nullptr;
    }
    files_.push_back(std::move(f));
    return files_.back().get();
}

bool OutputGroup::Commit(std::string* error)
{
    // Everything written and on the disk before the first name changes.
    for (auto& f : files_)
        if (!f->Finish()) {
            if (error)
                *error = f->Path() + ": " + f->Error();
            Discard();
            return false;
        }
    for (auto& f : files_)
        if (!f->CommitKeepingOld()) {
            if (error)
                *error = f->Path() + ": " + f->Error();
            Discard();
            return false;
        }
    for (auto& f : files_)
        f->Settle();
    return true;
}

void OutputGroup::Discard()
{
    for (auto it = files_.rbegin(); it != files_.rend(); ++it)
        (*it)->Discard();
}

// ---- Helpers -------------------------------------------------------------

bool WriteWholeFile(const std::string& path, const QByteArray& bytes, bool replace, std::string* error)
{
    OutputFile f;
    const bool ok = f.Open(path, replace) && f.Write(bytes) && f.Commit();
    if (!ok && error)
        *error = f.Error();
    return ok;
}

OutputFileDevice::OutputFileDevice(OutputFile& file, QObject* parent) : QIODevice(parent), file_(file) {}

qint64 OutputFileDevice::writeData(const char* data, qint64 size)
{
    if (failed_)
        return -1;
    if (!file_.Write(data, std::size_t(size))) {
        failed_ = true;
        setErrorString(QString::fromStdString(file_.Error()));
        return -1;
    }
    return size;
}

#pragma once
// What an operator's output name may meet on disk, set up for real, and the
// checks that a writer handled it: a full file system, a device, a read-only
// folder, a FIFO, a symbolic link, a file already there (the user's own or
// another user's), a name of 255 bytes, and a file another program creates
// while the writer is at work. Every writer runs through the same scenes.
//
// Mounting needs root; a scene that cannot be set up says why (Skip()).

#include <QByteArray>
#include <QDir>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace outscene {

enum class Kind {
    NewName,      // a new name in a writable folder: written
    LongName,     // a new name of 255 bytes, the most a folder entry holds: written
    FullDisk,     // a tmpfs of 64 KiB, full before the writer starts
    DevFull,      // /dev/full itself given as the output
    ReadOnly,     // a folder on a read-only mount
    Fifo,         // a FIFO at the name: opening it would block
    Symlink,      // a symbolic link at the name, to another's file
    Existing,     // a regular file of the user's own at the name
    OthersFile,   // a regular file of another user at the name
    Raced,        // the name is free at the start; another program takes it meanwhile
};

inline const char* Name(Kind k)
{
    switch (k) {
    case Kind::NewName: return "new name";
    case Kind::LongName: return "255-byte name";
    case Kind::FullDisk: return "full tmpfs";
    case Kind::DevFull: return "/dev/full";
    case Kind::ReadOnly: return "read-only folder";
    case Kind::Fifo: return "FIFO at the name";
    case Kind::Symlink: return "symlink at the name";
    case Kind::Existing: return "own file at the name";
    case Kind::OthersFile: return "another user's file at the name";
    case Kind::Raced: return "created by another program meanwhile";
    }
    return "?";
}

inline QList<Kind> All()
{
    return {Kind::NewName, Kind::LongName, Kind::FullDisk, Kind::DevFull, Kind::ReadOnly, Kind::Fifo,
            Kind::Symlink, Kind::Existing, Kind::OthersFile, Kind::Raced};
}

// How a file looked: its type, owner, permissions and bytes (a link's target).
struct Snapshot {
    bool exists = false;
    mode_t mode = 0;
    uid_t uid = 0;
    dev_t rdev = 0;
    QByteArray bytes;
    bool operator==(const Snapshot& o) const
    {
        return exists == o.exists && mode == o.mode && uid == o.uid && rdev == o.rdev && bytes == o.bytes;
    }
};

inline Snapshot Take(const QByteArray& path)
{
    Snapshot s;
    struct stat st;
    if (::lstat(path.constData(), &st) != 0)
        return s;
    s.exists = true;
    s.mode = st.st_mode;
    s.uid = st.st_uid;
    s.rdev = st.st_rdev;
    if (S_ISLNK(st.st_mode)) {
        char buf[4096];
        const ssize_t n = ::readlink(path.constData(), buf, sizeof buf);
        s.bytes = QByteArray(buf, n > 0 ? int(n) : 0);
    } else if (S_ISREG(st.st_mode)) {
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        char buf[65536];
        ssize_t n;
        while (fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0)
            s.bytes.append(buf, int(n));
        if (fd >= 0)
            ::close(fd);
    }
    return s;
}

inline QStringList Entries(const QByteArray& dir)
{
    QStringList names;
    DIR* d = ::opendir(dir.constData());
    if (!d)
        return names;
    while (dirent* e = ::readdir(d)) {
        const QByteArray n(e->d_name);
        if (n != "." && n != "..")
            names << QString::fromLatin1(n.toPercentEncoding("-_.+"));
    }
    ::closedir(d);
    names.sort();
    return names;
}

// One scene under a temporary folder. Prepare() sets it up for an output
// file named like `name` (its suffix is kept in the long name); Target()
// is then the name to give the writer.
class Scene {
public:
    Scene() = default;
    Scene(const Scene&) = delete;
    ~Scene()
    {
        for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it)
            ::umount2(it->constData(), MNT_DETACH);
    }

    // Empty when set up; else why it cannot be here (for QSKIP).
    QString Prepare(Kind kind, const QByteArray& name = "out.dat")
    {
        kind_ = kind;
        if (!tmp_.isValid())
            return QStringLiteral("no temporary folder");
        base_ = QFile::encodeName(tmp_.path());
        QByteArray dir = base_ + "/out";
        ::mkdir(dir.constData(), 0755);
        target_ = dir + '/' + name;
        switch (kind) {
        case Kind::NewName:
        case Kind::Raced:
            break;
        case Kind::LongName: {
            const int dot = name.lastIndexOf('.');
            const QByteArray suffix = dot > 0 ? name.mid(dot) : QByteArray();
            target_ = dir + '/' + QByteArray(255 - suffix.size(), 'n') + suffix;
            break;
        }
        case Kind::FullDisk: {
            if (::geteuid() != 0)
                return QStringLiteral("mounting a small tmpfs needs root");
            if (::mount("tmpfs", dir.constData(), "tmpfs", 0, "size=64k,mode=0755") != 0)
                return QStringLiteral("cannot mount a tmpfs: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            mounts_ << dir;
            // Filled to the last byte, so the first block written fails.
            const QByteArray filler = dir + "/filler";
            const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            static const char block[4096] = {'x'};
            while (fd >= 0 && ::write(fd, block, sizeof block) > 0) {
            }
            if (fd >= 0)
                ::close(fd);
            watched_ << filler;
            break;
        }
        case Kind::DevFull:
            target_ = "/dev/full";
            dirToList_ = "/dev";
            break;
        case Kind::ReadOnly: {
            if (::geteuid() != 0) {
                // Permissions stop a user other than root.
                ::chmod(dir.constData(), 0555);
                break;
            }
            if (::mount("tmpfs", dir.constData(), "tmpfs", MS_RDONLY, "size=64k,mode=0777") != 0)
                return QStringLiteral("cannot mount a read-only tmpfs: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            mounts_ << dir;
            break;
        }
        case Kind::Fifo:
            if (::mkfifo(target_.constData(), 0666) != 0)
                return QStringLiteral("cannot make a FIFO");
            break;
        case Kind::Symlink: {
            const QByteArray victim = base_ + "/victim";
            WriteFile(victim, "another's file, not to be written through a link\n", 0644);
            if (::symlink(victim.constData(), target_.constData()) != 0)
                return QStringLiteral("cannot make a symbolic link");
            watched_ << victim;
            break;
        }
        case Kind::Existing:
            WriteFile(target_, "the user's own file, there before\n", 0640);
            break;
        case Kind::OthersFile:
            if (::geteuid() != 0)
                return QStringLiteral("giving a file to another user needs root");
            WriteFile(target_, "another user's file\n", 0666);
            if (::chown(target_.constData(), 65534, 65534) != 0)
                return QStringLiteral("cannot give the file to another user");
            break;
        }
        if (dirToList_.isEmpty())
            dirToList_ = target_.left(target_.lastIndexOf('/'));
        watched_ << target_;
        for (const QByteArray& p : watched_)
            before_[p] = Take(p);
        entriesBefore_ = Entries(dirToList_);
        return QString();
    }

    Kind kind() const { return kind_; }
    const QByteArray& Target() const { return target_; }
    QString TargetName() const { return QFile::decodeName(target_); }
    // Another folder of the scene's, for a writer's other files (its input).
    QByteArray Folder() const { return base_; }

    // Whether the writer should succeed here, with replace as given.
    bool ShouldWrite(bool replace) const
    {
        return kind_ == Kind::NewName || kind_ == Kind::LongName || (replace && kind_ == Kind::Existing)
               || (kind_ == Kind::Raced && raceLost_);
    }

    // Another program takes the name: a file of its own, created new. False
    // when the name is taken already (a writer that holds its name from the
    // start): the writer's file is then the one to find there.
    bool Race()
    {
        const bool made = WriteFile(target_, "another program's file, made during the write\n", 0644);
        raceLost_ = !made;
        if (made) {
            before_[target_] = Take(target_);
            entriesBefore_ << QString::fromLatin1(target_.mid(target_.lastIndexOf('/') + 1).toPercentEncoding("-_.+"));
            entriesBefore_.sort();
        }
        return made;
    }

    // After the writer ran: "" when all is as it should be, else what is wrong.
    // written: whether the writer said it wrote the file; others: the files
    // (beside the target) a writer puts in place with it.
    QString Check(bool written, bool replace, const QList<QByteArray>& others = {}) const
    {
        QStringList wrong;
        const bool should = ShouldWrite(replace);
        if (written != should)
            wrong << (written ? QStringLiteral("the writer said it wrote the file")
                              : QStringLiteral("the writer did not write the file"));
        QStringList expected = entriesBefore_;
        const QString targetEntry =
            QString::fromLatin1(target_.mid(target_.lastIndexOf('/') + 1).toPercentEncoding("-_.+"));
        if (should && !expected.contains(targetEntry))
            expected << targetEntry;
        for (const QByteArray& other : should ? others : QList<QByteArray>())
            expected << QString::fromLatin1(other.mid(other.lastIndexOf('/') + 1).toPercentEncoding("-_.+"));
        expected.sort();
        QStringList after = Entries(dirToList_);
        if (kind_ == Kind::DevFull) {
            // Other programs add devices and links there: only hidden
            // names (a temporary file's) are the writer's.
            auto visible = [](const QString& n) { return !n.startsWith(u'.'); };
            after.removeIf(visible);
            expected.removeIf(visible);
        }
        if (after != expected)
            wrong << QStringLiteral("the folder holds [%1], not [%2]").arg(after.join(u' '), expected.join(u' '));
        for (auto it = before_.cbegin(); it != before_.cend(); ++it) {
            const Snapshot now = Take(it.key());
            if (should && it.key() == target_) {
                struct stat st;
                if (::lstat(target_.constData(), &st) != 0 || !S_ISREG(st.st_mode))
                    wrong << QStringLiteral("no regular file at the output name");
                continue;
            }
            if (!(now == it.value()))
                wrong << QStringLiteral("%1 was changed").arg(QFile::decodeName(it.key()));
        }
        return wrong.join(QStringLiteral("; "));
    }

    static bool WriteFile(const QByteArray& path, const QByteArray& bytes, mode_t mode)
    {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0)
            return false;
        const bool ok = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
        ::fchmod(fd, mode);
        ::close(fd);
        return ok;
    }

private:
    QTemporaryDir tmp_;
    Kind kind_ = Kind::NewName;
    bool raceLost_ = false;
    QByteArray base_, target_, dirToList_;
    QList<QByteArray> mounts_, watched_;
    QMap<QByteArray, Snapshot> before_;
    QStringList entriesBefore_;
};

} // namespace outscene

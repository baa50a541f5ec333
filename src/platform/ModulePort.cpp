#include "ModulePort.h"

#include "ComPort.h"
#include "QtComPort.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <exception>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The process id in a lock file: QLockFile writes it as the first line,
// UUCP-style programs as ten ASCII digits, old ones as a binary int.
qint64 LockPid(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray head = f.read(64);
    bool ok = false;
    const qint64 pid = head.left(head.indexOf('\n') < 0 ? head.size() : head.indexOf('\n')).trimmed().toLongLong(&ok);
    if (ok)
        return pid;
    if (head.size() == 4) {
        qint32 binary = 0;
        std::memcpy(&binary, head.constData(), 4);
        return binary;
    }
    return 0;
}

// Whether process pid has ended: no signal can reach it and it is not there.
bool ProcessEnded(qint64 pid)
{
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

QString UserName(uid_t uid)
{
    struct passwd pw;
    struct passwd* found = nullptr;
    char buffer[1024];
    if (::getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) == 0 && found)
        return QFile::decodeName(found->pw_name);
    return QStringLiteral("user %1").arg(uid);
}

} // namespace

QStringList DeviceLockFolders()
{
    return {QStringLiteral("/var/lock"), QStringLiteral("/run/lock"), QStringLiteral("/tmp")};
}

QString DeviceLockName(const QString& devicePath)
{
    QString name = devicePath;
    if (name.startsWith(QLatin1String("/dev/")))
        name = name.mid(5);
    name.replace(u'/', u'_');
    return QStringLiteral("LCK..") + name;
}

QString StaleLockText(const QString& devicePath, const QStringList& folders)
{
    const QString lockName = DeviceLockName(devicePath);
    for (const QString& folder : folders) {
        const QString file = folder + u'/' + lockName;
        struct stat st;
        if (::lstat(QFile::encodeName(file).constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        const qint64 pid = LockPid(file);
        if (!ProcessEnded(pid))
            continue;
        // A lock of the user's own the port library removes itself; one of
        // another user it may not remove in a shared folder.
        const bool own = st.st_uid == ::getuid();
        return QStringLiteral("the lock file %1 is stale: its program (PID %2) has ended. It belongs to %3; "
                              "remove it: %4rm %1")
            .arg(file)
            .arg(pid)
            .arg(UserName(st.st_uid), own ? QString() : QStringLiteral("sudo "));
    }
    return QString();
}

QString OpenModulePort(ComPort& port)
{
    try {
        port.Open();
        port.SetDTR(true);
        port.SetRTS(true);
        return QString();
    } catch (const std::exception& e) {
        QString why = QString::fromLocal8Bit(e.what());
        const QString path = SerialDevicePath(port.Port);
        const QString canonical = QFileInfo(path).canonicalFilePath();
        const QString device = canonical.isEmpty() ? path : canonical;
        const QByteArray deviceBytes = QFile::encodeName(device);
        if (const QString stale = StaleLockText(device); !stale.isEmpty()) {
            why = QStringLiteral("%1 is locked, but %2").arg(device, stale);
        } else if (::access(deviceBytes.constData(), R_OK | W_OK) != 0 && errno == EACCES) {
            // Serial devices belong to the group dialout, which a new user is not in.
            why += QStringLiteral("; to open serial ports the user must be in the group \"dialout\" "
                                  "(sudo adduser $USER dialout, then log in again)");
        }
        return why;
    }
}

/*
 * Builds the list of port names from two sources, Qt's enumeration and a scan of a device folder
 * for links to pseudo-terminals, and resolves a typed name against it. Listing throws when the
 * folder cannot be read; FindPortName() turns that into an error text and an empty result. Nothing
 * is cached, so each lookup enumerates again.
 */
#include "PortList.h"

#include "QtComPort.h"

#include <QDir>
#include <QFile>
#include <QSerialPortInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

[[noreturn]] void ThrowListError(const QString& dir, int err)
{
    const QString text = QStringLiteral("Cannot read the list of serial ports in %1: %2 (error %3)")
                             .arg(dir, QString::fromLocal8Bit(std::strerror(err)))
                             .arg(err);
    throw std::runtime_error(text.toLocal8Bit().toStdString());
}

// Virtual null-modem ports: symlinks named tty... directly in devDir that
// point to a pty slave, by their own name, in name order.
QStringList VirtualPorts(const QString& devDir)
{
    const QByteArray dirPath = QFile::encodeName(devDir);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(dirPath.constData()), &::closedir);
    if (!dir)
        ThrowListError(devDir, errno);

    const QDir base(devDir);
    QStringList names;
    for (;;) {
        // readdir() returns null both at the end and on failure, and leaves errno alone at the
        // end: only clearing it before each call tells the two apart.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0)
                ThrowListError(devDir, errno);
            break;
        }
        if (std::strncmp(entry->d_name, "tty", 3) != 0)
            continue;
        struct stat st;
        // Looks at the link itself; followed, it would never test as a link. An entry gone since
        // readdir() is skipped.
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISLNK(st.st_mode))
            continue;
        const QString name = QFile::decodeName(entry->d_name);
        // This check follows the link, so a dangling one is left out.
        if (IsPseudoTerminal(base.filePath(name)))
            names << name;
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

QStringList ListSerialPorts()
{
    return ListSerialPorts(QStringLiteral("/dev"));
}

QStringList ListSerialPorts(const QString& devDir)
{
    QStringList names;
    // Takes no folder: devDir steers only the scan for links below.
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : ports)
        names << info.portName();

    const QStringList system = names;
    for (const QString& name : VirtualPorts(devDir)) {
        if (!system.contains(name))
            names << name;
    }
    return names;
}

std::optional<QString> MatchPortName(const QStringList& ports, const QString& name)
{
    for (const QString& p : ports)
        if (p.compare(name, Qt::CaseInsensitive) == 0)
            return p;
    return std::nullopt;
}

void SortPortNames(QStringList& names)
{
    // Names differing only in case compare equal and, the sort being stable, keep their order.
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return a.toCaseFolded().localeAwareCompare(b.toCaseFolded()) < 0;
    });
}

QString FindPortName(const QString& name, QString* error)
{
    // Returned unchecked, with error untouched; "pts/3" counts as a path too.
    if (name.contains(u'/'))
        return name;
    QStringList ports;
    try {
        ports = ListSerialPorts();
    } catch (const std::exception& e) {
        *error = QStringLiteral("cannot list the serial ports: %1").arg(QString::fromLocal8Bit(e.what()));
        return QString();
    }
    if (const auto port = MatchPortName(ports, name))
        return *port;
    // Sorted only for the message; the match above ran in listing order.
    SortPortNames(ports);
    *error = QStringLiteral("no serial port %1 (present: %2)")
                 .arg(name, ports.isEmpty() ? QStringLiteral("none") : ports.join(QLatin1String(", ")));
    return QString();
}

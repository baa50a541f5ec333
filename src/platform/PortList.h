#pragma once
// The serial ports present: the system's serial devices plus virtual
// null-modem ports (symlinks directly in /dev named tty... that point to a
// pseudo-terminal), each by the name under which it can be opened.

#include <QStringList>

#include <functional>
#include <optional>

// Lists the ports in the order the system enumerates them; throws
// std::runtime_error when the system's list cannot be read.
QStringList ListSerialPorts();
// Same, with /dev taken from devDir (tests).
QStringList ListSerialPorts(const QString& devDir);

// Sorts ascending, ignoring letter case, by the locale's comparison;
// duplicates stay.
void SortPortNames(QStringList& names);

// The first of ports that is name regardless of letter case, as listed:
// device names are case-sensitive, so a port is opened under its listed
// spelling. Nothing when none matches.
std::optional<QString> MatchPortName(const QStringList& ports, const QString& name);

using PortLister = std::function<QStringList()>;

// The port to open for a name given on a command line, as the setup panel
// takes it: a device path (containing '/') as it is, or a name from the
// list of ports present, matched ignoring letter case. Empty with error set
// when there is no such port.
QString FindPortName(const QString& name, QString* error);

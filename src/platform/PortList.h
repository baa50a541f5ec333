#pragma once
// The serial ports present: the system's serial devices plus virtual
// null-modem ports (symlinks directly in /dev named tty... that point to a
// pseudo-terminal), each by the name under which it can be opened.

#include <QStringList>

#include <functional>

// Lists the ports in the order the system enumerates them; throws
// std::runtime_error when the system's list cannot be read.
QStringList ListSerialPorts();
// Same, with /dev taken from devDir (tests).
QStringList ListSerialPorts(const QString& devDir);

// Sorts ascending, ignoring letter case, by the locale's comparison;
// duplicates stay.
void SortPortNames(QStringList& names);

using PortLister = std::function<QStringList()>;

#pragma once
// Opening the module's port, the one way every program here does it: open
// (115200 8E1), then raise DTR and RTS. When that fails, the reason says what
// the operator can do about it: which program holds the port, a lock file
// left behind by a program that has ended (whose it is, and the file to
// remove), or the group "dialout" to which serial devices belong.

#include <QString>
#include <QStringList>

class ComPort;

// Opens port (port.Port names it) and raises DTR and RTS. "" when done,
// else the reason, e.g. "/dev/ttyUSB0 is in use by picocom (PID 4711)". The
// port is not closed on a failure; the caller does that, as it would after
// any other use.
QString OpenModulePort(ComPort& port);

// The folders where serial programs put a device's lock file (LCK..NAME).
QStringList DeviceLockFolders();

// The lock file name of the device at devicePath, as QSerialPort, picocom
// and minicom write it: "LCK..ttyUSB0" for /dev/ttyUSB0, "LCK..pts_3" for
// /dev/pts/3.
QString DeviceLockName(const QString& devicePath);

// A lock file of the device in one of folders whose process has ended:
// "the lock file F is stale: its program (PID N) has ended. It belongs to
// USER; remove it: sudo rm F". Empty when there is none.
QString StaleLockText(const QString& devicePath, const QStringList& folders = DeviceLockFolders());

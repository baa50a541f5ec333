// The program's entry: title, main window, event loop.

#include "EKG_Monitor.h"
#include "ExitSignals.h"
#include "PlotView.h"
#include "QtComPort.h"
#include "QtDialogs.h"
#include "ScreenFit.h"
#include "StdOut.h"
#include "ToolCommandLine.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QPrinter>

#include <cstdio>
#include <cstring>

namespace {

// The window's icon: a heart-beat trace, 32 x 32.
QIcon MonitorIcon()
{
    QPixmap pm(32, 32);
    pm.fill(QColor(0, 0, 128));
    QPainter p(&pm);
    p.setPen(QPen(QColor(0, 255, 0), 2));
    const QPoint trace[] = {{1, 20}, {9, 20}, {12, 16}, {14, 20}, {16, 20}, {18, 4},
                            {21, 28}, {23, 20}, {31, 20}};
    p.drawPolyline(trace, 9);
    return QIcon(pm);
}

const char* const Usage =
    "Usage: Monitor\n"
    "The TQ3190 test program for the TQ31900 ECG module: one window to set the module up\n"
    "on a serial port, draw its channels as they come in, and save, load and print\n"
    "recordings. It takes no options beyond the window system's own (e.g. -platform).\n"
    "\n"
    "  --help     show this text\n"
    "  --version  show the program's version\n"
    "\n"
    "Companion tools: tq-sim (a simulated module), tq-link (the link analyzer),\n"
    "tq-convert (recordings to EDF+ and CSV), tq-check (a test plan run against a module).\n";

// --help and --version, answered before any window or display is touched:
// the exit status, or -1 to go on and show the window.
int AnswerCommandLine(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const bool help = std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0;
        if (!help && std::strcmp(argv[i], "--version") != 0)
            continue;
        toolcli::Out(help ? std::string(Usage) : toolcli::VersionText("Monitor"));
        const std::string failed = toolcli::StdoutError();
        if (failed.empty())
            return 0;
        std::fprintf(stderr, "Monitor: %s\n", failed.c_str());
        return 1;
    }
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    if (const int answered = AnswerCommandLine(argc, argv); answered >= 0)
        return answered;
    // X11: images go to the server as plain requests rather than through
    // shared memory. The window sends small strips a frame; with shared
    // memory the server answers each with a completion event, a second
    // wake-up of the program per frame.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", "1");
    QApplication app(argc, argv);
    // No display name: the window system would append it to the title of
    // every box, and each title is to stand exactly as given.
    QApplication::setApplicationName(QString::fromLatin1(ApplicationTitle));
    QApplication::setQuitOnLastWindowClosed(true);

    QtDialogs dialogs;
    SystemClock clock;
    QtComPort port;
    port.FrameIntervalMs = RepaintIntervalMs();  // read the line once per frame

    TFormPlatform platform;
    platform.dialogs = &dialogs;
    platform.clock = &clock;
    platform.port = &port;
    platform.listPorts = [] { return ListSerialPorts(); };
    platform.makePrinter = [] { return std::make_unique<QPrinter>(QPrinter::HighResolution); };
    // Design size where it fits on the screen, else the compact layout.
    const ScreenFit fit = FitToScreen(AvailableScreenArea());
    platform.outerWidth = fit.outerSize.width();
    platform.clientSize = fit.ClientSize();
    platform.position = fit.position;
    platform.pixelsPerInch = fit.pixelsPerInch;

    TForm1 Form1(platform);
    dialogs.SetParent(&Form1);
    Form1.setWindowIcon(MonitorIcon());
    Form1.show();

    // A signal closes the window as the operator would: nothing asked,
    // nothing stored, the port released. Open boxes end with the loop.
    ExitSignals exitSignals([&Form1](int) {
        Form1.close();
        QApplication::exit(0);
    });
    return app.exec();
}

#pragma once
// The main window on the real serial port (QtComPort), scripted dialogs and a
// fixed clock. The module is the simulator tq-sim on a pseudo-terminal, or a
// pseudo-terminal that the test drives itself; the port list offers the
// link's path, which QtComPort opens as given.

#include "Controls.h"
#include "EKG_Monitor.h"
#include "EventLoopWakeups.h"
#include "QtComPort.h"
#include "SaveFlow.h"
#include "ScriptedDialogs.h"
#include "StatusBar.h"
#include "TestProgram.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QPrinter>
#include <QtTest>

#include <csignal>
#include <initializer_list>
#include <memory>

#include <sys/resource.h>
#include <sys/stat.h>

struct RealPortForm {
    ScriptedDialogs dialogs;
    FixedClock clock{QDateTime(QDate(2026, 12, 16), QTime(12, 0, 0, 250))};
    QtComPort port;
    QStringList ports;
    std::unique_ptr<TForm1> form;  // declared last: closed before the port goes

    TForm1& Make(const QStringList& portNames)
    {
        ports = portNames;
        TFormPlatform p;
        p.dialogs = &dialogs;
        p.clock = &clock;
        p.port = &port;
        p.listPorts = [this] { return ports; };
        p.makePrinter = [] { return std::make_unique<QPrinter>(QPrinter::HighResolution); };
        p.locale = QLocale::c();
        p.outerWidth = 1024;
        form = std::make_unique<TForm1>(p);
        form->show();
        return *form;
    }

    // Setup, pick the port, OK (the port is opened and the configuration sent).
    void Confirm(const QString& name)
    {
        Click(form->SetupButton);
        form->ComSetupBox->setEditText(name);
        Click(form->SetupOKButton);
    }

    // The operator can only click what is shown and enabled.
    void Click(QAbstractButton* b)
    {
        QVERIFY2(b->isVisibleTo(form.get()) && b->isEnabled(), qPrintable(b->text() + " is not offered"));
        QTest::mouseClick(b, Qt::LeftButton);
    }

    void SetChannels(std::uint8_t mask)
    {
        for (int k = 1; k <= 8; ++k)
            form->ChannelCheckBox(k)->setChecked(mask & (1u << (k - 1)));
    }

    QString Panel(int i) const { return form->StatusBar1->Text(i); }
    int PacketCount() const { return form->PacketCount(); }
};

// tq-sim as a child process, ended when the test lets go of it.
#ifndef TQ_SIM_BINARY
#define TQ_SIM_BINARY "tq-sim"
#endif

struct SimProcess : testsupport::Program {
    SimProcess() { endSignal = SIGKILL; }

    // Starts the simulator with its port link at `link` and waits for the
    // line it prints once the port is ready.
    bool Start(const QString& link, const QStringList& extra = {})
    {
        return startReady(QStringLiteral(TQ_SIM_BINARY), QStringList{QStringLiteral("--link"), link} + extra,
                          testsupport::SimReadyLine());
    }

    bool Stop(int sig)
    {
        if (process.state() == QProcess::NotRunning)
            return true;
        signal(sig);
        return process.waitForFinished(testsupport::ProgramStartMs);
    }
};

// CPU time (user + system) this process has used, in milliseconds.
inline qint64 CpuMs()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return qint64(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000;
}

inline bool PathExists(const QString& path)
{
    struct stat st{};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

inline QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A data packet: the start byte, a byte not read and the sample bytes.
inline QByteArray DataPacket(std::initializer_list<int> samples, QByteArray* channels = nullptr)
{
    QByteArray p("\xF8\x00", 2);
    for (int v : samples)
        p += char(v);
    if (channels)  // the record's eight channel bytes, as the window stores them
        *channels += p.mid(2) + QByteArray(8 - int(samples.size()), '\0');
    return p;
}

// The channel bytes of records 0..n-1 of the recording, 8 per record.
inline QByteArray RecordedChannels(const TForm1& f, int n)
{
    QByteArray out;
    for (int i = 0; i < n; ++i)
        out.append(reinterpret_cast<const char*>(f.Recording.SampleBuffer()[i].Channels), 8);
    return out;
}

// The channel bytes of the records of a .dat file, 8 per record.
inline QByteArray DataFileChannels(const QByteArray& dat)
{
    QByteArray out;
    for (qsizetype at = 16; at + 16 <= dat.size(); at += 16)
        out.append(dat.constData() + at + 8, 8);
    return out;
}

#pragma once
// The main window on scripted dialogs and a scripted serial port, set up for
// the benchmarks: wide profile, all eight channels, 300 per second, the port
// confirmed. Needs a QApplication.

#include "Controls.h"
#include "EKG_Monitor.h"
#include "ScriptedComPort.h"
#include "ScriptedDialogs.h"

#include <QByteArray>

#include <cstdint>
#include <memory>

struct BenchForm {
    ScriptedDialogs dialogs;
    SystemClock clock;  // the live path reads the real clock, so does the benchmark
    ScriptedComPort port;
    std::unique_ptr<TForm1> form;

    BenchForm()
    {
        TFormPlatform p;
        p.dialogs = &dialogs;
        p.clock = &clock;
        p.port = &port;
        p.listPorts = [] { return QStringList{QStringLiteral("ttyBENCH0")}; };
        p.locale = QLocale::c();
        p.outerWidth = 1024;  // wide profile
        form = std::make_unique<TForm1>(p);
        form->show();

        form->SetupButtonClick();
        form->ComSetupBox->setEditText(QStringLiteral("ttyBENCH0"));
        for (int k = 1; k <= 8; ++k)
            form->ChannelCheckBox(k)->setChecked(true);
        form->TransBox->SetItemIndex(3);  // 300 / sec
        form->SetupOKButtonClick();
    }

    // Ends a run in progress (answering No to the save question) and starts
    // a new one.
    void NewRun()
    {
        if (form->ReadState != 0)
            form->ReadButtonClick();
        form->ReadButtonClick();
    }
};

// Data packet i of 8 channels (10 bytes): each channel a sawtooth over
// 0..247 with a slope of its own, so the trace has short steps and, where a
// channel wraps, a line across its whole band.
inline QByteArray DataPacket8(int i)
{
    QByteArray p(10, '\0');
    p[0] = char(0xF8);
    p[1] = char(i & 0x7F);
    for (int k = 0; k < 8; ++k)
        p[2 + k] = char((i * (k + 3) + k * 31) % 248);
    return p;
}

// Fills the recording with count samples as a run at 300 per second from
// 10:00 would have taken them.
inline void FillRecording(TRecording& rec, int count)
{
    rec.Start();
    for (int i = 0; i < count; ++i) {
        TSampleRecord& r = rec.Append();
        r.TimeOfDay = TimeOfDayFromMs(36000000 + i * 10 / 3);
        const QByteArray p = DataPacket8(i);
        for (int k = 0; k < 8; ++k)
            r.Channels[k] = std::uint8_t(p[2 + k]);
    }
}

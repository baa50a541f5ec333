#pragma once
// The main window: its controls, its handlers and the program's state.
// Handlers read controls, call the link, acquisition and recording code,
// and write controls.

#include "Clock.h"
#include "ComPort.h"
#include "Commands.h"
#include "Dialogs.h"
#include "FormDesign.h"
#include "Formats.h"
#include "LayoutProfile.h"
#include "ModuleLink.h"
#include "Plot.h"
#include "PortList.h"
#include "SampleRecord.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class QPrinter;

// What the window needs of the system; tests replace each part.
struct TFormPlatform {
    Dialogs* dialogs = nullptr;
    const Clock* clock = nullptr;
    ComPort* port = nullptr;
    PortLister listPorts;
    std::function<std::unique_ptr<QPrinter>()> makePrinter;
    QLocale locale = QLocale::system();
    // The window's outer width at creation (frame included); it picks the
    // layout profile.
    int outerWidth = 1024;
    // The rest of the window's start geometry (see ScreenFit.h): the client
    // area inside the frame, where the outer frame opens, and the pixels per
    // inch the design values of the window and its controls are scaled to.
    QSize clientSize{1016, 740};
    QPoint position{200, 162};
    int pixelsPerInch = 120;
};

class TForm1 : public QWidget, public FormWidgets {
    Q_OBJECT
public:
    explicit TForm1(const TFormPlatform& platform, QWidget* parent = nullptr);
    ~TForm1() override;

    // The controls are the form's through FormWidgets (SetupButton, Grafik,
    // SetupBox...), made from the design tables by BuildControls.

    QTimer Timer1;

    // Components that are not drawn.
    ComPort* ComPort1;
    ModuleFramers Framers;
    ArrivalStamp arrival_;  // of the chunk being framed
    TFileDialog SaveDialog1;
    TFileDialog OpenDialog1;

    // The program's state.
    std::uint8_t TransIndex = 0;
    std::uint8_t AmpIndex = 0;
    std::uint8_t FilterIndex = 0;
    std::uint8_t ModeIndex = 0;
    std::uint8_t ReadState = 0;
    TRecording Recording;
    TSampleRecord FileHeader;
    QString DataFileName;
    TPlot Plot;
    LayoutProfile Profile;

    int PacketCount() const { return Recording.PacketCount; }
    QCheckBox* ChannelCheckBox(int k) const;  // 1..8
    ChannelMask CheckedChannels() const;

    // Handlers.
    void FormCreate();
    void Timer1Timer();
    void SetupButtonClick();
    void SetupOKButtonClick();
    void SetupCancelButtonClick();
    void ModeBoxClick();
    void SetSwitches();
    void ReadButtonClick();
    void SaveButtonClick();
    void LoadButtonClick();
    void PrintButtonClick();
    void StatusButtonClick();
    void StatusHideButtonClick();
    void IdentHideButtonClick();
    void ElecButtonClick();
    void CalButtonClick();
    void IdentButtonClick();
    void FileSave();

    void Receive(PacketFramer& Sender, QByteArrayView Str);
    void ReceivePulse(PacketFramer& Sender, QByteArrayView Str);
    void ReceiveResp(PacketFramer& Sender, QByteArrayView Str);
    void ReceiveStatus(PacketFramer& Sender, QByteArrayView Str);
    void ReceiveIdent(PacketFramer& Sender, QByteArrayView Str);
    // The port's line went away (unplugged, the other end closed).
    void ComPort1LineLost(const QString& reason);

protected:
    // The keyboard: Return presses the focused button, elsewhere in the
    // setup panel its OK; Escape in the panel is its Cancel.
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void CreateControls();
    // The indicators and module commands offered during a run.
    void ShowRunControls(bool shown);
    void Connect(QPushButton* b, void (TForm1::*handler)());
    // A design value or rectangle at the window's pixels per inch.
    int Design(int v) const;
    QRect Design(const QRect& r) const;

    TFormPlatform platform_;
    std::unique_ptr<QPrinter> printer_;  // made at the first Print
    Dialogs& dialogs_;
    const Clock& clock_;
    TimeFormatter formats_;
};

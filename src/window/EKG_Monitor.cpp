#include "EKG_Monitor.h"

#include "Controls.h"
#include "FormDesign.h"
#include "HandlerGuard.h"
#include "LoadFlow.h"
#include "ModulePort.h"
#include "PacketDecoders.h"
#include "PlotView.h"
#include "PrintPage.h"
#include "SaveFlow.h"
#include "ScreenFit.h"
#include "StatusBar.h"

#include <QFont>
#include <QGroupBox>
#include <QKeyEvent>
#include <QPrinter>

#include <algorithm>
#include <array>

namespace {

constexpr std::uint8_t Idle = 0;
constexpr std::uint8_t Receiving = 3;

void RegisterFontSubstitutes()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Liberation Sans"),
                                QStringLiteral("DejaVu Sans")});
    QFont::insertSubstitutions(QStringLiteral("Arial"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
}

// Panel 5 once the port's line went away.
QString LineLostStatus(const QString& reason)
{
    return QStringLiteral("Status: Line lost: ") + reason;
}

// What the texts of the last three status bar panels need in the bar's font.
PanelNeeds StatusPanelNeeds(const TStatusBar& bar, const TimeFormatter& formats)
{
    PanelNeeds needs;
    // Panel 4: its design text and every mode a status packet can name.
    needs.mode = bar.WidthFor(QStringLiteral("Mode:"));
    for (int code = 0; code < 16; ++code) {
        QByteArray packet(6, '\0');
        packet[5] = char(code);
        if (const std::optional<QString> mode = DecodeStatus(packet).Mode)
            needs.mode = std::max(needs.mode, bar.WidthFor(*mode));
    }
    // Panel 5: the count of a full recording, received or loaded.
    const QString full = QString::number(SampleCapacity);
    needs.status = std::max({bar.WidthFor(QStringLiteral("Status: Receiving... ") + full + QStringLiteral(" packets")),
                             bar.WidthFor(QStringLiteral("Status: Loading... ") + full + QStringLiteral(" packets")),
                             bar.WidthFor(LineLostStatus(QStringLiteral("the device hung up")))});
    // Panel 6: the time of day in the locale's format, at every hour (a
    // 12-hour clock's "AM" and "PM" differ in width).
    for (int h = 0; h < 24; ++h)
        needs.clock = std::max(needs.clock, bar.WidthFor(formats.Time(QTime(h, 58, 58))));
    return needs;
}

} // namespace

TForm1::TForm1(const TFormPlatform& platform, QWidget* parent)
    : QWidget(parent),
      platform_(platform),
      dialogs_(*platform.dialogs),
      clock_(*platform.clock),
      formats_(platform.locale)
{
    RegisterFontSubstitutes();
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QString::fromLatin1(ApplicationTitle));
    setFont(WindowFont(Design(14)));
    setAutoFillBackground(true);
    setPalette(QPalette(palette().color(QPalette::Button)));
    // The outer frame is 1024 x 768 at 200,162 at design size (ScreenFit.h
    // makes it smaller on a small screen); the client area is what the frame
    // leaves.
    resize(platform_.clientSize);
    move(platform_.position);

    ComPort1 = platform_.port;
    ComPort1->OnReceive = [this](QByteArrayView chunk, const ArrivalStamp& at) {
        // A packet's time is that of the chunk that completed it.
        arrival_ = at;
        Framers.Feed(chunk);
    };
    ComPort1->OnLineLost = [this](const QString& reason) {
        // Handled once the port's delivery has returned: the handler asks
        // questions, and the link must go on being served meanwhile.
        QMetaObject::invokeMethod(
            this, [this, reason] { Guarded(dialogs_, [&] { ComPort1LineLost(reason); }); }, Qt::QueuedConnection);
    };
    Framers.ComDataPacket1.SetHandler([this](PacketFramer& s, QByteArrayView p) {
        Guarded(dialogs_, [&] { Receive(s, p); });
    });
    Framers.PulsePacket.SetHandler([this](PacketFramer& s, QByteArrayView p) {
        Guarded(dialogs_, [&] { ReceivePulse(s, p); });
    });
    Framers.RespPacket.SetHandler([this](PacketFramer& s, QByteArrayView p) {
        Guarded(dialogs_, [&] { ReceiveResp(s, p); });
    });
    Framers.StatusPacket.SetHandler([this](PacketFramer& s, QByteArrayView p) {
        Guarded(dialogs_, [&] { ReceiveStatus(s, p); });
    });
    Framers.IdentPacket.SetHandler([this](PacketFramer& s, QByteArrayView p) {
        Guarded(dialogs_, [&] { ReceiveIdent(s, p); });
    });

    SaveDialog1.kind = TFileDialog::Save;
    SaveDialog1.Filter = QStringLiteral("ECG Log File|*.log");
    SaveDialog1.DefaultExt = QStringLiteral("log");
    OpenDialog1.kind = TFileDialog::Open;
    OpenDialog1.Filter = QStringLiteral("ECG Data Files|*.dat");

    Plot.FormatTime = [this](double t) { return formats_.TimeOfDay(t); };

    CreateControls();

    Timer1.setInterval(1000);
    connect(&Timer1, &QTimer::timeout, this, [this] { Guarded(dialogs_, [this] { Timer1Timer(); }); });
    Timer1.start();

    FormCreate();
}

TForm1::~TForm1()
{
    if (ComPort1) {
        ComPort1->OnReceive = nullptr;
        ComPort1->OnLineLost = nullptr;
        ComPort1->Close();
    }
}

void TForm1::Connect(QPushButton* b, void (TForm1::*handler)())
{
    connect(b, &QPushButton::clicked, this, [this, handler] { Guarded(dialogs_, [&] { (this->*handler)(); }); });
}

int TForm1::Design(int v) const
{
    return ScaleDesign(v, platform_.pixelsPerInch);
}

QRect TForm1::Design(const QRect& r) const
{
    return ScaleDesign(r, platform_.pixelsPerInch);
}

void TForm1::CreateControls()
{
    Grafik = new TPlotView(this, Plot);
    Grafik->setObjectName(QStringLiteral("Grafik"));
    // The groups from their design tables (FormDesign.cpp), in the order of
    // the keyboard focus.
    BuildControls(*this, *this, platform_.pixelsPerInch);

    Connect(SetupButton, &TForm1::SetupButtonClick);
    Connect(ReadButton, &TForm1::ReadButtonClick);
    Connect(SaveButton, &TForm1::SaveButtonClick);
    Connect(LoadButton, &TForm1::LoadButtonClick);
    Connect(PrintButton, &TForm1::PrintButtonClick);
    Connect(StatusButton, &TForm1::StatusButtonClick);
    Connect(IdentButton, &TForm1::IdentButtonClick);
    Connect(ElecButton, &TForm1::ElecButtonClick);
    Connect(CalButton, &TForm1::CalButtonClick);
    Connect(SetupOKButton, &TForm1::SetupOKButtonClick);
    Connect(SetupCancelButton, &TForm1::SetupCancelButtonClick);
    Connect(StatusHideButton, &TForm1::StatusHideButtonClick);
    Connect(IdentHideButton, &TForm1::IdentHideButtonClick);
    connect(ModeBox, &TRadioGroup::Click, this, [this] { Guarded(dialogs_, [this] { ModeBoxClick(); }); });

    for (QWidget* w : findChildren<QWidget*>())
        if (!w->isWindow())
            w->installEventFilter(this);
}

bool TForm1::eventFilter(QObject* watched, QEvent* e)
{
    if (e->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, e);
    const auto* ke = static_cast<QKeyEvent*>(e);
    if (ke->modifiers() & ~Qt::KeypadModifier)
        return false;
    auto* w = qobject_cast<QWidget*>(watched);
    const bool inSetup = w && SetupBox->isVisible() && (w == SetupBox || SetupBox->isAncestorOf(w));
    switch (ke->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // A button of the window does not take Return by itself (only a
        // dialog's buttons do).
        if (auto* b = qobject_cast<QPushButton*>(watched)) {
            b->click();
            return true;
        }
        if (inSetup) {
            SetupOKButton->click();
            return true;
        }
        return false;
    case Qt::Key_Escape:
        if (inSetup) {
            SetupCancelButton->click();
            return true;
        }
        return false;
    default:
        return false;
    }
}

void TForm1::FormCreate()
{
    // 1. The plot starts at the image's origin.
    Plot.PlotRect.Left = 0;
    Plot.PlotRect.Top = 0;
    // 2. The profile follows the window's outer width at this moment.
    Profile = ProfileForWidth(platform_.outerWidth);
    // 3. Apply it. On a screen too small for the compact window the plot
    // image and the status bar are shown at the window's smaller scale; the
    // plot's values and its bitmap stay the profile's.
    const int shownPpi = std::min(platform_.pixelsPerInch, Profile.PixelsPerInch());
    Grafik->setGeometry(Profile.ShownGrafik(shownPpi));
    Plot.PlotRect.Right = Profile.plotRight;
    Plot.PlotRect.Bottom = Profile.plotBottom;
    Plot.LeftMargin = static_cast<std::uint8_t>(Profile.leftMargin);
    if (Profile.wide)
        Plot.BandGap = static_cast<std::uint8_t>(Profile.bandGap);
    Plot.TimeLabelShift = static_cast<std::uint8_t>(Profile.timeLabelShift);
    Plot.LabelFontSize = Profile.labelFontSize;
    Plot.TimeFontSize = Profile.timeFontSize;
    QFont sf = StatusBar1->font();
    sf.setPointSizeF(Profile.ShownStatusPoints(shownPpi));
    StatusBar1->setFont(sf);
    StatusBar1->resize(Profile.ShownWidth(Profile.statusWidth, shownPpi), Profile.ShownStatusHeight(shownPpi));
    // The profile's panel widths, mended where they would cut the status
    // text or the clock in the bar as docked (see FitPanelWidths).
    std::array<int, 6> widths;
    for (int i = 0; i < 6; ++i)
        widths[size_t(i)] = Profile.ShownWidth(Profile.panelWidths[i], shownPpi);
    widths = FitPanelWidths(widths, width(), StatusPanelNeeds(*StatusBar1, formats_));
    for (int i = 0; i < 6; ++i)
        StatusBar1->SetWidth(i, widths[size_t(i)]);
    if (Profile.wide)
        StatusBar1->SetWidth(6, Profile.panel6Width);
    StatusBar1->Dock();
    // 4.
    Plot.PlotRight = Plot.PlotRect.Right - Plot.LeftMargin;
    // 5. The bitmap at the profile's image size, pen black, filled light grey.
    Plot.CreateBitmap(Profile.grafik.width(), Profile.grafik.height());
    // 6.
    Grafik->show();
    // The group boxes lie over the image.
    SetupBox->raise();
    StatusBox->raise();
    IdentBox->raise();
    StatusBar1->raise();
    // 7. Framers' start bytes, then the identification stop byte.
    Framers.ConfigureStartStop();
}

void TForm1::Timer1Timer()
{
    StatusBar1->SetText(6, formats_.Time(clock_.TimeOfDay()));
}

QCheckBox* TForm1::ChannelCheckBox(int k) const
{
    QCheckBox* const boxes[8] = {CH_I, CH_II, CH_III, CH_VR, CH_VL, CH_VF, CH_C1, CH_RE};
    return boxes[k - 1];
}

ChannelMask TForm1::CheckedChannels() const
{
    ChannelMask mask = 0;
    for (int k = 1; k <= ChannelCount; ++k)
        if (ChannelCheckBox(k)->isChecked())
            mask = static_cast<ChannelMask>(mask | (1u << (k - 1)));
    return mask;
}

// ---- Setup panel -----------------------------------------------------------

void TForm1::SetupButtonClick()
{
    QStringList ports = platform_.listPorts();  // throws when the list cannot be read
    SortPortNames(ports);
    const QString text = ComSetupBox->currentText();
    ComSetupBox->clear();
    ComSetupBox->addItems(ports);
    ComSetupBox->setEditText(text);
    SetupBox->setEnabled(true);
    SetupBox->setVisible(true);
    ComSetupBox->setFocus(Qt::OtherFocusReason);
}

void TForm1::SetupOKButtonClick()
{
    QStringList items;
    for (int i = 0; i < ComSetupBox->count(); ++i)
        items << ComSetupBox->itemText(i);
    const std::optional<QString> name = MatchPortName(items, ComSetupBox->currentText());
    const bool running = ReadState == Receiving;
    if (name) {
        ComPort1->Close();
        ComPort1->Port = *name;
        StatusBar1->SetText(0, QStringLiteral("Port: ") + ComPort1->Port);
        ReadButton->setVisible(true);
        // A load would replace the recording being made.
        LoadButton->setVisible(!running);
        const QString why = OpenModulePort(*ComPort1);
        const bool opened = why.isEmpty();
        if (opened) {
            TransIndex = static_cast<std::uint8_t>(TransBox->ItemIndex());
            AmpIndex = static_cast<std::uint8_t>(AmpBox->ItemIndex());
            FilterIndex = static_cast<std::uint8_t>(FilterBox->ItemIndex());
            ModeIndex = static_cast<std::uint8_t>(ModeBox->ItemIndex());
            SetSwitches();
        } else {
            dialogs_.Message(QStringLiteral("Com-Port not available !!!"), why);
            StatusBar1->SetText(0, QStringLiteral("Port:"));
            // A run in progress keeps its "Stop", so that it can still be
            // ended and saved.
            ReadButton->setVisible(running);
            LoadButton->setVisible(false);
        }
    } else {
        ComSetupBox->setEditText(QStringLiteral("Com-Port"));
    }
    SetupBox->setEnabled(false);
    SetupBox->setVisible(false);
    // The next step is a run.
    (ReadButton->isVisible() ? ReadButton : SetupButton)->setFocus(Qt::OtherFocusReason);
}

void TForm1::SetupCancelButtonClick()
{
    SetupBox->setEnabled(false);
    SetupBox->setVisible(false);
    if (SetupButton->isVisible())
        SetupButton->setFocus(Qt::OtherFocusReason);
}

void TForm1::ModeBoxClick()
{
    if (ModeBox->ItemIndex() == 1)
        for (int k = 1; k <= ChannelCount; ++k)
            ChannelCheckBox(k)->setChecked(true);
}

void TForm1::SetSwitches()
{
    const ChannelMask mask = CheckedChannels();
    Framers.ComDataPacket1.SetSize(DataPacketSize(mask));
    if (mask != 0)
        Plot.LayoutBands(mask);
    Plot.DrawBasic();
    ModuleSettings s;
    s.TransIndex = TransIndex;
    s.AmpIndex = AmpIndex;
    s.FilterIndex = FilterIndex;
    s.ModeIndex = ModeIndex;
    s.Emg = EMGON->isChecked();
    s.Channels = mask;
    ComPort1->Write(BuildConfigCommand(s));
}

// ---- Run control -----------------------------------------------------------

void TForm1::ReadButtonClick()
{
    // What the reader thread took in before this click belongs to the state
    // before it: a run starts with the first packet after "Read" and ends
    // with the last one before "Stop".
    ComPort1->DeliverUntil(ArrivalStamp::Now());
    // Stopping needs no port: a run whose port was lost or closed can still
    // be ended and saved.
    if (ReadState == Idle && !ComPort1->Connected()) {
        dialogs_.Message(QStringLiteral("Please define Com-Port first"));
        return;
    }
    if (ReadState == Idle) {
        ReadButton->setText(QStringLiteral("Stop"));
        Recording.Start();
        ReadState = Receiving;
        StatusBar1->SetText(5, QStringLiteral("Status: Receiving... "));
        SaveButton->setVisible(false);
        LoadButton->setVisible(false);
        SetupButton->setVisible(false);
        PrintButton->setVisible(false);
        ShowRunControls(true);
        Plot.DrawBasic();
    } else {
        ReadState = Idle;
        ReadButton->setText(QStringLiteral("Read"));
        StatusBar1->SetText(5, QStringLiteral("Status: Idle"));
        if (Recording.PacketCount > 0) {
            PrintButton->setVisible(true);
            LoadButton->setVisible(true);
            SetupButton->setVisible(true);
            FileSave();
        } else if (!ComPort1->Connected()) {
            // The port went during the run: "Read" alone would only ask for
            // a port, so the way to define one is offered, and the files.
            PrintButton->setVisible(true);
            LoadButton->setVisible(true);
            SetupButton->setVisible(true);
        }
        ShowRunControls(false);
    }
}

void TForm1::ComPort1LineLost(const QString& reason)
{
    if (ComPort1->Connected())
        return;  // opened again before this came round
    const QString status = LineLostStatus(reason);
    StatusBar1->SetText(0, QStringLiteral("Port:"));
    StatusBar1->SetText(5, status);
    // Said before the run ends, so the save question that follows has its
    // reason.
    dialogs_.Message(QStringLiteral("Com-Port lost !!!"), ComPort1->Port + QStringLiteral(": ") + reason);
    if (ReadState == Receiving) {
        ReadButtonClick();  // as "Stop": the save question, Setup back
        StatusBar1->SetText(5, status);
    } else {
        SetupButton->setVisible(true);
        LoadButton->setVisible(true);
    }
}

void TForm1::ShowRunControls(bool shown)
{
    for (QWidget* w : std::initializer_list<QWidget*>{PulsePanel, RespPanel, StatusButton, ElecButton, CalButton,
                                                      IdentButton})
        w->setVisible(shown);
}

// ---- Live intake -----------------------------------------------------------

void TForm1::Receive(PacketFramer&, QByteArrayView Str)
{
    if (ReadState != Receiving || Recording.Full())
        return;
    TSampleRecord& r = Recording.Append();
    StatusBar1->SetCount(5, QLatin1StringView("Status: Receiving... "), Recording.PacketCount,
                         QLatin1StringView(" packets"));
    if (Plot.CursorX > Plot.PlotRight)
        Plot.DrawBasic();
    // When the packet's last byte came off the line, not when it is handled
    // here: that may be a frame or a stall later.
    r.TimeOfDay = TimeOfDayFrom(clock_.TimeOfDayAt(arrival_.utcUs / 1000));
    // The channels ticked now, not those of the last setup, take the bytes.
    const std::array<std::uint8_t, 8> values = DecodeDataPacket(Str, CheckedChannels());
    std::copy(values.begin(), values.end(), r.Channels);
    Plot.ShowGraph(r, Recording.PacketCount);
    ++Plot.CursorX;
    if (Recording.PacketCount == SampleCapacity) {
        // The run ends once this delivery of received bytes has returned: the
        // save question is modal, and the link must go on being read while it
        // is open. Data packets that arrive meanwhile find the buffer full.
        QMetaObject::invokeMethod(
            this,
            [this] {
                Guarded(dialogs_, [this] {
                    if (ReadState == Receiving)
                        ReadButtonClick();
                });
            },
            Qt::QueuedConnection);
    }
}

// ---- Files and printing ----------------------------------------------------

void TForm1::FileSave()
{
    SaveContext ctx{dialogs_, SaveDialog1, Recording, FileHeader, DataFileName, clock_, formats_};
    bool done = false;
    try {
        done = ::FileSave(ctx);
    } catch (...) {
        // The files could not be written; the recording is intact, so the
        // operator keeps the way to save it elsewhere.
        SaveButton->setVisible(true);
        throw;
    }
    SaveButton->setVisible(!done);
}

void TForm1::SaveButtonClick()
{
    FileSave();
}

void TForm1::LoadButtonClick()
{
    LoadContext ctx{dialogs_, OpenDialog1, Recording, FileHeader, DataFileName, Plot,
                    [this](const QString& s) { StatusBar1->SetText(5, s); }};
    const LoadResult result = LoadDataFile(ctx);
    if (result != LoadResult::Cancelled && Recording.PacketCount > 0)
        PrintButton->setVisible(true);
}

void TForm1::PrintButtonClick()
{
    // One printer for the window's life: the print dialog offers the
    // printer, file and settings chosen last time.
    if (!printer_)
        printer_ = platform_.makePrinter ? platform_.makePrinter()
                                         : std::make_unique<QPrinter>(QPrinter::HighResolution);
    if (!dialogs_.ExecutePrint(*printer_))
        return;
    PrintPlot(*printer_, Plot.Bitmap, PrintHeading(DataFileName, formats_.DateTime(clock_.Now())));
}

// ---- Module indicators -----------------------------------------------------

void TForm1::ReceivePulse(PacketFramer&, QByteArrayView Str)
{
    PulsePanel->setText(PulseText(Str));
}

void TForm1::ReceiveResp(PacketFramer&, QByteArrayView Str)
{
    RespPanel->setText(RespText(Str));
}

void TForm1::ReceiveStatus(PacketFramer&, QByteArrayView Str)
{
    const StatusTexts t = DecodeStatus(Str);
    RespLabel->setText(t.RespWave);
    ChestLabel->setText(t.Chest);
    RALabel->setText(t.RA);
    LALabel->setText(t.LA);
    RLLabel->setText(t.RL);
    LLLabel->setText(t.LL);
    StatusBar1->SetText(1, t.Transmission);
    StatusBar1->SetText(2, t.Amplification);
    StatusBar1->SetText(3, t.Filter);
    if (t.Mode)
        StatusBar1->SetText(4, *t.Mode);
}

void TForm1::ReceiveIdent(PacketFramer&, QByteArrayView Str)
{
    IdentLabel->setText(QStringLiteral("Identification: ") + IdentText(Str));
    IdentBox->setVisible(true);
}

void TForm1::StatusButtonClick()
{
    StatusBox->setVisible(true);
}

void TForm1::StatusHideButtonClick()
{
    StatusBox->setVisible(false);
}

void TForm1::IdentHideButtonClick()
{
    IdentBox->setVisible(false);
}

void TForm1::ElecButtonClick()
{
    ComPort1->Write(ElectrodesCommand);
}

void TForm1::CalButtonClick()
{
    ComPort1->Write(CalibrateCommand);
}

void TForm1::IdentButtonClick()
{
    ComPort1->Write(IdentifyCommand);
}

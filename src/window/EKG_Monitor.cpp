#include "EKG_Monitor.h"

#include "Controls.h"
#include "HandlerGuard.h"
#include "LoadFlow.h"
#include "PacketDecoders.h"
#include "PlotView.h"
#include "PrintPage.h"
#include "SaveFlow.h"
#include "ScreenFit.h"
#include "StatusBar.h"

#include <QFont>
#include <QGroupBox>
#include <QPrinter>

#include <algorithm>
#include <array>

namespace {

constexpr std::uint8_t Idle = 0;
constexpr std::uint8_t Receiving = 3;

// Fonts are given as character height in pixels, as the window was designed.
QFont DesignFont(const QString& family, int pixelHeight)
{
    QFont f(family);
    f.setPixelSize(pixelHeight);
    return f;
}

QFont WindowFont(int pixelHeight) { return DesignFont(QStringLiteral("MS Sans Serif"), pixelHeight); }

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

QPushButton* MakeButton(QWidget* parent, const QString& name, const QString& caption, QRect r,
                        const QFont& font, bool shown)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    b->setGeometry(r);
    b->setFont(font);
    b->setFocusPolicy(Qt::TabFocus);
    b->setVisible(shown);
    return b;
}

QLabel* MakeLabel(QWidget* parent, const QString& name, const QString& text, QRect r, const QFont& font)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setGeometry(r);
    l->setFont(font);
    // Texts from the module are shown literally, never as markup.
    l->setTextFormat(Qt::PlainText);
    return l;
}

QCheckBox* MakeCheck(QWidget* parent, const QString& name, const QString& caption, QRect r, const QFont& font,
                     bool ticked)
{
    auto* c = new QCheckBox(caption, parent);
    c->setObjectName(name);
    c->setGeometry(r);
    c->setFont(font);
    c->setChecked(ticked);
    return c;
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
    // Design bounds (left, top, width, height) at the window's pixels per inch.
    const auto bounds = [this](int l, int t, int w, int h) { return Design(QRect(l, t, w, h)); };
    const QFont f17 = WindowFont(Design(17));
    const QFont f14 = WindowFont(Design(14));
    const QFont f20 = WindowFont(Design(20));

    Grafik = new TPlotView(this, Plot);
    Grafik->setObjectName(QStringLiteral("Grafik"));

    SetupButton = MakeButton(this, QStringLiteral("SetupButton"), QStringLiteral("Setup"), bounds(10, 0, 80, 31), f17, true);
    ReadButton = MakeButton(this, QStringLiteral("ReadButton"), QStringLiteral("Read"), bounds(98, 0, 80, 31), f17, false);
    SaveButton = MakeButton(this, QStringLiteral("SaveButton"), QStringLiteral("Save"), bounds(187, 0, 80, 31), f17, false);
    LoadButton = MakeButton(this, QStringLiteral("LoadButton"), QStringLiteral("Load"), bounds(276, 0, 80, 31), f17, false);
    PrintButton = MakeButton(this, QStringLiteral("PrintButton"), QStringLiteral("Print"), bounds(364, 0, 80, 31), f17, false);

    auto makePanel = [&](const QString& name, const QString& text, QRect r, QColor colour) {
        QLabel* l = MakeLabel(this, name, text, r, f17);
        l->setFrameStyle(QFrame::Panel | QFrame::Raised);
        l->setAlignment(Qt::AlignCenter);
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, colour);
        l->setPalette(pal);
        l->setVisible(false);
        return l;
    };
    PulsePanel = makePanel(QStringLiteral("PulsePanel"), QStringLiteral("Pulse:"), bounds(463, 0, 80, 31), QColor(0, 128, 0));
    RespPanel = makePanel(QStringLiteral("RespPanel"), QStringLiteral("Resp.:"), bounds(551, 0, 80, 31), QColor(0, 0, 255));

    StatusButton = MakeButton(this, QStringLiteral("StatusButton"), QStringLiteral("Status"), bounds(650, 0, 80, 31), f14, false);
    IdentButton = MakeButton(this, QStringLiteral("IdentButton"), QStringLiteral("Identify"), bounds(738, 0, 80, 31), f14, false);
    IdentButton->setToolTip(QStringLiteral("Click to get Module Information"));
    ElecButton = MakeButton(this, QStringLiteral("ElecButton"), QStringLiteral("Electrodes"), bounds(827, 0, 80, 31), f14, false);
    CalButton = MakeButton(this, QStringLiteral("CalButton"), QStringLiteral("Calibrate"), bounds(916, 0, 80, 31), f14, false);
    CalButton->setToolTip(QStringLiteral("Click for a 1mV Rectangle Signal"));

    // Setup panel.
    SetupBox = new QGroupBox(QStringLiteral("Setup"), this);
    SetupBox->setObjectName(QStringLiteral("SetupBox"));
    SetupBox->setGeometry(bounds(59, 69, 277, 474));
    SetupBox->setFont(f20);
    SetupBox->setAutoFillBackground(true);

    ComSetupBox = new QComboBox(SetupBox);
    ComSetupBox->setObjectName(QStringLiteral("ComSetupBox"));
    ComSetupBox->setGeometry(bounds(10, 30, 159, 24));
    ComSetupBox->setFont(WindowFont(Design(15)));
    ComSetupBox->setEditable(true);
    ComSetupBox->setInsertPolicy(QComboBox::NoInsert);
    ComSetupBox->setEditText(QStringLiteral("Com-Port"));
    ComSetupBox->setToolTip(QStringLiteral("Choose Serial Port (only available COM-Ports are shown)"));

    TransBox = new TRadioGroup(QStringLiteral("Transmission"),
                               {QStringLiteral("50 / sec"), QStringLiteral("100 / sec"), QStringLiteral("150 / sec"),
                                QStringLiteral("300 / sec")},
                               SetupBox);
    TransBox->setObjectName(QStringLiteral("TransBox"));
    TransBox->setFont(f17);
    TransBox->setGeometry(bounds(10, 69, 119, 109));
    TransBox->SetItemIndex(1);

    FilterBox = new TRadioGroup(QStringLiteral("Filter"),
                                {QStringLiteral("Off"), QStringLiteral("50 Hz"), QStringLiteral("60 Hz")}, SetupBox);
    FilterBox->setObjectName(QStringLiteral("FilterBox"));
    FilterBox->setFont(f17);
    FilterBox->setGeometry(bounds(148, 69, 119, 90));
    FilterBox->SetItemIndex(1);

    EMGBox = new QGroupBox(QStringLiteral("EMG Filter"), SetupBox);
    EMGBox->setObjectName(QStringLiteral("EMGBox"));
    EMGBox->setFont(f17);
    EMGBox->setGeometry(bounds(148, 167, 119, 51));
    EMGON = MakeCheck(EMGBox, QStringLiteral("EMGON"), QStringLiteral("ON"), bounds(10, 20, 80, 21), f17, false);

    ChannelBox = new QGroupBox(QStringLiteral("Channels"), SetupBox);
    ChannelBox->setObjectName(QStringLiteral("ChannelBox"));
    ChannelBox->setFont(f17);
    ChannelBox->setGeometry(bounds(10, 187, 119, 188));
    CH_I = MakeCheck(ChannelBox, QStringLiteral("CH_I"), QStringLiteral("I"), bounds(10, 20, 61, 21), f17, true);
    CH_II = MakeCheck(ChannelBox, QStringLiteral("CH_II"), QStringLiteral("II"), bounds(10, 39, 61, 21), f17, true);
    CH_III = MakeCheck(ChannelBox, QStringLiteral("CH_III"), QStringLiteral("III"), bounds(10, 59, 61, 21), f17, true);
    CH_VR = MakeCheck(ChannelBox, QStringLiteral("CH_VR"), QStringLiteral("aVR"), bounds(10, 79, 61, 21), f17, false);
    CH_VL = MakeCheck(ChannelBox, QStringLiteral("CH_VL"), QStringLiteral("aVL"), bounds(10, 98, 119, 21), f17, false);
    CH_VF = MakeCheck(ChannelBox, QStringLiteral("CH_VF"), QStringLiteral("aVF"), bounds(10, 118, 70, 21), f17, false);
    CH_C1 = MakeCheck(ChannelBox, QStringLiteral("CH_C1"), QStringLiteral("C1"), bounds(10, 138, 80, 21), f17, false);
    CH_RE = MakeCheck(ChannelBox, QStringLiteral("CH_RE"), QStringLiteral("Resp."), bounds(10, 158, 70, 20), f17, false);

    ModeBox = new TRadioGroup(QStringLiteral("Mode"), {QStringLiteral("Monitoring"), QStringLiteral("Simulation")},
                              SetupBox);
    ModeBox->setObjectName(QStringLiteral("ModeBox"));
    ModeBox->setFont(f17);
    ModeBox->setGeometry(bounds(148, 226, 119, 71));
    ModeBox->SetItemIndex(0);
    connect(ModeBox, &TRadioGroup::Click, this, [this] { Guarded(dialogs_, [this] { ModeBoxClick(); }); });

    AmpBox = new TRadioGroup(QStringLiteral("Amplification"),
                             {QStringLiteral("Stage 1"), QStringLiteral("Stage 2"), QStringLiteral("Stage 3"),
                              QStringLiteral("Stage 4")},
                             SetupBox);
    AmpBox->setObjectName(QStringLiteral("AmpBox"));
    AmpBox->setFont(f17);
    AmpBox->setGeometry(bounds(148, 305, 119, 110));
    AmpBox->SetItemIndex(1);

    for (TRadioGroup* g : {TransBox, FilterBox, ModeBox, AmpBox})
        g->SetPixelsPerInch(platform_.pixelsPerInch);

    SetupOKButton = MakeButton(SetupBox, QStringLiteral("SetupOKButton"), QStringLiteral("OK"), bounds(10, 423, 109, 31), f17, true);
    SetupCancelButton = MakeButton(SetupBox, QStringLiteral("SetupCancelButton"), QStringLiteral("Cancel"),
                                   bounds(148, 423, 109, 31), f17, true);
    SetupBox->setVisible(false);
    SetupBox->setEnabled(false);

    // Module status.
    StatusBox = new QGroupBox(QStringLiteral("Status"), this);
    StatusBox->setObjectName(QStringLiteral("StatusBox"));
    StatusBox->setGeometry(bounds(354, 69, 277, 227));
    StatusBox->setFont(f20);
    StatusBox->setAutoFillBackground(true);
    RespLabel = MakeLabel(StatusBox, QStringLiteral("RespLabel"), QStringLiteral("Resp. Wave:"), bounds(10, 30, 257, 22), f17);
    const QString captions[5] = {QStringLiteral("Chest:"), QStringLiteral("RA:"), QStringLiteral("LA:"),
                                 QStringLiteral("RL:"), QStringLiteral("LL:")};
    QLabel** values[5] = {&ChestLabel, &RALabel, &LALabel, &RLLabel, &LLLabel};
    const QString names[5] = {QStringLiteral("ChestLabel"), QStringLiteral("RALabel"), QStringLiteral("LALabel"),
                              QStringLiteral("RLLabel"), QStringLiteral("LLLabel")};
    for (int i = 0; i < 5; ++i) {
        const int y = 58 + i * 24;
        MakeLabel(StatusBox, QString(), captions[i], bounds(10, y, 60, 22), f17);
        *values[i] = MakeLabel(StatusBox, names[i], QString(), bounds(75, y, 190, 22), f17);
    }
    StatusHideButton = MakeButton(StatusBox, QStringLiteral("StatusHideButton"), QStringLiteral("Hide"),
                                  bounds(187, 185, 80, 31), f17, true);
    StatusBox->setVisible(false);

    // Module identification.
    IdentBox = new QGroupBox(QStringLiteral("Module Identification"), this);
    IdentBox->setObjectName(QStringLiteral("IdentBox"));
    IdentBox->setGeometry(bounds(354, 305, 425, 129));
    IdentBox->setFont(f20);
    IdentBox->setAutoFillBackground(true);
    IdentLabel = MakeLabel(IdentBox, QStringLiteral("IdentLabel"), QStringLiteral("Identification:"),
                           bounds(10, 30, 405, 50), f17);
    IdentLabel->setWordWrap(true);
    IdentLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    IdentHideButton = MakeButton(IdentBox, QStringLiteral("IdentHideButton"), QStringLiteral("OK"),
                                 bounds(335, 88, 80, 31), f17, true);
    IdentBox->setVisible(false);

    // Status bar: seven panels with their design texts and widths.
    StatusBar1 = new TStatusBar(this, 7);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setFont(DesignFont(QStringLiteral("Arial"), Design(15)));
    const QString texts[7] = {QStringLiteral("Port: "), QStringLiteral("Transmission: "),
                              QStringLiteral("Amplification:"), QStringLiteral("Filter:"),
                              QStringLiteral("Mode:"), QStringLiteral("Status: "), QStringLiteral("Time:")};
    const int widths[7] = {100, 100, 100, 130, 100, 100, 100};
    for (int i = 0; i < 7; ++i) {
        StatusBar1->SetText(i, texts[i]);
        StatusBar1->SetWidth(i, widths[i]);
    }
    StatusBar1->SetAlignment(6, Qt::AlignHCenter);
    StatusBar1->BorderWidth = Design(StatusBar1->BorderWidth);
    StatusBar1->resize(width(), Design(29));
    StatusBar1->Dock();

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
}

void TForm1::FormCreate()
{
    // 1. The plot starts at the image's origin.
    Plot.PlotRect.Left = 0;
    Plot.PlotRect.Top = 0;
    // 2. The profile follows the window's outer width at this moment.
    Profile = ProfileForWidth(platform_.outerWidth);
    // 3. Apply it.
    Grafik->setGeometry(Profile.grafik);
    Plot.PlotRect.Right = Profile.plotRight;
    Plot.PlotRect.Bottom = Profile.plotBottom;
    Plot.LeftMargin = static_cast<std::uint8_t>(Profile.leftMargin);
    if (Profile.wide)
        Plot.BandGap = static_cast<std::uint8_t>(Profile.bandGap);
    Plot.TimeLabelShift = static_cast<std::uint8_t>(Profile.timeLabelShift);
    Plot.LabelFontSize = Profile.labelFontSize;
    Plot.TimeFontSize = Profile.timeFontSize;
    QFont sf = StatusBar1->font();
    sf.setPointSize(Profile.statusFontSize);
    StatusBar1->setFont(sf);
    StatusBar1->resize(Profile.statusWidth, Profile.statusHeight);
    for (int i = 0; i < 6; ++i)
        StatusBar1->SetWidth(i, Profile.panelWidths[i]);
    if (Profile.wide)
        StatusBar1->SetWidth(6, Profile.panel6Width);
    StatusBar1->Dock();
    // 4.
    Plot.PlotRight = Plot.PlotRect.Right - Plot.LeftMargin;
    // 5. The bitmap at the image's size, pen black, filled light grey.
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
        bool opened = true;
        try {
            ComPort1->Open();
            ComPort1->SetDTR(true);
            ComPort1->SetRTS(true);
        } catch (const std::exception&) {
            opened = false;
        }
        if (opened) {
            TransIndex = static_cast<std::uint8_t>(TransBox->ItemIndex());
            AmpIndex = static_cast<std::uint8_t>(AmpBox->ItemIndex());
            FilterIndex = static_cast<std::uint8_t>(FilterBox->ItemIndex());
            ModeIndex = static_cast<std::uint8_t>(ModeBox->ItemIndex());
            SetSwitches();
        } else {
            dialogs_.Message(QStringLiteral("Com-Port not available !!!"));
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
}

void TForm1::SetupCancelButtonClick()
{
    SetupBox->setEnabled(false);
    SetupBox->setVisible(false);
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
            // a port, so the way to define one is offered.
            SetupButton->setVisible(true);
        }
        ShowRunControls(false);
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

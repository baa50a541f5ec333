// The window's controls as designed, one table per group, and the builders
// that make each group from its table. Rectangles and font heights are design
// pixels (at 120 pixels per inch); the builders scale them to the window's.

#include "FormDesign.h"

#include "Controls.h"
#include "EKG_Monitor.h"
#include "StatusBar.h"

#include <QComboBox>
#include <QFrame>
#include <QGroupBox>

#include <array>

namespace {

struct Rect {
    int left, top, width, height;
};

struct ControlDesign {
    const char* name;     // object name; empty for a caption nobody addresses
    const char* caption;
    Rect bounds;          // inside the parent
    int fontPixels;
    bool shown;           // shown at start; a check box: ticked at start
};

struct RadioDesign {
    ControlDesign box;
    std::array<const char*, 4> items;  // nullptr after the last
    int itemIndex;                     // chosen at start
};

// ---- the design ------------------------------------------------------------

const struct {
    ControlDesign setup, read, save, load, print;
    ControlDesign pulse, resp;  // panels
    QRgb pulseColour, respColour;
    ControlDesign status, ident, elec, cal;
    const char* identTip;
    const char* calTip;
} TopRow = {
    {"SetupButton", "Setup", {10, 0, 80, 31}, 17, true},
    {"ReadButton", "Read", {98, 0, 80, 31}, 17, false},
    {"SaveButton", "Save", {187, 0, 80, 31}, 17, false},
    {"LoadButton", "Load", {276, 0, 80, 31}, 17, false},
    {"PrintButton", "Print", {364, 0, 80, 31}, 17, false},
    {"PulsePanel", "Pulse:", {463, 0, 80, 31}, 17, false},
    {"RespPanel", "Resp.:", {551, 0, 80, 31}, 17, false},
    qRgb(0, 128, 0),
    qRgb(0, 0, 255),
    {"StatusButton", "Status", {650, 0, 80, 31}, 14, false},
    {"IdentButton", "Identify", {738, 0, 80, 31}, 14, false},
    {"ElecButton", "Electrodes", {827, 0, 80, 31}, 14, false},
    {"CalButton", "Calibrate", {916, 0, 80, 31}, 14, false},
    "Click to get Module Information",
    "Click for a 1mV Rectangle Signal",
};

const struct {
    ControlDesign box;
    ControlDesign port;  // its caption is the edit text at start
    const char* portTip;
    RadioDesign trans, filter;
    ControlDesign emgBox, emg;
    ControlDesign channelBox;
    std::array<ControlDesign, 8> channels;  // I .. Resp
    RadioDesign mode, amp;
    ControlDesign ok, cancel;
} SetupPanel = {
    {"SetupBox", "Setup", {59, 69, 277, 474}, 20, false},
    {"ComSetupBox", "Com-Port", {10, 30, 159, 24}, 15, true},
    "Choose Serial Port (only available COM-Ports are shown)",
    {{"TransBox", "Transmission", {10, 69, 119, 109}, 17, true},
     {"50 / sec", "100 / sec", "150 / sec", "300 / sec"},
     1},
    {{"FilterBox", "Filter", {148, 69, 119, 90}, 17, true}, {"Off", "50 Hz", "60 Hz", nullptr}, 1},
    {"EMGBox", "EMG Filter", {148, 167, 119, 51}, 17, true},
    {"EMGON", "ON", {10, 20, 80, 21}, 17, false},
    {"ChannelBox", "Channels", {10, 187, 119, 188}, 17, true},
    {{
        {"CH_I", "I", {10, 20, 61, 21}, 17, true},
        {"CH_II", "II", {10, 39, 61, 21}, 17, true},
        {"CH_III", "III", {10, 59, 61, 21}, 17, true},
        {"CH_VR", "aVR", {10, 79, 61, 21}, 17, false},
        {"CH_VL", "aVL", {10, 98, 119, 21}, 17, false},
        {"CH_VF", "aVF", {10, 118, 70, 21}, 17, false},
        {"CH_C1", "C1", {10, 138, 80, 21}, 17, false},
        {"CH_RE", "Resp.", {10, 158, 70, 20}, 17, false},
    }},
    {{"ModeBox", "Mode", {148, 226, 119, 71}, 17, true}, {"Monitoring", "Simulation", nullptr, nullptr}, 0},
    {{"AmpBox", "Amplification", {148, 305, 119, 110}, 17, true},
     {"Stage 1", "Stage 2", "Stage 3", "Stage 4"},
     1},
    {"SetupOKButton", "OK", {10, 423, 109, 31}, 17, true},
    {"SetupCancelButton", "Cancel", {148, 423, 109, 31}, 17, true},
};

const struct {
    ControlDesign box;
    ControlDesign respWave;
    // The electrodes: a caption, then the label the status packet fills.
    std::array<ControlDesign, 5> captions;
    std::array<ControlDesign, 5> values;
    ControlDesign hide;
} StatusGroup = {
    {"StatusBox", "Status", {354, 69, 277, 227}, 20, false},
    {"RespLabel", "Resp. Wave:", {10, 30, 257, 22}, 17, true},
    {{
        {"", "Chest:", {10, 58, 60, 22}, 17, true},
        {"", "RA:", {10, 82, 60, 22}, 17, true},
        {"", "LA:", {10, 106, 60, 22}, 17, true},
        {"", "RL:", {10, 130, 60, 22}, 17, true},
        {"", "LL:", {10, 154, 60, 22}, 17, true},
    }},
    {{
        {"ChestLabel", "", {75, 58, 190, 22}, 17, true},
        {"RALabel", "", {75, 82, 190, 22}, 17, true},
        {"LALabel", "", {75, 106, 190, 22}, 17, true},
        {"RLLabel", "", {75, 130, 190, 22}, 17, true},
        {"LLLabel", "", {75, 154, 190, 22}, 17, true},
    }},
    {"StatusHideButton", "Hide", {187, 185, 80, 31}, 17, true},
};

const struct {
    ControlDesign box, text, hide;
} IdentGroup = {
    {"IdentBox", "Module Identification", {354, 305, 425, 129}, 20, false},
    {"IdentLabel", "Identification:", {10, 30, 405, 50}, 17, true},
    {"IdentHideButton", "OK", {335, 88, 80, 31}, 17, true},
};

// Seven panels with their texts and widths; the last one's text centred.
const struct {
    const char* fontFamily;
    int fontPixels;
    int height;
    std::array<const char*, 7> texts;
    std::array<int, 7> widths;
} StatusBarDesign = {
    "Arial",
    15,
    29,
    {"Port: ", "Transmission: ", "Amplification:", "Filter:", "Mode:", "Status: ", "Time:"},
    {100, 100, 100, 130, 100, 100, 100},
};

// ---- making controls from the design -----------------------------------------

QString Text(const char* s)
{
    return QString::fromLatin1(s);
}

// The design's rectangle and font of a control, scaled by `design`.
template <typename W, typename Scale>
W* Place(W* w, const ControlDesign& d, const Scale& design)
{
    w->setObjectName(Text(d.name));
    w->setFont(WindowFont(design(d.fontPixels)));
    const Rect& r = d.bounds;
    w->setGeometry(design(QRect(r.left, r.top, r.width, r.height)));
    return w;
}

template <typename Scale>
QPushButton* MakeButton(QWidget* parent, const ControlDesign& d, const Scale& design)
{
    auto* b = Place(new QPushButton(Text(d.caption), parent), d, design);
    b->setFocusPolicy(Qt::TabFocus);
    b->setVisible(d.shown);
    return b;
}

template <typename Scale>
QLabel* MakeLabel(QWidget* parent, const ControlDesign& d, const Scale& design)
{
    auto* l = Place(new QLabel(Text(d.caption), parent), d, design);
    // Texts from the module are shown literally, never as markup.
    l->setTextFormat(Qt::PlainText);
    return l;
}

template <typename Scale>
QCheckBox* MakeCheck(QWidget* parent, const ControlDesign& d, const Scale& design)
{
    auto* c = Place(new QCheckBox(Text(d.caption), parent), d, design);
    c->setChecked(d.shown);
    return c;
}

template <typename Scale>
QGroupBox* MakeBox(QWidget* parent, const ControlDesign& d, const Scale& design)
{
    return Place(new QGroupBox(Text(d.caption), parent), d, design);
}

// A top-level group box: painted over the plot, hidden at start.
template <typename Scale>
QGroupBox* MakeGroup(QWidget* parent, const ControlDesign& d, const Scale& design)
{
    QGroupBox* g = MakeBox(parent, d, design);
    g->setAutoFillBackground(true);
    return g;
}

template <typename Scale>
TRadioGroup* MakeRadios(QWidget* parent, const RadioDesign& d, const Scale& design)
{
    QStringList items;
    for (const char* item : d.items)
        if (item)
            items << Text(item);
    auto* g = new TRadioGroup(Text(d.box.caption), items, parent);
    Place(g, d.box, design);
    g->SetItemIndex(d.itemIndex);
    return g;
}

// A raised panel of the top row, its text in the given colour.
template <typename Scale>
QLabel* MakePanel(QWidget* parent, const ControlDesign& d, QRgb colour, const Scale& design)
{
    QLabel* l = MakeLabel(parent, d, design);
    l->setFrameStyle(QFrame::Panel | QFrame::Raised);
    l->setAlignment(Qt::AlignCenter);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, QColor(colour));
    l->setPalette(pal);
    l->setVisible(d.shown);
    return l;
}

}  // namespace

QFont DesignFont(const QString& family, int pixelHeight)
{
    QFont f(family);
    f.setPixelSize(pixelHeight);
    return f;
}

QFont WindowFont(int pixelHeight)
{
    return DesignFont(QStringLiteral("MS Sans Serif"), pixelHeight);
}

// ---- the groups --------------------------------------------------------------

void TForm1::BuildTopRow()
{
    const auto design = [this](auto v) { return Design(v); };
    const auto& t = TopRow;
    SetupButton = MakeButton(this, t.setup, design);
    ReadButton = MakeButton(this, t.read, design);
    SaveButton = MakeButton(this, t.save, design);
    LoadButton = MakeButton(this, t.load, design);
    PrintButton = MakeButton(this, t.print, design);
    PulsePanel = MakePanel(this, t.pulse, t.pulseColour, design);
    RespPanel = MakePanel(this, t.resp, t.respColour, design);
    StatusButton = MakeButton(this, t.status, design);
    IdentButton = MakeButton(this, t.ident, design);
    IdentButton->setToolTip(Text(t.identTip));
    ElecButton = MakeButton(this, t.elec, design);
    CalButton = MakeButton(this, t.cal, design);
    CalButton->setToolTip(Text(t.calTip));
}

void TForm1::BuildSetupPanel()
{
    const auto design = [this](auto v) { return Design(v); };
    const auto& s = SetupPanel;
    SetupBox = MakeGroup(this, s.box, design);

    ComSetupBox = Place(new QComboBox(SetupBox), s.port, design);
    ComSetupBox->setEditable(true);
    ComSetupBox->setInsertPolicy(QComboBox::NoInsert);
    ComSetupBox->setEditText(Text(s.port.caption));
    ComSetupBox->setToolTip(Text(s.portTip));

    TransBox = MakeRadios(SetupBox, s.trans, design);
    FilterBox = MakeRadios(SetupBox, s.filter, design);
    EMGBox = MakeBox(SetupBox, s.emgBox, design);
    EMGON = MakeCheck(EMGBox, s.emg, design);
    ChannelBox = MakeBox(SetupBox, s.channelBox, design);
    QCheckBox** const checks[8] = {&CH_I, &CH_II, &CH_III, &CH_VR, &CH_VL, &CH_VF, &CH_C1, &CH_RE};
    for (std::size_t k = 0; k < s.channels.size(); ++k)
        *checks[k] = MakeCheck(ChannelBox, s.channels[k], design);
    ModeBox = MakeRadios(SetupBox, s.mode, design);
    AmpBox = MakeRadios(SetupBox, s.amp, design);
    for (TRadioGroup* g : {TransBox, FilterBox, ModeBox, AmpBox})
        g->SetPixelsPerInch(platform_.pixelsPerInch);

    SetupOKButton = MakeButton(SetupBox, s.ok, design);
    SetupCancelButton = MakeButton(SetupBox, s.cancel, design);

    // Tab goes down the left column, then down the right one, as the panel
    // reads.
    QList<QWidget*> order{ComSetupBox};
    const auto addRadios = [&order](TRadioGroup* g) {
        for (int i = 0; i < g->Count(); ++i)
            order << g->Button(i);
    };
    addRadios(TransBox);
    for (QCheckBox* c : {CH_I, CH_II, CH_III, CH_VR, CH_VL, CH_VF, CH_C1, CH_RE})
        order << c;
    order << SetupOKButton;
    addRadios(FilterBox);
    order << EMGON;
    addRadios(ModeBox);
    addRadios(AmpBox);
    order << SetupCancelButton;
    for (qsizetype i = 0; i + 1 < order.size(); ++i)
        QWidget::setTabOrder(order[i], order[i + 1]);
    SetupBox->setVisible(s.box.shown);
    SetupBox->setEnabled(false);
}

void TForm1::BuildStatusBox()
{
    const auto design = [this](auto v) { return Design(v); };
    const auto& s = StatusGroup;
    StatusBox = MakeGroup(this, s.box, design);
    RespLabel = MakeLabel(StatusBox, s.respWave, design);
    QLabel** const values[5] = {&ChestLabel, &RALabel, &LALabel, &RLLabel, &LLLabel};
    for (std::size_t i = 0; i < s.values.size(); ++i) {
        MakeLabel(StatusBox, s.captions[i], design);
        *values[i] = MakeLabel(StatusBox, s.values[i], design);
    }
    StatusHideButton = MakeButton(StatusBox, s.hide, design);
    StatusBox->setVisible(s.box.shown);
}

void TForm1::BuildIdentBox()
{
    const auto design = [this](auto v) { return Design(v); };
    const auto& s = IdentGroup;
    IdentBox = MakeGroup(this, s.box, design);
    IdentLabel = MakeLabel(IdentBox, s.text, design);
    IdentLabel->setWordWrap(true);
    IdentLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    IdentHideButton = MakeButton(IdentBox, s.hide, design);
    IdentBox->setVisible(s.box.shown);
}

void TForm1::BuildStatusBar()
{
    const auto& s = StatusBarDesign;
    StatusBar1 = new TStatusBar(this, static_cast<int>(s.texts.size()));
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setFont(DesignFont(Text(s.fontFamily), Design(s.fontPixels)));
    for (int i = 0; i < static_cast<int>(s.texts.size()); ++i) {
        StatusBar1->SetText(i, Text(s.texts[std::size_t(i)]));
        StatusBar1->SetWidth(i, s.widths[std::size_t(i)]);
    }
    StatusBar1->SetAlignment(6, Qt::AlignHCenter);
    StatusBar1->BorderWidth = Design(StatusBar1->BorderWidth);
    StatusBar1->resize(width(), Design(s.height));
    StatusBar1->Dock();
}

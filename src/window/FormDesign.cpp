// The window's controls as designed, one table per group, and the builders
// that make each group from its table. Rectangles and font heights are design
// pixels (at 120 pixels per inch); the builders scale them to the window's.

#include "FormDesign.h"

#include "Controls.h"
#include "ScreenFit.h"
#include "StatusBar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include <array>

namespace {

// A plain aggregate, so the tables below can be written as nested brace lists. The fields stand in
// the order of QRect's (x, y, width, height) constructor, which Place relies on.
struct Rect {
    int left, top, width, height;
};

// The rows are filled by position, so a new or moved field means changing every table. Swapping
// name and caption would still compile, as both are const char*.
struct ControlDesign {
    const char* name;     // object name; empty for a caption nobody addresses
    const char* caption;
    // Offsets add up through the parents: CH_I at (10, 20) in ChannelBox at (10, 187) in SetupBox
    // at (59, 69) lands at (79, 276) in the form, in design pixels.
    Rect bounds;          // inside the parent
    int fontPixels;
    // Read by MakeButton, MakePanel and MakeCheck, and by the group builders for their outer box.
    // MakeLabel, MakeBox and MakeRadios ignore it, so their controls simply appear with their
    // parent.
    bool shown;           // shown at start; a check box: ticked at start
};

struct RadioDesign {
    ControlDesign box;
    // MakeRadios skips the null entries, so the group gets one button per text: the filter row
    // {"Off", "50 Hz", "60 Hz", nullptr} yields three.
    std::array<const char*, 4> items;  // nullptr after the last
    int itemIndex;                     // chosen at start
};

// ---- the design ------------------------------------------------------------

const struct {
    // The initialiser below follows this declaration order, colours and tips included. Most
    // members share one type, so two swapped rows would compile and give a button the other's
    // name, caption and place.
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
    // BuildSetupPanel pairs these rows by position with its list of check box pointers. The last
    // field is the starting tick: I, II and III begin ticked, the other five clear.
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
    // Row i belongs to captions[i] and shares its top, so the two form one line: "RA:" and RALabel
    // both sit at 82. Moving a line means editing both tables.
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
    // Each byte becomes one character, so table texts must stay within Latin-1. A non-ASCII letter
    // stored as UTF-8 would show up as two or more wrong characters.
    return QString::fromLatin1(s);
}

// The design's rectangle and font of a control, scaled by `design`.
template <typename W, typename Scale>
W* Place(W* w, const ControlDesign& d, const Scale& design)
{
    // The name is the one from the table, so the unnamed captions get an empty object name.
    // Handing back the same pointer type lets callers wrap the `new` expression and go on with the
    // concrete control.
    w->setObjectName(Text(d.name));
    w->setFont(WindowFont(design(d.fontPixels)));
    const Rect& r = d.bounds;
    // Position and size are both scaled. At 96 pixels per inch a design width of 80 becomes 64,
    // and a left of 10 becomes 8.
    w->setGeometry(design(QRect(r.left, r.top, r.width, r.height)));
    return w;
}

template <typename Scale>
QPushButton* MakeButton(QWidget* parent, const ControlDesign& d, const Scale& design)
{
    auto* b = Place(new QPushButton(Text(d.caption), parent), d, design);
    // The button is reached with Tab but not focused by a mouse click, so clicking it leaves the
    // focus on the control that had it.
    b->setFocusPolicy(Qt::TabFocus);
    // An explicit hide sticks: a button hidden here stays hidden when its parent is shown, until
    // code shows it by itself. One marked as shown still waits for its parent.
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
    // For a check box the flag means ticked, not visible. The box itself is never hidden here and
    // follows its parent.
    c->setChecked(d.shown);
    return c;
}

template <typename Scale>
QGroupBox* MakeBox(QWidget* parent, const ControlDesign& d, const Scale& design)
{
    // Visibility is left alone: the inner boxes for EMG and channels appear with the panel, while
    // the outer groups are hidden by their builders.
    return Place(new QGroupBox(Text(d.caption), parent), d, design);
}

// A top-level group box: painted over the plot, hidden at start.
template <typename Scale>
QGroupBox* MakeGroup(QWidget* parent, const ControlDesign& d, const Scale& design)
{
    QGroupBox* g = MakeBox(parent, d, design);
    // A child widget normally lets its parent's drawing show through. Filling the background keeps
    // the plot from being seen between the controls. Hiding is left to the calling builder, which
    // does it once the children exist.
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
    // The texts are handed over at construction, so the buttons exist before the start choice is
    // set below. With index 1 the transmission group starts at "100 / sec", as indexes count from
    // 0.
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
    // Works on a copy of the label's palette and changes just the text role, so the panel keeps
    // the other colours it inherited.
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, QColor(colour));
    l->setPalette(pal);
    l->setVisible(d.shown);
    return l;
}

// ---- the groups --------------------------------------------------------------

template <typename Scale>
void BuildTopRow(QWidget& form, FormWidgets& w, const Scale& design)
{
    // Creation order matters here: Qt's default Tab order follows it, so the focus moves through
    // the row from left to right.
    const auto& t = TopRow;
    w.SetupButton = MakeButton(&form, t.setup, design);
    w.ReadButton = MakeButton(&form, t.read, design);
    w.SaveButton = MakeButton(&form, t.save, design);
    w.LoadButton = MakeButton(&form, t.load, design);
    w.PrintButton = MakeButton(&form, t.print, design);
    w.PulsePanel = MakePanel(&form, t.pulse, t.pulseColour, design);
    w.RespPanel = MakePanel(&form, t.resp, t.respColour, design);
    w.StatusButton = MakeButton(&form, t.status, design);
    w.IdentButton = MakeButton(&form, t.ident, design);
    w.IdentButton->setToolTip(Text(t.identTip));
    w.ElecButton = MakeButton(&form, t.elec, design);
    w.CalButton = MakeButton(&form, t.cal, design);
    w.CalButton->setToolTip(Text(t.calTip));
}

template <typename Scale>
void BuildSetupPanel(QWidget& form, FormWidgets& w, const Scale& design, int pixelsPerInch)
{
    const auto& s = SetupPanel;
    w.SetupBox = MakeGroup(&form, s.box, design);

    w.ComSetupBox = Place(new QComboBox(w.SetupBox), s.port, design);
    // The combo box must be editable before its text is set, because setEditText does nothing
    // without a line edit. NoInsert keeps a typed port name from being added to the list when
    // Return is pressed.
    w.ComSetupBox->setEditable(true);
    w.ComSetupBox->setInsertPolicy(QComboBox::NoInsert);
    w.ComSetupBox->setEditText(Text(s.port.caption));
    w.ComSetupBox->setToolTip(Text(s.portTip));

    w.TransBox = MakeRadios(w.SetupBox, s.trans, design);
    w.FilterBox = MakeRadios(w.SetupBox, s.filter, design);
    w.EMGBox = MakeBox(w.SetupBox, s.emgBox, design);
    w.EMGON = MakeCheck(w.EMGBox, s.emg, design);
    w.ChannelBox = MakeBox(w.SetupBox, s.channelBox, design);
    // Addresses of the form's pointers, in the order of the channels table. At k = 3 the row "aVR"
    // creates the box stored in CH_VR. A changed order in one list alone would tie captions to the
    // wrong channel pointers.
    QCheckBox** const checks[8] = {&w.CH_I, &w.CH_II, &w.CH_III, &w.CH_VR, &w.CH_VL, &w.CH_VF, &w.CH_C1, &w.CH_RE};
    for (std::size_t k = 0; k < s.channels.size(); ++k)
        *checks[k] = MakeCheck(w.ChannelBox, s.channels[k], design);
    w.ModeBox = MakeRadios(w.SetupBox, s.mode, design);
    w.AmpBox = MakeRadios(w.SetupBox, s.amp, design);
    // Place has scaled just each group's own frame and font. The radio groups are also given the
    // raw pixels per inch, since they know nothing of the `design` function.
    for (TRadioGroup* g : {w.TransBox, w.FilterBox, w.ModeBox, w.AmpBox})
        g->SetPixelsPerInch(pixelsPerInch);

    w.SetupOKButton = MakeButton(w.SetupBox, s.ok, design);
    w.SetupCancelButton = MakeButton(w.SetupBox, s.cancel, design);

    // Tab goes down the left column, then down the right one, as the panel
    // reads.
    QList<QWidget*> order{w.ComSetupBox};
    // Appends the group's buttons one by one in index order, so Tab order is set on the buttons
    // and not on the group box around them.
    const auto addRadios = [&order](TRadioGroup* g) {
        for (int i = 0; i < g->Count(); ++i)
            order << g->Button(i);
    };
    addRadios(w.TransBox);
    for (QCheckBox* c : {w.CH_I, w.CH_II, w.CH_III, w.CH_VR, w.CH_VL, w.CH_VF, w.CH_C1, w.CH_RE})
        order << c;
    order << w.SetupOKButton;
    addRadios(w.FilterBox);
    order << w.EMGON;
    addRadios(w.ModeBox);
    addRadios(w.AmpBox);
    order << w.SetupCancelButton;
    // Links neighbours pairwise from the front, each call building on the one before: A to B, then
    // B to C. The bound i + 1 < size stops at the last pair. Left to creation order, the filter
    // buttons would come before the channels.
    for (qsizetype i = 0; i + 1 < order.size(); ++i)
        QWidget::setTabOrder(order[i], order[i + 1]);
    w.SetupBox->setVisible(s.box.shown);
    // Disabling the box disables everything inside it. Making the panel visible is therefore not
    // enough; its controls take input only once the box is enabled as well.
    w.SetupBox->setEnabled(false);
}

template <typename Scale>
void BuildStatusBox(QWidget& form, FormWidgets& w, const Scale& design)
{
    const auto& s = StatusGroup;
    w.StatusBox = MakeGroup(&form, s.box, design);
    w.RespLabel = MakeLabel(w.StatusBox, s.respWave, design);
    // Must match the order of the values table: i = 1 fills RALabel from the row named "RALabel".
    QLabel** const values[5] = {&w.ChestLabel, &w.RALabel, &w.LALabel, &w.RLLabel, &w.LLLabel};
    for (std::size_t i = 0; i < s.values.size(); ++i) {
        // The caption's pointer is dropped on purpose of the design: StatusBox, its parent, owns
        // and deletes it, and nothing needs to address it later.
        MakeLabel(w.StatusBox, s.captions[i], design);
        *values[i] = MakeLabel(w.StatusBox, s.values[i], design);
    }
    w.StatusHideButton = MakeButton(w.StatusBox, s.hide, design);
    w.StatusBox->setVisible(s.box.shown);
}

template <typename Scale>
void BuildIdentBox(QWidget& form, FormWidgets& w, const Scale& design)
{
    const auto& s = IdentGroup;
    w.IdentBox = MakeGroup(&form, s.box, design);
    w.IdentLabel = MakeLabel(w.IdentBox, s.text, design);
    // The identification text can be longer than one line, so it wraps within the label and starts
    // at the top left instead of being centred vertically.
    w.IdentLabel->setWordWrap(true);
    w.IdentLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    w.IdentHideButton = MakeButton(w.IdentBox, s.hide, design);
    w.IdentBox->setVisible(s.box.shown);
}

template <typename Scale>
void BuildStatusBar(QWidget& form, FormWidgets& w, const Scale& design)
{
    const auto& s = StatusBarDesign;
    // The panel count comes from the texts table. The widths array must have the same length,
    // since the loop below indexes both with i.
    w.StatusBar1 = new TStatusBar(&form, static_cast<int>(s.texts.size()));
    TStatusBar& bar = *w.StatusBar1;
    bar.setObjectName(QStringLiteral("StatusBar1"));
    bar.setFont(DesignFont(Text(s.fontFamily), design(s.fontPixels)));
    for (int i = 0; i < static_cast<int>(s.texts.size()); ++i) {
        bar.SetText(i, Text(s.texts[std::size_t(i)]));
        bar.SetWidth(i, s.widths[std::size_t(i)]);
    }
    // Index 6 is the seventh and last panel, "Time:". It is a fixed number, so inserting a panel
    // before it means changing it here too.
    bar.SetAlignment(6, Qt::AlignHCenter);
    // Scales the bar's current border in place, so this may run only once per bar; at 240 pixels
    // per inch a second pass would give four times the width instead of twice.
    bar.BorderWidth = design(bar.BorderWidth);
    // Takes the form's width at this moment, so the form should have its start size before the
    // controls are built.
    bar.resize(form.width(), design(s.height));
    bar.Dock();
}

}  // namespace

// The form owns the controls as their Qt parent; `w` just receives plain pointers, which are valid
// as long as the form's children live. A second call would create another full set and overwrite
// those pointers.
void BuildControls(QWidget& form, FormWidgets& w, int pixelsPerInch)
{
    // The generic parameter lets one function scale both single lengths and whole rectangles,
    // which is why the builders take it as a template argument.
    const auto design = [pixelsPerInch](const auto& v) { return ScaleDesign(v, pixelsPerInch); };
    BuildTopRow(form, w, design);
    BuildSetupPanel(form, w, design, pixelsPerInch);
    BuildStatusBox(form, w, design);
    BuildIdentBox(form, w, design);
    BuildStatusBar(form, w, design);
}

QFont DesignFont(const QString& family, int pixelHeight)
{
    QFont f(family);
    // The size is set in pixels because callers have already scaled it. A point size would be
    // converted by the screen's resolution once more.
    f.setPixelSize(pixelHeight);
    return f;
}

QFont WindowFont(int pixelHeight)
{
    // If this family is not installed, Qt picks a substitute of the same pixel size, so text
    // widths can differ between systems.
    return DesignFont(QStringLiteral("MS Sans Serif"), pixelHeight);
}


#pragma once
// The window's controls as designed (names, captions, rectangles, fonts,
// shown at start: the tables in FormDesign.cpp) and the builders that make
// them. The builders fill a plain set of pointers; the window that passes
// itself as parent owns the controls, as Qt children.

#include <QFont>
#include <QString>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QWidget;
class TPlotView;
class TRadioGroup;
class TStatusBar;

struct FormWidgets {
    // Top row.
    QPushButton* SetupButton = nullptr;
    QPushButton* ReadButton = nullptr;
    QPushButton* SaveButton = nullptr;
    QPushButton* LoadButton = nullptr;
    QPushButton* PrintButton = nullptr;
    QLabel* PulsePanel = nullptr;
    QLabel* RespPanel = nullptr;
    QPushButton* StatusButton = nullptr;
    QPushButton* IdentButton = nullptr;
    QPushButton* ElecButton = nullptr;
    QPushButton* CalButton = nullptr;
    // The plot's view: made by the window (it shows the window's plot)
    // before the groups below.
    TPlotView* Grafik = nullptr;

    // Setup panel.
    QGroupBox* SetupBox = nullptr;
    QComboBox* ComSetupBox = nullptr;
    TRadioGroup* TransBox = nullptr;
    TRadioGroup* FilterBox = nullptr;
    QGroupBox* EMGBox = nullptr;
    QCheckBox* EMGON = nullptr;
    QGroupBox* ChannelBox = nullptr;
    QCheckBox* CH_I = nullptr;
    QCheckBox* CH_II = nullptr;
    QCheckBox* CH_III = nullptr;
    QCheckBox* CH_VR = nullptr;
    QCheckBox* CH_VL = nullptr;
    QCheckBox* CH_VF = nullptr;
    QCheckBox* CH_C1 = nullptr;
    QCheckBox* CH_RE = nullptr;
    TRadioGroup* ModeBox = nullptr;
    TRadioGroup* AmpBox = nullptr;
    QPushButton* SetupOKButton = nullptr;
    QPushButton* SetupCancelButton = nullptr;

    // Module status and identification.
    QGroupBox* StatusBox = nullptr;
    QLabel* RespLabel = nullptr;
    QLabel* ChestLabel = nullptr;
    QLabel* RALabel = nullptr;
    QLabel* LALabel = nullptr;
    QLabel* RLLabel = nullptr;
    QLabel* LLLabel = nullptr;
    QPushButton* StatusHideButton = nullptr;
    QGroupBox* IdentBox = nullptr;
    QLabel* IdentLabel = nullptr;
    QPushButton* IdentHideButton = nullptr;

    TStatusBar* StatusBar1 = nullptr;
};

// Makes the groups of controls on `form` from their tables, scaled from the
// design's 120 pixels per inch to `pixelsPerInch`, in this order (the order
// of the keyboard focus): top row, setup panel, status box, identification
// box, status bar (docked to the form's bottom at its present size).
void BuildControls(QWidget& form, FormWidgets& w, int pixelsPerInch);

// The window's fonts, given as the design gives them: a character height in
// pixels.
QFont DesignFont(const QString& family, int pixelHeight);
// The controls' font family.
QFont WindowFont(int pixelHeight);

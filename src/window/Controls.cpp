/*
 * Builds a column of radio buttons whose ids are their list positions, so the checked id serves as
 * the item index, and places them again on each resize or change of scale.
 */
#include "Controls.h"

#include "ScreenFit.h"

#include <QFontMetrics>

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent)
{
    group_.setExclusive(true);
    for (int i = 0; i < items.size(); ++i) {
        auto* b = new QRadioButton(items[i], this);
        group_.addButton(b, i);
        buttons_.append(b);
    }
    // setChecked does not raise idClicked, so SetItemIndex moves the choice without emitting
    // Click; idToggled covers both ways.
    connect(&group_, &QButtonGroup::idClicked, this, [this](int) { emit Click(); });
    // Tab lands on the chosen item only; the arrow keys move between items.
    connect(&group_, &QButtonGroup::idToggled, this, [this](int, bool) { UpdateTabStop(); });
    UpdateTabStop();
}

void TRadioGroup::UpdateTabStop()
{
    for (QRadioButton* b : buttons_)
        b->setFocusPolicy(b->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
}

void TRadioGroup::SetItemIndex(int i)
{
    if (i >= 0 && i < buttons_.size())
        buttons_[i]->setChecked(true);
}

void TRadioGroup::resizeEvent(QResizeEvent* e)
{
    QGroupBox::resizeEvent(e);
    LayoutItems();
}

void TRadioGroup::SetPixelsPerInch(int pixelsPerInch)
{
    pixelsPerInch_ = pixelsPerInch;
    LayoutItems();
}

void TRadioGroup::LayoutItems()
{
    if (buttons_.isEmpty())
        return;
    const auto design = [this](int v) { return ScaleDesign(v, pixelsPerInch_); };
    const int top = QFontMetrics(font()).height() + design(2);
    const int avail = std::max(1, height() - top - design(4));
    // With four items and 80 pixels available, rows start 20 apart. In a box too low for that,
    // buttons keep their minimum height and overlap instead of vanishing.
    const int rowH = avail / static_cast<int>(buttons_.size());
    for (int i = 0; i < buttons_.size(); ++i)
        buttons_[i]->setGeometry(design(8), top + i * rowH, width() - design(12), std::max(rowH, design(16)));
}

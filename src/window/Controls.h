#pragma once
// Small widgets the window needs that Qt does not have as such.

#include <QButtonGroup>
#include <QGroupBox>
#include <QRadioButton>
#include <QStringList>

// A group box holding one column of radio buttons, exactly one chosen.
class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent);

    int ItemIndex() const { return group_.checkedId(); }
    void SetItemIndex(int i);
    int Count() const { return static_cast<int>(buttons_.size()); }
    QString Item(int i) const { return buttons_[i]->text(); }
    QRadioButton* Button(int i) const { return buttons_[i]; }

    // Places the buttons evenly in the box (call after setting the geometry).
    void LayoutItems();
    // The pixels per inch the box's inner margins are scaled to (designed
    // at 120).
    void SetPixelsPerInch(int pixelsPerInch);

signals:
    // The operator chose an item.
    void Click();

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    // Only the chosen item takes the focus by Tab, so tabbing into the group
    // lands on it (and Space there changes nothing).
    void UpdateTabStop();

    QButtonGroup group_;
    QList<QRadioButton*> buttons_;
    int pixelsPerInch_ = 120;
};

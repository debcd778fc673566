#pragma once
// Search and filter of the model catalogue table: a search text and three optional ranges (model date, context
// size, output price), each bound switched on by its own check box. Reads section 5, group 1 of the settings
// when it opens and writes it back on OK; the caller then rebuilds the models page.

#include <QDialog>
#include <QString>

#include <cstdint>

class QCheckBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QSlider;
class QWidget;
class SettingsTree;

class DlgModelsFilter : public QDialog {
    Q_OBJECT
public:
    explicit DlgModelsFilter(SettingsTree* settings, QWidget* parent = nullptr);

    void accept() override;

    const QString& searchText() const { return search_; }

    QLineEdit* searchEdit = nullptr;
    QCheckBox* searchOn = nullptr;
    QDateTimeEdit* periodStart = nullptr;
    QCheckBox* periodStartOn = nullptr;
    QDateTimeEdit* periodEnd = nullptr;
    QCheckBox* periodEndOn = nullptr;
    QLabel* periodCaption = nullptr;
    QSlider* contextLower = nullptr; // thousands of tokens, 0..2000
    QCheckBox* contextLowerOn = nullptr;
    QSlider* contextUpper = nullptr;
    QCheckBox* contextUpperOn = nullptr;
    QLabel* contextCaption = nullptr;
    QSlider* priceLower = nullptr; // steps of 0.001 rouble, 0..200
    QCheckBox* priceLowerOn = nullptr;
    QSlider* priceUpper = nullptr;
    QCheckBox* priceUpperOn = nullptr;
    QLabel* priceCaption = nullptr;

private:
    void EnableControls();
    void UpdateCaptions();
    void KeepSliderOrder(QSlider* moved);
    void KeepDateOrder(QDateTimeEdit* moved);

    SettingsTree* settings_;
    QString search_;
    bool loading_ = true;
};

// A date picker of a filter dialog at a template rectangle: day precision, local time, dates from 1969 on.
QDateTimeEdit* PlaceDatePicker(QWidget* parent, int x, int y, int w, int h);

// The picker's value as stored: seconds since 1970 of its local date and time.
std::int64_t PickerSeconds(const QDateTimeEdit* picker);
void SetPickerSeconds(QDateTimeEdit* picker, std::int64_t seconds);

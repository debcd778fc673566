/*
 * Builds the model search and filter dialog, loads it from the filter part of ModelTableSettings,
 * and keeps controls and captions consistent while the user edits. On OK it writes the chosen
 * filter. Every bound has a check box that enables its control. The loading_ flag stops the change
 * handlers from acting while the dialog is set up and while EnableControls swaps the search edit's
 * text. Sliders hold thousands of tokens for context and the stored price divided by 10000. Each
 * lower/upper pair is kept in order: moving one bound past the other drags the other along.
 */
#include "dialogs/screen_fit.h"
#include "dialogs/dlg_model_filter.h"

#include "core/settings_tree.h"
#include "core/settings_views.h"
#include "dialogs/dialog_units.h"
#include "platform/plain_text.h"
#include "render/filter_captions.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

#include <stdexcept>
#include <utility>

using dlgunits::Place;

namespace {

// The disabled search edit shows this text. It never becomes search_, because EnableControls sets
// it while loading_ is true.
const QString kNoSearch = QStringLiteral("поиск не задан");

// The box has no text of its own; its meaning comes from the label or group next to it.
QCheckBox* Check(QWidget* parent, int x, int y, int w, int h) { return Place(new QCheckBox(parent), x, y, w, h); }

// The slider covers 0 to max with no tick marks.
QSlider* Slider(QWidget* parent, int max, int x, int y, int w, int h)
{
    auto* slider = Place(new QSlider(Qt::Horizontal, parent), x, y, w, h);
    slider->setTickPosition(QSlider::NoTicks);
    slider->setRange(0, max);
    return slider;
}

// Gives 1 or 0, the form the stored flags and the caption builders take.
int On(const QCheckBox* box) { return box->isChecked() ? 1 : 0; }

// A caption that cannot be formed (a date without a local form) leaves the label as it was.
template <class F> void SetCaption(QLabel* label, F&& make)
{
    // Only exceptions derived from std::exception are swallowed; any other kind still propagates.
    try {
        label->setText(make());
    } catch (const std::exception&) {
    }
}

} // namespace

// The picker shows only day.month.year. Its minimum is one year before the epoch, so a stored 0,
// as in a store without group 1, shows the epoch's date instead of being raised to the minimum.
QDateTimeEdit* PlaceDatePicker(QWidget* parent, int x, int y, int w, int h)
{
    auto* picker = Place(new QDateTimeEdit(parent), x, y, w, h);
    picker->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    picker->setCalendarPopup(true);
    picker->setMinimumDateTime(QDateTime::fromSecsSinceEpoch(0).addYears(-1));
    picker->setTimeSpec(Qt::LocalTime);
    return picker;
}

// Converts the picker's whole date-time, not just the shown date, to seconds since the epoch.
std::int64_t PickerSeconds(const QDateTimeEdit* picker) { return picker->dateTime().toSecsSinceEpoch(); }

void SetPickerSeconds(QDateTimeEdit* picker, std::int64_t seconds)
{
    picker->setDateTime(QDateTime::fromSecsSinceEpoch(seconds));
}

DlgModelsFilter::DlgModelsFilter(SettingsTree* settings, QWidget* parent)
    : QDialog(parent)
    , settings_(settings)
{
    setWindowTitle(QStringLiteral("Поиск / фильтр моделей"));
    setFixedSize(dlgunits::Size(this, 310, 277));
    FitToScreen(this);

    // The label wraps, because its text does not fit on one line at width 117.
    Place(new TextLabel(QStringLiteral("Название модели или поставщика"), this), 14, 10, 117, 11)->setWordWrap(true);
    searchEdit = Place(new QLineEdit(this), 135, 8, 144, 16);
    searchOn = Check(this, 284, 12, 9, 11);

    Place(new QGroupBox(QStringLiteral("Период"), this), 8, 35, 294, 47);
    Place(new TextLabel(QStringLiteral("с"), this), 18, 52, 8, 8);
    periodStart = PlaceDatePicker(this, 30, 50, 94, 12);
    periodStartOn = Check(this, 129, 50, 10, 11);
    Place(new TextLabel(QStringLiteral("по"), this), 169, 52, 10, 8);
    periodEnd = PlaceDatePicker(this, 184, 50, 94, 12);
    periodEndOn = Check(this, 282, 50, 9, 11);
    // This starting text is replaced by UpdateCaptions at the end of the constructor.
    periodCaption = Place(new TextLabel(QStringLiteral("не ограничен"), this), 19, 68, 272, 9);

    Place(new QGroupBox(QStringLiteral("Емкость модели (размер контекстного окна), токенов"), this), 8, 94, 295, 66);
    Place(new TextLabel(QStringLiteral("от"), this), 17, 114, 8, 8);
    contextLower = Slider(this, kCapacitySliderMax, 31, 112, 250, 12);
    contextLowerOn = Check(this, 284, 111, 10, 11);
    Place(new TextLabel(QStringLiteral("до"), this), 18, 129, 8, 8);
    contextUpper = Slider(this, kCapacitySliderMax, 31, 130, 249, 12);
    contextUpperOn = Check(this, 284, 130, 10, 11);
    contextCaption = Place(new TextLabel(QStringLiteral("не имеет значения"), this), 17, 145, 269, 10);

    Place(new QGroupBox(QStringLiteral("Стоимость токена, руб."), this), 8, 171, 295, 66);
    Place(new TextLabel(QStringLiteral("от"), this), 17, 191, 8, 8);
    priceLower = Slider(this, kCostSliderMax, 31, 189, 250, 12);
    priceLowerOn = Check(this, 284, 188, 10, 11);
    Place(new TextLabel(QStringLiteral("до"), this), 18, 206, 8, 8);
    priceUpper = Slider(this, kCostSliderMax, 31, 207, 249, 12);
    priceUpperOn = Check(this, 284, 207, 10, 11);
    priceCaption = Place(new TextLabel(QStringLiteral("не имеет значения"), this), 19, 223, 269, 10);

    auto* ok = Place(new QPushButton(QStringLiteral("OK"), this), 186, 251, 55, 18);
    ok->setDefault(true);
    auto* cancel = Place(new QPushButton(QStringLiteral("Отмена"), this), 244, 251, 56, 18);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // Initial values; a store without group 1 opens with every flag off and every value 0.
    const ModelTableSettings stored = ModelTableSettings::Read(settings_);
    // search_ holds the real search text apart from the edit, which shows the placeholder while
    // searching is off.
    search_ = stored.searchText;
    searchOn->setChecked(stored.searchOn != 0);
    periodStartOn->setChecked(stored.dateLowerOn != 0);
    periodEndOn->setChecked(stored.dateUpperOn != 0);
    contextLowerOn->setChecked(stored.contextLowerOn != 0);
    contextUpperOn->setChecked(stored.contextUpperOn != 0);
    priceLowerOn->setChecked(stored.priceLowerOn != 0);
    priceUpperOn->setChecked(stored.priceUpperOn != 0);
    // The stored bounds are signed 32-bit numbers.
    contextLower->setValue(static_cast<std::int32_t>(stored.contextLower) / 1000);
    // Integer division drops the remainder, so a stored 128500 shows as 128 and is written back as
    // 128000 on OK. Likewise a price of 25000 shows as 2 and returns as 20000.
    contextUpper->setValue(static_cast<std::int32_t>(stored.contextUpper) / 1000);
    priceLower->setValue(static_cast<std::int32_t>(stored.priceLower) / 10000);
    priceUpper->setValue(static_cast<std::int32_t>(stored.priceUpper) / 10000);
    // The pickers and sliders are set before any handler is connected, so loading them triggers no
    // reordering.
    SetPickerSeconds(periodStart, stored.dateLower);
    SetPickerSeconds(periodEnd, stored.dateUpper);
    // If searching is off, EnableControls below replaces this with the placeholder.
    searchEdit->setText(search_);

    // Edits reach search_ only while searching is on and no load is running, so placeholder text
    // never overwrites the kept search.
    connect(searchEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!loading_ && searchOn->isChecked())
            search_ = text;
    });
    // Each check box is paired with the control it enables.
    const std::pair<QCheckBox*, QWidget*> switches[]
        = {{searchOn, searchEdit},         {periodStartOn, periodStart},   {periodEndOn, periodEnd},
           {contextLowerOn, contextLower}, {contextUpperOn, contextUpper}, {priceLowerOn, priceLower},
           {priceUpperOn, priceUpper}};
    for (const auto& [box, field] : switches) {
        // A field switched on takes the focus: what comes next is setting it.
        connect(box, &QCheckBox::clicked, this, [this, field = field](bool on) {
            // Controls are enabled first, so the search edit shows search_ or the placeholder
            // before the captions are rebuilt from the new flags.
            EnableControls();
            UpdateCaptions();
            if (on)
                field->setFocus(Qt::OtherFocusReason);
        });
    }
    for (QSlider* slider : {contextLower, contextUpper, priceLower, priceUpper}) {
        connect(slider, &QSlider::valueChanged, this, [this, slider] {
            if (loading_)
                return;
            // Dragging the other slider emits valueChanged again and re-enters this handler for
            // it. By then the pair is in order, so that call returns at once.
            KeepSliderOrder(slider);
            UpdateCaptions();
        });
    }
    for (QDateTimeEdit* picker : {periodStart, periodEnd}) {
        connect(picker, &QDateTimeEdit::dateTimeChanged, this, [this, picker] {
            if (loading_)
                return;
            // Moving the other picker re-enters this handler the same way and stops as soon as the
            // dates are in order.
            KeepDateOrder(picker);
            UpdateCaptions();
        });
    }

    // These first calls show the loaded state. loading_ is cleared only after them, so from then
    // on user changes are reordered and captioned.
    EnableControls();
    UpdateCaptions();
    loading_ = false;
}

void DlgModelsFilter::EnableControls()
{
    // The previous value is restored afterwards, so a call made during construction does not end
    // the loading phase early.
    const bool wasLoading = loading_;
    loading_ = true; // the placeholder is not a search text
    if (searchOn->isChecked()) {
        searchEdit->setEnabled(true);
        searchEdit->setText(search_);
    } else {
        searchEdit->setEnabled(false);
        searchEdit->setText(kNoSearch);
    }
    loading_ = wasLoading;
    periodStart->setEnabled(periodStartOn->isChecked());
    periodEnd->setEnabled(periodEndOn->isChecked());
    contextLower->setEnabled(contextLowerOn->isChecked());
    contextUpper->setEnabled(contextUpperOn->isChecked());
    priceLower->setEnabled(priceLowerOn->isChecked());
    priceUpper->setEnabled(priceUpperOn->isChecked());
}

void DlgModelsFilter::UpdateCaptions()
{
    // The date bounds are passed as seconds together with their 0/1 switches, even when a switch
    // is off.
    SetCaption(periodCaption, [this] {
        return PeriodFilterText(PickerSeconds(periodStart), On(periodStartOn), PickerSeconds(periodEnd),
                                On(periodEndOn));
    });
    SetCaption(contextCaption, [this] {
        return CapacityFilterText(contextLower->value(), On(contextLowerOn), contextUpper->value(), On(contextUpperOn));
    });
    SetCaption(priceCaption, [this] {
        return CostFilterText(priceLower->value(), On(priceLowerOn), priceUpper->value(), On(priceUpperOn));
    });
}

void DlgModelsFilter::KeepSliderOrder(QSlider* moved)
{
    // A context slider selects the context pair; any other slider is treated as a price slider.
    QSlider* lower = moved == contextLower || moved == contextUpper ? contextLower : priceLower;
    QSlider* upper = lower == contextLower ? contextUpper : priceUpper;
    // Equal bounds are allowed, and only a crossed pair is corrected.
    if (upper->value() >= lower->value())
        return;
    // The slider not moved follows the one that was. For example, raising context "from" to 200
    // while "to" is 150 sets "to" to 200, and lowering "to" below "from" drags "from" down.
    QSlider* other = moved == lower ? upper : lower;
    other->setValue(moved->value());
}

void DlgModelsFilter::KeepDateOrder(QDateTimeEdit* moved)
{
    if (periodEnd->dateTime() >= periodStart->dateTime())
        return;
    // The picker not moved takes the moved one's date-time, the same rule as for the sliders.
    QDateTimeEdit* other = moved == periodStart ? periodEnd : periodStart;
    other->setDateTime(moved->dateTime());
}

void DlgModelsFilter::accept()
{
    // Without a settings tree nothing is stored, but the dialog still closes as accepted.
    if (settings_) {
        // The value is default-built, not read from the settings, and only its filter members are
        // filled before WriteFilter.
        ModelTableSettings chosen;
        chosen.searchText = search_;
        chosen.searchOn = On(searchOn);
        // Bounds are taken from the controls even when their switch is off, so a later OK keeps
        // the last chosen values.
        chosen.dateLower = PickerSeconds(periodStart);
        chosen.dateLowerOn = On(periodStartOn);
        chosen.dateUpper = PickerSeconds(periodEnd);
        chosen.dateUpperOn = On(periodEndOn);
        // This reverses the loading division. Slider 128 stores 128000 tokens, and price slider 3
        // stores 30000.
        chosen.contextLower = static_cast<std::uint32_t>(contextLower->value() * 1000);
        chosen.contextLowerOn = On(contextLowerOn);
        chosen.contextUpper = static_cast<std::uint32_t>(contextUpper->value() * 1000);
        chosen.contextUpperOn = On(contextUpperOn);
        chosen.priceLower = static_cast<std::uint32_t>(priceLower->value() * 10000);
        chosen.priceLowerOn = On(priceLowerOn);
        chosen.priceUpper = static_cast<std::uint32_t>(priceUpper->value() * 10000);
        chosen.priceUpperOn = On(priceUpperOn);
        chosen.WriteFilter(*settings_);
    }
    // The base accept closes the dialog only after the filter has been written.
    QDialog::accept();
}

/*
 * Edits the search and filter part of the query table settings: three text filters and a start and
 * end date, each turned on by its own check box. The typed texts live in query_, answer_ and
 * model_ and not only in the line edits, because a switched-off edit shows the kNoSearch
 * placeholder; UpdateControls copies from the strings into the edits. quiet_ starts true and is
 * held true while the dialog fills its own controls. It gates the textChanged and dateTimeChanged
 * handlers, so programmatic changes never count as user edits. accept writes all ten values
 * through WriteFilter.
 */
#include "dialogs/screen_fit.h"
#include "dialogs/dlg_queries_filter.h"

#include "core/settings_tree.h"
#include "core/settings_views.h"
#include "dialogs/dialog_units.h"
#include "dialogs/dlg_model_filter.h"
#include "platform/plain_text.h"
#include "render/filter_captions.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <stdexcept>
#include <utility>

using dlgunits::Place;

namespace {

const QString kNoSearch = QStringLiteral("поиск не задан");
// Thirty days of 86,400 seconds each. This is the default span of the period when no dates are
// stored, and after a reset.
constexpr std::int64_t kThirtyDays = 2592000;

QCheckBox* Check(QWidget* parent, int x, int y, int w, int h) { return Place(new QCheckBox(parent), x, y, w, h); }

// Check boxes are passed on as 1 or 0, the form that PeriodFilterText and the settings fields
// take.
int On(const QCheckBox* box) { return box->isChecked() ? 1 : 0; }

// The local calendar date of a time, at midnight.
void SetPickerDay(QDateTimeEdit* picker, std::int64_t seconds)
{
    // For example, any time during a day becomes that day at 00:00 local time, so the picker never
    // carries the hour of now_.
    picker->setDateTime(QDateTime(QDateTime::fromSecsSinceEpoch(seconds).date(), QTime(0, 0)));
}

} // namespace

DlgQueriesFilter::DlgQueriesFilter(SettingsTree* settings, std::function<std::int64_t()> now, QWidget* parent)
    : QDialog(parent)
    , settings_(settings)
    , now_(now ? std::move(now) : [] { return QDateTime::currentSecsSinceEpoch(); })
{
    setWindowTitle(QStringLiteral("Поиск / Фильтр запросов"));
    setFixedSize(dlgunits::Size(this, 310, 170));
    FitToScreen(this);

    Place(new TextLabel(QStringLiteral("По названию или тексту запроса"), this), 10, 10, 120, 10);
    queryEdit = Place(new QLineEdit(this), 134, 8, 148, 14);
    queryOn = Check(this, 288, 10, 10, 11);
    Place(new TextLabel(QStringLiteral("По тексту ответа"), this), 10, 30, 120, 10);
    answerEdit = Place(new QLineEdit(this), 134, 28, 148, 14);
    answerOn = Check(this, 288, 30, 10, 11);
    Place(new TextLabel(QStringLiteral("По названию модели"), this), 10, 50, 120, 10);
    modelEdit = Place(new QLineEdit(this), 134, 48, 148, 14);
    modelOn = Check(this, 288, 50, 10, 11);

    Place(new QGroupBox(QStringLiteral("Период"), this), 8, 70, 294, 50);
    Place(new TextLabel(QStringLiteral("с"), this), 18, 88, 8, 8);
    periodStart = PlaceDatePicker(this, 30, 86, 94, 12);
    periodStartOn = Check(this, 129, 86, 10, 11);
    Place(new TextLabel(QStringLiteral("по"), this), 166, 88, 12, 8);
    periodEnd = PlaceDatePicker(this, 182, 86, 94, 12);
    periodEndOn = Check(this, 282, 86, 10, 11);
    periodCaption = Place(new TextLabel(QStringLiteral("не ограничен"), this), 18, 104, 272, 10);

    resetButton = Place(new QPushButton(QStringLiteral("Сбросить"), this), 8, 140, 60, 18);
    auto* ok = Place(new QPushButton(QStringLiteral("OK"), this), 180, 140, 58, 18);
    ok->setDefault(true);
    auto* cancel = Place(new QPushButton(QStringLiteral("Отмена"), this), 244, 140, 58, 18);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(resetButton, &QPushButton::clicked, this, &DlgQueriesFilter::OnReset);

    // Initial values; without the group-1 slots every flag is off and the period is the last 30 days.
    const QueryTableSettings stored = QueryTableSettings::Read(settings_);
    query_ = stored.queryFilter;
    answer_ = stored.answerFilter;
    model_ = stored.modelFilter;
    // Example with now at 3,000,000 and nothing stored: start becomes 408,000 and end 3,000,000,
    // and SetPickerDay then cuts each to its local midnight.
    const std::int64_t current = now_();
    std::int64_t start = stored.periodStart;
    std::int64_t end = stored.periodEnd;
    if (start < 1)
        start = current - kThirtyDays;
    if (end < 1)
        end = current;
    SetPickerDay(periodStart, start);
    SetPickerDay(periodEnd, end);
    queryEdit->setText(query_);
    answerEdit->setText(answer_);
    modelEdit->setText(model_);
    queryOn->setChecked(stored.queryFilterOn != 0);
    answerOn->setChecked(stored.answerFilterOn != 0);
    modelOn->setChecked(stored.modelFilterOn != 0);
    periodStartOn->setChecked(stored.periodStartOn != 0);
    periodEndOn->setChecked(stored.periodEndOn != 0);

    // Each entry points at one of the dialog's own strings, so the lambda below, which copies the
    // entry, writes into query_, answer_ or model_.
    const struct {
        QLineEdit* edit;
        QCheckBox* on;
        QString* text;
    } texts[] = {{queryEdit, queryOn, &query_}, {answerEdit, answerOn, &answer_}, {modelEdit, modelOn, &model_}};
    for (const auto& t : texts) {
        // The placeholder never becomes a filter text, and unticking keeps what was typed.
        connect(t.edit, &QLineEdit::textChanged, this, [this, t](const QString& text) {
            if (!quiet_ && t.on->isChecked())
                *t.text = text;
        });
    }
    const std::pair<QCheckBox*, QWidget*> switches[] = {{queryOn, queryEdit},
                                                        {answerOn, answerEdit},
                                                        {modelOn, modelEdit},
                                                        {periodStartOn, periodStart},
                                                        {periodEndOn, periodEnd}};
    // field is copied into an init-capture because a structured binding cannot be captured by name
    // before C++20. Only clicked is connected, and setChecked does not emit it, so OnReset's own
    // unticking never reaches this handler.
    for (const auto& [box, field] : switches) {
        // A field switched on takes the focus: what comes next is typing into it.
        connect(box, &QCheckBox::clicked, this, [this, field = field](bool on) {
            UpdateControls();
            UpdatePeriodText();
            if (on)
                field->setFocus(Qt::OtherFocusReason);
        });
    }
    for (QDateTimeEdit* picker : {periodStart, periodEnd}) {
        connect(picker, &QDateTimeEdit::dateTimeChanged, this, [this, picker] {
            if (!quiet_)
                OnDateChange(picker);
        });
    }

    // The first UpdateControls runs while quiet_ is still true, so filling the edits with stored
    // text or the placeholder does not feed back into the strings.
    UpdateControls();
    UpdatePeriodText();
    quiet_ = false;
}

void DlgQueriesFilter::UpdateControls()
{
    // The flag is saved and restored rather than cleared, because the constructor calls this while
    // quiet_ must stay true.
    const bool wasQuiet = quiet_;
    quiet_ = true;
    const struct {
        QLineEdit* edit;
        QCheckBox* on;
        const QString* text;
    } texts[] = {{queryEdit, queryOn, &query_}, {answerEdit, answerOn, &answer_}, {modelEdit, modelOn, &model_}};
    for (const auto& t : texts) {
        const bool on = t.on->isChecked();
        t.edit->setEnabled(on);
        // An unticked edit shows the placeholder. Ticking it again restores the string kept in the
        // member.
        t.edit->setText(on ? *t.text : kNoSearch);
    }
    quiet_ = wasQuiet;
    periodStart->setEnabled(periodStartOn->isChecked());
    periodEnd->setEnabled(periodEndOn->isChecked());
}

void DlgQueriesFilter::UpdatePeriodText()
{
    // A date without a local form leaves the caption as it was.
    try {
        periodCaption->setText(
            PeriodFilterText(PickerSeconds(periodStart), On(periodStartOn), PickerSeconds(periodEnd), On(periodEndOn)));
    } catch (const std::exception&) {
    }
}

void DlgQueriesFilter::OnDateChange(QDateTimeEdit* changed)
{
    // Keeps the end on or after the start by moving the picker the user did not touch to the
    // changed one's date. The move runs quietly, so it does not call back into this method.
    if (periodEnd->dateTime() < periodStart->dateTime()) {
        QDateTimeEdit* other = changed == periodStart ? periodEnd : periodStart;
        const bool wasQuiet = quiet_;
        quiet_ = true;
        other->setDateTime(changed->dateTime());
        quiet_ = wasQuiet;
    }
    UpdatePeriodText();
}

// Clears every switch and text and resets the period to the last thirty days, all quietly.
// UpdateControls and UpdatePeriodText then refresh the edits and the caption once.
void DlgQueriesFilter::OnReset()
{
    const bool wasQuiet = quiet_;
    quiet_ = true;
    for (QCheckBox* box : {queryOn, answerOn, modelOn, periodStartOn, periodEndOn})
        box->setChecked(false);
    query_.clear();
    answer_.clear();
    model_.clear();
    const std::int64_t now = now_();
    SetPickerSeconds(periodStart, now - kThirtyDays);
    SetPickerSeconds(periodEnd, now);
    quiet_ = wasQuiet;
    UpdateControls();
    UpdatePeriodText();
}

void DlgQueriesFilter::accept()
{
    if (settings_) {
        QueryTableSettings chosen;
        // A text is stored even when its switch is off, since an unticked edit keeps what was
        // typed. The On flags record which filters apply.
        chosen.queryFilter = query_;
        chosen.queryFilterOn = On(queryOn);
        chosen.answerFilter = answer_;
        chosen.answerFilterOn = On(answerOn);
        chosen.modelFilter = model_;
        chosen.modelFilterOn = On(modelOn);
        chosen.periodStart = PickerSeconds(periodStart);
        chosen.periodStartOn = On(periodStartOn);
        chosen.periodEnd = PickerSeconds(periodEnd);
        chosen.periodEndOn = On(periodEndOn);
        chosen.WriteFilter(*settings_);
    }
    QDialog::accept();
}

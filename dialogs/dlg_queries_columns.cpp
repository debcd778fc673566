/*
 * Lets the user choose how the query history table is sorted and grouped, and which of its five
 * optional columns it shows. The constructor lays out three framed groups at fixed positions, then
 * loads a QueryTableSettings from settings_ and ticks the matching controls. accept reads the
 * controls back into a new QueryTableSettings and writes its column and sort parts before the
 * dialog closes. Each radio choice is a button id in one of three QButtonGroups, and each stored
 * number is an offset from that group's first id.
 */
#include "dialogs/screen_fit.h"
#include "dialogs/dlg_queries_columns.h"

#include "core/settings_tree.h"
#include "core/settings_views.h"
#include "dialogs/dialog_units.h"
#include "platform/plain_text.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <array>

using dlgunits::Place;

namespace {

// The check boxes' columns, top to bottom.
std::array<bool QueryTableSettings::*, 5> ColumnFlags()
{
    // The constructor and accept both index this array with the same i as columns[], and the
    // captions array in the constructor follows the same order, so any reordering here must be
    // made there too.
    return {&QueryTableSettings::showQuery, &QueryTableSettings::showTokens, &QueryTableSettings::showModel,
            &QueryTableSettings::showChat, &QueryTableSettings::showLink};
}

// Creates a radio button at the given position and registers it in group under id; checkedId and
// Tick later use that id to map between buttons and stored values.
QRadioButton* Radio(QWidget* parent, QButtonGroup* group, int id, const QString& text, int x, int y, int w, int h)
{
    auto* radio = Place(new QRadioButton(text, parent), x, y, w, h);
    group->addButton(radio, id);
    return radio;
}

// Checks the button with that id. An id with no button makes QButtonGroup::button return null and
// leaves the group unchanged, so an out-of-range stored value shows with nothing ticked.
void Tick(QButtonGroup* group, std::int64_t id)
{
    if (QAbstractButton* button = group->button(static_cast<int>(id)))
        button->setChecked(true);
}

} // namespace

QStringList DlgQueriesColumns::PrimaryKeyCaptions()
{
    return {QStringLiteral("по дате запроса"), QStringLiteral("по ID чата")};
}

// The secondary list has one extra leading entry, so its indices are shifted by one from the
// primary list: 0 means no secondary key, and 1 and 2 are the two primary keys.
QStringList DlgQueriesColumns::SecondaryKeyCaptions()
{
    return QStringList{QStringLiteral("не применять")} + PrimaryKeyCaptions();
}

DlgQueriesColumns::DlgQueriesColumns(SettingsTree* settings, QWidget* parent)
    : QDialog(parent)
    , settings_(settings)
{
    setWindowTitle(QStringLiteral("Параметры таблицы запросов"));
    setFixedSize(dlgunits::Size(this, 500, 160));
    FitToScreen(this);

    Place(new QGroupBox(QStringLiteral("Сортировка"), this), 8, 4, 170, 112);
    Place(new TextLabel(QStringLiteral("Основная"), this), 16, 22, 38, 8);
    primaryKey = Place(new QComboBox(this), 56, 20, 112, 12);
    primaryDirection = new QButtonGroup(this);
    Radio(this, primaryDirection, 1001, QStringLiteral("По возрастанию"), 56, 38, 80, 10);
    Radio(this, primaryDirection, 1002, QStringLiteral("По убыванию"), 56, 51, 80, 10);
    Place(new TextLabel(QStringLiteral("Дополн."), this), 16, 69, 36, 8);
    secondaryKey = Place(new QComboBox(this), 56, 67, 112, 12);
    secondaryDirection = new QButtonGroup(this);
    Radio(this, secondaryDirection, 1008, QStringLiteral("По возрастанию"), 56, 85, 80, 10);
    Radio(this, secondaryDirection, 1009, QStringLiteral("По убыванию"), 56, 98, 80, 10);

    Place(new QGroupBox(QStringLiteral("Группировка"), this), 186, 4, 130, 112);
    grouping = new QButtonGroup(this);
    Radio(this, grouping, 1036, QStringLiteral("Не группировать"), 194, 22, 118, 12);
    Radio(this, grouping, 1037, QStringLiteral("Одиночные / запросы в чатах"), 194, 42, 118, 12);
    Radio(this, grouping, 1038, QStringLiteral("Время создания"), 194, 62, 118, 12);
    // The model grouping button stays in the group, hidden and disabled, so id 1039 still exists.
    // A stored grouping of 3 ticks it through Tick, and accept saves 3 again.
    byModel = Radio(this, grouping, 1039, QStringLiteral("По модели"), 194, 82, 118, 12);
    byModel->setEnabled(false);
    byModel->setVisible(false);

    Place(new QGroupBox(QStringLiteral("Выберите поля для вывода в таблице запросов"), this), 324, 4, 168, 112);
    const QString captions[5] = {
        QStringLiteral("Название или текст запроса"),    QStringLiteral("Количество токенов"),
        QStringLiteral("Наименование модели"),           QStringLiteral("Название чата, связанного с запросом"),
        QStringLiteral("Поле перехода к тексту ответа"),
    };
    for (int i = 0; i < 5; ++i)
        columns[i] = Place(new QCheckBox(captions[i], this), 332, 20 + 18 * i, 156, 11);

    auto* ok = Place(new QPushButton(QStringLiteral("OK"), this), 190, 132, 60, 18);
    ok->setDefault(true);
    auto* cancel = Place(new QPushButton(QStringLiteral("Отмена"), this), 254, 132, 60, 18);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // Stored values become control states by offset: sortDescending 0 ticks 1001 and 1 ticks 1002,
    // and grouping 2 ticks 1038. A key outside the combo's range selects index -1.
    const QueryTableSettings stored = QueryTableSettings::Read(settings_);
    for (int i = 0; i < 5; ++i)
        columns[i]->setChecked(stored.*ColumnFlags()[i]);
    primaryKey->addItems(PrimaryKeyCaptions());
    const int key = stored.sortKey;
    primaryKey->setCurrentIndex(key >= 0 && key < primaryKey->count() ? key : -1);
    Tick(primaryDirection, 1001 + static_cast<std::int64_t>(stored.sortDescending));
    secondaryKey->addItems(SecondaryKeyCaptions());
    const int second = stored.secondKey;
    secondaryKey->setCurrentIndex(second >= 0 && second < secondaryKey->count() ? second : -1);
    Tick(secondaryDirection, 1008 + static_cast<std::int64_t>(stored.secondDescending));
    Tick(grouping, 1036 + stored.grouping);
}

void DlgQueriesColumns::accept()
{
    // Without a settings tree nothing is written, but the dialog still closes with the accepted
    // result.
    if (settings_) {
        QueryTableSettings chosen;
        for (int i = 0; i < 5; ++i)
            chosen.*ColumnFlags()[i] = columns[i]->isChecked();
        // A list or radio pair with nothing chosen (an odd stored value) stores the first choice.
        chosen.sortKey = std::max(primaryKey->currentIndex(), 0);
        chosen.sortDescending = primaryDirection->checkedId() == 1002 ? 1 : 0;
        chosen.secondKey = std::max(secondaryKey->currentIndex(), 0);
        chosen.secondDescending = secondaryDirection->checkedId() == 1009 ? 1 : 0;
        // checkedId is -1 when nothing is ticked, which gives -1037 here. That falls back to 0, as
        // does any value outside 0 to 3.
        const int group = grouping->checkedId() - 1036;
        chosen.grouping = group < 0 || group > 3 ? 0 : group;
        chosen.WriteColumns(*settings_);
        chosen.WriteSort(*settings_);
    }
    QDialog::accept();
}

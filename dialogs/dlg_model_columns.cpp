/*
 * Builds the model-table setup dialog at fixed positions, fills its controls from the
 * ModelTableSettings read from settings_, and on OK writes the column and sort choices back and
 * may change every model's inclusion in the database. Each radio group maps its ids to stored
 * values by subtracting the group's first id, so grouping id 1038 is stored as 2. The constructor
 * places all controls before loading values into them. accept reads the controls back, turns
 * out-of-range values into 0, writes only when settings_ is non-null, and then applies the
 * selection switch.
 */
#include "dialogs/screen_fit.h"
#include "dialogs/dlg_model_columns.h"

#include "core/database.h"
#include "core/models_table.h"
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

#include <array>

using dlgunits::Place;

namespace {

// The check boxes' columns, top to bottom.
std::array<bool ModelTableSettings::*, 6> ColumnFlags()
{
    // The order must match columns[] and the caption array in the constructor, because index i in
    // the constructor and in accept pairs box i with flag i. Reordering one list without the
    // others would tie boxes to the wrong settings.
    return {&ModelTableSettings::showLogo,    &ModelTableSettings::showDescription, &ModelTableSettings::showDate,
            &ModelTableSettings::showContext, &ModelTableSettings::showMaxOutput,   &ModelTableSettings::showPrice};
}

// An id with no button in the group leaves every button unticked. For example, a stored direction
// of 5 gives id 1006 in the primary group, and nothing is ticked.
void Tick(QButtonGroup* group, std::int64_t id)
{
    if (QAbstractButton* button = group->button(static_cast<int>(id)))
        button->setChecked(true);
}

// The widget belongs to parent. The group only records it under id, and that id is what checkedId
// later returns.
QRadioButton* Radio(QWidget* parent, QButtonGroup* group, int id, const QString& text, int x, int y, int w, int h)
{
    auto* radio = Place(new QRadioButton(text, parent), x, y, w, h);
    group->addButton(radio, id);
    return radio;
}

// A group with no button ticked reads as 0, as the window's checked-radio query gives it.
int CheckedId(const QButtonGroup* group)
{
    // checkedId gives -1 when no button is ticked, and that -1 is turned into 0 here.
    const int id = group->checkedId();
    return id < 0 ? 0 : id;
}

} // namespace

// There are six rows, and the row index is stored as sortKey. accept accepts only rows 0 to 5.
QStringList DlgModelColumns::PrimaryKeyCaptions()
{
    // The control sorts its rows; this is that order, and the row is the stored value.
    return {QStringLiteral("по дате модели"),
            QStringLiteral("по емкости модели"),
            QStringLiteral("по макс. объему выходных данных"),
            QStringLiteral("по названию модели"),
            QStringLiteral("по наименованию поставщика"),
            QStringLiteral("по стоимости выходных данных")};
}

// Row 0 means no secondary sort, so primary row k sits at secondary row k+1. For example, "по
// названию модели" is primary row 3 and secondary row 4, and accept allows 0 to 6 here.
QStringList DlgModelColumns::SecondaryKeyCaptions()
{
    return QStringList{QStringLiteral("не применять")} + PrimaryKeyCaptions();
}

DlgModelColumns::DlgModelColumns(SettingsTree* settings, Database& db, QWidget* parent)
    : QDialog(parent)
    , settings_(settings)
    , db_(db)
{
    setWindowTitle(QStringLiteral("Параметры таблицы моделей"));
    setFixedSize(dlgunits::Size(this, 524, 191));
    FitToScreen(this);

    Place(new QGroupBox(QStringLiteral("Сортировка"), this), 12, 4, 175, 112);
    Place(new TextLabel(QStringLiteral("Основная"), this), 20, 22, 42, 8);
    primaryKey = Place(new QComboBox(this), 56, 21, 120, 12);
    // The group is parented to the dialog, so it is destroyed with it. A QButtonGroup is exclusive
    // by default, so at most one direction is ticked.
    primaryDirection = new QButtonGroup(this);
    Radio(this, primaryDirection, 1001, QStringLiteral("По возрастанию"), 56, 38, 78, 9);
    Radio(this, primaryDirection, 1002, QStringLiteral("По убыванию"), 56, 51, 78, 9);
    Place(new TextLabel(QStringLiteral("Дополн."), this), 21, 69, 29, 8);
    secondaryKey = Place(new QComboBox(this), 55, 68, 120, 12);
    secondaryDirection = new QButtonGroup(this);
    Radio(this, secondaryDirection, 1008, QStringLiteral("По возрастанию"), 55, 85, 78, 9);
    Radio(this, secondaryDirection, 1009, QStringLiteral("По убыванию"), 55, 97, 78, 9);

    Place(new QGroupBox(QStringLiteral("Управление выбором моделей"), this), 14, 122, 283, 31);
    selection = new QButtonGroup(this);
    Radio(this, selection, 1045, QStringLiteral("Ручной выбор"), 24, 134, 62, 12);
    Radio(this, selection, 1046, QStringLiteral("Включить все"), 109, 134, 68, 12);
    Radio(this, selection, 1047, QStringLiteral("Исключить все"), 183, 134, 69, 12);

    Place(new QGroupBox(QStringLiteral("Группировка"), this), 201, 7, 95, 110);
    grouping = new QButtonGroup(this);
    Radio(this, grouping, 1036, QStringLiteral("Не группировать"), 213, 24, 72, 12);
    Radio(this, grouping, 1037, QStringLiteral("Серия модели"), 213, 44, 72, 12);
    Radio(this, grouping, 1038, QStringLiteral("Типы данных"), 213, 63, 68, 12);
    Radio(this, grouping, 1039, QStringLiteral("Категории"), 213, 82, 67, 12);

    Place(new QGroupBox(QStringLiteral("Выберите поля для вывода в таблице моделей"), this), 309, 7, 204, 146);
    const QString columnCaptions[6] = {
        QStringLiteral("Поставщик модели (совмещено с названинем)"),
        QStringLiteral("Описание модели ИИ"),
        QStringLiteral("Дата модели (публикации или добавления в базу)"),
        QStringLiteral("Емкость в токенах (размер контекстного окна)"),
        QStringLiteral("Максимальное количество генерации токенов"),
        QStringLiteral("Цена 1 токена в руб. (на входе / на выходе)"),
    };
    // The boxes are stacked 20 units apart from y = 24, so box 5 sits at y = 124.
    for (int i = 0; i < 6; ++i)
        columns[i] = Place(new QCheckBox(columnCaptions[i], this), 320, 24 + 20 * i, 183, 11);

    auto* ok = Place(new QPushButton(QStringLiteral("OK"), this), 193, 162, 60, 18);
    ok->setDefault(true);
    auto* cancel = Place(new QPushButton(QStringLiteral("Отмена"), this), 256, 162, 55, 18);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // Initial values.
    const ModelTableSettings stored = ModelTableSettings::Read(settings_);
    // Each box is read from its flag through the member pointer at the same index.
    for (int i = 0; i < 6; ++i)
        columns[i]->setChecked(stored.*ColumnFlags()[i]);

    primaryKey->addItems(PrimaryKeyCaptions());
    const int key = stored.sortKey;
    // A stored key outside the list sets index -1, which leaves the list with no row. accept later
    // stores that as 0.
    primaryKey->setCurrentIndex(key >= 0 && key < primaryKey->count() ? key : -1);
    // A stored direction of 0 ticks 1001 (ascending) and 1 ticks 1002, which is the inverse of the
    // subtraction in accept.
    Tick(primaryDirection, 1001 + static_cast<std::int64_t>(stored.sortDirection));
    secondaryKey->addItems(SecondaryKeyCaptions());
    const int second = stored.secondKey;
    secondaryKey->setCurrentIndex(second >= 0 && second < secondaryKey->count() ? second : -1);
    Tick(secondaryDirection, 1008 + static_cast<std::int64_t>(stored.secondDirection));
    // Selection always opens on manual choice, because nothing about it is read from the settings.
    Tick(selection, 1045);
    // Grouping values 0 to 3 tick ids 1036 to 1039.
    Tick(grouping, 1036 + stored.grouping);
}

void DlgModelColumns::accept()
{
    // The settings are read again, so members that have no control here keep their stored values
    // in what is written.
    ModelTableSettings chosen = ModelTableSettings::Read(settings_);
    for (int i = 0; i < 6; ++i)
        chosen.*ColumnFlags()[i] = columns[i]->isChecked();
    // The separate input and output price columns have no box here: the dialog turns them off.
    chosen.showInput = false;
    chosen.showOutput = false;
    const int key = primaryKey->currentIndex();
    // No row (-1) or a row past 5 becomes 0.
    chosen.sortKey = key < 0 || key > 5 ? 0 : key;
    // Id 1001 gives 0 and id 1002 gives 1.
    chosen.sortDirection = CheckedId(primaryDirection) - 1001;
    const int second = secondaryKey->currentIndex();
    // The secondary list has seven rows, so 0 to 6 is kept. Row 0 means no secondary sort.
    chosen.secondKey = second < 0 || second > 6 ? 0 : second;
    chosen.secondDirection = CheckedId(secondaryDirection) - 1008;
    const int group = CheckedId(grouping) - 1036;
    // For example, 1039 - 1036 = 3 is kept, while an unticked group gives 0 - 1036, which becomes
    // 0.
    chosen.grouping = group < 0 || group > 3 ? 0 : group;
    // Without a settings tree nothing is written, but the database switch below still applies.
    if (settings_) {
        chosen.WriteColumns(*settings_);
        chosen.WriteSort(*settings_);
    }
    // Manual choice (1045) leaves the models' inclusion as it is. The other two choices change
    // every model before the dialog closes.
    if (selection->checkedId() == 1046)
        setAllModelsIncluded(db_, true);
    else if (selection->checkedId() == 1047)
        setAllModelsIncluded(db_, false);
    // The base accept runs last, so the caller sees Accepted only after the settings and the
    // database are updated.
    QDialog::accept();
}

#include "dialogs/dlg_queries_columns.h"

#include "core/settings_tree.h"
#include "dialogs/dlg_model_units.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

using dlgunits::Place;

namespace {

const char* const kColumnLeaves[5] = {
    "s3.g1.p1.leaf.word1", "s3.g1.p2.leaf.word1", "s3.g1.p3.leaf.word1", "s3.g1.p4.leaf.word1",
    "s3.g1.p4.leaf.word2",
};

QRadioButton* Radio(QWidget* parent, QButtonGroup* group, int id, const QString& text, int x, int y, int w, int h)
{
    auto* radio = Place(new QRadioButton(text, parent), x, y, w, h);
    group->addButton(radio, id);
    return radio;
}

void Tick(QButtonGroup* group, std::int64_t id)
{
    if (QAbstractButton* button = group->button(static_cast<int>(id)))
        button->setChecked(true);
}

} // namespace

bool HasQueryTableGroup(const SettingsTree* settings)
{
    return settings && settings->GroupCount(3) > 1 && settings->PairCount(3, 1) > 4;
}

QStringList DlgQueriesColumns::PrimaryKeyCaptions()
{
    return {QStringLiteral("по дате запроса"), QStringLiteral("по ID чата")};
}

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

    Place(new QGroupBox(QStringLiteral("Сортировка"), this), 8, 4, 170, 112);
    Place(new QLabel(QStringLiteral("Основная"), this), 16, 22, 38, 8);
    primaryKey = Place(new QComboBox(this), 56, 20, 112, 12);
    primaryDirection = new QButtonGroup(this);
    Radio(this, primaryDirection, 1001, QStringLiteral("По возрастанию"), 56, 38, 80, 10);
    Radio(this, primaryDirection, 1002, QStringLiteral("По убыванию"), 56, 51, 80, 10);
    Place(new QLabel(QStringLiteral("Дополн."), this), 16, 69, 36, 8);
    secondaryKey = Place(new QComboBox(this), 56, 67, 112, 12);
    secondaryDirection = new QButtonGroup(this);
    Radio(this, secondaryDirection, 1008, QStringLiteral("По возрастанию"), 56, 85, 80, 10);
    Radio(this, secondaryDirection, 1009, QStringLiteral("По убыванию"), 56, 98, 80, 10);

    Place(new QGroupBox(QStringLiteral("Группировка"), this), 186, 4, 130, 112);
    grouping = new QButtonGroup(this);
    Radio(this, grouping, 1036, QStringLiteral("Не группировать"), 194, 22, 118, 12);
    Radio(this, grouping, 1037, QStringLiteral("Одиночные / запросы в чатах"), 194, 42, 118, 12);
    Radio(this, grouping, 1038, QStringLiteral("Время создания"), 194, 62, 118, 12);
    byModel = Radio(this, grouping, 1039, QStringLiteral("По модели"), 194, 82, 118, 12);
    byModel->setEnabled(false);
    byModel->setVisible(false);

    Place(new QGroupBox(QStringLiteral("Выберите поля для вывода в таблице запросов"), this), 324, 4, 168, 112);
    const QString captions[5] = {
        QStringLiteral("Название или текст запроса"),
        QStringLiteral("Количество токенов"),
        QStringLiteral("Наименование модели"),
        QStringLiteral("Название чата, связанного с запросом"),
        QStringLiteral("Поле перехода к тексту ответа"),
    };
    for (int i = 0; i < 5; ++i)
        columns[i] = Place(new QCheckBox(captions[i], this), 332, 20 + 18 * i, 156, 11);

    auto* ok = Place(new QPushButton(QStringLiteral("OK"), this), 190, 132, 60, 18);
    ok->setDefault(true);
    auto* cancel = Place(new QPushButton(QStringLiteral("Отмена"), this), 254, 132, 60, 18);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    const bool group1 = HasQueryTableGroup(settings_);
    for (int i = 0; i < 5; ++i) {
        const std::int64_t fallback = i == 4 ? 1 : 0;
        columns[i]->setChecked((group1 ? settings_->Int(kColumnLeaves[i]) : fallback) != 0);
    }
    auto value = [this](const char* position, std::int64_t fallback) -> std::int64_t {
        return settings_ ? settings_->Int(position) : fallback;
    };
    primaryKey->addItems(PrimaryKeyCaptions());
    const std::int64_t key = value("s3.int1", 0);
    primaryKey->setCurrentIndex(key >= 0 && key < primaryKey->count() ? static_cast<int>(key) : -1);
    Tick(primaryDirection, 1001 + value("s3.int2", 1));
    secondaryKey->addItems(SecondaryKeyCaptions());
    const std::int64_t second = value("s3.int3", 0);
    secondaryKey->setCurrentIndex(second >= 0 && second < secondaryKey->count() ? static_cast<int>(second) : -1);
    Tick(secondaryDirection, 1008 + value("s3.int4", 0));
    Tick(grouping, 1036 + value("s3.long2", 0));
}

void DlgQueriesColumns::accept()
{
    if (HasQueryTableGroup(settings_)) {
        for (int i = 0; i < 5; ++i)
            settings_->SetInt(kColumnLeaves[i], columns[i]->isChecked() ? 1 : 0);
    }
    if (settings_) {
        // A list or radio pair with nothing chosen (an odd stored value) stores the first choice.
        settings_->SetInt("s3.int1", std::max(primaryKey->currentIndex(), 0));
        settings_->SetInt("s3.int2", primaryDirection->checkedId() == 1002 ? 1 : 0);
        settings_->SetInt("s3.int3", std::max(secondaryKey->currentIndex(), 0));
        settings_->SetInt("s3.int4", secondaryDirection->checkedId() == 1009 ? 1 : 0);
        const int group = grouping->checkedId() - 1036;
        settings_->SetInt("s3.long2", group < 0 || group > 3 ? 0 : group);
    }
    QDialog::accept();
}

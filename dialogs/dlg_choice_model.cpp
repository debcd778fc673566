/*
 * A list dialog over the favourite models that either just browses them or records the ticked ones
 * in `chosen`. Init builds the widgets and takes the starting `chosen` from the caller, the chat
 * or the setting. It reads the favourite rows and the free rows from the database once, into
 * included_ and free_, and the search and the free-only box later refill the tree only from those
 * vectors. Each tree item keeps its model id and record id in hidden columns 1 and 2, which
 * RowOfModel and the Row* readers use. filling_ is raised around every change the code makes to
 * check marks, so OnItemChanged reacts only to the user's own ticks. Closing saves the window
 * rectangle and the search text once, and only the Choice twin outside a chat writes `chosen` to
 * the setting.
 */
#include "dialogs/dlg_choice_model.h"

#include "core/chat_tree_ops.h"
#include "core/models_table.h"
#include "core/notifier.h"
#include "core/settings_positions.h"
#include "core/settings_tree.h"
#include "core/settings_views.h"
#include "core/tree_chats.h"
#include "dialogs/dialog_placement.h"
#include "dialogs/dialog_units.h"
#include "dialogs/dlg_model_parameters.h"
#include "platform/message_box.h"
#include "platform/plain_text.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>

using dlgunits::Place;

namespace {

// The settings slot that holds this dialog's window rectangle, shared by both kinds.
constexpr int kRectSlot = 6;

// Removes only the first matching entry; an absent entry is ignored.
void RemoveFirst(PathList& list, const QString& entry)
{
    const auto it = std::find(list.begin(), list.end(), entry);
    if (it != list.end())
        list.erase(it);
}

bool Contains(const PathList& list, const QString& entry)
{
    return std::find(list.begin(), list.end(), entry) != list.end();
}

} // namespace

// Example: "GPT-4o: mini" becomes "GPT4OMINI", so a search typed as "gpt4o mini" normalises to the
// same text and finds it.
QString DlgChoiceModel::Normalize(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c == u' ' || c == u'-' || c == u':')
            continue;
        out += c.toUpper(); // every letter, Cyrillic too: the user types in either case
    }
    return out;
}

// Any mode other than 0 counts as 1, and a chat id given without a tree is dropped, so Init falls
// back to the setting.
DlgChoiceModel::DlgChoiceModel(SettingsTree* settings, Database& db, int mode, const TreeChats* chatTree, int chatId,
                               QWidget* parent)
    : QDialog(parent)
    , twin_(Twin::Choice)
    , settings_(settings)
    , db_(db)
    , mode_(mode == 0 ? 0 : 1)
    , chatId_(chatTree ? chatId : 0)
{
    Init({}, chatTree);
}

DlgChoiceModel::DlgChoiceModel(Twin twin, SettingsTree* settings, Database& db, const QStringList& initial,
                               QWidget* parent)
    : QDialog(parent)
    , twin_(twin)
    , settings_(settings)
    , db_(db)
    , mode_(1)
    , chatId_(0)
{
    // Only the request editor's twin starts from the stored search; it is set before Init, so the
    // edit shows it before the textChanged handler is connected.
    if (HasModelChoiceSearchLeaf(settings_))
        search_ = settings_->Text(pos::kModelChoiceSearchText);
    Init(initial, nullptr);
}

DlgChoiceModel2::DlgChoiceModel2(SettingsTree* settings, Database& db, const QString& list, QWidget* parent)
    : DlgChoiceModel(
        Twin::Request, settings, db,
        [&] {
            // Splits the caller's joined list by the shared path-list rules and passes it to the
            // base as the starting `chosen`.
            PathList ids;
            SplitPathList(ids, list);
            return QStringList(ids.begin(), ids.end());
        }(),
        parent)
{
}

void DlgChoiceModel::Init(const QStringList& initial, const TreeChats* chatTree)
{
    setWindowTitle(QStringLiteral("Выбор модели ИИ"));
    message = [](QWidget* owner, const QString& text) { ShowMessageBox(owner, text); };
    setSizeGripEnabled(true);
    resize(dlgunits::Size(this, 317, 236));

    list = Place(new QTreeWidget(this), 7, 7, 303, 175);
    list->setColumnCount(3);
    // Columns 1 and 2 hold the model id and the record id of each row; they stay hidden and are
    // read back by RowOfModel, RowModel and RowRecordId.
    list->setHeaderLabels({QStringLiteral("Models"), QStringLiteral("Data"), QStringLiteral("IdRec")});
    list->setHeaderHidden(true);
    list->setColumnHidden(1, true);
    list->setColumnHidden(2, true);
    list->setColumnWidth(0, 400);
    list->setRootIsDecorated(false);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    auto* frame = Place(new QGroupBox(this), 6, 180, 205, 20);
    searchEdit = Place(new QLineEdit(this), 7, 184, 205, 15);
    searchEdit->setText(search_);
    freeOnly = Place(new QCheckBox(QStringLiteral("только бесплатные"), this), 216, 185, 79, 11);
    multiple = Place(new QCheckBox(QStringLiteral("Выбрать несколько моделей"), this), 8, 213, 110, 12);
    okButton = Place(new QPushButton(QStringLiteral("OK"), this), 123, 208, 60, 20);
    okButton->setDefault(true);
    parametersButton = Place(new QPushButton(QStringLiteral("Параметры"), this), 185, 208, 60, 20);
    closeButton = Place(new QPushButton(QStringLiteral("Закрыть"), this), 247, 208, 60, 20);

    const QIcon icon = LoadPngIcon(364, 16);
    if (!icon.isNull())
        setWindowIcon(icon);

    // Browse mode has nothing to confirm, so only Parameters and Close remain; AddRow also gives
    // its items no check boxes.
    if (mode_ == 0) {
        okButton->setVisible(false);
        multiple->setVisible(false);
        setWindowTitle(QStringLiteral("Избранные модели ИИ"));
    }

    // The request twin starts from the caller's list, a chat from its active models, and otherwise
    // the list comes from the chosen-models setting.
    chosen.clear();
    if (twin_ == Twin::Request) {
        chosen.assign(initial.begin(), initial.end());
    } else if (chatId_ != 0 && chatTree) {
        const QStringList active = ListActiveModelNames(*chatTree, chatId_);
        chosen.assign(active.begin(), active.end());
    } else {
        SplitPathList(chosen, GetChosenModels(settings_));
    }
    // Two or more starting models turn on multiple ticking; otherwise ticking one row unticks the
    // rest.
    multiple->setChecked(chosen.size() >= 2);

    auto* anchors = new AnchorLayout(this);
    anchors->AddAnchor(list, 0, 0, 1, 1);
    anchors->AddAnchor(frame, 0, 1, 1, 0);
    anchors->AddAnchor(searchEdit, 0, 1, 1, 0);
    anchors->AddAnchor(freeOnly, 1, 1, 0, 0);
    anchors->AddAnchor(multiple, 0, 1, 1, 0);
    anchors->AddAnchor(parametersButton, 1, 1, 0, 0);
    anchors->AddAnchor(okButton, 1, 1, 0, 0);
    anchors->AddAnchor(closeButton, 1, 1, 0, 0);

    // Before the first catalogue download there is nothing to choose from: say where the models come from
    // rather than report the missing table as an SQL failure.
    if (ModelCatalogueMissing(db_)) {
        NotifyUser(QStringLiteral("Каталог моделей ещё не загружен: откройте «Модели», чтобы загрузить его."));
    } else {
        // The flag picks the set: favourites for included_, free models for free_; both are read
        // only here.
        LoadRows(included_, false);
        LoadRows(free_, true);
    }
    // Reset here because ScrollToLastChosen sets it only when the last chosen model is shown.
    current_ = -1;
    FillList();
    ScrollToLastChosen();

    connect(list, &QTreeWidget::itemClicked, this, &DlgChoiceModel::OnItemClicked);
    connect(list, &QTreeWidget::itemChanged, this, &DlgChoiceModel::OnItemChanged);
    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(parametersButton, &QPushButton::clicked, this, &DlgChoiceModel::OnParameters);
    connect(multiple, &QCheckBox::clicked, this, &DlgChoiceModel::OnMultiple);
    connect(freeOnly, &QCheckBox::clicked, this, &DlgChoiceModel::OnFreeOnly);
    // Each edit refilters the favourites from included_; the free-only list ignores the search.
    connect(searchEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        search_ = text;
        FillList();
    });
}

void DlgChoiceModel::LoadRows(std::vector<Row>& rows, bool freeOnly)
{
    rows.clear();
    std::vector<ModelChoiceRow> read;
    // LoadModelChoices fills read with either the favourites or the free models, as freeOnly says.
    LoadModelChoices(db_, freeOnly, read);
    for (const ModelChoiceRow& choice : read) {
        Row row;
        row.id = static_cast<int>(choice.id);
        row.model = choice.model;
        const QString name = QString::fromUtf8(choice.name);
        const QString prename = QString::fromUtf8(choice.prename);
        row.display
            = prename.isEmpty() ? SetApart(name).Text() : Sentence(u"%1: %2", SetApart(prename), SetApart(name));
        // The search looks at what the row shows.
        row.key = Normalize(prename.isEmpty() ? name.left(kApartLimit)
                                              : prename.left(kApartLimit) + name.left(kApartLimit));
        rows.push_back(std::move(row));
    }
}

void DlgChoiceModel::FillList()
{
    // Raised while items are rebuilt, so setting their check states does not reach OnItemChanged.
    filling_ = true;
    list->clear();
    // An empty search shows every favourite; otherwise a row stays when its key contains the
    // normalised search. Chosen models that are filtered out come back as grey rows, and sorting
    // by display text comes last, so row indices hold only until the next fill.
    const QString needle = Normalize(search_);
    for (const Row& row : included_) {
        if (needle.isEmpty() || row.key.contains(needle))
            AddRow(row);
    }
    AddChosenOutsideList();
    list->sortItems(0, Qt::AscendingOrder);
    filling_ = false;
}

void DlgChoiceModel::AddChosenOutsideList()
{
    // Only choose mode has ticks to keep in sight.
    if (mode_ != 1)
        return;
    const PathList ticked = chosen;
    for (const QString& model : ticked) {
        // Empty entries and models already shown are skipped, so each chosen model appears once.
        if (model.isEmpty() || RowOfModel(model) >= 0)
            continue;
        Row row;
        row.model = model;
        const auto favourite
            = std::find_if(included_.begin(), included_.end(), [&](const Row& r) { return r.model == model; });
        std::string name, prename;
        int context = 0;
        double price = 0;
        // A favourite that is not shown was filtered out: by the free-only list when it is on, and
        // otherwise by the search.
        if (favourite != included_.end()) {
            row = *favourite;
            row.display
                += freeOnly->isChecked() ? QStringLiteral("  — не бесплатная") : QStringLiteral("  — скрыта поиском");
        } else if (getModelInfo(db_, model.toStdString(), name, prename, context, price) && name != "[deleted]") {
            row.display = Sentence(u"%1  — не в Избранном", SetApart(QString::fromStdString(name)));
        } else {
            row.display = Sentence(u"%1  — нет в каталоге моделей", SetApart(model));
        }
        // Unless it came from a favourite, the row keeps record id 0.
        AddRow(row);
        // AddRow appends, so the last item is the one just added; the caller sorts afterwards.
        QTreeWidgetItem* item = list->topLevelItem(list->topLevelItemCount() - 1);
        item->setForeground(0, palette().brush(QPalette::Disabled, QPalette::Text));
    }
}

void DlgChoiceModel::AddRow(const Row& row)
{
    // The hidden columns carry the model id and the record id as text.
    auto* item = new QTreeWidgetItem(list, {row.display, row.model, QString::number(row.id)});
    if (mode_ == 1) {
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, Contains(chosen, row.model) ? Qt::Checked : Qt::Unchecked);
    } else {
        // Browse mode clears the flag so that no check box is shown.
        item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
    }
}

// A linear scan of the shown items by hidden model id; rows that the filter hides are not found.
int DlgChoiceModel::RowOfModel(const QString& model) const
{
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        if (list->topLevelItem(i)->text(1) == model)
            return i;
    }
    return -1;
}

QString DlgChoiceModel::RowModel(int row) const
{
    // An out-of-range row, such as current_ of -1 before any click, has no item, so this gives an
    // empty id, RowRecordId 0 and RowTicked false.
    const QTreeWidgetItem* item = list->topLevelItem(row);
    return item ? item->text(1) : QString();
}

int DlgChoiceModel::RowRecordId(int row) const
{
    const QTreeWidgetItem* item = list->topLevelItem(row);
    return item ? item->text(2).toInt() : 0;
}

bool DlgChoiceModel::RowTicked(int row) const
{
    const QTreeWidgetItem* item = list->topLevelItem(row);
    return item && item->checkState(0) == Qt::Checked;
}

void DlgChoiceModel::ScrollToLastChosen()
{
    // Only the last chosen model is looked for; nothing happens when it is empty or not in the
    // list.
    if (chosen.empty() || chosen.back().isEmpty())
        return;
    const int row = RowOfModel(chosen.back());
    if (row < 0)
        return;
    list->scrollToItem(list->topLevelItem(row));
    // Made current so that Parameters and OnMultiple act on it without a click.
    current_ = row;
}

void DlgChoiceModel::SelectOnly(int row)
{
    QTreeWidgetItem* item = list->topLevelItem(row);
    if (!item)
        return;
    list->clearSelection();
    item->setSelected(true);
    list->setCurrentItem(item);
}

void DlgChoiceModel::UntickAll()
{
    // Guarded so that chosen is not updated item by item; the caller clears chosen itself.
    filling_ = true;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        list->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
    filling_ = false;
}

void DlgChoiceModel::OnItemClicked(QTreeWidgetItem* item)
{
    // A click only moves the highlight and current_; ticking is handled in OnItemChanged.
    const int row = list->indexOfTopLevelItem(item);
    if (row < 0)
        return;
    SelectOnly(row);
    current_ = row;
}

void DlgChoiceModel::OnItemChanged(QTreeWidgetItem* item, int column)
{
    // Reacts only to the user's check-box changes in column 0 in choose mode.
    if (filling_ || column != 0 || mode_ != 1)
        return;
    const int row = list->indexOfTopLevelItem(item);
    if (row < 0)
        return;
    const bool ticked = item->checkState(0) == Qt::Checked;
    SelectOnly(row);
    current_ = row;
    // In single mode, ticking a row unticks all others and restarts chosen; e.g. with A ticked,
    // ticking B leaves chosen = [B], and unticking B leaves it empty.
    if (!multiple->isChecked()) {
        filling_ = true;
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            if (i != row)
                list->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
        }
        filling_ = false;
        chosen.clear();
    }
    const QString model = item->text(1);
    // In multiple mode chosen keeps the order of ticking, and unticking removes the model wherever
    // it stands.
    if (ticked)
        chosen.push_back(model);
    else
        RemoveFirst(chosen, model);
}

// Virtual, so a subclass can replace the modal parameters dialog; included is read after exec
// returns.
int DlgChoiceModel::RunParameters(int recordId, int& included)
{
    DlgModelParameters dialog(db_, settings_, recordId, false, this);
    const int result = dialog.exec();
    included = dialog.included();
    return result;
}

void DlgChoiceModel::OnParameters()
{
    // With no current row, the record id is 0.
    const int id = RowRecordId(current_);
    int included = 0;
    const int result = RunParameters(id, included);
    QTreeWidgetItem* item = list->topLevelItem(current_);
    // Accepted with the favourite flag cleared: the model leaves both chosen and the list, and its
    // item is deleted with filling_ raised.
    if (result == QDialog::Accepted && included == 0) {
        if (item) {
            RemoveFirst(chosen, item->text(1));
            filling_ = true;
            delete item;
            filling_ = false;
        }
    } else if (included == 1 && item) {
        SelectOnly(current_);
        list->setFocus();
    }
}

void DlgChoiceModel::OnFreeOnly()
{
    // The free list replaces the favourites and ignores the search, so the search edit is hidden
    // while it shows; chosen models outside it are added in grey as usual.
    if (freeOnly->isChecked()) {
        searchEdit->setVisible(false);
        filling_ = true;
        list->clear();
        for (const Row& row : free_)
            AddRow(row);
        AddChosenOutsideList();
        list->sortItems(0, Qt::AscendingOrder);
        filling_ = false;
    } else {
        // Back to the favourites, filtered by the current search, and scrolled to the last chosen
        // model.
        searchEdit->setVisible(true);
        FillList();
        ScrollToLastChosen();
    }
}

void DlgChoiceModel::OnMultiple()
{
    // Turning multiple ticking on keeps every tick; the request twin also sets every shown tick
    // from chosen.
    if (multiple->isChecked()) {
        if (twin_ == Twin::Request) {
            filling_ = true;
            for (int i = 0; i < list->topLevelItemCount(); ++i) {
                QTreeWidgetItem* item = list->topLevelItem(i);
                item->setCheckState(0, Contains(chosen, item->text(1)) ? Qt::Checked : Qt::Unchecked);
            }
            filling_ = false;
        }
        return;
    }
    // Turning it off keeps at most one tick, the current row's if it was ticked. The request twin
    // does nothing without a current row; the other twin then unticks everything and empties
    // chosen.
    const bool valid = current_ >= 0 && current_ < list->topLevelItemCount();
    if (twin_ == Twin::Request && !valid)
        return;
    const bool wasTicked = valid && RowTicked(current_);
    UntickAll();
    chosen.clear();
    if (wasTicked) {
        filling_ = true;
        list->topLevelItem(current_)->setCheckState(0, Qt::Checked);
        filling_ = false;
        const QString model = RowModel(current_);
        if (twin_ == Twin::Choice || !Contains(chosen, model))
            chosen.push_back(model);
    }
    if (valid) {
        SelectOnly(current_);
        list->setFocus();
        list->scrollToItem(list->topLevelItem(current_));
    }
}

void DlgChoiceModel::accept()
{
    // Only choose mode with nothing ticked takes this path.
    if (mode_ == 1 && chosen.empty()) {
        const QList<QTreeWidgetItem*> highlighted = list->selectedItems();
        if (!highlighted.isEmpty()) {
            // A row highlighted but not ticked is the model the user means.
            filling_ = true;
            highlighted.front()->setCheckState(0, Qt::Checked);
            filling_ = false;
            chosen.push_back(highlighted.front()->text(1));
        } else if (twin_ == Twin::Request) {
            message(this, QStringLiteral("Не выбрана ни одна модель ИИ.\n\nОтметьте модель в списке галочкой (или "
                                         "выделите её строку щелчком) и нажмите OK."));
            return;
        }
    }
    // Only the setting-bound twin writes chosen; a chat and the request editor read chosen after
    // OK. An empty list is stored as "openrouter/free".
    if (twin_ == Twin::Choice && chatId_ == 0) {
        QString text = JoinPathList(chosen);
        if (text.isEmpty())
            text = QStringLiteral("openrouter/free");
        if (HasChosenModelsLeaf(settings_))
            settings_->SetText(pos::kChosenModels, text);
    }
    QDialog::accept();
}

void DlgChoiceModel::done(int result)
{
    // done runs for OK, Close and closing the window alike; closed_ makes the saving happen once.
    if (!closed_) {
        closed_ = true;
        SaveDialogRect(this, settings_, kRectSlot);
        if (HasModelChoiceSearchLeaf(settings_))
            settings_->SetText(pos::kModelChoiceSearchText, search_);
    }
    QDialog::done(result);
}

void DlgChoiceModel::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The stored rectangle is applied on the first show only, so later shows keep whatever the
    // user changed.
    if (!placed_) {
        placed_ = true;
        RestoreDialogRect(this, settings_, kRectSlot);
    }
}

#pragma once
// The user's favourite models (rows of `models` with `included` 1) in a list in which the models of new queries
// are ticked. DlgChoiceModel browses (mode 0: a read-only list with a parameters button) or chooses (mode 1) for
// the chosen-models setting or for a chat of the chat tree dialog; DlgChoiceModel2 chooses for the request
// editor, starting from the caller's list and storing nothing itself. After OK the caller reads `chosen`.
//
// Both remember their window rectangle in slot 6 and the search text as ModelChoiceSearchText
// (pos::kModelChoiceSearchText), however they close; only DlgChoiceModel2 starts from that text.

#include "core/path_list.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class Database;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class SettingsTree;
class TreeChats;

class DlgChoiceModel : public QDialog {
    Q_OBJECT
public:
    struct Row {
        int id = 0; // `models` row id
        QString display; // "prename: name", or the name alone
        QString model; // the service's model id
        QString key; // the display text normalised for the search
    };

    // chatTree and chatId: the chat tree dialog's tree and the chat selected in it (0: none); the chosen list
    // then starts from that chat's active models and OK leaves the setting alone.
    DlgChoiceModel(SettingsTree* settings, Database& db, int mode, const TreeChats* chatTree = nullptr, int chatId = 0,
                   QWidget* parent = nullptr);

    // The ticked model ids, in the order of ticking.
    PathList chosen;

    int currentRow() const { return current_; }
    const QString& searchText() const { return search_; }
    const std::vector<Row>& includedRows() const { return included_; }
    const std::vector<Row>& freeRows() const { return free_; }

    // Drops ' ', '-' and ':' and upper-cases every letter; every other character stays.
    static QString Normalize(const QString& text);

    // OK in choose mode with no row ticked takes the highlighted row; the request editor's twin, with none
    // highlighted either, says what to do and stays open.
    void accept() override;
    void done(int result) override;

    // A message box; tests replace it.
    std::function<void(QWidget* owner, const QString& text)> message;

protected:
    // The stored rectangle is placed once the window (and so its frame) exists.
    void showEvent(QShowEvent* event) override;

public:
    // Row index of the list item with that model id, -1 when none.
    int RowOfModel(const QString& model) const;
    QString RowModel(int row) const;
    int RowRecordId(int row) const;
    bool RowTicked(int row) const;

    QTreeWidget* list = nullptr;
    QLineEdit* searchEdit = nullptr;
    QCheckBox* freeOnly = nullptr;
    QCheckBox* multiple = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* parametersButton = nullptr;
    QPushButton* closeButton = nullptr;

protected:
    enum class Twin {
        Choice,
        Request
    };
    DlgChoiceModel(Twin twin, SettingsTree* settings, Database& db, const QStringList& initial, QWidget* parent);

    // Opens the model parameters dialog for the row id; gives its result and sets the favourite flag it ends with.
    virtual int RunParameters(int recordId, int& included);

    void OnParameters();

private:
    void Init(const QStringList& initial, const TreeChats* chatTree);
    void LoadRows(std::vector<Row>& rows, bool freeOnly);
    void FillList();
    void AddRow(const Row& row);
    // Adds a marked, ticked row for each chosen model the list does not show (hidden by the search, not among
    // the favourites or the free ones, or missing from the catalogue), so that nothing chosen is out of sight.
    void AddChosenOutsideList();
    void ScrollToLastChosen();
    void OnItemClicked(QTreeWidgetItem* item);
    void OnItemChanged(QTreeWidgetItem* item, int column);
    void OnFreeOnly();
    void OnMultiple();
    void SelectOnly(int row);
    void UntickAll();

    Twin twin_;
    SettingsTree* settings_;
    Database& db_;
    int mode_;
    int chatId_;
    std::vector<Row> included_;
    std::vector<Row> free_;
    int current_ = -1;
    QString search_;
    bool filling_ = false;
    bool closed_ = false;
    bool placed_ = false;
};

class DlgChoiceModel2 : public DlgChoiceModel {
    Q_OBJECT
public:
    // list: model ids joined by ';'.
    DlgChoiceModel2(SettingsTree* settings, Database& db, const QString& list, QWidget* parent = nullptr);
};

#pragma once
// The card editor of the examples page: one card of assets.db at a time, with navigation by id, new and
// deleted cards, and the card on screen saved whenever it is left (OK, Cancel, Escape, the close box,
// Previous, Next, New Record).

#include "core/card_store.h"

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>

class QGridLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTextEdit;

// What the editor takes from the rest of the program; every empty member has a plain default.
struct CardEditorHooks {
    // The two text editors for the request and the instruction (the program gives its marker editor).
    std::function<QTextEdit*(QWidget* parent)> makeEditor;
    // "Шаблоны запросов" and "Инструкции": the two collections.
    std::function<void(QWidget* owner)> openTemplates;
    std::function<void(QWidget* owner)> openPrompts;
    // Message boxes: error, information and a Yes/No question (true for Yes).
    std::function<void(QWidget*, const QString&)> error;
    std::function<void(QWidget*, const QString&)> information;
    std::function<bool(QWidget*, const QString&)> ask;
};

class DlgFacadeCardData : public QDialog {
    Q_OBJECT
public:
    // Opens the database, brings its table up to date and shows the card (or the first one by id).
    DlgFacadeCardData(QString databasePath, std::int64_t cardId, CardEditorHooks hooks = {}, QWidget* parent = nullptr,
                      int busyTimeoutMs = CardStore::kDefaultBusyTimeoutMs);
    ~DlgFacadeCardData() override;

    std::int64_t CurrentId() const { return currentId_; }
    // False after a failed open or schema step: then nothing is saved and only closing is offered.
    bool IsUsable() const { return usable_; }

    void ShowRecord(const FacadeCardData& card);
    FacadeCardData ReadForm() const;
    void ClearForm();
    bool LoadRecordById(std::int64_t id);
    bool SaveRecord();
    bool DeleteRecord();

    void OnNewRecord();
    // A blank card, shown in the first place, that is stored only when something was typed into it and it is
    // kept (OK, Previous, Next, New Record): leaving it by Cancel, Escape or the close box writes nothing.
    void StartNewCard();
    void OnPrevious();
    void OnNext();
    void OnDelete();
    void OnTemplates();
    void OnPrompts();

    // OK, Cancel, Escape and the close box all end here: the card is saved first.
    void done(int result) override;

    QLabel* idText = nullptr; // 1073
    QLineEdit* posEdit = nullptr; // 1010
    QLineEdit* captionEdit = nullptr; // 1011
    QLineEdit* categoryEdit = nullptr; // 1012
    QLineEdit* subcategoryEdit = nullptr; // 1013
    QPlainTextEdit* descriptionEdit = nullptr; // 1014
    QLineEdit* colorEdit = nullptr; // 1015
    QLineEdit* colorExtraEdit = nullptr; // 1016
    QLineEdit* imageSvgEdit = nullptr; // 1017
    QLineEdit* queryIdEdit = nullptr; // 1018
    QLineEdit* modelEdit = nullptr; // 1020
    QLineEdit* promptIdEdit = nullptr; // 1019
    QLineEdit* promptNameEdit = nullptr; // 1021
    QTextEdit* queryEdit = nullptr; // 1074
    QTextEdit* promptEdit = nullptr; // 1075
    QPushButton* newButton = nullptr; // 1076
    QPushButton* previousButton = nullptr; // 1077
    QPushButton* nextButton = nullptr; // 1078
    QPushButton* deleteButton = nullptr; // 1079
    QPushButton* templatesButton = nullptr; // 1080
    QPushButton* promptsButton = nullptr; // 1081
    QPushButton* okButton = nullptr;
    QPushButton* cancelButton = nullptr;

private:
    void BuildControls();
    // The grid of the record's fields, with their labels.
    QGridLayout* LayOutFields();
    void OnInitDialog();
    void OfferOnlyClosing();
    void Error(const QString& text);
    void Information(const QString& text);
    bool Ask(const QString& text);
    void ShowFirstOrClear();
    // Previous (false) or Next (true): saves, then moves by id.
    void Step(bool forward);

    QString databasePath_;
    std::int64_t currentId_;
    CardEditorHooks hooks_;
    CardStore store_;
    bool usable_ = false;
    bool closing_ = false;
    bool newCard_ = false; // the form is a card StartNewCard began and nothing has stored yet
    FacadeCardData newCardStart_; // that card as it was shown
};

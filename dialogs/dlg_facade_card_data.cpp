/*
 * An editor for the rows of the cards table, one card at a time. It opens its own store on the
 * given database path and saves the shown card before every move. OnInitDialog opens the store and
 * checks the schema; on failure it reports the error, disables everything but OK and Cancel, and
 * leaves usable_ false, so no save or delete reaches the store. ShowRecord and ReadForm map a
 * FacadeCardData to the widgets and back, and currentId_ holds the id of the shown card (0 or less
 * while nothing stored is shown). The hooks may supply message boxes, text editors and the
 * template and prompt actions; without them, standard message boxes and plain editors are used.
 */
#include "dialogs/screen_fit.h"
#include "dialogs/dlg_facade_card_data.h"

#include "platform/message_box.h"
#include "platform/plain_text.h"

#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

// A font by family, with a style hint for matching when the family is missing, at the given point
// size and never bold.
QFont EditorFont(const QString& family, QFont::StyleHint hint, int points)
{
    QFont font(family);
    font.setStyleHint(hint);
    font.setPointSize(points);
    font.setBold(false);
    return font;
}

// Clearing first and setting the current font and colour before setPlainText gives the new text
// that font and black, whatever the previous card left behind.
void SetEditorText(QTextEdit* editor, const QFont& font, const QString& text)
{
    editor->clear();
    editor->setFont(font);
    editor->setCurrentFont(font);
    editor->setTextColor(Qt::black);
    editor->setPlainText(text);
}

} // namespace

DlgFacadeCardData::DlgFacadeCardData(QString databasePath, std::int64_t cardId, CardEditorHooks hooks, QWidget* parent,
                                     int busyTimeoutMs)
    : QDialog(parent)
    , databasePath_(std::move(databasePath))
    , currentId_(cardId)
    , hooks_(std::move(hooks))
    , store_(busyTimeoutMs)
{
    // Every store failure is reported through Error, and so through the hook when one is set.
    store_.onError = [this](const QString& text) { Error(text); };
    // The widgets must exist before OnInitDialog fills them.
    BuildControls();
    OnInitDialog();
}

DlgFacadeCardData::~DlgFacadeCardData() = default;

void DlgFacadeCardData::BuildControls()
{
    setWindowTitle(QStringLiteral("Facade Card Data"));
    setObjectName(QStringLiteral("DlgFacadeCardData"));

    auto line = [this](const char* name) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QString::fromLatin1(name));
        return edit;
    };
    // A framed label: the id is only shown, and ReadForm takes the id from currentId_ instead.
    idText = new TextLabel(this);
    idText->setObjectName(QStringLiteral("idText"));
    idText->setFrameShape(QFrame::Box);
    idText->setMinimumWidth(80);
    posEdit = line("posEdit");
    captionEdit = line("captionEdit");
    categoryEdit = line("categoryEdit");
    subcategoryEdit = line("subcategoryEdit");
    descriptionEdit = new QPlainTextEdit(this);
    descriptionEdit->setObjectName(QStringLiteral("descriptionEdit"));
    // The description wraps at the widget width, and Tab leaves it rather than inserting a tab.
    descriptionEdit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    descriptionEdit->setTabChangesFocus(true);
    descriptionEdit->setFixedHeight(72);
    colorEdit = line("colorEdit");
    colorExtraEdit = line("colorExtraEdit");
    imageSvgEdit = line("imageSvgEdit");
    queryIdEdit = line("queryIdEdit");
    modelEdit = line("modelEdit");
    promptIdEdit = line("promptIdEdit");
    promptNameEdit = line("promptNameEdit");

    auto makeEditor = [this](const char* name) {
        // A hook-made editor is used as given; without one, a plain QTextEdit that refuses rich
        // text is created.
        QTextEdit* editor = hooks_.makeEditor ? hooks_.makeEditor(this) : nullptr;
        if (!editor) {
            editor = new QTextEdit(this);
            editor->setAcceptRichText(false);
        }
        // Reparented in both cases, so the dialog owns the editor.
        editor->setParent(this);
        editor->setObjectName(QString::fromLatin1(name));
        editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        // Tab inserts a tab in the query and prompt editors, unlike the description field.
        editor->setTabChangesFocus(false);
        return editor;
    };
    queryEdit = makeEditor("queryEdit");
    promptEdit = makeEditor("promptEdit");

    auto button = [this](const char* name, const QString& text) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        // No auto-default, so Enter in a field presses only OK.
        b->setAutoDefault(false);
        return b;
    };
    newButton = button("newButton", QStringLiteral("New Record"));
    previousButton = button("previousButton", QStringLiteral("Previous"));
    nextButton = button("nextButton", QStringLiteral("Next"));
    deleteButton = button("deleteButton", QStringLiteral("Delete"));
    templatesButton = button("templatesButton", QStringLiteral("Шаблоны запросов"));
    promptsButton = button("promptsButton", QStringLiteral("Инструкции"));
    okButton = button("okButton", QStringLiteral("OK"));
    okButton->setDefault(true);
    cancelButton = button("cancelButton", QStringLiteral("Cancel"));

    QGridLayout* fields = LayOutFields();

    auto* texts = new QHBoxLayout;
    texts->addWidget(queryEdit, 1);
    texts->addWidget(promptEdit, 1);

    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {newButton, previousButton, nextButton, deleteButton, templatesButton, promptsButton})
        buttons->addWidget(b);
    buttons->addStretch(1);
    buttons->addWidget(okButton);
    buttons->addWidget(cancelButton);

    auto* top = new QVBoxLayout(this);
    top->addLayout(fields);
    top->addLayout(texts, 1);
    top->addLayout(buttons);
    resize(920, 680);
    FitToScreen(this);

    connect(newButton, &QPushButton::clicked, this, &DlgFacadeCardData::OnNewRecord);
    connect(previousButton, &QPushButton::clicked, this, &DlgFacadeCardData::OnPrevious);
    connect(nextButton, &QPushButton::clicked, this, &DlgFacadeCardData::OnNext);
    connect(deleteButton, &QPushButton::clicked, this, &DlgFacadeCardData::OnDelete);
    connect(templatesButton, &QPushButton::clicked, this, &DlgFacadeCardData::OnTemplates);
    connect(promptsButton, &QPushButton::clicked, this, &DlgFacadeCardData::OnPrompts);
    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

// Four columns, a label and a field twice per row; the wide fields span columns 1 to 3, and the
// right field column gets twice the stretch of the left.
QGridLayout* DlgFacadeCardData::LayOutFields()
{
    auto* fields = new QGridLayout;
    auto label = [this](const QString& text) { return new TextLabel(text, this); };
    int row = 0;
    fields->addWidget(label(QStringLiteral("ID:")), row, 0);
    fields->addWidget(idText, row, 1);
    fields->addWidget(label(QStringLiteral("Pos:")), row, 2);
    fields->addWidget(posEdit, row, 3);
    ++row;
    fields->addWidget(label(QStringLiteral("Caption:")), row, 0);
    fields->addWidget(captionEdit, row, 1, 1, 3);
    ++row;
    fields->addWidget(label(QStringLiteral("Category:")), row, 0);
    fields->addWidget(categoryEdit, row, 1);
    fields->addWidget(label(QStringLiteral("Subcategory:")), row, 2);
    fields->addWidget(subcategoryEdit, row, 3);
    ++row;
    fields->addWidget(label(QStringLiteral("Description:")), row, 0, Qt::AlignTop);
    fields->addWidget(descriptionEdit, row, 1, 1, 3);
    ++row;
    fields->addWidget(label(QStringLiteral("Color:")), row, 0);
    fields->addWidget(colorEdit, row, 1);
    fields->addWidget(label(QStringLiteral("Color Extra:")), row, 2);
    fields->addWidget(colorExtraEdit, row, 3);
    ++row;
    fields->addWidget(label(QStringLiteral("Image SVG:")), row, 0);
    fields->addWidget(imageSvgEdit, row, 1, 1, 3);
    ++row;
    fields->addWidget(label(QStringLiteral("Query ID:")), row, 0);
    fields->addWidget(queryIdEdit, row, 1);
    fields->addWidget(label(QStringLiteral("Model:")), row, 2);
    fields->addWidget(modelEdit, row, 3);
    ++row;
    fields->addWidget(label(QStringLiteral("Prompt ID:")), row, 0);
    fields->addWidget(promptIdEdit, row, 1);
    fields->addWidget(label(QStringLiteral("Prompt Name:")), row, 2);
    fields->addWidget(promptNameEdit, row, 3);
    fields->setColumnStretch(1, 1);
    fields->setColumnStretch(3, 2);
    return fields;
}

void DlgFacadeCardData::OnInitDialog()
{
    // Blanked first, so any failure below leaves an empty form.
    ClearForm();
    if (!store_.Open(databasePath_)) {
        Error(QStringLiteral("Не удалось открыть БД:\n") + databasePath_);
        OfferOnlyClosing();
        return;
    }
    if (!store_.EnsureSchema()) {
        Error(QStringLiteral("Не удалось создать/обновить схему таблицы cards."));
        OfferOnlyClosing();
        return;
    }
    usable_ = true;
    // The given id is tried first; a missing or non-positive id falls back to the first card, or
    // to an empty form when the table has none.
    if (currentId_ >= 1 && LoadRecordById(currentId_))
        return;
    ShowFirstOrClear();
}

void DlgFacadeCardData::OfferOnlyClosing()
{
    // The empty form must never reach the stored card the editor was opened on.
    usable_ = false;
    store_.Close();
    // OK and Cancel stay enabled so the dialog can still close; the save in done then returns at
    // once because usable_ is false.
    for (QWidget* w : std::initializer_list<QWidget*>{
             posEdit,      captionEdit,    categoryEdit, subcategoryEdit, descriptionEdit, colorEdit,    colorExtraEdit,
             imageSvgEdit, queryIdEdit,    modelEdit,    promptIdEdit,    promptNameEdit,  queryEdit,    promptEdit,
             newButton,    previousButton, nextButton,   deleteButton,    templatesButton, promptsButton})
        w->setEnabled(false);
}

void DlgFacadeCardData::ShowFirstOrClear()
{
    std::int64_t first = 0;
    if (store_.FirstId(first) && LoadRecordById(first))
        return;
    // A currentId_ of 0 marks that nothing stored is shown.
    currentId_ = 0;
    ClearForm();
}

void DlgFacadeCardData::Error(const QString& text)
{
    if (hooks_.error)
        hooks_.error(this, text);
    else
        ShowMessageBox(this, text, QMessageBox::Critical, windowTitle());
}

void DlgFacadeCardData::Information(const QString& text)
{
    if (hooks_.information)
        hooks_.information(this, text);
    else
        ShowMessageBox(this, text, QMessageBox::Information, windowTitle());
}

bool DlgFacadeCardData::Ask(const QString& text)
{
    if (hooks_.ask)
        return hooks_.ask(this, text);
    // Without a hook, a yes/no box whose default button is No.
    return AskYesNo(this, text, QMessageBox::No, windowTitle());
}

void DlgFacadeCardData::ShowRecord(const FacadeCardData& card)
{
    // currentId_ follows the shown card; ClearForm relies on this to keep its id.
    currentId_ = card.id;
    // Cards that are not stored yet show no id.
    idText->setText(card.id > 0 ? QString::number(card.id) : QString());
    posEdit->setText(QString::number(card.pos));
    captionEdit->setText(card.caption);
    categoryEdit->setText(card.category);
    subcategoryEdit->setText(card.subcategory);
    descriptionEdit->setPlainText(card.description);
    colorEdit->setText(card.color);
    colorExtraEdit->setText(card.color_extra);
    imageSvgEdit->setText(card.image_svg);
    queryIdEdit->setText(QString::number(card.query_id));
    modelEdit->setText(card.model);
    promptIdEdit->setText(QString::number(card.prompt_id));
    promptNameEdit->setText(card.prompt_name);
    // Long values (the icon's markup above all) show from their start.
    for (QLineEdit* edit : findChildren<QLineEdit*>())
        edit->setCursorPosition(0);
    SetEditorText(queryEdit, EditorFont(QStringLiteral("Consolas"), QFont::Monospace, 10), card.query);
    SetEditorText(promptEdit, EditorFont(QStringLiteral("Segoe UI"), QFont::SansSerif, 9), card.prompt);
}

FacadeCardData DlgFacadeCardData::ReadForm() const
{
    FacadeCardData card;
    card.id = currentId_;
    card.pos = CardNumberFromText(posEdit->text());
    card.caption = captionEdit->text();
    card.description = descriptionEdit->toPlainText();
    card.category = categoryEdit->text();
    card.subcategory = subcategoryEdit->text();
    card.color = colorEdit->text();
    card.color_extra = colorExtraEdit->text();
    card.image_svg = imageSvgEdit->text();
    card.query = queryEdit->toPlainText();
    card.query_id = CardNumberFromText(queryIdEdit->text());
    card.prompt = promptEdit->toPlainText();
    card.prompt_id = CardNumberFromText(promptIdEdit->text());
    card.prompt_name = promptNameEdit->text();
    card.model = modelEdit->text();
    return card;
}

void DlgFacadeCardData::ClearForm()
{
    FacadeCardData empty;
    empty.id = currentId_; // the id is the caller's; only the fields are cleared
    ShowRecord(empty);
    // The label is blank even when currentId_ stays positive.
    idText->clear();
}

bool DlgFacadeCardData::LoadRecordById(std::int64_t id)
{
    FacadeCardData card;
    if (!store_.Load(id, card))
        return false;
    ShowRecord(card);
    return true;
}

bool DlgFacadeCardData::SaveRecord()
{
    // False means nothing was stored, and the callers then stay on the current card.
    if (!usable_)
        return false;
    FacadeCardData card = ReadForm();
    // A new card whose fields still equal what StartNewCard showed is not stored; e.g. the pos of
    // "1" and nothing typed.
    if (newCard_ && currentId_ <= 0 && card == newCardStart_)
        return true; // untouched: nothing to keep
    if (!store_.Save(card))
        return false;
    // Save returns the stored id in card.id; a changed id means a new row was written, e.g. 0
    // becoming 42, and from then on it is an ordinary stored card.
    if (card.id != currentId_) {
        newCard_ = false;
        currentId_ = card.id;
        idText->setText(QString::number(card.id));
    }
    return true;
}

bool DlgFacadeCardData::DeleteRecord()
{
    // Nothing stored to delete, or the user answered No.
    if (!usable_ || currentId_ <= 0)
        return false;
    if (!Ask(QStringLiteral("Удалить запись id=%1?").arg(currentId_)))
        return false;
    const std::int64_t deleted = currentId_;
    if (!store_.Delete(deleted))
        return false;
    std::int64_t other = 0;
    // After a delete, the card after it is shown, else the one before, else an empty form.
    if (store_.NextId(deleted, other) && LoadRecordById(other))
        return true;
    if (store_.PreviousId(deleted, other) && LoadRecordById(other))
        return true;
    currentId_ = 0;
    ClearForm();
    return true;
}

void DlgFacadeCardData::OnNewRecord()
{
    // Unlike StartNewCard, this writes a blank row to the store at once and then shows it.
    if (!usable_ || !SaveRecord())
        return;
    const std::int64_t id = store_.InsertBlank();
    if (id > 0 && LoadRecordById(id)) {
        captionEdit->setFocus();
        return;
    }
    Error(QStringLiteral("Не удалось создать новую запись."));
}

void DlgFacadeCardData::StartNewCard()
{
    if (!usable_ || !SaveRecord())
        return;
    currentId_ = 0;
    ClearForm();
    posEdit->setText(QStringLiteral("1")); // shown on the examples page once kept
    newCard_ = true;
    // A snapshot of the untouched new card, which SaveRecord compares the form with.
    newCardStart_ = ReadForm();
    captionEdit->setFocus();
}

void DlgFacadeCardData::OnPrevious() { Step(false); }

void DlgFacadeCardData::OnNext() { Step(true); }

void DlgFacadeCardData::Step(bool forward)
{
    // Every move saves first; a failed save keeps the current card.
    if (!usable_ || !SaveRecord())
        return;
    // There is nothing to step from on an unstored card, so the first card is shown.
    if (currentId_ <= 0) {
        ShowFirstOrClear();
        return;
    }
    std::int64_t id = 0;
    // With no neighbour, the user is told this is the last or first card and stays on it.
    if (!(forward ? store_.NextId(currentId_, id) : store_.PreviousId(currentId_, id))) {
        Information(forward ? QStringLiteral("Это последняя запись.") : QStringLiteral("Это первая запись."));
        return;
    }
    LoadRecordById(id);
}

void DlgFacadeCardData::OnDelete() { DeleteRecord(); }

void DlgFacadeCardData::OnTemplates()
{
    // Both hooks are optional and are ignored while the store is unusable.
    if (usable_ && hooks_.openTemplates)
        hooks_.openTemplates(this);
}

void DlgFacadeCardData::OnPrompts()
{
    if (usable_ && hooks_.openPrompts)
        hooks_.openPrompts(this);
}

void DlgFacadeCardData::done(int result)
{
    if (!closing_) {
        closing_ = true;
        // Cancel on a new card that was never stored drops it; every other close, including Cancel
        // on a stored card, saves the form.
        if (!(result == QDialog::Rejected && newCard_ && currentId_ <= 0))
            SaveRecord(); // the dialog closes whatever the save gave
    }
    QDialog::done(result);
}

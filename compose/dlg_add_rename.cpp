/*
 * Two modal dialogs for naming entries in a tree of collections: DlgQueryAdd adds an element or a
 * folder, and DlgQueryEdit renames an existing one. Both place their widgets by hand in dialog
 * units, then register them with an AnchorLayout. Captions and labels that depend on the kind come
 * from three helper functions. Results are handed back in the public fields name and elementType,
 * which are written only when OK is pressed.
 */
#include "compose/dlg_add_rename.h"

#include "dialogs/dialog_placement.h"
#include "dialogs/dialog_units.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

// Any kind other than the three known ones gets the generic caption, which is the same text the
// add dialog's constructor sets first.
QString AddCaptionForKind(int kind)
{
    switch (kind) {
    case ElementKindTemplate: return QStringLiteral("Добавить шаблон запроса");
    case ElementKindChat: return QStringLiteral("Добавить чат");
    case ElementKindInstruction: return QStringLiteral("Добавить инструкцию");
    default: return QStringLiteral("Добавить элемент");
    }
}

// Unlike AddCaptionForKind, the template wording is the default here, so an unknown kind is
// labelled as a template.
QString NameLabelForKind(int kind)
{
    switch (kind) {
    case ElementKindChat: return QStringLiteral("Название чата");
    case ElementKindInstruction: return QStringLiteral("Название инструкции");
    default: return QStringLiteral("Название шаблона запроса");
    }
}

QString ElementRadioTextForKind(int kind)
{
    switch (kind) {
    case ElementKindChat: return QStringLiteral("Чат");
    case ElementKindInstruction: return QStringLiteral("Инструкция");
    default: return QStringLiteral("Шаблон запроса");
    }
}

namespace {

const QString kFolderLabel = QStringLiteral("Название папки");

// Auto-default is turned off so that Enter always triggers the one button made with isDefault
// true, even while another button has focus.
QPushButton* MakeButton(QDialog* dialog, const QString& text, const QRect& rect, bool isDefault)
{
    auto* b = new QPushButton(text, dialog);
    b->setGeometry(rect);
    b->setAutoDefault(false);
    b->setDefault(isDefault);
    return b;
}

} // namespace

DlgQueryAdd::DlgQueryAdd(int nesting, int kind, QWidget* parent)
    : QDialog(parent)
    , kind_(kind)
    , nesting_(nesting)
{
    setWindowTitle(QStringLiteral("Добавить элемент"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowIcon(LoadPngIcon(358, 16));
    const DialogUnits du(this);
    resize(du.Size(268, 107));

    auto* ok = MakeButton(this, QStringLiteral("OK"), du.Rect(136, 79, 58, 18), true);
    auto* cancel = MakeButton(this, QStringLiteral("Отмена"), du.Rect(197, 79, 58, 18), false);
    // The title starts with the template wording and is replaced below only for the three known
    // kinds.
    nameBox_ = new QGroupBox(NameLabelForKind(ElementKindTemplate), this);
    nameBox_->setGeometry(du.Rect(7, 7, 250, 26));
    auto* typeBox = new QGroupBox(QStringLiteral("Тип элемента"), this);
    typeBox->setGeometry(du.Rect(7, 38, 250, 32));
    edit_ = new QLineEdit(this);
    // The edit is placed within the group box's frame, inset by 4 pixels on each side.
    edit_->setGeometry(du.Rect(8, 17, 249, 16).adjusted(4, 0, -4, 0));
    nested_ = new QCheckBox(QStringLiteral("вложенная в текущую папку"), this);
    nested_->setGeometry(du.Rect(132, 51, 114, 10));
    // One exclusive group: the two radios share this dialog as parent.
    folderRadio_ = new QRadioButton(QStringLiteral("Папка"), this);
    folderRadio_->setGeometry(du.Rect(92, 51, 37, 10));
    elementRadio_ = new QRadioButton(ElementRadioTextForKind(ElementKindTemplate), this);
    elementRadio_->setGeometry(du.Rect(14, 50, 70, 11));
    // The group boxes were created before the controls they frame, so they are lowered to stay
    // beneath them in stacking order.
    typeBox->lower();
    nameBox_->lower();
    setTabOrder(edit_, elementRadio_);
    setTabOrder(elementRadio_, folderRadio_);
    setTabOrder(folderRadio_, nested_);
    setTabOrder(nested_, ok);
    setTabOrder(ok, cancel);

    connect(ok, &QPushButton::clicked, this, &DlgQueryAdd::OnBnClickedOk);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(elementRadio_, &QRadioButton::clicked, this, &DlgQueryAdd::OnElementRadio);
    connect(folderRadio_, &QRadioButton::clicked, this, &DlgQueryAdd::OnFolderRadio);

    // Because the element radio starts checked, OK yields ElementTypeElement unless the user picks
    // the folder radio.
    elementRadio_->setChecked(true);
    if (kind_ == ElementKindTemplate || kind_ == ElementKindChat || kind_ == ElementKindInstruction) {
        setWindowTitle(AddCaptionForKind(kind_));
        nameBox_->setTitle(NameLabelForKind(kind_));
        elementRadio_->setText(ElementRadioTextForKind(kind_));
    }
    // The checkbox stays hidden until the folder radio is clicked and nesting_ equals
    // AddNestingFolder.
    nested_->hide();
    edit_->setFocus();

    anchors_ = new AnchorLayout(this);
    anchors_->AddAnchor(ok, 1, 1, 0, 0);
    anchors_->AddAnchor(cancel, 1, 1, 0, 0);
    for (QWidget* w : {static_cast<QWidget*>(typeBox), static_cast<QWidget*>(nested_), static_cast<QWidget*>(nameBox_),
                       static_cast<QWidget*>(edit_)})
        anchors_->AddAnchor(w, 0, 0, 1, 0);
}

// Restores the element wording that OnFolderRadio replaced, and hides the checkbox again.
void DlgQueryAdd::OnElementRadio()
{
    nested_->hide();
    nameBox_->setTitle(NameLabelForKind(kind_));
    elementRadio_->setText(ElementRadioTextForKind(kind_));
}

// When nesting_ is anything other than AddNestingFolder, the checkbox stays hidden, so a folder
// always comes back as ElementTypeFolderNext.
void DlgQueryAdd::OnFolderRadio()
{
    if (nesting_ == AddNestingFolder)
        nested_->show();
    nameBox_->setTitle(kFolderLabel);
}

// The text is taken exactly as typed; an empty name is not rejected here.
void DlgQueryAdd::OnBnClickedOk()
{
    name = edit_->text();
    // The box is read even while hidden: it can only have been ticked while it was shown.
    if (elementRadio_->isChecked())
        elementType = ElementTypeElement;
    else
        elementType = nested_->isChecked() ? ElementTypeFolderNested : ElementTypeFolderNext;
    accept();
}

// name starts as currentName, so it still holds the old name when the dialog is cancelled.
DlgQueryEdit::DlgQueryEdit(bool folder, const QString& currentName, int kind, QWidget* parent)
    : QDialog(parent)
    , name(currentName)
    , folder_(folder)
    , kind_(kind)
{
    setWindowTitle(QStringLiteral("Изменить название"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowIcon(LoadPngIcon(359, 16));
    const DialogUnits du(this);
    resize(du.Size(268, 68));

    auto* ok = MakeButton(this, QStringLiteral("OK"), du.Rect(137, 40, 58, 18), true);
    auto* cancel = MakeButton(this, QStringLiteral("Отмена"), du.Rect(198, 40, 58, 18), false);
    nameBox_ = new QGroupBox(NameLabelForKind(ElementKindTemplate), this);
    nameBox_->setGeometry(du.Rect(7, 7, 250, 26));
    nameBox_->lower();
    edit_ = new QLineEdit(this);
    edit_->setGeometry(du.Rect(8, 16, 249, 16).adjusted(4, 0, -4, 0));
    setTabOrder(edit_, ok);
    setTabOrder(ok, cancel);
    connect(ok, &QPushButton::clicked, this, &DlgQueryEdit::OnBnClickedOk);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    edit_->setText(currentName);
    // Selecting the whole name lets the first keystroke replace it.
    edit_->selectAll();
    edit_->setFocus();
    // A folder takes precedence over the kind; with an unknown kind the template label set above
    // remains.
    if (folder_)
        nameBox_->setTitle(kFolderLabel);
    else if (kind_ == ElementKindTemplate || kind_ == ElementKindChat || kind_ == ElementKindInstruction)
        nameBox_->setTitle(NameLabelForKind(kind_));

    anchors_ = new AnchorLayout(this);
    anchors_->AddAnchor(ok, 1, 1, 0, 0);
    anchors_->AddAnchor(cancel, 1, 1, 0, 0);
    anchors_->AddAnchor(nameBox_, 0, 0, 1, 0);
    anchors_->AddAnchor(edit_, 0, 0, 1, 0);
}

// Unlike the add dialog, the result is only the new name, with no type to report.
void DlgQueryEdit::OnBnClickedOk()
{
    name = edit_->text();
    accept();
}

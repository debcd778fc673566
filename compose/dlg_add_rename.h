#pragma once
// The two small dialogs that name tree nodes: DlgQueryAdd asks for the name of a new node and whether it is an
// element or a folder (and where the folder goes); DlgQueryEdit asks for a new name. They only collect input:
// the caller trims the name, ignores a blank one and changes its tree.

#include <QDialog>
#include <QString>

class AnchorLayout;
class QCheckBox;
class QGroupBox;
class QLineEdit;
class QRadioButton;

// The tree a dialog serves; decides its texts.
enum ElementKind : int {
    ElementKindTemplate = 2,
    ElementKindChat = 4,
    ElementKindInstruction = 5,
};

// What DlgQueryAdd returns.
enum ElementType : int {
    ElementTypeElement = 0, // a template, chat or instruction
    ElementTypeFolderNext = 1, // a folder right after the selected node, in the same parent
    ElementTypeFolderNested = 2, // a folder inside the selected folder
};

// Nesting argument of DlgQueryAdd: what is selected in the caller's tree.
enum AddNesting : int {
    AddNestingElement = 0,
    AddNestingFolder = 1, // only this offers the nested-folder check box
    AddNestingNothing = 2,
};

class DlgQueryAdd : public QDialog {
    Q_OBJECT
public:
    DlgQueryAdd(int nesting, int kind, QWidget* parent = nullptr);

    // Read after OK: the name exactly as typed, and the ElementType.
    QString name;
    int elementType = ElementTypeElement;

    QLineEdit* NameEdit() const { return edit_; }
    QRadioButton* ElementRadio() const { return elementRadio_; }
    QRadioButton* FolderRadio() const { return folderRadio_; }
    QCheckBox* NestedBox() const { return nested_; }
    QGroupBox* NameBox() const { return nameBox_; }

    void OnElementRadio();
    void OnFolderRadio();
    void OnBnClickedOk();

private:
    int kind_;
    int nesting_;
    QGroupBox* nameBox_ = nullptr;
    QLineEdit* edit_ = nullptr;
    QCheckBox* nested_ = nullptr;
    QRadioButton* folderRadio_ = nullptr;
    QRadioButton* elementRadio_ = nullptr;
    AnchorLayout* anchors_ = nullptr;
};

class DlgQueryEdit : public QDialog {
    Q_OBJECT
public:
    DlgQueryEdit(bool folder, const QString& currentName, int kind, QWidget* parent = nullptr);

    // Read after OK: the name as typed.
    QString name;

    QLineEdit* NameEdit() const { return edit_; }
    QGroupBox* NameBox() const { return nameBox_; }

    void OnBnClickedOk();

private:
    bool folder_;
    int kind_;
    QGroupBox* nameBox_ = nullptr;
    QLineEdit* edit_ = nullptr;
    AnchorLayout* anchors_ = nullptr;
};

// Texts by kind; an unknown kind gives the template's texts (those of the dialog layout).
QString AddCaptionForKind(int kind);
QString NameLabelForKind(int kind);
QString ElementRadioTextForKind(int kind);

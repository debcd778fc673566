#pragma once
// The program's message boxes: one caption for all of them, Russian stock buttons once the Qt translations are
// loaded (LoadQtTranslations). Their text is plain: a message often quotes outside text (a service's bytes, a
// library's error, a name), and a box that read it as markup would lay out its tags and open its links.

#include <QMessageBox>
#include <QString>

class QCoreApplication;
class QProgressDialog;
class QWidget;

// The caption of every message box: the application's title.
QString MessageCaption();

// A message with an OK button; caption empty: MessageCaption().
void ShowMessageBox(QWidget* owner, const QString& text, QMessageBox::Icon icon = QMessageBox::Information,
                    const QString& caption = QString());
// A Yes/No question; true on Yes.
bool AskYesNo(QWidget* owner, const QString& text, QMessageBox::StandardButton defaultButton = QMessageBox::NoButton,
              const QString& caption = QString());
// The one message box type of the program: whatever sets its text, the text is shown as it stands and nothing in it
// is a link. The setters that would read rich text are out of reach; build every box as this type.
class PlainMessageBox : public QMessageBox {
public:
    PlainMessageBox(Icon icon, const QString& caption, const QString& text, StandardButtons buttons, QWidget* owner);

private:
    using QMessageBox::setInformativeText;
    using QMessageBox::setTextFormat;
};

// A progress box with a busy bar and a cancel button, owned by owner; its label is plain like every label of the
// windows, whatever setLabelText is later given.
QProgressDialog* MakeProgressBox(const QString& cancelText, QWidget* owner);

// Installs Qt's own Russian translations (stock buttons, context menus of text fields, standard dialogs) from
// the folder where Qt keeps them. False when they are not installed; Qt's texts then stay English.
bool LoadQtTranslations(QCoreApplication* app);

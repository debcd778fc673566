#pragma once
// The program's message boxes: one caption for all of them, Russian stock buttons once the Qt translations are
// loaded (LoadQtTranslations).

#include <QMessageBox>
#include <QString>

class QCoreApplication;
class QWidget;

// The caption of every message box: the application's title.
QString MessageCaption();

// A message with an OK button.
void ShowMessageBox(QWidget* owner, const QString& text, QMessageBox::Icon icon = QMessageBox::Information);
// A Yes/No question; true on Yes.
bool AskYesNo(QWidget* owner, const QString& text, QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

// Installs Qt's own Russian translations (stock buttons, context menus of text fields, standard dialogs) from
// the folder where Qt keeps them. False when they are not installed; Qt's texts then stay English.
bool LoadQtTranslations(QCoreApplication* app);

/*
 * Builds the program's message boxes and its progress box on Qt dialogs with plain text, and
 * installs Qt's Russian translations. ShowMessageBox and AskYesNo each build a PlainMessageBox on
 * the stack and run it modally with exec, so they return only after the user closes it. An empty
 * caption falls back to MessageCaption(). MakeProgressBox returns a dialog on the heap, parented
 * to owner, with a plain label and a cancel button that Enter cannot press.
 */
#include "platform/message_box.h"

#include "platform/plain_text.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QProgressDialog>
#include <QPushButton>
#include <QTranslator>

QString MessageCaption() { return QStringLiteral("Квиллора"); }

PlainMessageBox::PlainMessageBox(Icon icon, const QString& caption, const QString& text, StandardButtons buttons,
                                 QWidget* owner)
    : QMessageBox(icon, caption, text, buttons, owner)
{
    // The plain format is set here once. Callers cannot reach setTextFormat, so no later setText
    // can switch the box to rich text.
    QMessageBox::setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The labels QMessageBox has created by now also stop opening links themselves.
    for (QLabel* label : findChildren<QLabel*>())
        label->setOpenExternalLinks(false);
}

void ShowMessageBox(QWidget* owner, const QString& text, QMessageBox::Icon icon, const QString& caption)
{
    PlainMessageBox box(icon, caption.isEmpty() ? MessageCaption() : caption, text, QMessageBox::Ok, owner);
    box.exec();
}

bool AskYesNo(QWidget* owner, const QString& text, QMessageBox::StandardButton defaultButton, const QString& caption)
{
    PlainMessageBox box(QMessageBox::Question, caption.isEmpty() ? MessageCaption() : caption, text,
                        QMessageBox::Yes | QMessageBox::No, owner);
    // NoButton leaves the default button to Qt's own choice.
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    return box.exec() == QMessageBox::Yes;
}

QProgressDialog* MakeProgressBox(const QString& cancelText, QWidget* owner)
{
    // A minimum and maximum of 0 make the bar a busy indicator without a percentage.
    auto* box = new QProgressDialog(QString(), cancelText, 0, 0, owner);
    box->setLabel(new TextLabel(QString(), box));
    // Cancelling is a deliberate click or Escape: Enter, pressed for another window, never stops the job.
    auto* cancel = new QPushButton(cancelText, box);
    cancel->setAutoDefault(false);
    cancel->setDefault(false);
    cancel->setFocusPolicy(Qt::NoFocus);
    box->setCancelButton(cancel);
    return box;
}

bool LoadQtTranslations(QCoreApplication* app)
{
    if (!app)
        return false;
    // The program speaks Russian whatever the desktop's language, and so do Qt's stock texts.
    auto* translator = new QTranslator(app);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qt"), QStringLiteral("_"),
                          folder)) {
        // A translator that loaded no file is dropped rather than installed empty.
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

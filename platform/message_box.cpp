#include "platform/message_box.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

QString MessageCaption() { return QStringLiteral("Квиллора"); }

void MakePlainBox(QMessageBox& box)
{
    box.setTextFormat(Qt::PlainText);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    for (QLabel* label : box.findChildren<QLabel*>())
        label->setOpenExternalLinks(false);
}

void ShowMessageBox(QWidget* owner, const QString& text, QMessageBox::Icon icon, const QString& caption)
{
    QMessageBox box(icon, caption.isEmpty() ? MessageCaption() : caption, text, QMessageBox::Ok, owner);
    MakePlainBox(box);
    box.exec();
}

bool AskYesNo(QWidget* owner, const QString& text, QMessageBox::StandardButton defaultButton, const QString& caption)
{
    QMessageBox box(QMessageBox::Question, caption.isEmpty() ? MessageCaption() : caption, text,
                    QMessageBox::Yes | QMessageBox::No, owner);
    MakePlainBox(box);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    return box.exec() == QMessageBox::Yes;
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
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

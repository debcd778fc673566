#include "app/ui_notifier.h"

#include "platform/message_box.h"

#include <QApplication>
#include <QMessageBox>

UiNotifier::UiNotifier()
{
    // Messages carry outside text (service errors, names, links): shown as plain text, never as markup.
    show = [](const QString& text) {
        QMessageBox box(QMessageBox::Information, MessageCaption(), text, QMessageBox::Ok,
                        QApplication::activeWindow());
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };
    SetNotifier(this);
}

UiNotifier::~UiNotifier() { SetNotifier(nullptr); }

void UiNotifier::ShowMessage(const QString& text)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        qWarning("%s", qUtf8Printable(text));
        return;
    }
    // The function object outlives this notifier only as a copy.
    const auto shower = show;
    QMetaObject::invokeMethod(
        app, [shower, text] { shower(text); }, Qt::QueuedConnection);
}

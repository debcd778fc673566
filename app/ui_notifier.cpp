#include "app/ui_notifier.h"

#include "platform/message_box.h"

#include <QApplication>

UiNotifier::UiNotifier()
{
    // Messages carry outside text (service errors, names, links): shown as plain text, never as markup.
    show = [](const QString& text) { ShowMessageBox(QApplication::activeWindow(), text, QMessageBox::Information); };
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

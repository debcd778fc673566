#include "app/ui_notifier.h"

#include "platform/message_box.h"

#include <QApplication>
#include <QMessageBox>

UiNotifier::UiNotifier()
{
    show = [](const QString& text) { ShowMessageBox(QApplication::activeWindow(), text); };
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

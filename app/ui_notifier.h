#pragma once
// The notifier of the running program: every message becomes a message box on the UI thread, queued, so that
// the thread that reported it (a worker that may hold the database lock, or the UI thread in the middle of an
// operation) never waits for the user.

#include "core/notifier.h"

#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

class UiNotifier : public Notifier {
public:
    // Installs itself; the destructor restores the default sink.
    UiNotifier();
    ~UiNotifier() override;
    void ShowMessage(const QString& text) override;

    // Shows one message (a modal box parented to the active window); replaced in tests.
    std::function<void(const QString& text)> show;
};

#pragma once
// Core code reports errors that the user must see through this interface and never shows UI itself. The
// application installs a sink that marshals messages to the UI thread; tests install one that records them.

#include <QString>

class Notifier {
public:
    virtual ~Notifier() = default;
    // A plain message box with the given text.
    virtual void ShowMessage(const QString& text) = 0;
};

// Installs the process-wide sink (not owned); nullptr restores the default, which writes to stderr.
void SetNotifier(Notifier* notifier);
// Safe from any thread.
void NotifyUser(const QString& text);

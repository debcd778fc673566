/*
 * Passes user messages to the sink kept in an atomic pointer, or writes them to stderr as UTF-8
 * lines when none is set.
 */
#include "core/notifier.h"

#include <atomic>
#include <cstdio>

namespace {
std::atomic<Notifier*> g_notifier{nullptr};
}

void SetNotifier(Notifier* notifier) { g_notifier.store(notifier); }

void NotifyUser(const QString& text)
{
    if (Notifier* n = g_notifier.load()) {
        n->ShowMessage(text);
        return;
    }
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
}

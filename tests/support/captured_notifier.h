#pragma once
// Records what core code would have shown the user, for the lifetime of the object.

#include "core/notifier.h"

#include <QStringList>

#include <mutex>

class CapturedNotifier : public Notifier {
public:
    CapturedNotifier() { SetNotifier(this); }
    ~CapturedNotifier() override { SetNotifier(nullptr); }
    void ShowMessage(const QString& text) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.append(text);
    }
    QStringList messages() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.clear();
    }

private:
    mutable std::mutex mutex_;
    QStringList messages_;
};

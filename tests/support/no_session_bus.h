#pragma once
// Points the session bus at nothing for the lifetime of the object, so no desktop secret service can answer.

#include <QByteArray>
#include <QtGlobal>

class NoSessionBus {
public:
    NoSessionBus()
        : saved_(qgetenv("DBUS_SESSION_BUS_ADDRESS"))
    {
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillora-test-bus");
    }
    ~NoSessionBus()
    {
        if (saved_.isNull())
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        else
            qputenv("DBUS_SESSION_BUS_ADDRESS", saved_);
    }
    NoSessionBus(const NoSessionBus&) = delete;
    NoSessionBus& operator=(const NoSessionBus&) = delete;

private:
    QByteArray saved_;
};

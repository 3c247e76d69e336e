#pragma once

#include <QDBusConnection>
#include <QString>

/// Tells the user, away from the window, that a run has ended.
class RunNotifier
{
public:
    virtual ~RunNotifier();
    /// Says `text` where the user sees it outside the window.
    virtual void notify(const QString &text) = 0;
};

/// A desktop notification through the freedesktop notification service on the session bus; says
/// nothing where no such service runs.
class DesktopNotifier : public RunNotifier
{
public:
    /// Notifies over `bus`; the session bus when none is given.
    explicit DesktopNotifier(const QDBusConnection &bus = QDBusConnection::sessionBus());

    /// Whether a notification service is there, running or ready to start on demand.
    bool serviceAvailable() const;
    /// Sends the notification without waiting for the service's answer; nothing without a service.
    void notify(const QString &text) override;

private:
    QDBusConnection m_bus;
};

#include "ui/run_notifier.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace {

const QString Service = u"org.freedesktop.Notifications"_s;
const QString Path = u"/org/freedesktop/Notifications"_s;

} // namespace

RunNotifier::~RunNotifier() = default;

DesktopNotifier::DesktopNotifier(const QDBusConnection &bus)
    : m_bus(bus)
{
}

bool DesktopNotifier::serviceAvailable() const
{
    if (!m_bus.isConnected())
        return false;
    const QDBusConnectionInterface *names = m_bus.interface();
    if (!names)
        return false;
    if (names->isServiceRegistered(Service).value())
        return true;
    return names->activatableServiceNames().value().contains(Service);
}

void DesktopNotifier::notify(const QString &text)
{
    if (!serviceAvailable())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Service, u"Notify"_s);
    // Application, no notification to replace, the icon by its theme name, summary, body, no
    // actions, no hints, the server's own timeout.
    call << u"Cantorel"_s << 0u << u"cantorel"_s << u"Cantorel"_s << text << QStringList()
         << QVariantMap() << -1;
    // Nobody waits for the answer: a slow or stuck service must not hold up the window.
    m_bus.send(call);
}

/*
 * Tests the desktop notifier on a D-Bus daemon started for this program. initTestCase starts the
 * daemon and reads its address, with which the tests open named connections. One test puts a fake
 * service on the bus and compares what reaches it; the other calls the notifier with no service
 * and with no bus.
 */
#include <QDBusConnection>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include "ui/run_notifier.h"

using namespace Qt::StringLiterals;

namespace {

// Stands in for the desktop's notification service and keeps what it was asked to show.
class FakeNotificationService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList shown;

public Q_SLOTS:
    // QtDBus picks the slot by its name and argument types, so the unused parameters have to stay.
    uint Notify(const QString &application, uint replaces, const QString &icon,
                const QString &summary, const QString &body, const QStringList &actions,
                const QVariantMap &hints, int timeout)
    {
        Q_UNUSED(replaces);
        Q_UNUSED(icon);
        Q_UNUSED(actions);
        Q_UNUSED(hints);
        Q_UNUSED(timeout);
        shown.append(application + u'|' + summary + u'|' + body);
        // The count serves as the notification's id, so the first one is 1 and not zero.
        return uint(shown.size());
    }
};

} // namespace

// Runs a bus of its own, so that the desktop's, if any, never sees the tests.
class TestDesktopNotifier : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void saysTheEndTextWhereAServiceRuns();
    void saysNothingWithoutAService();

private:
    QProcess m_daemon;
    QString m_address;
};

void TestDesktopNotifier::initTestCase()
{
    const QString daemon = QStandardPaths::findExecutable(u"dbus-daemon"_s);
    QVERIFY2(!daemon.isEmpty(), "dbus-daemon is not installed");
    // With --nofork the daemon stays the child process that terminate() reaches; the address goes
    // to descriptor 1, its standard output.
    m_daemon.start(daemon, {u"--session"_s, u"--nofork"_s, u"--print-address=1"_s});
    QVERIFY(m_daemon.waitForStarted());
    // The address line comes some time after the start, so the event loop runs until it can be
    // read.
    QTRY_VERIFY(m_daemon.canReadLine());
    m_address = QString::fromUtf8(m_daemon.readLine().trimmed());
    QVERIFY(!m_address.isEmpty());
}

void TestDesktopNotifier::cleanupTestCase()
{
    m_daemon.terminate();
    m_daemon.waitForFinished();
}

void TestDesktopNotifier::saysTheEndTextWhereAServiceRuns()
{
    // Service and notifier get connections of their own, so the call really crosses the bus.
    QDBusConnection serviceBus = QDBusConnection::connectToBus(m_address, u"service"_s);
    QVERIFY(serviceBus.isConnected());
    FakeNotificationService service;
    QVERIFY(serviceBus.registerObject(u"/org/freedesktop/Notifications"_s, &service,
                                      QDBusConnection::ExportAllSlots));
    QVERIFY(serviceBus.registerService(u"org.freedesktop.Notifications"_s));

    DesktopNotifier notifier(QDBusConnection::connectToBus(m_address, u"window"_s));
    QVERIFY(notifier.serviceAvailable());
    notifier.notify(u"12 files encoded in 0:42."_s);
    // The call reaches the service through the event loop, hence the retries. The program's name
    // is both application and summary.
    QTRY_COMPARE(service.shown, QStringList{u"Cantorel|Cantorel|12 files encoded in 0:42."_s});

    QVERIFY(serviceBus.unregisterService(u"org.freedesktop.Notifications"_s));
    QDBusConnection::disconnectFromBus(u"service"_s);
    QDBusConnection::disconnectFromBus(u"window"_s);
}

void TestDesktopNotifier::saysNothingWithoutAService()
{
    DesktopNotifier notifier(QDBusConnection::connectToBus(m_address, u"alone"_s));
    QVERIFY(!notifier.serviceAvailable());
    notifier.notify(u"12 files encoded in 0:42."_s); // must neither block nor fail
    QDBusConnection::disconnectFromBus(u"alone"_s);

    // Nor without a bus at all.
    DesktopNotifier unconnected(QDBusConnection(u"none"_s));
    // No connection was opened under this name, so the object is not connected.
    QVERIFY(!unconnected.serviceAvailable());
    unconnected.notify(u"12 files encoded in 0:42."_s);
}

QTEST_GUILESS_MAIN(TestDesktopNotifier)
#include "tst_desktop_notifier.moc"

/*
 * Talks to the freedesktop notification service on the session bus with asynchronous calls, each
 * watched by a QDBusPendingCallWatcher. Both notify() and checkService() end in judge(), which
 * emits serviceChecked. Without a session bus they emit it at once with kNoBus and send nothing.
 * notify() keeps the id the service returns, so each later Notify replaces the same notification
 * on screen.
 */
#include "shell/notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QStringList>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
// A service that has not answered by then will not: its reply is given up.
constexpr int kReplyTimeoutMs = 10000;
const QString kNoBus = QStringLiteral("there is no session bus");

} // namespace

DesktopNotifier::DesktopNotifier(QObject* parent) : QObject(parent) {}

void DesktopNotifier::judge(const QDBusMessage& reply)
{
    // An error from the service itself (a method it does not know) is an answer all the same;
    // these are the bus's and the call's own.
    const QString error = reply.errorName();
    // Only errors meaning that no service got or answered the call count as missing; an error such
    // as UnknownMethod from a running service still reports answers as true.
    const bool missing = reply.type() == QDBusMessage::ErrorMessage &&
                         (error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
                          error == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
                          error == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
                          error == QLatin1String("org.freedesktop.DBus.Error.Timeout") ||
                          error == QLatin1String("org.freedesktop.DBus.Error.Disconnected") ||
                          error == QLatin1String("org.freedesktop.DBus.Error.Spawn.ChildExited") ||
                          error == QLatin1String("org.freedesktop.DBus.Error.Spawn.Failed"));
    emit serviceChecked(!missing, missing ? reply.errorMessage() : QString());
}

void DesktopNotifier::checkService()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        emit serviceChecked(false, kNoBus);
        return;
    }
    const QDBusMessage call = QDBusMessage::createMethodCall(
        kService, kPath, kService, QStringLiteral("GetServerInformation"));
    // The timeout turns a silent service into an error reply that judge counts as missing; the
    // watcher is parented to this, so it goes with the notifier.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kReplyTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* finished) {
                judge(finished->reply());
                // deleteLater, not delete: the watcher is still emitting finished.
                finished->deleteLater();
            });
}

void DesktopNotifier::notify(const QString& summary, const QString& body)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        emit serviceChecked(false, kNoBus);
        return; // no session bus, no notification
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    QVariantMap hints;
    const QString entry = QGuiApplication::desktopFileName();
    if (!entry.isEmpty())
        hints.insert(QStringLiteral("desktop-entry"), entry);
    // The arguments follow the Notify signature in order: application name, id to replace (0 at
    // first, a new one), icon (the desktop file name), summary, body, no actions, hints, and -1
    // for the server's own expiry.
    call << QStringLiteral("Velquin Tessaly") << m_shownId << entry << summary << body
         << QStringList() << hints << qint32(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kReplyTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* finished) {
                const QDBusPendingReply<uint> reply = *finished;
                // An error reply is not valid, so m_shownId keeps the last good id while judge
                // still reports the failure.
                if (reply.isValid())
                    m_shownId = reply.value();
                judge(finished->reply());
                finished->deleteLater();
            });
}

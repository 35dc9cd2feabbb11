#pragma once
// Desktop notifications through the session bus's org.freedesktop.Notifications service.
// The call is sent without waiting for its answer, so a missing, slow or broken service
// costs the window nothing: only the notification is lost. A later notification replaces
// the one before on screen, so that a repeat every few seconds does not pile them up.
// Whether a service answered is told after each call, for the window to say when
// notifications cannot be shown.

#include <QObject>

class QDBusMessage;
#include <QString>

class DesktopNotifier : public QObject
{
    Q_OBJECT

public:
    explicit DesktopNotifier(QObject* parent = nullptr);

    // Asks the desktop to show summary and body; returns at once.
    void notify(const QString& summary, const QString& body);
    // Asks the session bus whether a notification service answers; returns at once, and
    // serviceChecked() tells.
    void checkService();

signals:
    // Whether a notification service answered the last notification or check; why, when it
    // did not, in words.
    void serviceChecked(bool answers, const QString& why);

private:
    // Tells serviceChecked() of the call's outcome; true when it had an answer.
    void judge(const QDBusMessage& reply);

    uint m_shownId = 0; // the service's number of the notification last shown, or 0
};

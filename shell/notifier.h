#pragma once
// Desktop notifications through the session bus's org.freedesktop.Notifications service.
// The call is sent without waiting for its answer, so a missing, slow or broken service
// costs the window nothing: only the notification is lost. A later notification replaces
// the one before on screen, so that a repeat every few seconds does not pile them up.

#include <QObject>
#include <QString>

class DesktopNotifier : public QObject
{
    Q_OBJECT

public:
    explicit DesktopNotifier(QObject* parent = nullptr);

    // Asks the desktop to show summary and body; returns at once.
    void notify(const QString& summary, const QString& body);

private:
    uint m_shownId = 0; // the service's number of the notification last shown, or 0
};

#pragma once
// The report view's page. It decides every navigation itself, asked for or clicked: a page
// (".htm", the reports among them) is shown; anything else is a link to a host, which is
// cancelled, so that the shown report stays, and told through hostLinkActivated. Page
// script is off.

#include <QString>
#include <QWebEnginePage>

#include <optional>

class ReportPage : public QWebEnginePage
{
    Q_OBJECT

public:
    explicit ReportPage(QObject* parent = nullptr);

    // The host that a navigation to url stands for, or nothing when url is a page to show.
    // A page is a target whose extension (from its last "." on, unless a path separator or
    // a colon follows it) is exactly ".htm"; the host is the target's last path part.
    static std::optional<QString> hostLink(const QUrl& url);

signals:
    // A link to a host was followed. Its navigation has been cancelled and the shown page
    // stays. Emitted while the engine waits for the decision: whatever takes long (the ping
    // console) belongs after it, through a queued connection.
    void hostLinkActivated(const QString& host);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
};

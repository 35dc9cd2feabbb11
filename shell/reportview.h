#pragma once
// The report view's page. It decides every navigation itself, asked for or clicked: a page
// (".htm", the reports among them) is shown; anything else is a link to a host, which is
// cancelled, so that the shown report stays, and told through hostLinkActivated. Page
// script is off.

#include <QString>
#include <QWebEnginePage>
#include <QWebEngineView>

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

// The report area. A report wider than the view (the full grid of a network is) is zoomed
// out until its width fits, so that no column hides behind a horizontal scroll bar; the file
// stays as written. The grid's labels are shown with a gap between them and are never
// zoomed smaller than they stay readable: a view narrower than that scrolls. A report other than
// the one shown opens at its top; the same report again (an automatic repeat) opens where the user
// had scrolled to.
class ReportView : public QWebEngineView
{
    Q_OBJECT

public:
    explicit ReportView(QWidget* parent = nullptr);

    // Shows the page at url. report names what the page reports (the scanned addresses, the
    // networks); a page with the name of the shown one is a repeat of it. An empty name is
    // a page of its own.
    void showReport(const QUrl& url, const QString& report);

signals:
    // The shown page has been fitted to the view's width (and put at its top when new).
    void fitted();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void measureAndFit();
    void fitWidth();

    QString m_report;
    bool m_openAtTop = false;
    qreal m_pageWidth = 0; // the narrowest the page can be laid out, at zoom 1
    qreal m_minZoom = 0;   // the least zoom at which the page's grid labels stay readable
    qreal m_scrollBar = 0; // the vertical scroll bar's width in view pixels, when it shows
};

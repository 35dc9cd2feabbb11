#pragma once
// The report area's page: every navigation, asked for or clicked, passes the
// before-navigation hook first. Page script is off; a small style normaliser makes the
// reports' legacy "background-color=#rrggbb" declarations show as colours.

#include <QWebEnginePage>

#include <functional>

class ReportPage : public QWebEnginePage
{
    Q_OBJECT

public:
    using Hook = std::function<void(const QUrl& url, bool& cancel)>;

    explicit ReportPage(QObject* parent = nullptr);
    void setBeforeNavigate(Hook hook) { m_hook = std::move(hook); }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

private:
    Hook m_hook;
};

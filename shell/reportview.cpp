// placeholder
#include "shell/reportview.h"

ReportPage::ReportPage(QObject* parent) : QWebEnginePage(parent) {}

bool ReportPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool)
{
    bool cancel = false;
    if (m_hook)
        m_hook(url, cancel);
    return !cancel;
}

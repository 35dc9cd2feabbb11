#include "shell/reportview.h"

#include <QUrl>
#include <QWebEngineSettings>

#include <algorithm>

namespace {

// The target as the text the rule reads: the local path for file URLs (decoded and without
// the scheme, so that its last part is the link address exactly as the report wrote it),
// the whole URL in its readable form otherwise.
QString navigationTarget(const QUrl& url)
{
    if (url.isLocalFile())
        return url.toLocalFile();
    return url.toString();
}

QString targetExtension(const QString& target)
{
    const qsizetype dot = target.lastIndexOf(u'.');
    if (dot < 0)
        return {};
    for (qsizetype i = dot + 1; i < target.size(); ++i) {
        const QChar c = target.at(i);
        if (c == u'/' || c == u'\\' || c == u':')
            return {};
    }
    return target.mid(dot);
}

// What follows the last "/" or "\"; the whole target when it has neither.
QString lastPathPart(const QString& target)
{
    const qsizetype cut = std::max(target.lastIndexOf(u'/'), target.lastIndexOf(u'\\'));
    return target.mid(cut + 1);
}

} // namespace

ReportPage::ReportPage(QObject* parent) : QWebEnginePage(parent)
{
    // A shown page holds texts from outside (host names from lookups, comments from the
    // settings file): nothing in it may run script or reach out of the local file.
    QWebEngineSettings* s = settings();
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
}

std::optional<QString> ReportPage::hostLink(const QUrl& url)
{
    const QString target = navigationTarget(url);
    if (targetExtension(target) == QLatin1String(".htm"))
        return std::nullopt;
    return lastPathPart(target);
}

bool ReportPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool)
{
    const std::optional<QString> host = hostLink(url);
    if (!host)
        return true;
    emit hostLinkActivated(*host);
    return false;
}

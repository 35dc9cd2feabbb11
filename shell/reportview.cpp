#include "shell/reportview.h"

#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

namespace {

// The reports write their colours as "background-color=#rrggbb" inside style attributes,
// which a current engine drops as an invalid declaration. This script reads the raw
// attributes and sets the colour they mean on each element; the files stay as written.
// It runs in its own script world, which still runs while page script is off.
const char* const kColourNormaliser = R"JS(
(function () {
    var legacy = /background-color\s*=\s*([#a-zA-Z0-9]+)/i;
    var nodes = document.querySelectorAll('[style]');
    for (var i = 0; i < nodes.length; ++i) {
        var found = legacy.exec(nodes[i].getAttribute('style') || '');
        if (found)
            nodes[i].style.setProperty('background-color', found[1]);
    }
})();
)JS";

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

    QWebEngineScript normaliser;
    normaliser.setName(QStringLiteral("tessaly-colour-normaliser"));
    normaliser.setSourceCode(QString::fromLatin1(kColourNormaliser));
    normaliser.setInjectionPoint(QWebEngineScript::DocumentReady);
    normaliser.setWorldId(QWebEngineScript::ApplicationWorld);
    normaliser.setRunsOnSubFrames(true);
    scripts().insert(normaliser);
}

bool ReportPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool)
{
    bool cancel = false;
    if (m_hook)
        m_hook(url, cancel);
    return !cancel;
}

#include "shell/reportview.h"

#include <QResizeEvent>
#include <QUrl>
#include <QVariantMap>
#include <QWebEngineScript>
#include <QWebEngineSettings>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Measures the shown page: the narrowest width its layout can take (the root laid out at
// its min-content width for a moment, within one script turn, so nothing is drawn that
// way), the view's width and the scroll bar, all in page pixels at the current zoom. With
// top set, it also puts the page at its top.
//
// A grid of address labels (a table row of several links) is laid out no wider than it
// must be: every column as wide as its widest label, so neighbouring labels touch
// (".100.101.102"). Each label's cell gets a gap of %2 page pixels at its right first (a
// style of the shown document; the file is not touched), and the size of the labels' font
// is told, so that the zoom can keep them readable.
const char* const kMeasurePage = R"JS(
(function (top, gap) {
    var root = document.documentElement;
    if (!root)
        return null;
    var labelFont = 0;
    Array.prototype.forEach.call(document.querySelectorAll('tr'), function (row) {
        var links = row.querySelectorAll('a');
        if (links.length < 2)
            return;
        Array.prototype.forEach.call(links, function (link) {
            if (link.parentElement)
                link.parentElement.style.paddingRight = gap + 'px';
        });
        labelFont = Math.max(labelFont, parseFloat(getComputedStyle(links[0]).fontSize) || 0);
    });
    var hadStyle = root.hasAttribute('style');
    var before = root.style.width;
    root.style.width = 'min-content';
    var width = root.getBoundingClientRect().width;
    root.style.width = before;
    if (!hadStyle)
        root.removeAttribute('style');
    if (top)
        window.scrollTo(0, 0);
    return { width: width, inner: window.innerWidth, client: root.clientWidth,
             labelFont: labelFont };
})(%1, %2)
)JS";

// The gap beside each grid label, in page pixels: about a quarter of the labels' 11 pixels,
// enough to see where one label ends and the next begins.
constexpr int kLabelGap = 3;
// The smallest size, in view pixels, that the grid's labels are drawn at: digits of that
// size read well. A view too narrow for the page at that size scrolls instead.
constexpr qreal kReadableLabelPixels = 8;

// Zoom factors the engine takes.
constexpr qreal kMinZoom = 0.25;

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

ReportView::ReportView(QWidget* parent) : QWebEngineView(parent)
{
    // Measurements come back in the order asked, so the last one is always of the page shown
    // last.
    connect(this, &QWebEngineView::loadFinished, this, [this](bool ok) {
        if (ok)
            measureAndFit();
    });
}

void ReportView::showReport(const QUrl& url, const QString& report)
{
    // The engine brings a page loaded from the address it shows back to where it was
    // scrolled: right for a repeat, not for a report of something else.
    m_openAtTop = report.isEmpty() || report != m_report;
    m_report = report;
    load(url);
}

void ReportView::measureAndFit()
{
    const bool top = std::exchange(m_openAtTop, false);
    page()->runJavaScript(
        QString::fromLatin1(kMeasurePage).arg(QLatin1String(top ? "true" : "false")).arg(kLabelGap),
        QWebEngineScript::ApplicationWorld, [this](const QVariant& result) {
            const QVariantMap measured = result.toMap();
            const qreal width = measured.value(QStringLiteral("width")).toReal();
            const qreal inner = measured.value(QStringLiteral("inner")).toReal();
            const qreal client = measured.value(QStringLiteral("client")).toReal();
            if (width <= 0 || inner <= 0) {
                emit fitted();
                return;
            }
            // The zoom in effect for this measurement, whatever was asked
            // since: the view's width over the page's.
            const qreal zoom = this->width() / inner;
            m_pageWidth = width;
            const qreal labelFont = measured.value(QStringLiteral("labelFont")).toReal();
            m_minZoom = labelFont > 0 ? kReadableLabelPixels / labelFont : kMinZoom;
            m_scrollBar = std::max<qreal>(0, (inner - client) * zoom);
            fitWidth();
            emit fitted();
        });
}

void ReportView::fitWidth()
{
    if (m_pageWidth <= 0)
        return;
    // One pixel to spare, so that rounding in the layout never brings the scroll bar back.
    const qreal room = width() - m_scrollBar - 1;
    const qreal fit = std::floor(room / m_pageWidth * 1000) / 1000;
    // Never below the zoom at which the grid's labels stay readable: the view scrolls then.
    setZoomFactor(std::clamp<qreal>(fit, std::clamp<qreal>(m_minZoom, kMinZoom, 1.0), 1.0));
}

void ReportView::resizeEvent(QResizeEvent* event)
{
    QWebEngineView::resizeEvent(event);
    fitWidth();
}

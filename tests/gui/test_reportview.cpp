// The report view with the real Qt WebEngine: the page decides every navigation, asked for
// or clicked, by the report-link rule; page script stays off while the reports' colours
// still show.

#include "windowtest.h"

#include "rangescan/core/rangereport.h"
#include "shell/reportview.h"
#include "support/lab.h"
#include "widgets/uWait.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QImage>
#include <QScreen>
#include <QSignalSpy>
#include <QSpinBox>
#include <QToolButton>
#include <QUrl>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <memory>
#include <vector>

using testkit::waitUntil;

namespace {

// The colour lines exactly as the reports write them.
const char* const kColouredPage =
    "<html>\r\n<head><title>colours</title></head>\r\n"
    "<body style=\"margin:0\">\r\n"
    "<table cellspacing=\"0\" cellpadding=\"0\">\r\n"
    "<tr style=\"font:14px Helvetica, Verdana, Arial, sans-serif; "
    "halign=center;background-color:#aaffaa;font-weight: bold;\"><td width=\"200\" "
    "height=\"60\"> IP <td>\r\n"
    "</table>\r\n"
    "<table cellspacing=\"0\" cellpadding=\"0\"><tr>\r\n"
    "<td  style=\"background-color:#bbbbee;font-weight: bold;\" width=\"200\" height=\"60\">\r\n"
    "<a href=\"10.2.2.5\">.5</a><td>\r\n"
    "</table>\r\n"
    "<script>document.title = 'script ran';</script>\r\n"
    "</body>\r\n</html>\r\n";

// A page whose whole top area is one link to a bare dotted address.
const char* const kLinkPage = "<html><head><title>links</title></head><body style=\"margin:0\">"
                              "<a href=\"10.2.2.5\" style=\"display:block;width:400px;height:200px;"
                              "background:#dddddd\">.5</a></body></html>";

const QColor kHeaderColour(0xaa, 0xff, 0xaa);
const QColor kAnsweredColour(0xbb, 0xbb, 0xee);

bool near(QColor a, QColor b)
{
    return qAbs(a.red() - b.red()) <= 6 && qAbs(a.green() - b.green()) <= 6 &&
           qAbs(a.blue() - b.blue()) <= 6;
}

// A report page that also keeps every navigation it was asked to decide, and can refuse
// them all.
class RecordingPage : public ReportPage
{
public:
    using ReportPage::ReportPage;

    std::vector<QUrl> asked;
    bool refuseAll = false;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override
    {
        asked.push_back(url);
        if (refuseAll)
            return false;
        return ReportPage::acceptNavigationRequest(url, type, isMainFrame);
    }
};

using ReportWindow = windowtest::MainWindowTest;

class ReportPageView : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        page = new RecordingPage(&view);
        view.setPage(page);
        view.resize(600, 400);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, testkit::kPatienceMs));
    }

    QString write(const QString& name, const QByteArray& bytes) const
    {
        const QString path = windowtest::toQString(dir.file(name.toStdString()));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    bool loadAndWait(const QString& path)
    {
        QSignalSpy finished(&view, &QWebEngineView::loadFinished);
        view.load(QUrl::fromLocalFile(path));
        return waitUntil([&] { return finished.count() > 0; }) && finished.first().first().toBool();
    }

    QVariant evaluate(const QString& script)
    {
        QVariant result;
        bool done = false;
        page->runJavaScript(script, QWebEngineScript::ApplicationWorld, [&](const QVariant& v) {
            result = v;
            done = true;
        });
        waitUntil([&] { return done; });
        return result;
    }

    // The view as drawn on the screen.
    QImage shown() { return view.grab().toImage(); }

    testkit::TempDir dir;
    QWebEngineView view;
    RecordingPage* page = nullptr;
};

} // namespace

TEST_F(ReportPageView, clickedHostLink_isCancelledAndToldWhileThePageStays)
{
    const QString path = write(QStringLiteral("links.htm"), kLinkPage);
    ASSERT_TRUE(loadAndWait(path));
    ASSERT_EQ(page->asked.size(), 1u);
    EXPECT_EQ(page->asked[0], QUrl::fromLocalFile(path));

    // A click on the link: the page is asked with the link's address as the last path part,
    // in the report's folder, and tells the host instead of loading it.
    QSignalSpy hosts(page, &ReportPage::hostLinkActivated);
    QSignalSpy finished(&view, &QWebEngineView::loadFinished);
    QWidget* surface = view.focusProxy();
    ASSERT_NE(surface, nullptr);
    QTest::mouseMove(surface, QPoint(60, 60));
    QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(60, 60));
    ASSERT_TRUE(waitUntil([&] { return hosts.count() == 1; }));
    EXPECT_EQ(hosts.first().first().toString(), QStringLiteral("10.2.2.5"));
    ASSERT_EQ(page->asked.size(), 2u);
    EXPECT_EQ(page->asked[1].fileName(), QStringLiteral("10.2.2.5"));
    EXPECT_EQ(page->asked[1].adjusted(QUrl::RemoveFilename),
              QUrl::fromLocalFile(path).adjusted(QUrl::RemoveFilename));

    // A load that the page refuses (a page other than ".htm" is a host too) leaves the
    // page as it was: the engine ends it as a load that did not succeed.
    const QString other = write(QStringLiteral("other.html"), "<title>other</title>");
    view.load(QUrl::fromLocalFile(other));
    ASSERT_TRUE(waitUntil([&] { return hosts.count() == 2; }));
    EXPECT_EQ(hosts.last().first().toString(), QStringLiteral("other.html"));
    ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }));
    EXPECT_FALSE(finished.last().first().toBool());
    EXPECT_EQ(view.url(), QUrl::fromLocalFile(path));
    EXPECT_EQ(view.title(), QStringLiteral("links"));
}

TEST_F(ReportPageView, hostLinkHandler_mayWaitWithItsOwnEventLoop)
{
    // A followed link runs the ping console, processing events meanwhile. Even handled at
    // once, inside the engine's decision, that must leave the view working.
    const QString path = write(QStringLiteral("links.htm"), kLinkPage);
    ASSERT_TRUE(loadAndWait(path));
    bool handled = false;
    QObject::connect(page, &ReportPage::hostLinkActivated, [&] {
        QElapsedTimer clock;
        clock.start();
        ShowWait();
        WaitWithoutUserInput([&] { return clock.elapsed() > 400; });
        HideWait();
        handled = true;
    });
    QSignalSpy finished(&view, &QWebEngineView::loadFinished);
    page->load(QUrl::fromLocalFile(windowtest::toQString(dir.file("10.2.2.5"))));
    ASSERT_TRUE(waitUntil([&] { return handled && !finished.isEmpty(); }));
    EXPECT_EQ(view.title(), QStringLiteral("links"));

    // The view still works afterwards.
    const QString next = write(QStringLiteral("next.htm"), "<title>next</title>");
    ASSERT_TRUE(loadAndWait(next));
    EXPECT_EQ(view.title(), QStringLiteral("next"));
}

TEST_F(ReportPageView, reportColours_showWhilePageScriptIsOff)
{
    const QString path = write(QStringLiteral("ping.htm"), kColouredPage);
    ASSERT_TRUE(loadAndWait(path));
    EXPECT_EQ(view.title(), QStringLiteral("colours")) << "the page's own script must not run";

    QImage picture;
    const bool coloured = waitUntil([&] {
        picture = shown();
        return near(picture.pixelColor(20, 30), kHeaderColour) &&
               near(picture.pixelColor(20, 90), kAnsweredColour);
    });
    EXPECT_TRUE(coloured) << "header " << picture.pixelColor(20, 30).name().toStdString()
                          << ", cell " << picture.pixelColor(20, 90).name().toStdString();
    // The file is shown as it is.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray(kColouredPage));
    EXPECT_EQ(evaluate(QStringLiteral(
                           "getComputedStyle(document.querySelector('td[style]')).backgroundColor"))
                  .toString(),
              QStringLiteral("rgb(187, 187, 238)"));
}

// A saved report needs nothing of this program to show its colours: in a plain view, with
// nothing injected, the grid cells, the header row and the result rows are coloured.
TEST(SavedReport, plainView_showsTheColoursOfEveryKindOfCell)
{
    testkit::TempDir dir;
    tessaly::RangeReportInput input;
    input.start = {"10", "2", "2", "1"};
    input.end = {"10", "2", "2", "2"};
    input.rangeMode = true;
    input.first = 1;
    input.last = 2;
    input.results = {{"10.2.2.1", "gw", 1, 0}, {"10.2.2.2", "", 0, 11010}};
    input.dateText = "date";
    const QString path = windowtest::toQString(dir.file("saved.htm"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const std::string page = tessaly::buildRangeReport(input);
        file.write(page.data(), static_cast<qint64>(page.size()));
    }

    QWebEngineView view;
    view.resize(700, 500);
    view.show();
    QSignalSpy finished(&view, &QWebEngineView::loadFinished);
    view.load(QUrl::fromLocalFile(path));
    ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }));
    ASSERT_TRUE(finished.first().first().toBool());

    const auto colours = std::make_shared<QString>(); // the engine answers later
    bool answered = false;
    view.page()->runJavaScript(
        QStringLiteral("Array.from(document.querySelectorAll('[style*=\"background\"]'))"
                       ".map(e => getComputedStyle(e).backgroundColor).join('|')"),
        [colours, &answered](const QVariant& value) {
            *colours = value.toString();
            answered = true;
        });
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    EXPECT_EQ(*colours, QStringLiteral("rgb(187, 187, 238)|rgb(238, 238, 238)|rgb(170, 255, 170)|"
                                       "rgb(187, 187, 238)|rgb(238, 238, 238)"));
    // Drawn, not only computed; saved as a picture when TESSALY_SCREENSHOT_DIR is set.
    EXPECT_TRUE(waitUntil([&] { return windowtest::shows(&view, kAnsweredColour); }));
    windowtest::saveScreenshot(view.screen()->grabWindow(view.winId()), "plain-report");
}

TEST(ReportPageRule, navigationTarget_isAPageOrAHostByItsExtension)
{
    struct Case
    {
        QUrl url;
        std::optional<QString> host; // nothing: a page the view shows
    };
    const Case cases[] = {
        {QUrl::fromLocalFile("/srv/scans/ping.htm"), std::nullopt},
        {QUrl::fromLocalFile("/srv/scans/10.2.2.5"), QStringLiteral("10.2.2.5")},
        // The comparison is exact: other spellings of the extension are hosts.
        {QUrl::fromLocalFile("/srv/scans/page.HTM"), QStringLiteral("page.HTM")},
        {QUrl::fromLocalFile("/srv/scans/page.html"), QStringLiteral("page.html")},
        // A dot before the last separator is no extension.
        {QUrl::fromLocalFile("/srv/old.htm/nohost"), QStringLiteral("nohost")},
        // Decoded: the last part as the report wrote it.
        {QUrl::fromLocalFile("/srv/a b/x y"), QStringLiteral("x y")},
        // An address with a scheme: a colon after the last dot means no extension.
        {QUrl(QStringLiteral("http://127.0.0.1:9/")), QString()},
        {QUrl(QStringLiteral("http://example.org/index.htm")), std::nullopt},
        // Relative, without any separator: handed over whole.
        {QUrl(QStringLiteral("nohost.lab")), QStringLiteral("nohost.lab")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toString().toStdString());
        EXPECT_EQ(ReportPage::hostLink(c.url), c.host);
    }
}

TEST_F(ReportWindow, navigate_returnsAtOnceAndShowsTheFileThroughThePage)
{
    TfoMain* w = openWindow();
    auto* shownPage = qobject_cast<ReportPage*>(w->WebBrowser1->page());
    ASSERT_NE(shownPage, nullptr);
    const QString report = reportPath();
    writeFile(report, "<html><head><title>report</title></head><body>r</body></html>");

    // The window's page lets its report through.
    QSignalSpy finished(w->WebBrowser1, &QWebEngineView::loadFinished);
    w->Navigate(report);
    EXPECT_EQ(finished.count(), 0) << "Navigate does not wait for the page";
    ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }));
    EXPECT_TRUE(finished.last().first().toBool());
    EXPECT_EQ(w->WebBrowser1->url(), QUrl::fromLocalFile(report));
    EXPECT_EQ(w->WebBrowser1->title(), QStringLiteral("report"));

    // Addresses with a scheme stay as they are; plain paths become files.
    auto* recording = new RecordingPage(w->WebBrowser1);
    recording->refuseAll = true;
    w->WebBrowser1->setPage(recording);
    w->Navigate(QStringLiteral("http://127.0.0.1:9/"));
    ASSERT_TRUE(waitUntil([&] { return recording->asked.size() == 1; }));
    w->Navigate(path(QStringLiteral("a b#c.htm")));
    ASSERT_TRUE(waitUntil([&] { return recording->asked.size() == 2; }));
    EXPECT_EQ(recording->asked[0], QUrl(QStringLiteral("http://127.0.0.1:9/")));
    EXPECT_EQ(recording->asked[1].toLocalFile(), path(QStringLiteral("a b#c.htm")));
}

// With TESSALY_SCREENSHOT_DIR set, the window with a small coloured report is saved there.
TEST_F(ReportWindow, smallReport_isSavedAsAScreenshotOnRequest)
{
    if (qEnvironmentVariable("TESSALY_SCREENSHOT_DIR").isEmpty())
        GTEST_SKIP() << "set TESSALY_SCREENSHOT_DIR to have the window saved as a picture";
    TfoMain* w = openWindow();
    QByteArray page = "<html><head><title>report</title></head><body bgcolor=\"#FFFFFF\">"
                      "<FONT face=\"Arial\" size=4> Ping results 192.168.0.1 - 192.168.0.16"
                      "</font><BR><BR><table border=\"1\" cellspacing=\"1\"><tr>\r\n";
    for (int n = 1; n <= 16; ++n)
        page += QStringLiteral("<td  style=\"background-color:#%1;font-weight: bold;\" "
                               "width=\"20\"><a href=\"192.168.0.%2\">.%2</a><td>\r\n")
                    .arg(n % 3 ? QStringLiteral("bbbbee") : QStringLiteral("eeeeee"))
                    .arg(n)
                    .toLatin1();
    page += "</table><br><table border=\"1\"><tr style=\"font:14px Helvetica, Verdana, Arial, "
            "sans-serif; halign=center;background-color:#aaffaa;font-weight: bold;\">"
            "<td width=\"120\"> IP <td> Time <td> Hostname\r\n"
            "<tr style=\"font:14px Helvetica, Verdana, Arial, sans-serif;"
            "background-color:#bbbbee;font-weight: bold;\"><td width=\"120\"> 192.168.0.1 "
            "<td> 1 ms <td> gw.lab\r\n"
            "<tr style=\"font:14px Helvetica, Verdana, Arial, sans-serif;"
            "background-color:#eeeeee;\"> <td width=\"120\"> 192.168.0.3 <td> - <td>\r\n"
            "</table></body></html>\r\n";
    const QString sample = path(QStringLiteral("sample.htm"));
    writeFile(sample, page);
    QSignalSpy finished(w->WebBrowser1, &QWebEngineView::loadFinished);
    w->Navigate(sample);
    ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }));
    EXPECT_TRUE(waitUntil([&] { return windowtest::shows(w->WebBrowser1, kAnsweredColour); }));
    windowtest::saveScreenshot(w->screen()->grabWindow(w->winId()), "mainwindow");
}

namespace {

// Runs a script in the window's report page and waits for its result.
QVariant evaluateIn(QWebEngineView* view, const QString& script)
{
    QVariant result;
    bool done = false;
    view->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld, [&](const QVariant& v) {
        result = v;
        done = true;
    });
    waitUntil([&] { return done; });
    return result;
}

int scrolledTo(QWebEngineView* view)
{
    return evaluateIn(view, QStringLiteral("window.scrollY")).toInt();
}

// Shows the page as the report named report and waits until it has been fitted to the view.
bool showAndFit(TfoMain* w, const QString& page, const QString& report)
{
    auto* view = qobject_cast<ReportView*>(w->WebBrowser1);
    if (!view)
        return false;
    QSignalSpy fitted(view, &ReportView::fitted);
    w->Navigate(page, report);
    return waitUntil([&] { return fitted.count() > 0; });
}

} // namespace

// A report of something else opens at its top; the same report again (an automatic repeat)
// stays where the user had scrolled to.
TEST_F(ReportWindow, newReport_opensAtTopWhileARepeatKeepsItsPlace)
{
    TfoMain* w = openWindow();
    QByteArray tall = "<html><head><title>tall</title></head><body>";
    for (int row = 0; row < 300; ++row)
        tall += "<p>row " + QByteArray::number(row) + "</p>\r\n";
    tall += "</body></html>\r\n";
    writeFile(reportPath(), tall);

    ASSERT_TRUE(showAndFit(w, reportPath(), QStringLiteral("range 127.0.0.1 - 127.0.0.255")));
    evaluateIn(w->WebBrowser1, QStringLiteral("window.scrollTo(0, 1500)"));
    ASSERT_TRUE(waitUntil([&] { return scrolledTo(w->WebBrowser1) == 1500; }));

    // Written again and shown again under the same name: where it was.
    writeFile(reportPath(), tall);
    ASSERT_TRUE(showAndFit(w, reportPath(), QStringLiteral("range 127.0.0.1 - 127.0.0.255")));
    EXPECT_TRUE(waitUntil([&] { return scrolledTo(w->WebBrowser1) == 1500; }));

    // Another report in the same file: at its top, and it stays there.
    writeFile(reportPath(), tall);
    ASSERT_TRUE(showAndFit(w, reportPath(), QStringLiteral("networks 10.2.2.0 - lab")));
    EXPECT_EQ(scrolledTo(w->WebBrowser1), 0);
    testkit::turnEventLoop();
    EXPECT_EQ(scrolledTo(w->WebBrowser1), 0);
}

// The whole grid of a /24 is wider than the window's 650 pixels: the view zooms out until
// every column shows without a horizontal scroll bar; a narrow report, or a wider window,
// shows at full size. The file stays as written.
TEST_F(ReportWindow, fullGrid_isZoomedToTheViewsWidth)
{
    TESSALY_REQUIRE_LAB();
    ASSERT_TRUE(testkit::settle());
    TfoMain* w = openWindow();
    ASSERT_EQ(w->width(), 650);
    auto* view = qobject_cast<ReportView*>(w->WebBrowser1);
    ASSERT_NE(view, nullptr);
    w->IP1_1->setValue(127);
    w->IP1_2->setValue(0);
    w->IP1_3->setValue(0);
    w->IP1_4->setValue(1);
    w->cbIP1range->click();
    w->IP2_4->setValue(254);
    QSignalSpy fitted(view, &ReportView::fitted);
    w->SpeedButton6->click();
    ASSERT_TRUE(waitUntil([&] { return fitted.count() > 0; }, 4 * testkit::kPatienceMs));
    ASSERT_TRUE(testkit::settle());
    const QByteArray written = contents(reportPath());
    ASSERT_TRUE(written.contains(".254</a>"));

    const auto overflow = [&] {
        return evaluateIn(view, QStringLiteral("document.documentElement.scrollWidth - "
                                               "document.documentElement.clientWidth"))
            .toInt();
    };
    EXPECT_LT(view->zoomFactor(), 1.0);
    EXPECT_LE(overflow(), 0) << "a horizontal scroll bar: columns are cut";
    windowtest::saveScreenshot(w->screen()->grabWindow(w->winId()), "grid-650");
    EXPECT_EQ(contents(reportPath()), written);

    // Wider than the grid: full size again.
    w->resize(1500, w->height());
    EXPECT_TRUE(waitUntil([&] { return view->zoomFactor() == 1.0; }));
    w->resize(650, w->height());
    EXPECT_TRUE(waitUntil([&] { return view->zoomFactor() < 1.0; }));
    EXPECT_LE(overflow(), 0);

    // A report that fits shows at full size.
    writeFile(path(QStringLiteral("narrow.htm")),
              "<html><body><table><tr><td>10.2.2.1</td></tr></table></body></html>");
    ASSERT_TRUE(showAndFit(w, path(QStringLiteral("narrow.htm")), QStringLiteral("narrow")));
    EXPECT_EQ(view->zoomFactor(), 1.0);
}

namespace {

// The grid's labels as laid out: how many there are, the narrowest gap between two labels
// side by side in a row (page pixels), and the size of their font.
struct GridLabels
{
    int count = 0;
    qreal narrowestGap = 0;
    qreal font = 0;
};

GridLabels gridLabels(QWebEngineView* view)
{
    const QVariantList measured = evaluateIn(view, QStringLiteral(R"JS(
        (function () {
            var count = 0, gap = Infinity, font = 0;
            Array.from(document.querySelector('table').rows).forEach(function (row) {
                var boxes = Array.from(row.querySelectorAll('a')).map(function (a) {
                    font = parseFloat(getComputedStyle(a).fontSize);
                    return a.getBoundingClientRect();
                });
                count += boxes.length;
                for (var i = 1; i < boxes.length; ++i)
                    gap = Math.min(gap, boxes[i].left - boxes[i - 1].right);
            });
            return [count, gap, font];
        })())JS"))
                                      .toList();
    return {measured.value(0).toInt(), measured.value(1).toReal(), measured.value(2).toReal()};
}

} // namespace

// The full grid of a /24 at the window's default size: zoomed to fit, yet every label stands
// apart from its neighbours by a gap that shows, at a size that reads. At the narrowest
// window the zoom stops there and the view scrolls instead. The file stays as written.
TEST_F(ReportWindow, fullGridLabels_stayApartAndReadableScrollingWhenNarrow)
{
    tessaly::RangeReportInput input;
    input.start = {"10", "2", "2", "0"};
    input.end = {"10", "2", "2", "255"};
    input.rangeMode = true;
    input.first = 0;
    input.last = 255;
    for (int n = 0; n <= 255; ++n)
        input.results.push_back({"10.2.2." + std::to_string(n), "", 1, n % 3 ? 0 : 11010});
    input.dateText = "date";
    const std::string page = tessaly::buildRangeReport(input);
    writeFile(reportPath(), QByteArray::fromStdString(page));

    TfoMain* w = openWindow();
    ASSERT_EQ(w->width(), 650);
    auto* view = qobject_cast<ReportView*>(w->WebBrowser1);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(showAndFit(w, reportPath(), QStringLiteral("range 10.2.2.0 - 10.2.2.255")));

    // How far the page reaches beyond the view's right edge, in page pixels.
    const auto overflow = [](QWebEngineView* shown) {
        return evaluateIn(shown, QStringLiteral("document.scrollingElement.scrollWidth - "
                                                "document.scrollingElement.clientWidth"))
            .toInt();
    };
    // At least two view pixels between labels, and digits of 8 view pixels or more.
    const auto apartAndReadable = [&](const GridLabels& labels) {
        const qreal zoom = view->zoomFactor();
        return labels.count == 256 && labels.narrowestGap * zoom >= 2 && labels.font * zoom >= 8;
    };

    // The default size: everything fits, nothing scrolls sideways.
    GridLabels labels;
    EXPECT_TRUE(waitUntil([&] {
        labels = gridLabels(view);
        return apartAndReadable(labels) && overflow(view) <= 0;
    })) << labels.count
        << " labels, gap " << labels.narrowestGap << " font " << labels.font << " at zoom "
        << view->zoomFactor() << ", " << overflow(view) << " px cut off";
    const qreal zoomAtDefault = view->zoomFactor();
    EXPECT_LT(zoomAtDefault, 1.0);
    windowtest::saveScreenshot(w->screen()->grabWindow(w->winId()), "grid-default-650");

    // As narrow as the window goes: the labels keep their size and gaps.
    w->resize(w->minimumWidth(), w->height());
    ASSERT_LT(w->width(), 650);
    EXPECT_TRUE(waitUntil([&] {
        labels = gridLabels(view);
        return apartAndReadable(labels) && view->zoomFactor() < zoomAtDefault;
    })) << labels.count
        << " labels, gap " << labels.narrowestGap << " font " << labels.font << " at zoom "
        << view->zoomFactor();
    windowtest::saveScreenshot(w->screen()->grabWindow(w->winId()), "grid-narrowest");

    // A view narrower still scrolls sideways rather than shrink them.
    ReportView narrow;
    narrow.resize(420, 400);
    narrow.show();
    QSignalSpy fitted(&narrow, &ReportView::fitted);
    narrow.showReport(QUrl::fromLocalFile(reportPath()), QStringLiteral("grid"));
    ASSERT_TRUE(waitUntil([&] { return fitted.count() > 0; }));
    EXPECT_TRUE(waitUntil([&] {
        labels = gridLabels(&narrow);
        const qreal zoom = narrow.zoomFactor();
        return labels.count == 256 && labels.narrowestGap * zoom >= 2 && labels.font * zoom >= 8 &&
               overflow(&narrow) > 0;
    })) << labels.count
        << " labels, gap " << labels.narrowestGap << " font " << labels.font << " at zoom "
        << narrow.zoomFactor() << ", " << overflow(&narrow) << " px to scroll";

    EXPECT_EQ(contents(reportPath()), QByteArray::fromStdString(page));
}

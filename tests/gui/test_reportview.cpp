// The report view with the real Qt WebEngine: every navigation passes the hook, a hook
// can cancel it, page script stays off while the reports' colours still show.

#include "guitest.h"
#include "shelltest.h"

#include "shell/reportview.h"
#include "shell/uWait.h"

#include <QElapsedTimer>
#include <QImage>
#include <QScreen>
#include <QSignalSpy>
#include <QUrl>
#include <QWebEngineScript>
#include <QWebEngineView>

using shelltest::ShellTest;
using shelltest::waitUntil;

namespace {

// The colour lines exactly as the reports write them.
const char* const kColouredPage =
    "<html>\r\n<head><title>colours</title></head>\r\n"
    "<body style=\"margin:0\">\r\n"
    "<table cellspacing=\"0\" cellpadding=\"0\">\r\n"
    "<tr style=\"font:14px Helvetica, Verdana, Arial, sans-serif; "
    "halign=center;background-color=#aaffaa;font-weight: bold;\"><td width=\"200\" "
    "height=\"60\"> IP <td>\r\n"
    "</table>\r\n"
    "<table cellspacing=\"0\" cellpadding=\"0\"><tr>\r\n"
    "<td  style=\"background-color=#bbbbee;font-weight: bold;\" width=\"200\" height=\"60\">\r\n"
    "<a href=\"10.2.2.5\">.5</a><td>\r\n"
    "</table>\r\n"
    "<script>document.title = 'script ran';</script>\r\n"
    "</body>\r\n</html>\r\n";

// A page whose whole top area is one link to a bare dotted address.
const char* const kLinkPage = "<html><head><title>links</title></head><body style=\"margin:0\">"
                              "<a href=\"10.2.2.5\" style=\"display:block;width:400px;height:200px;"
                              "background:#dddddd\">.5</a></body></html>";

// With TESSALY_SCREENSHOT_DIR set, the window with a small coloured report is saved there.
void saveScreenshot(TfoMain* w)
{
    const QString folder = qEnvironmentVariable("TESSALY_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    QByteArray page = "<html><head><title>report</title></head><body bgcolor=\"#FFFFFF\">"
                      "<FONT face=\"Arial\" size=4> Ping results 192.168.0.1 - 192.168.0.16"
                      "</font><BR><BR><table border=\"1\" cellspacing=\"1\"><tr>\r\n";
    for (int n = 1; n <= 16; ++n)
        page += QStringLiteral("<td  style=\"background-color=#%1;font-weight: bold;\" "
                               "width=\"20\"><a href=\"192.168.0.%2\">.%2</a><td>\r\n")
                    .arg(n % 3 ? QStringLiteral("bbbbee") : QStringLiteral("eeeeee"))
                    .arg(n)
                    .toLatin1();
    page += "</table><br><table border=\"1\"><tr style=\"font:14px Helvetica, Verdana, Arial, "
            "sans-serif; halign=center;background-color=#aaffaa;font-weight: bold;\">"
            "<td width=\"120\"> IP <td> Time <td> Hostname\r\n"
            "<tr style=\"font:14px Helvetica, Verdana, Arial, sans-serif;"
            "background-color=#bbbbee;font-weight: bold;\"><td width=\"120\"> 192.168.0.1 "
            "<td> 1 ms <td> gw.lab\r\n"
            "<tr style=\"font:14px Helvetica, Verdana, Arial, sans-serif;"
            "background-color=#eeeeee;\"> <td width=\"120\"> 192.168.0.3 <td> - <td>\r\n"
            "</table></body></html>\r\n";
    QFile file(w->WorkDir + QStringLiteral("/sample.htm"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(page);
    file.close();
    QSignalSpy finished(w->WebBrowser1, &QWebEngineView::loadFinished);
    w->Navigate(file.fileName());
    ASSERT_TRUE(finished.wait(10000));
    QTest::qWait(500);
    QDir().mkpath(folder);
    w->screen()->grabWindow(w->winId()).save(folder + QStringLiteral("/mainwindow.png"));
}

struct Navigation
{
    QUrl url;
};

class ReportViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        page = new ReportPage(&view);
        view.setPage(page);
        page->setBeforeNavigate([this](const QUrl& url, bool& cancel) {
            seen.push_back({url});
            if (onNavigate)
                onNavigate(url, cancel);
        });
        view.resize(600, 400);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, kWindowTimeoutMs));
    }

    QString write(const QString& name, const QByteArray& bytes) const
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    bool loadAndWait(const QString& path)
    {
        QSignalSpy finished(&view, &QWebEngineView::loadFinished);
        view.load(QUrl::fromLocalFile(path));
        return finished.wait(10000) && finished.first().first().toBool();
    }

    QVariant evaluate(const QString& script)
    {
        QVariant result;
        bool done = false;
        page->runJavaScript(script, QWebEngineScript::ApplicationWorld, [&](const QVariant& v) {
            result = v;
            done = true;
        });
        waitUntil([&] { return done; }, 5000);
        return result;
    }

    // The view as drawn on the screen.
    QImage shown() { return view.grab().toImage(); }

    QTemporaryDir dir;
    QWebEngineView view;
    ReportPage* page = nullptr;
    std::vector<Navigation> seen;
    std::function<void(const QUrl&, bool&)> onNavigate;
};

bool near(QColor a, QColor b)
{
    return qAbs(a.red() - b.red()) <= 6 && qAbs(a.green() - b.green()) <= 6 &&
           qAbs(a.blue() - b.blue()) <= 6;
}

} // namespace

TEST_F(ReportViewTest, hookSeesLoadsAndClickedLinks_andCancelKeepsThePage)
{
    const QString path = write(QStringLiteral("links.htm"), kLinkPage);
    ASSERT_TRUE(loadAndWait(path));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].url, QUrl::fromLocalFile(path));

    // A click on the link: the hook gets the link's address as the last path part, in
    // the report's folder, and cancels it.
    onNavigate = [](const QUrl&, bool& cancel) { cancel = true; };
    QWidget* surface = view.focusProxy();
    ASSERT_NE(surface, nullptr);
    QTest::mouseMove(surface, QPoint(60, 60));
    QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(60, 60));
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 2; }, 5000));
    EXPECT_EQ(seen[1].url.fileName(), QStringLiteral("10.2.2.5"));
    EXPECT_EQ(seen[1].url.adjusted(QUrl::RemoveFilename),
              QUrl::fromLocalFile(path).adjusted(QUrl::RemoveFilename));

    // A load that the hook cancels leaves the page too.
    const QString other = write(QStringLiteral("other.htm"), "<title>other</title>");
    view.load(QUrl::fromLocalFile(other));
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 3; }, 5000));
    QTest::qWait(300);
    EXPECT_EQ(view.url(), QUrl::fromLocalFile(path));
    EXPECT_EQ(view.title(), QStringLiteral("links"));
}

TEST_F(ReportViewTest, hookMayWaitWithItsOwnEventLoop)
{
    // A followed link runs the ping console inside the hook, processing events meanwhile.
    const QString path = write(QStringLiteral("links.htm"), kLinkPage);
    ASSERT_TRUE(loadAndWait(path));
    onNavigate = [](const QUrl& url, bool& cancel) {
        if (url.fileName().endsWith(QStringLiteral(".htm")))
            return;
        QElapsedTimer clock;
        clock.start();
        ShowWait();
        WaitWithoutUserInput([&] { return clock.elapsed() > 400; });
        HideWait();
        cancel = true;
    };
    page->load(QUrl::fromLocalFile(dir.filePath(QStringLiteral("10.2.2.5"))));
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 2; }, 5000));
    QTest::qWait(200);
    EXPECT_EQ(view.title(), QStringLiteral("links"));

    // The view still works afterwards.
    const QString next = write(QStringLiteral("next.htm"), "<title>next</title>");
    ASSERT_TRUE(loadAndWait(next));
    EXPECT_EQ(view.title(), QStringLiteral("next"));
}

TEST_F(ReportViewTest, legacyColourDeclarations_showColoured_whilePageScriptIsOff)
{
    const QString path = write(QStringLiteral("ping.htm"), kColouredPage);
    ASSERT_TRUE(loadAndWait(path));
    EXPECT_EQ(view.title(), QStringLiteral("colours")) << "the page's own script must not run";

    const QColor header(0xaa, 0xff, 0xaa), answered(0xbb, 0xbb, 0xee);
    QImage picture;
    const bool coloured = waitUntil(
        [&] {
            picture = shown();
            return near(picture.pixelColor(20, 30), header) &&
                   near(picture.pixelColor(20, 90), answered);
        },
        5000);
    EXPECT_TRUE(coloured) << "header " << picture.pixelColor(20, 30).name().toStdString()
                          << ", cell " << picture.pixelColor(20, 90).name().toStdString();
    // The file is shown as it is; only the view's document carries the real colours.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray(kColouredPage));
    EXPECT_EQ(evaluate(QStringLiteral(
                           "getComputedStyle(document.querySelector('td[style]')).backgroundColor"))
                  .toString(),
              QStringLiteral("rgb(187, 187, 238)"));
}

TEST_F(ShellTest, navigate_returnsAtOnce_passesTheHook_andShowsTheFile)
{
    TfoMain* w = openWindow();
    auto* page = qobject_cast<ReportPage*>(w->WebBrowser1->page());
    ASSERT_NE(page, nullptr);
    const QString path = workDir.filePath(QStringLiteral("ping.htm"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<html><head><title>report</title></head><body>r</body></html>");
    }

    // The window's own hook lets its report page through.
    QSignalSpy finished(w->WebBrowser1, &QWebEngineView::loadFinished);
    w->Navigate(path);
    EXPECT_EQ(finished.count(), 0) << "Navigate does not wait for the page";
    ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }, 10000));
    EXPECT_TRUE(finished.last().first().toBool());
    EXPECT_EQ(w->WebBrowser1->url(), QUrl::fromLocalFile(path));
    EXPECT_EQ(w->WebBrowser1->title(), QStringLiteral("report"));
    saveScreenshot(w);

    // Addresses with a scheme stay as they are; plain paths become files.
    std::vector<QUrl> asked;
    page->setBeforeNavigate([&](const QUrl& url, bool& cancel) {
        asked.push_back(url);
        cancel = true;
    });
    w->Navigate(QStringLiteral("http://127.0.0.1:9/"));
    ASSERT_TRUE(waitUntil([&] { return asked.size() == 1; }, 5000));
    w->Navigate(workDir.filePath(QStringLiteral("a b#c.htm")));
    ASSERT_TRUE(waitUntil([&] { return asked.size() == 2; }, 5000));
    EXPECT_EQ(asked[0], QUrl(QStringLiteral("http://127.0.0.1:9/")));
    EXPECT_EQ(asked[1].toLocalFile(), workDir.filePath(QStringLiteral("a b#c.htm")));
}

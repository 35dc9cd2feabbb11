#pragma once
// Shared by the range scan tests: a main window that probes inside the lab, a reader for
// the written report, and the view's side of it: the page shown, its links clicked.

#include "console/uWinping.h"
#include "probe/pingresults.h"
#include "support/lab.h"
#include "windowtest.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QToolButton>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <array>
#include <vector>

namespace rangetest {

using testkit::waitUntil;

inline tessaly::PingResult sentinel()
{
    return {"sentinel", "", 0, 0};
}

struct Cell
{
    QString label;
    QString link;
    bool answered = false;
};
struct Row
{
    QString host;
    bool answered = false;
};
struct Report
{
    std::vector<Cell> cells; // in page order
    std::vector<Row> rows;   // result table, header left out
};

inline Report parseReport(const QByteArray& bytes)
{
    Report report;
    const QStringList lines = QString::fromLatin1(bytes).split(QStringLiteral("\r\n"));
    static const QRegularExpression link(
        QStringLiteral(R"re(href="([^"]*)">\.([^<]*)</a><td>$)re"));
    static const QRegularExpression host(QStringLiteral(R"re(<td width="120"> (.*) <td>$)re"));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        if (line.startsWith(QStringLiteral("<td  style=")) && i + 1 < lines.size()) {
            const auto m = link.match(lines[i + 1]);
            report.cells.push_back({m.captured(2), m.captured(1), line.contains("#bbbbee")});
        } else if (line.startsWith(QStringLiteral("<tr style=")) && !line.contains(" IP <td>")) {
            report.rows.push_back({host.match(line).captured(1), line.contains("#bbbbee")});
        }
    }
    return report;
}

// A main window in a working folder of its own. Everything here probes, so it runs only
// inside the lab network, and only once the workers of earlier tests are gone: a worker
// still waiting for its echo must not publish into this test's slots.
class RangeWindowTest : public windowtest::MainWindowTest
{
protected:
    void SetUp() override
    {
        TESSALY_REQUIRE_LAB();
        MainWindowTest::SetUp();
        ASSERT_TRUE(testkit::settle());
        openWindow();
    }

    // Sets the range box first: ticking it sets the end octet to 255.
    void setStart(std::array<int, 4> octets, bool range)
    {
        window->cbIP1range->setChecked(range);
        window->IP1_1->setValue(octets[0]);
        window->IP1_2->setValue(octets[1]);
        window->IP1_3->setValue(octets[2]);
        window->IP1_4->setValue(octets[3]);
    }

    QByteArray reportBytes() const { return contents(reportPath()); }
    Report readReport() const { return parseReport(reportBytes()); }

    bool shownUrlIsReport() const
    {
        return window->WebBrowser1->url().toLocalFile() ==
               QFileInfo(reportPath()).canonicalFilePath();
    }

    // Waits until the view has finished `count` page loads and shows the report.
    bool waitForReport(const QSignalSpy& loads, int count) const
    {
        return waitUntil([&] { return loads.count() >= count && shownUrlIsReport(); });
    }

    // The loads that succeeded: a cancelled navigation counts as a load that did not.
    static int loaded(const QSignalSpy& loads)
    {
        int succeeded = 0;
        for (const QList<QVariant>& load : loads)
            succeeded += load.at(0).toBool() ? 1 : 0;
        return succeeded;
    }

    // The poll has looked at the slots `ticks` more times from now on.
    bool waitForPollTicks(int ticks) const
    {
        QSignalSpy spy(window->Timer1, &QTimer::timeout);
        return waitUntil([&] { return spy.count() >= ticks; });
    }

    // Runs script in the page's own world (page script is off for reports).
    QVariant evaluate(const QString& script) const
    {
        QVariant result;
        bool done = false;
        window->WebBrowser1->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld,
                                                   [&](const QVariant& value) {
                                                       result = value;
                                                       done = true;
                                                   });
        waitUntil([&] { return done; });
        return result;
    }

    int shownLinkCount() const
    {
        return evaluate(QStringLiteral("document.querySelectorAll('a').length")).toInt();
    }

    // Clicks the report cell that links to the address, with the mouse, where it is drawn.
    bool clickReportLink(const QString& address) const
    {
        const QVariant rect =
            evaluate(QStringLiteral("(function(){var a=document.querySelector('a[href=\"%1\"]');"
                                    "if(!a)return null;var r=a.getBoundingClientRect();"
                                    "return [r.left+r.width/2, r.top+r.height/2];})()")
                         .arg(address));
        const QVariantList centre = rect.toList();
        if (centre.size() != 2)
            return false;
        QWidget* surface = window->WebBrowser1->focusProxy();
        if (!surface)
            return false;
        const QPoint at(qRound(centre[0].toDouble()), qRound(centre[1].toDouble()));
        QTest::mouseMove(surface, at);
        QTest::mouseClick(surface, Qt::LeftButton, {}, at);
        return true;
    }

    QList<TfoWinping*> consoles() const
    {
        return window->findChildren<TfoWinping*>(Qt::FindDirectChildrenOnly);
    }

    static QString consoleOutput(QWidget* console)
    {
        QObject* pane = console->findChild<QObject*>(QStringLiteral("mmWinPing"));
        return pane ? pane->property("plainText").toString() : QString();
    }
};

} // namespace rangetest

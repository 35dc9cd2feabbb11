#pragma once
// Shared by the range scan GUI tests: a main window in a temporary working folder, a
// reader for the written report, an answerer for modal boxes and a few waits.

#include "console/uWinping.h"
#include "guitest.h"
#include "probe/pingresults.h"
#include "probe/pingthread.h"
#include "shell/uMain.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <vector>

// Readable failure messages for texts.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace rangetest {

template <class Predicate> bool waitUntil(Predicate done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
    return true;
}

inline tessaly::PingResult sentinel()
{
    return {"sentinel", "", 0, 0};
}

// Answers every modal message box with OK, as a user would, and keeps its text.
class ModalAnswerer : public QObject
{
public:
    ModalAnswerer()
    {
        connect(&m_timer, &QTimer::timeout, this, &ModalAnswerer::answer);
        m_timer.start(50);
    }
    QStringList texts;

private:
    void answer()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || m_answered.contains(box))
            return;
        m_answered.append(box);
        texts.append(box->text());
        if (QAbstractButton* ok = box->button(QMessageBox::Ok))
            QTest::mouseClick(ok, Qt::LeftButton);
        else
            box->accept();
    }
    QTimer m_timer;
    QList<QPointer<QMessageBox>> m_answered;
};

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
// inside the lab network.
class RangeWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariable("NETLAB") != QLatin1String("1"))
            GTEST_SKIP() << "probes the lab's addresses: run inside ../shared/netlab";
        ASSERT_TRUE(workDir.isValid());
        // A worker of an earlier test that still waits for its echo must not publish into
        // this test's slots.
        ASSERT_TRUE(waitUntil([] { return tessaly::runningWorkers() == 0; }, 10000));
        previousDir = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(workDir.path()));
        window = std::make_unique<TfoMain>();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), kWindowTimeoutMs));
    }

    void TearDown() override
    {
        window.reset();
        foWinping = nullptr; // the consoles went with the main window
        if (!previousDir.isEmpty())
            QDir::setCurrent(previousDir);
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

    QString reportPath() const { return workDir.path() + QStringLiteral("/ping.htm"); }

    QByteArray reportBytes() const
    {
        QFile file(reportPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return file.readAll();
    }

    Report readReport() const { return parseReport(reportBytes()); }

    bool shownUrlIsReport() const
    {
        return window->WebBrowser1->url().toLocalFile() ==
               QFileInfo(reportPath()).canonicalFilePath();
    }

    // Waits until the view has finished `loads` page loads and shows the report.
    bool waitForReport(const QSignalSpy& loads, int count, int timeoutMs = 10000) const
    {
        return waitUntil([&] { return loads.count() >= count && shownUrlIsReport(); }, timeoutMs);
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
        waitUntil([&] { return done; }, 5000);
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

    static QString consoleOutput(QWidget* console)
    {
        QObject* pane = console->findChild<QObject*>(QStringLiteral("mmWinPing"));
        return pane ? pane->property("plainText").toString() : QString();
    }

    // Screenshots go to TESSALY_SCREENSHOT_DIR when it is set, never into the source tree.
    static void saveScreenshot(const QPixmap& picture, const char* name)
    {
        const QString folder = qEnvironmentVariable("TESSALY_SCREENSHOT_DIR");
        if (folder.isEmpty())
            return;
        QDir().mkpath(folder);
        picture.save(folder + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
    }

    QTemporaryDir workDir;
    QString previousDir;
    std::unique_ptr<TfoMain> window;
};

} // namespace rangetest

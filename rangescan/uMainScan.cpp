// The main window's range scan: the scan command, its completion poll, the report shown in
// the window, and the ping consoles that the report's host links open.

#include "shell/uMain.h"

#include "console/consolerun.h"
#include "console/uWinping.h"
#include "probe/errorcodes.h"
#include "rangescan/core/rangereport.h"
#include "shell/core/files.h"
#include "shell/core/scanhistory.h"
#include "shell/fadein.h"
#include "shell/messages.h"
#include "shell/uWait.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QSpinBox>
#include <QTimer>

#include <algorithm>

void TfoMain::SpeedButton6Click()
{
    startRangeScan();
}

void TfoMain::Timer1Timer()
{
    pollRangeScan();
}

void TfoMain::WebBrowser1BeforeNavigate2(const QString& host)
{
    Winping(host);
}

tessaly::RangeScanInputs TfoMain::rangeInputs() const
{
    tessaly::RangeScanInputs inputs;
    inputs.start = {IP1_1->value(), IP1_2->value(), IP1_3->value(), IP1_4->value()};
    inputs.end = {IP2_1->value(), IP2_2->value(), IP2_3->value(), IP2_4->value()};
    inputs.rangeMode = cbIP1range->isChecked();
    inputs.link = Showdevices1->isChecked();
    return inputs;
}

void TfoMain::startRangeScan()
{
    Timer2->stop();
    ShowWait();

    // A scan command while another scan is under way starts over: the user changed the
    // inputs (or asked for a refresh) and wants the picture as it stands now. The old
    // scan's workers still publish into the shared slots, but never into the new scan.
    m_rangeScan = std::make_unique<tessaly::RangeScan>(rangeInputs());
    m_pollIdle = m_rangeScan->refused();
    if (m_pollIdle) {
        const QString error = QString::fromStdString(m_rangeScan->error());
        m_rangeScan.reset();
        HideWait();
        ShowMessage(this, error);
        // The poll stays on, as after any scan command; with no scan it judges nothing,
        // and the automatic repeat can be armed again.
        switchPollOn();
        return;
    }

    // On before the start loop, so that a scan runs while its workers are started: ticking
    // auto refresh now waits for the report instead of arming Timer2 in the middle of the
    // loop. The scan itself does not count as finished before its last worker has started.
    switchPollOn();
    // Keeps the window and the wait indicator alive while up to 256 workers start. A scan
    // command run in there replaces this scan; the loop then stops by itself.
    m_rangeScan->start([] {
        QCoreApplication::processEvents();
        return true;
    });
}

bool TfoMain::scanBeingPolled() const
{
    return Timer1->isActive() && !m_pollIdle;
}

void TfoMain::pollRangeScan()
{
    if (m_rangeScan && m_rangeScan->finished())
        BuildHTMLResult();
}

void TfoMain::BuildHTMLResult()
{
    HideWait();
    Timer1->stop();
    if (!m_rangeScan || !m_rangeScan->finished())
        return;

    // Heading and rows from the finished scan's own inputs and results; the workbook of
    // "XLS" is made of the same.
    lastRangeReport = m_rangeScan->reportInput();
    const tessaly::RangeScanInputs& inputs = m_rangeScan->inputs();
    const int firstOctet = inputs.rangeMode ? m_rangeScan->first() : inputs.start[3];
    const int lastOctet = inputs.rangeMode ? m_rangeScan->last() : inputs.start[3];
    const std::string historyKey = tessaly::rangeHistoryKey(
        {inputs.start[0], inputs.start[1], inputs.start[2]}, firstOctet, lastOctet);
    // The scan ends here, before any message box below runs a nested event loop in which
    // a new scan command may already begin.
    m_rangeScan.reset();
    const bool icmpRefused = std::any_of(
        lastRangeReport.results.begin(), lastRangeReport.results.end(),
        [](const tessaly::PingResult& r) { return r.error == tessaly::codes::IcmpNotPermitted; });

    const QString path = WorkDir + QStringLiteral("/") + QLatin1String(tessaly::kReportFileName);
    std::string error;
    if (!tessaly::writeReportFile(QFile::encodeName(path).toStdString(),
                                  tessaly::buildRangeReport(lastRangeReport), &error))
        ShowError(this, QString::fromStdString(error));

    Navigate(path, rangeReportName(lastRangeReport));

    // Said above the report at every such scan, until one can send again; no box, which
    // auto refresh would bring back every few seconds.
    tellIcmpPermission(icmpRefused);
    tellChanges(historyKey, lastRangeReport.results);

    cbAutorefreshClick();
}

void TfoMain::Winping(const QString& host)
{
    // One console run at a time: a link taken in while one runs opens its console after it.
    if (ConsoleRuns::instance().underWay()) {
        connect(
            &ConsoleRuns::instance(), &ConsoleRuns::ended, this, [this, host] { Winping(host); },
            Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
        return;
    }
    // Parented to the main window (as a window of its own) so that every console lives as
    // long as the program's main window; each followed link leaves one more.
    auto* console = new TfoWinping(this);
    console->edIP->setText(host);
    FadeIn(console);
    ShowWait();
    console->SpeedButton6Click();
    HideWait();
}

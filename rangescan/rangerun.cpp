#include "rangescan/rangerun.h"

#include "common/files.h"
#include "widgets/messages.h"
#include "widgets/uWait.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include <utility>

RangeRun::RangeRun(QWidget* window, QTimer* poll, std::function<QString()> reportPath)
    : QObject(window), m_window(window), m_poll(poll), m_reportPath(std::move(reportPath))
{
}

RangeRun::~RangeRun() = default;

void RangeRun::start(const tessaly::RangeScanInputs& inputs)
{
    ShowWait();

    // A scan command while another scan is under way starts over: the user changed the
    // inputs (or asked for a refresh) and wants the picture as it stands now. The old
    // scan's workers still publish into the shared slots, but never into the new scan.
    m_rangeScan = std::make_unique<tessaly::RangeScan>(inputs);
    if (m_rangeScan->refused()) {
        refuse(QString::fromStdString(m_rangeScan->error()),
               QString::fromStdString(m_rangeScan->reason()));
        return;
    }
    m_pollIdle = false;

    // On before the start loop, so that a scan runs while its workers are started: ticking
    // auto refresh now waits for the report instead of arming the repeat in the middle of
    // the loop. The scan itself does not count as finished before its last worker has
    // started.
    switchPollOn();
    // Keeps the window and the wait indicator alive while up to 256 workers start. A scan
    // command run in there replaces this scan; the loop then stops by itself.
    m_rangeScan->start([] {
        QCoreApplication::processEvents();
        return true;
    });
}

void RangeRun::refuse(const QString& error, const QString& reason)
{
    m_rangeScan.reset();
    m_pollIdle = true;
    HideWait();
    ShowMessage(m_window, error, reason);
    // The poll stays on, as after any scan command; with no scan it judges nothing, and the
    // automatic repeat can be armed again.
    switchPollOn();
}

bool RangeRun::beingPolled() const
{
    return m_poll->isActive() && !m_pollIdle;
}

void RangeRun::switchPollOn()
{
    if (!m_poll->isActive())
        m_poll->start();
}

void RangeRun::poll()
{
    if (m_rangeScan && m_rangeScan->finished())
        finish();
}

void RangeRun::finish()
{
    HideWait();
    m_poll->stop();
    if (!m_rangeScan || !m_rangeScan->finished())
        return;

    // Heading and rows from the finished scan's own inputs and results; the workbook of
    // "XLS" is made of the same.
    const tessaly::RangeScanOutcome outcome = m_rangeScan->outcome();
    lastRangeReport = outcome.report;
    // The scan ends here, before any message box below runs a nested event loop in which
    // a new scan command may already begin.
    m_rangeScan.reset();

    const QString path = m_reportPath();
    std::string error;
    if (!tessaly::writeReportFile(QFile::encodeName(path).toStdString(),
                                  tessaly::buildRangeReport(outcome.report), &error))
        ShowError(m_window, QString::fromStdString(error));

    emit finished(outcome, path);
}

#pragma once
// The main window's range scan: the scan command, the poll that waits for its end, and the
// report it writes. When a scan has ended and its report is written, finished() hands the
// window the outcome; what the window shows of it is the window's business.

#include "rangescan/core/rangereport.h"
#include "rangescan/core/rangescan.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QTimer;
class QWidget;

class RangeRun : public QObject
{
    Q_OBJECT

public:
    // window: the parent of the messages' boxes. poll: ticks while a scan runs (its owner
    // calls poll() at each tick, or leaves a tick out). reportPath: where a report is
    // written, asked when it is written.
    RangeRun(QWidget* window, QTimer* poll, std::function<QString()> reportPath);
    ~RangeRun() override;

    // What the last range report showed: its inputs and its rows. "XLS" writes these, so
    // the workbook always holds the scan that the last range report shows.
    tessaly::RangeReportInput lastRangeReport;

    // Starts a scan of the inputs, replacing one under way. A refused range is told in a
    // box; the poll is switched on all the same and judges nothing.
    void start(const tessaly::RangeScanInputs& inputs);
    // Refuses a scan command whose inputs cannot be read, as a refused range is refused:
    // the box tells error with its reason below, and the poll is switched on with no scan
    // to judge.
    void refuse(const QString& error, const QString& reason);
    // A tick of the poll: ends a finished scan.
    void poll();
    // Ends the finished scan: stops the poll, keeps its report as lastRangeReport, writes
    // the report page and emits finished(). Nothing but the poll's stop happens while no
    // finished scan is there.
    void finish();
    // A scan is being polled: its report re-arms the automatic repeat. After a refused
    // range the poll stays on with no scan to judge, which must not keep the repeat off.
    bool beingPolled() const;

signals:
    // A scan has ended and its report page has been written to path (or told as not
    // written in a box).
    void finished(const tessaly::RangeScanOutcome& outcome, const QString& path);

private:
    // Switches the poll on. A poll that already runs keeps its period: restarting it would
    // put off the first look at a scan whose replies are all in by then.
    void switchPollOn();

    QWidget* m_window;
    QTimer* m_poll;
    std::function<QString()> m_reportPath;
    // The range scan under way, or none.
    std::unique_ptr<tessaly::RangeScan> m_rangeScan;
    // The last scan command was refused: the poll runs without a scan.
    bool m_pollIdle = false;
};

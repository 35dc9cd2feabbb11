#pragma once
// foMain: the main window. It holds the inputs of a scan, the options, the automatic
// repeat, the report view and the menus, and keeps the advanced scan's result table.
// Its range scan runs in a RangeRun (rangescan/rangerun.h), its save commands are
// rangescan/savecommands.h.

#include "advscan/core/resulttable.h"
#include "rangescan/core/rangescan.h"

#include <QMainWindow>
#include <QString>

#include <memory>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QFileDialog;
class QLabel;
class QSpinBox;
class QTimer;
class QToolButton;
class QWebEngineView;
class ChangeLine;
class DesktopNotifier;
class PermissionBar;
class RangeRun;
class ReportView;
namespace tessaly {
class ScanHistory;
}

class TfoMain : public QMainWindow
{
    Q_OBJECT

public:
    // Takes WorkDir (the current directory), builds the window and loads section "system"
    // of WorkDir/tessaly.ini before the window is first shown.
    explicit TfoMain(QWidget* parent = nullptr);
    ~TfoMain() override;

    // Where tessaly.ini and the report ping.htm live: the current directory at start.
    QString WorkDir;
    // One row per probed address of the last advanced scan, filled by its window.
    tessaly::ResultTable dtPingRes;
    // The range scan, its poll (Timer1) and the last range report (lastRangeReport).
    RangeRun* rangeRun = nullptr;

    // The strip's controls, left to right; each object name is its member's name.
    QToolButton* SpeedButton6 = nullptr; // "Scan": scans the address, or the range
    QCheckBox* cbIP1range = nullptr;     // range mode: last octets IP1_4 to IP2_4
    QSpinBox* IP1_1 = nullptr;           // IP1_1 to IP1_4: the address, or the range's start
    QSpinBox* IP1_2 = nullptr;
    QSpinBox* IP1_3 = nullptr;
    QSpinBox* IP1_4 = nullptr;
    QSpinBox* IP2_1 = nullptr; // IP2_1 to IP2_3 follow IP1_1 to IP1_3 and stay greyed
    QSpinBox* IP2_2 = nullptr;
    QSpinBox* IP2_3 = nullptr;
    QSpinBox* IP2_4 = nullptr;  // the range's last octet, editable in range mode only
    QLabel* lbIP_to1 = nullptr; // "to" before the range's end
    QLabel* lbdot1 = nullptr;   // lbdot1 to lbdot3: the dots of the range's end
    QLabel* lbdot2 = nullptr;
    QLabel* lbdot3 = nullptr;
    QCheckBox* cbCheckHost = nullptr;    // look up the names of the hosts that answer
    QCheckBox* cbAutorefresh = nullptr;  // scan again edSecRefresh seconds after each report
    QSpinBox* edSecRefresh = nullptr;    // the seconds of the automatic repeat, 1 to 99
    QToolButton* SpeedButton1 = nullptr; // "Advance": opens an advanced scan window
    // Below the strip: while this user may send no ICMP, a bar that says so (object name
    // "PermissionBar"); under it the report.
    PermissionBar* pnPermission = nullptr;
    QWebEngineView* WebBrowser1 = nullptr; // shows the report; its links open ping consoles
    // Under the report, once a scan has ended: how many hosts answer, and which came and
    // went since the last scan of the same addresses; its addresses open ping consoles too.
    ChangeLine* lbChanges = nullptr;
    // Not shown.
    QTimer* Timer1 = nullptr; // polls a range scan for its end, every 300 ms, while one runs
    QTimer* Timer2 = nullptr; // starts the next scan of the automatic repeat
    QFileDialog* SaveDialog1 = nullptr; // asks where "HTML" saves the copy of the report

    // The menus.
    QAction* HTML1 = nullptr;         // File > Save results to ... > HTML: copy the report
    QAction* XLS1 = nullptr;          // File > Save results to ... > XLS: results as workbook
    QAction* Exit1 = nullptr;         // File > Exit: closes the window, ending the program
    QAction* Refresh1 = nullptr;      // Options > Refresh: the same as Scan
    QAction* Advancedscan1 = nullptr; // Options > Advanced scan: the same as Advance
    // Options > Notify of changes: while auto refresh is on, hosts that came or went are
    // also told by a desktop notification. Kept in section "changes" of tessaly.ini.
    QAction* Notifyofchanges1 = nullptr;
    // Options > Changes: the list of every change seen in the working folder (foChanges).
    QAction* Changes1 = nullptr;
    // Options > Show devices that ignore ping: range and advanced scans also find devices
    // that answer only address resolution on the link, and their reports show hardware
    // addresses and makers. Kept in section "link" of tessaly.ini.
    QAction* Showdevices1 = nullptr;
    // Options > Gone after...: how many scans in a row a host must miss before it is gone
    // (1: at the first). Kept in section "changes" of tessaly.ini.
    QAction* Goneafter1 = nullptr;
    static constexpr int kMostGoneAfter = 1000;
    QAction* About1 = nullptr; // Help > About

    // Shows a page in the report view: a local file given by its plain path, or an address
    // with a scheme. Returns at once, before the page has loaded. report names what the
    // page reports: the same name as the page shown keeps its scroll position (a repeat),
    // another one (or none) opens the page at its top.
    void Navigate(const QString& path, const QString& report = QString());
    // The name of a range report: its heading's addresses and its slots.
    static QString rangeReportName(const tessaly::RangeReportInput& report);

signals:
    // The window has closed and saved its settings: the program ends (main() listens).
    void closed();

public slots:
    // The handlers. Each one says what it does by the operation it calls.
    void SpeedButton6Click(); // also Refresh1 and each tick of Timer2
    void Timer1Timer();
    void cbIP1rangeClick();
    void cbAutorefreshClick();
    void cbCheckHostClick();
    void OctetChange(); // IP1_1, IP1_2 or IP1_3 changed
    void edSecRefreshChange();
    void Advancedscan1Click(); // also SpeedButton1
    void About1Click();
    void Changes1Click(); // also the change line's "Changes" link
    void Notifyofchanges1Click(bool checked);
    void Goneafter1Click();
    // The report view caught a link to a host before navigating to it.
    void WebBrowser1BeforeNavigate2(const QString& host);
    void HTML1Click();
    void XLS1Click();

    // Ends the finished range scan: writes its report, shows it and re-arms the automatic
    // repeat.
    void BuildHTMLResult();
    // A range scan has ended and its report has been written to path: shows it.
    void showRangeOutcome(const tessaly::RangeScanOutcome& outcome, const QString& path);
    // Opens a new ping console for the host and runs its ping.
    void Winping(const QString& host);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // What a scan command reads from the strip, at the moment of the command.
    tessaly::RangeScanInputs rangeInputs() const;
    // Which octet box the scan reads shows no number, in words for the refusal's box
    // ("octet 3 of the start address is empty"); empty when every one shows a number.
    QString emptyOctet() const;

    void startRangeScan();
    void setupStrip();
    void fitStripToFont();
    void fitToScreen();
    void setupMenus();
    void setupReportView();
    void loadSettings();
    bool saveSettings();
    QString settingsPath() const;
    void linkRangeEnd(bool rangeOn, bool toWholeNetwork = true);
    void copyNetworkToRangeEnd();
    void setRefreshPeriod(int seconds);
    void setAutoRefresh(bool on);
    void openAdvancedScan();
    void openAbout();
    // A report has been written to path: show it and re-arm the automatic repeat.
    void showReport(const QString& path, const QString& report);
    // A scan of either kind has ended: refused says whether a probe of it was not allowed
    // to send ICMP. The bar above the report follows.
    void tellIcmpPermission(bool refused);
    // A scan of the addresses named by key has ended with these results: the line under
    // the report tells what changed since the last scan of the same addresses (kept in
    // the working folder), and so does a notification when asked for.
    void tellChanges(const std::string& key, const std::vector<tessaly::PingResult>& results,
                     bool link);
    QString historyPath() const;
    // The working folder's history, read again: another run in the same folder may have
    // recorded since.
    tessaly::ScanHistory& history();
    // Whether a notification service answered, as the notifier last found; a switch of the
    // option on is told in a box when none did.
    void tellNotificationService(bool answers, const QString& why);
    // A tick of Timer2. While a ping console runs, the repeat waits for the run's end.
    void repeatScan();
    void consoleRunsEnded();

    ReportView* m_reportView = nullptr; // WebBrowser1
    DesktopNotifier* m_notifier = nullptr;
    QWidget* m_strip = nullptr;
    std::vector<QLabel*> m_stripDots; // the dots between the octet boxes, both rows

    QString m_settingsError;              // why the last save failed, in words
    bool m_repeatAfterConsoleRun = false; // Timer2 fell due during a console run
    bool m_settingsReadRefused = false;   // told at start; not saved at close
    int m_goneAfter = 1; // scans in a row without an answer that make a host gone
    bool m_tellNoService = false;         // the option was switched on: a box if no service

    // The history of the working folder's scans, read again before every comparison; it
    // holds this session's scans in memory when its file is left alone.
    std::unique_ptr<tessaly::ScanHistory> m_history;
};

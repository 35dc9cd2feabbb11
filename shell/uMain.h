#pragma once
// foMain: the main window. Inputs of a scan, options, automatic repeat, the report view
// and the menus. The scan, report, link and save operations are implemented in
// rangescan/ (uMainScan.cpp, uMainSave.cpp); the rest in shell/uMain.cpp.

#include "advscan/core/resulttable.h"

#include <QMainWindow>
#include <QString>

#include <memory>

class QAction;
class QCheckBox;
class QFileDialog;
class QLabel;
class QSpinBox;
class QTimer;
class QToolButton;
class QUrl;
class QWebEngineView;

class TfoMain : public QMainWindow
{
    Q_OBJECT

public:
    // Takes WorkDir (the current directory), builds the window and loads section "system"
    // of WorkDir/tessaly.ini before the window is first shown.
    explicit TfoMain(QWidget* parent = nullptr);
    ~TfoMain() override;

    QString WorkDir;
    tessaly::ResultTable dtPingRes;

    // Widgets, named as their object names.
    QToolButton* SpeedButton6 = nullptr; // Scan
    QCheckBox* cbIP1range = nullptr;
    QSpinBox* IP1_1 = nullptr;
    QSpinBox* IP1_2 = nullptr;
    QSpinBox* IP1_3 = nullptr;
    QSpinBox* IP1_4 = nullptr;
    QSpinBox* IP2_1 = nullptr;
    QSpinBox* IP2_2 = nullptr;
    QSpinBox* IP2_3 = nullptr;
    QSpinBox* IP2_4 = nullptr;
    QLabel* lbIP_to1 = nullptr;
    QLabel* lbdot1 = nullptr;
    QLabel* lbdot2 = nullptr;
    QLabel* lbdot3 = nullptr;
    QCheckBox* cbCheckHost = nullptr;
    QCheckBox* cbAutorefresh = nullptr;
    QSpinBox* edSecRefresh = nullptr;
    QToolButton* SpeedButton1 = nullptr; // Advance
    QWebEngineView* WebBrowser1 = nullptr;
    QTimer* Timer1 = nullptr; // completion poll, 300 ms
    QTimer* Timer2 = nullptr; // automatic repeat
    QFileDialog* SaveDialog1 = nullptr;

    QAction* HTML1 = nullptr;
    QAction* XLS1 = nullptr;
    QAction* Exit1 = nullptr;
    QAction* Refresh1 = nullptr;
    QAction* Advancedscan1 = nullptr;
    QAction* About1 = nullptr;

    // Shows a local file (a plain path) in WebBrowser1; returns at once.
    void Navigate(const QString& path);

signals:
    // The window has closed and saved its settings: the program ends (main() listens).
    void closed();

public slots:
    // shell/uMain.cpp
    void cbIP1rangeClick();
    void cbAutorefreshClick();
    void cbCheckHostClick();
    void OctetChange();
    void edSecRefreshChange();
    void Advancedscan1Click();
    void About1Click();

    // rangescan/uMainScan.cpp
    void SpeedButton6Click();
    void Timer1Timer();
    void BuildHTMLResult(int first, int last);
    // The report view's before-navigation hook: cancel = true stops the navigation.
    void WebBrowser1BeforeNavigate2(const QUrl& url, bool& cancel);
    void Winping(const QString& host);

    // rangescan/uMainSave.cpp
    void HTML1Click();
    void XLS1Click();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void setupStrip();
    void setupMenus();
    void loadSettings();
    bool saveSettings();
    QString settingsPath() const;
    QString m_settingsError;            // why the last save failed, in words
    bool m_settingsReadRefused = false; // told at start; not saved at close

public:
    // State of the range scan under way, owned by rangescan/uMainScan.cpp.
    struct RangeScan;
    struct RangeScanDeleter
    {
        void operator()(RangeScan* scan) const; // rangescan/uMainScan.cpp
    };
    std::unique_ptr<RangeScan, RangeScanDeleter> rangeScan;
};

// The program-wide reference to the main window.
extern TfoMain* foMain;

#pragma once
// foAdvScan: the advanced scan window, a wizard of two steps. Step 1 edits the list of class
// C networks (section "advanced" of tessaly.ini); step 2 probes them one after the other,
// 255 workers per network, into the result table it was given, writes one combined report
// and says so with reportWritten.

#include "advscan/core/netlist.h"
#include "advscan/core/networkscan.h"

#include <QIcon>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QFrame;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

class TfoAdvScan : public QWidget
{
    Q_OBJECT

public:
    // Made fully transparent on step 1 with the list saved in workDir/tessaly.ini loaded;
    // the opener fades it in. A run fills dtPingRes, which must outlive the window.
    TfoAdvScan(const QString& workDir, tessaly::ResultTable& dtPingRes, QWidget* parent);
    ~TfoAdvScan() override;

    // The controls; each object name is its member's name.
    QStackedWidget* PageAdvance = nullptr; // the two steps, without tab headers
    QWidget* tabPingNets = nullptr;        // step 1: the network list
    QWidget* tabPingResult = nullptr;      // step 2: the progress of a run
    QSpinBox* IP1_1 = nullptr;             // IP1_1 to IP1_4: the network to add
    QSpinBox* IP1_2 = nullptr;
    QSpinBox* IP1_3 = nullptr;
    QSpinBox* IP1_4 = nullptr; // greyed: a network takes the octet it shows, 0 unless a row set it
    QLineEdit* edComment = nullptr;      // the comment of the network to add
    QPushButton* sbAdd = nullptr;        // "Add ": appends the network of the boxes
    QPushButton* sbDelete = nullptr;     // "Delete": removes the selected network
    QFrame* Panel3 = nullptr;            // the help panel, beside the list
    QPlainTextEdit* mmHelp = nullptr;    // the help's text
    QFrame* Panel4 = nullptr;            // a thin strip: a click hides or shows the help
    QTreeWidget* lbNetList = nullptr;    // step 1's networks: network, comment, the octets
    QTreeWidget* lvPingResult = nullptr; // step 2's networks, each with its progress mark
    QPushButton* sbBack = nullptr;       // "< Back": to step 1
    QPushButton* sbNext = nullptr;       // "Next >": saves the list, then step 2
    QPushButton* sbStart = nullptr;      // "Start": probes the networks of step 2
    QTimer* Timer1 = nullptr;            // polls the network being probed, every 300 ms

    // The progress mark of a row of lvPingResult: 0 shows the check mark; -1 (a row not
    // reached yet) and 1 (the off phase of a blinking row) show nothing.
    int stateIndex(int row) const;
    static const QIcon& checkMark();

    // Is this window's run under way? One run at a time in the process
    // (tessaly::NetworkScan::runningScan()).
    bool isRunning() const;
    // The index of the network that this window's run probes (the list's length once the
    // run has ended); 0 before a run.
    int currentNet() const;

signals:
    // A run has ended and its report is at path: the main window shows it, and tells the
    // changes of the run's outcome. Also when the file could not be written (the user has
    // been told): the run is over all the same.
    void reportWritten(const QString& path, const tessaly::NetworkScanOutcome& outcome);

public slots:
    // The handlers. Each one says what it does by the operation it calls.
    void FormCreate();
    void tabPingNetsShow();
    void sbAddClick();
    void sbDeleteClick();
    void lbNetListClick(); // also a click in lvPingResult
    void Panel4Click();
    void sbNextClick();
    void sbBackClick();
    void sbStartClick();
    void Timer1Timer();

    // The steps of a run.
    void PingNetwork();
    void RunNext();
    void Finish();
    void BuildHTMLResult();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setupStep1();
    void setupStep2();
    void setupBottomBar();
    QTreeWidget* makeList(const QString& name, const QStringList& captions,
                          const std::vector<int>& widths);

    void showNetworkList();
    void addNetwork();
    void deleteSelectedNetwork();
    void fillBoxesFromSelectedNetwork();
    void toggleHelp();
    void saveListAndShowProgress();
    void startRun();
    void pollNetwork();

    QString settingsPath() const;
    // The rows of a list, each text converted to the bytes its destination needs.
    std::vector<tessaly::NetworkEntry>
    listEntries(const QTreeWidget* list,
                const std::function<std::string(const QString&)>& convert) const;
    void loadList(QTreeWidget* list);
    void setStateIndex(QTreeWidgetItem* item, int index);
    void startNetwork();

    const QString m_workDir;
    tessaly::ResultTable& dtPingRes; // the main window's, which outlives this window
    // This window's last run: the network being probed, the progress marks and the
    // workers' results, which are only ever this run's own.
    std::unique_ptr<tessaly::NetworkScan> m_scan;
};

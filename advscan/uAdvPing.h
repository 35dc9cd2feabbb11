#pragma once
// foAdvScan: the advanced scan window. Step 1 edits the list of class C networks (section
// "advanced" of tessaly.ini), step 2 probes them one after the other, 255 workers per
// network, and shows one combined report in the main window.

#include "advscan/core/netlist.h"
#include "probe/pingresults.h"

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
class TfoMain;

class TfoAdvScan : public QWidget
{
    Q_OBJECT

public:
    // Made fully transparent on step 1 with the saved list loaded; the opener fades it in.
    explicit TfoAdvScan(TfoMain* main);
    ~TfoAdvScan() override;

    // Widgets, named as their object names.
    QStackedWidget* PageAdvance = nullptr;
    QWidget* tabPingNets = nullptr;   // step 1, page 0
    QWidget* tabPingResult = nullptr; // step 2, page 1
    QSpinBox* IP1_1 = nullptr;
    QSpinBox* IP1_2 = nullptr;
    QSpinBox* IP1_3 = nullptr;
    QSpinBox* IP1_4 = nullptr;
    QLineEdit* edComment = nullptr;
    QPushButton* sbAdd = nullptr;
    QPushButton* sbDelete = nullptr;
    QFrame* Panel3 = nullptr; // help panel
    QPlainTextEdit* mmHelp = nullptr;
    QFrame* Panel4 = nullptr; // strip that hides and shows the help panel
    QTreeWidget* lbNetList = nullptr;
    QTreeWidget* lvPingResult = nullptr;
    QPushButton* sbBack = nullptr;
    QPushButton* sbNext = nullptr;
    QPushButton* sbStart = nullptr;
    QTimer* Timer1 = nullptr; // completion poll of a run, 300 ms

    // The state picture index of a row of lvPingResult: -1 and 1 show nothing, 0 the
    // check mark (ImageList1's only picture).
    int stateIndex(int row) const;
    static const QIcon& checkMark();

    // Is this window's run under way?
    bool isRunning() const;
    // The window whose run is under way, or nullptr.
    static TfoAdvScan* runningScan();

public slots:
    void FormCreate();
    void tabPingNetsShow();
    void sbAddClick();
    void sbDeleteClick();
    void lbNetListClick();
    void Panel4Click();
    void sbNextClick();
    void sbBackClick();

    void sbStartClick();
    void PingNetwork(const QString& a, const QString& b, const QString& c);
    void Timer1Timer();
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

    QString settingsPath() const;
    // The rows of a list, each text converted to the bytes its destination needs.
    std::vector<tessaly::NetworkEntry>
    listEntries(const QTreeWidget* list,
                const std::function<std::string(const QString&)>& convert) const;
    void loadList(QTreeWidget* list);
    void setStateIndex(QTreeWidgetItem* item, int index);
    // Refuses (with a message naming the entry) a list whose octet texts are not numbers.
    bool checkOctets();
    void startNetwork(int row);

    TfoMain* m_main = nullptr;
    // Tickets of the network being probed: only the results of this run's own workers are
    // read, whatever else writes into the shared slots meanwhile.
    std::unique_ptr<tessaly::ScanClaims> m_claims;
};

// The newest advanced scan window.
extern TfoAdvScan* foAdvScan;
// The index of the network that the advanced scan is probing (one for the process).
extern int CurrentNet;

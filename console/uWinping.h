#pragma once
// foWinping: the ping console. Runs the system ping for one host and appends what ping
// printed to its output pane.

#include <QWidget>

#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;
class QToolButton;

class TfoWinping : public QWidget
{
    Q_OBJECT

public:
    // Created fully transparent: the opener shows it and fades it in.
    explicit TfoWinping(QWidget* parent = nullptr);
    ~TfoWinping() override;

    // The controls; each object name is its member's name.
    QWidget* Panel15 = nullptr;           // the grey panel of inputs across the top
    QToolButton* SpeedButton6 = nullptr;  // runs ping with the inputs
    QToolButton* SpeedButton14 = nullptr; // "clear": empties the output pane
    QLabel* Label10 = nullptr;            // "IP"
    QLineEdit* edIP = nullptr;            // the host: an address or a name
    QLabel* Label11 = nullptr;            // "Count"
    QSpinBox* edCount = nullptr;          // echo requests to send
    QLabel* Label12 = nullptr;            // "Size"
    QSpinBox* edSize = nullptr;           // bytes of data in each request
    QLabel* Label14 = nullptr;            // "TTL"
    QSpinBox* edTTL = nullptr;            // time to live of the requests
    QLabel* Label13 = nullptr;            // "Wait"
    QSpinBox* edWait = nullptr;           // reply time-out in milliseconds; 0: ping's own
    QPlainTextEdit* mmWinPing = nullptr;  // what ping printed, run after run

    // One run of the system ping; returns when ping has ended. Its output goes below what
    // the pane already holds; on failure an error box says why and the pane stays as it was.
    void WinPing(const QString& host, int size, int ttl, int count, int wait);

public slots:
    // The handlers. Each one says what it does by the operation it calls.
    void SpeedButton6Click(); // returns when ping has ended
    void SpeedButton14Click();

private:
    // Runs ping with edIP and the four numbers, or says which number is missing.
    void runWithInputs();
    void clearOutput();
    QWidget* setupPanel();
    QSpinBox* addNumberInput(const char* name, int value, const char* hint);
    void appendLines(const std::vector<std::string>& lines);

    // An empty pane and a pane holding one empty line look alike; this tells them apart,
    // so that output starting with an empty line keeps it.
    bool paneHasLines = false;
};

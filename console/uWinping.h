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

    QLineEdit* edIP = nullptr;

    QWidget* Panel15 = nullptr;
    QToolButton* SpeedButton6 = nullptr;  // run
    QToolButton* SpeedButton14 = nullptr; // clear
    QLabel* Label10 = nullptr;
    QLabel* Label11 = nullptr;
    QLabel* Label12 = nullptr;
    QLabel* Label13 = nullptr;
    QLabel* Label14 = nullptr;
    QSpinBox* edCount = nullptr;
    QSpinBox* edSize = nullptr;
    QSpinBox* edTTL = nullptr;
    QSpinBox* edWait = nullptr; // milliseconds
    QPlainTextEdit* mmWinPing = nullptr;

    // One run of the system ping; returns when ping has ended. Its output goes below what
    // the pane already holds; on failure an error box says why and the pane stays as it was.
    void WinPing(const QString& host, int size, int ttl, int count, int wait);

public slots:
    // Runs the system ping with edIP and the four inputs; returns when it has ended.
    void SpeedButton6Click();
    // Empties the output pane.
    void SpeedButton14Click();

private:
    QWidget* setupPanel();
    QSpinBox* addNumberInput(const char* name, int value, const char* hint);
    void appendLines(const std::vector<std::string>& lines);

    // An empty pane and a pane holding one empty line look alike; this tells them apart,
    // so that output starting with an empty line keeps it.
    bool paneHasLines = false;
};

extern TfoWinping* foWinping;

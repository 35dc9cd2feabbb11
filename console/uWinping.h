#pragma once
// foWinping: the ping console.

#include <QWidget>

class QLineEdit;

class TfoWinping : public QWidget
{
    Q_OBJECT

public:
    explicit TfoWinping(QWidget* parent = nullptr);
    ~TfoWinping() override;

    QLineEdit* edIP = nullptr;

public slots:
    // Runs the system ping with edIP and the four inputs; returns when it has ended.
    void SpeedButton6Click();
};

extern TfoWinping* foWinping;

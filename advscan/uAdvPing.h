#pragma once
// foAdvScan: the advanced scan window (network list wizard and network-by-network scan).

#include <QWidget>

class TfoMain;

class TfoAdvScan : public QWidget
{
    Q_OBJECT

public:
    explicit TfoAdvScan(TfoMain* main);
    ~TfoAdvScan() override;
};

extern TfoAdvScan* foAdvScan;

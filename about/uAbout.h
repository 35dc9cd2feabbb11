#pragma once
// foabout: the about window.

#include <QWidget>

class Tfoabout : public QWidget
{
    Q_OBJECT

public:
    explicit Tfoabout(QWidget* parent = nullptr);
    ~Tfoabout() override;
};

extern Tfoabout* foabout;

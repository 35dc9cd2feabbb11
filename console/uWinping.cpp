// placeholder
#include "console/uWinping.h"

TfoWinping* foWinping = nullptr;
TfoWinping::TfoWinping(QWidget* parent) : QWidget(parent, Qt::Window) { foWinping = this; }
TfoWinping::~TfoWinping() = default;
void TfoWinping::SpeedButton6Click() {}

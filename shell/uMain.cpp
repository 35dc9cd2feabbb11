// placeholder: the shell builds the window
#include "shell/uMain.h"

TfoMain* foMain = nullptr;

TfoMain::TfoMain(QWidget* parent) : QMainWindow(parent) { foMain = this; }
TfoMain::~TfoMain() = default;
void TfoMain::Navigate(const QString&) {}
void TfoMain::cbIP1rangeClick() {}
void TfoMain::cbAutorefreshClick() {}
void TfoMain::cbCheckHostClick() {}
void TfoMain::OctetChange() {}
void TfoMain::edSecRefreshChange() {}
void TfoMain::Advancedscan1Click() {}
void TfoMain::About1Click() {}
void TfoMain::closeEvent(QCloseEvent*) {}
void TfoMain::setupStrip() {}
void TfoMain::setupMenus() {}
void TfoMain::loadSettings() {}
bool TfoMain::saveSettings() { return true; }

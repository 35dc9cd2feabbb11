// placeholder: the range scan driver, report and links
#include "shell/uMain.h"

#include <QUrl>

struct TfoMain::RangeScan
{
};

void TfoMain::RangeScanDeleter::operator()(RangeScan* scan) const
{
    delete scan;
}

void TfoMain::SpeedButton6Click() {}
void TfoMain::Timer1Timer() {}
void TfoMain::BuildHTMLResult(int, int) {}
void TfoMain::WebBrowser1BeforeNavigate2(const QUrl&, bool&) {}
void TfoMain::Winping(const QString&) {}

#include "shell/uMain.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    TfoMain w;
    w.show();
    return app.exec();
}

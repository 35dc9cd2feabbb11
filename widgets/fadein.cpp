#include "widgets/fadein.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QWidget>

void FadeIn(QWidget* window)
{
    if (!window)
        return;
    // Events run between the steps, and one of them may close or delete the window.
    QPointer<QWidget> guard(window);
    window->setWindowOpacity(0.0);
    window->show();
    for (int i = 0; i <= 12; ++i) {
        guard->setWindowOpacity(i * 20 / 255.0);
        QThread::msleep(25);
        QCoreApplication::processEvents();
        if (!guard)
            return;
        guard->repaint();
    }
    guard->setWindowOpacity(1.0);
}

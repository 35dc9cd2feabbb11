/*
 * Shows the window invisible, then raises its opacity in thirteen steps 25 ms apart, ending fully
 * opaque.
 */
#include "shell/fadein.h"

#include <QCoreApplication>
#include <QThread>
#include <QWidget>

void FadeIn(QWidget* window)
{
    window->setWindowOpacity(0.0);
    window->show();
    for (int i = 0; i <= 12; ++i) {
        window->setWindowOpacity(i * 20 / 255.0);
        QThread::msleep(25);
        QCoreApplication::processEvents();
        window->repaint();
    }
    window->setWindowOpacity(1.0);
}

/*
 * Hands out the main window, a TfoMain, behind a plain QMainWindow pointer.
 */
#include "shell/mainwindow.h"

#include "shell/uMain.h"

std::unique_ptr<QMainWindow> makeMainWindow()
{
    return std::make_unique<TfoMain>();
}

#pragma once
// The main window for a program that shows it and drives it through its named controls
// (IP1_1, cbIP1range, SpeedButton6, WebBrowser1...), as a user does, without its class.

#include <QMainWindow>

#include <memory>

std::unique_ptr<QMainWindow> makeMainWindow();

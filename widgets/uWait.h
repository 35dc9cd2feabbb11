#pragma once
// The wait indicator: a borderless 200 by 150 window with an animation, and the busy
// cursor. Not counted: any number of ShowWait calls is undone by one HideWait.

#include <functional>

class QWidget;

void ShowWait();
void HideWait();
// The wait window, or nullptr before the first ShowWait (for tests).
QWidget* foWait();

// Runs a local event loop that excludes user input until finished() returns true, so the
// wait animation keeps moving while no user command can run.
void WaitWithoutUserInput(const std::function<bool()>& finished);

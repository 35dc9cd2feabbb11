#pragma once
// What the window manager does on the user's behalf, done through the X server itself, so
// that the program gets it the way it gets it from a real desktop.

class QWidget;

namespace testkit {

// Asks the window to close as a click on its title bar's close button does: the window
// manager's WM_DELETE_WINDOW message, sent to the program's own X connection. Returns at
// once; the close comes with the event loop. False when the program does not run on X.
bool closeLikeTheWindowManager(QWidget* window);

} // namespace testkit

#pragma once
// The program's identity on a desktop: the application icon, which every window shows,
// and the name of the desktop entry, by which a desktop matches the windows to it.

#include <QIcon>

namespace tessaly {

// The icon drawn from the same picture that is installed for the desktop's menu.
QIcon applicationIcon();

// Gives the running application its icon and desktop entry name. Call it once the
// application object exists.
void applyDesktopIdentity();

} // namespace tessaly

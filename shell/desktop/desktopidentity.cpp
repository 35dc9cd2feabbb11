#include "shell/desktop/desktopidentity.h"

#include <QGuiApplication>
#include <QString>

namespace tessaly {

QIcon applicationIcon()
{
    return QIcon(QStringLiteral(":/desktop/tessaly.svg"));
}

void applyDesktopIdentity()
{
    QGuiApplication::setWindowIcon(applicationIcon());
    // Without it a Wayland compositor cannot tell which menu entry (and icon) the
    // windows belong to.
    QGuiApplication::setDesktopFileName(QStringLiteral(TESSALY_APP_ID));
}

} // namespace tessaly

// placeholder
#include "about/uAbout.h"

Tfoabout* foabout = nullptr;
Tfoabout::Tfoabout(QWidget* parent) : QWidget(parent, Qt::Window) { foabout = this; }
Tfoabout::~Tfoabout() = default;

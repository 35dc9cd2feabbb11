#pragma once
// The about window's pictures, painted at run time at the size and pixel ratio they are
// shown at, so that they stay sharp on any screen.

#include <QPixmap>
#include <QSize>

namespace tessaly {

// The caption bar: a dark blue band, lighter at its top edge.
QPixmap CaptionBarPicture(QSize size, qreal pixelRatio);
// The body: a soft pale-blue gradient with a faint glow in the upper right corner.
QPixmap BodyPicture(QSize size, qreal pixelRatio);
// The close button: a small light cross on a transparent ground.
QPixmap CloseGlyphPicture(QSize size, qreal pixelRatio);

} // namespace tessaly

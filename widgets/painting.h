#pragma once
// Pictures painted at run time, at the size and pixel ratio they are shown at, so that they
// stay sharp on any screen.

#include <QIcon>
#include <QPixmap>
#include <QSize>

#include <functional>

class QPainter;

// A transparent picture of size device-independent pixels at pixelRatio, to paint on.
QPixmap blankPicture(QSize size, qreal pixelRatio);
// An icon of a square design of design pixels, painted by paint at once and twice that size
// with antialiasing; paint draws in the design's pixels.
QIcon paintedIcon(int design, const std::function<void(QPainter&)>& paint);

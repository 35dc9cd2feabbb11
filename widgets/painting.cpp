/*
 * Makes transparent pixmaps to paint on, and icons painted by a callback at two scales.
 */
#include "widgets/painting.h"

#include <QPainter>

QPixmap blankPicture(QSize size, qreal pixelRatio)
{
    QPixmap pixmap(size * pixelRatio);
    pixmap.setDevicePixelRatio(pixelRatio);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

QIcon paintedIcon(int design, const std::function<void(QPainter&)>& paint)
{
    QIcon icon;
    for (int scale : {1, 2}) {
        // Pixel ratio 1, so each scale is a pixmap of its own: a design of 16 gives 16 and 32
        // pixels, and painter.scale keeps paint drawing in design pixels.
        QPixmap pixmap = blankPicture(QSize(design * scale, design * scale), 1.0);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(scale, scale);
        paint(painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

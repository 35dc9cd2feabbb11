/*
 * Paints the about window's three pictures: a three-stop vertical band for the caption bar, a
 * diagonal gradient with a corner glow and two faint curves for the body, and a light cross for
 * the close button. Each function starts from blankPicture at the given size and pixel ratio,
 * paints in a rectangle of that logical size and returns the pixmap; they share no state and can
 * be called in any order.
 */
#include "about/aboutart.h"

#include "widgets/painting.h"

#include <QColor>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QRadialGradient>

namespace tessaly {

QPixmap CaptionBarPicture(QSize size, qreal pixelRatio)
{
    QPixmap pixmap = blankPicture(size, pixelRatio);
    QPainter painter(&pixmap);
    const QRectF area(QPointF(0, 0), QSizeF(size));

    QLinearGradient band(area.topLeft(), area.bottomLeft());
    band.setColorAt(0.0, QColor(0x3d, 0x55, 0x8a));
    band.setColorAt(0.45, QColor(0x2a, 0x3f, 0x6e));
    band.setColorAt(1.0, QColor(0x1c, 0x2b, 0x4f));
    painter.fillRect(area, band);

    // A thin sheen along the top and a dark seam at the bottom set the bar off the body.
    painter.setPen(QPen(QColor(255, 255, 255, 70), 1.0));
    // The half-pixel offset centres the 1-pixel pen on the first row, so the whole line falls
    // inside the picture; the seam below does the same for the last row.
    painter.drawLine(QPointF(0, 0.5), QPointF(area.width(), 0.5));
    painter.setPen(QPen(QColor(0x10, 0x18, 0x30), 1.0));
    painter.drawLine(QPointF(0, area.height() - 0.5), QPointF(area.width(), area.height() - 0.5));
    return pixmap;
}

QPixmap BodyPicture(QSize size, qreal pixelRatio)
{
    QPixmap pixmap = blankPicture(size, pixelRatio);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area(QPointF(0, 0), QSizeF(size));

    QLinearGradient ground(area.topLeft(), area.bottomRight());
    ground.setColorAt(0.0, QColor(0xf7, 0xf9, 0xfd));
    ground.setColorAt(0.55, QColor(0xe6, 0xec, 0xf7));
    ground.setColorAt(1.0, QColor(0xd2, 0xdc, 0xef));
    painter.fillRect(area, ground);

    // Centred 85% across and 8% down, with a radius of 75% of the width: on a body 210 wide, at x
    // 178.5 with radius 157.5, fading to transparent at the rim.
    QRadialGradient glow(QPointF(area.width() * 0.85, area.height() * 0.08), area.width() * 0.75);
    glow.setColorAt(0.0, QColor(255, 255, 255, 200));
    glow.setColorAt(1.0, QColor(255, 255, 255, 0));
    painter.fillRect(area, glow);

    // Two wide, faint arcs low in the picture give the ground some depth without
    // competing with the text.
    for (int i = 0; i < 2; ++i) {
        QPainterPath arc;
        // The curves sit at 86% and 93% of the height and run 10 pixels past each side, so no
        // stroke end shows; the second is fainter, alpha 40 against 60.
        const qreal base = area.height() * (0.86 + 0.07 * i);
        arc.moveTo(-10, base);
        arc.cubicTo(area.width() * 0.35, base - 34, area.width() * 0.65, base + 20,
                    area.width() + 10, base - 18);
        painter.setPen(QPen(QColor(0x8c, 0xa3, 0xcf, 60 - 20 * i), 1.4));
        painter.drawPath(arc);
    }
    return pixmap;
}

QPixmap CloseGlyphPicture(QSize size, qreal pixelRatio)
{
    QPixmap pixmap = blankPicture(size, pixelRatio);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);

    const QPointF centre(size.width() / 2.0, size.height() / 2.0);
    // Each arm reaches 18% of the shorter side from the centre: for a 20 by 20 icon, 3.6 pixels,
    // so the cross spans 7.2 pixels each way.
    const qreal arm = qMin(size.width(), size.height()) * 0.18;
    painter.setPen(QPen(QColor(0xe8, 0xee, 0xfa), 1.6, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(centre + QPointF(-arm, -arm), centre + QPointF(arm, arm));
    painter.drawLine(centre + QPointF(-arm, arm), centre + QPointF(arm, -arm));
    return pixmap;
}

} // namespace tessaly

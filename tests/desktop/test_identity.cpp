// The application icon and the desktop entry name the running program gives itself.

#include "shell/desktop/desktopidentity.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

namespace {

// Pixels of the flag's green cloth.
int greenPixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 200 && c.green() > c.red() + 60 && c.green() > c.blue() + 60) {
                ++count;
            }
        }
    }
    return count;
}

TEST(DesktopIdentity, iconShowsTheFlagAtTheSizesDesktopsAskFor)
{
    const QIcon icon = tessaly::applicationIcon();
    ASSERT_FALSE(icon.isNull()) << "the embedded picture or Qt's SVG icon engine is missing";
    for (int size : {16, 24, 32, 48, 64, 256}) {
        const QImage image = icon.pixmap(size, size).toImage();
        ASSERT_EQ(image.size(), QSize(size, size)) << size;
        // The cloth covers about a sixth of the picture.
        EXPECT_GT(greenPixels(image), size * size / 12) << size;
    }
}

TEST(DesktopIdentity, applyGivesTheApplicationItsIconAndEntryName)
{
    tessaly::applyDesktopIdentity();
    EXPECT_FALSE(QGuiApplication::windowIcon().isNull());
    EXPECT_GT(greenPixels(QGuiApplication::windowIcon().pixmap(32, 32).toImage()), 32 * 32 / 12);
    // The installed desktop entry is example.velquin.tessaly.desktop.
    EXPECT_EQ(QGuiApplication::desktopFileName(), QStringLiteral("example.velquin.tessaly"));
}

} // namespace

int main(int argc, char** argv)
{
    // Pictures only: no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

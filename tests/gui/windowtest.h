#pragma once
// The main window in a working folder of its own, as every window test starts it: the
// settings file beside it, the newest secondary window of a kind, screenshots on request.

#include "shell/uMain.h"
#include "support/qtprint.h"
#include "support/tempdir.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace windowtest {

inline QString toQString(const std::filesystem::path& path)
{
    return QFile::decodeName(path.c_str());
}

// The newest window of a kind that the main window has opened (each opening makes one).
template <class Window> Window* newest(const TfoMain* main)
{
    const QList<Window*> windows = main->findChildren<Window*>(Qt::FindDirectChildrenOnly);
    return windows.isEmpty() ? nullptr : windows.last();
}

// Saves a picture as name.png into TESSALY_SCREENSHOT_DIR when that is set; never into the
// source tree.
inline void saveScreenshot(const QPixmap& picture, const char* name)
{
    const QString folder = qEnvironmentVariable("TESSALY_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    picture.save(folder + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
}

// Does the widget, as drawn now, show the colour anywhere (give or take a little)?
inline bool shows(QWidget* widget, const QColor& colour)
{
    const QImage picture = widget->grab().toImage();
    const auto near = [&](const QColor& c) {
        return qAbs(c.red() - colour.red()) <= 6 && qAbs(c.green() - colour.green()) <= 6 &&
               qAbs(c.blue() - colour.blue()) <= 6;
    };
    for (int y = 0; y < picture.height(); y += 2)
        for (int x = 0; x < picture.width(); x += 2)
            if (near(picture.pixelColor(x, y)))
                return true;
    return false;
}

class MainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_current.emplace(m_folder.path());
        ASSERT_TRUE(m_current->entered());
        workDir = toQString(m_folder.path());
    }

    void TearDown() override
    {
        // Secondary windows are the main window's children and go with it.
        window.reset();
        m_current.reset();
    }

    // A main window made in the working folder, shown, and active.
    TfoMain* openWindow()
    {
        window = std::make_unique<TfoMain>();
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get(), testkit::kPatienceMs));
        // Without a window manager a window is active only when asked, once mapped.
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get(), testkit::kPatienceMs));
        return window.get();
    }

    QString path(const QString& name) const { return QDir(workDir).filePath(name); }
    QString settingsPath() const { return path(QStringLiteral("tessaly.ini")); }
    QString reportPath() const { return path(QStringLiteral("ping.htm")); }

    void writeSettings(const QByteArray& text) const { writeFile(settingsPath(), text); }

    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        file.write(bytes);
    }

    static QByteArray contents(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The settings file's lines without their line ends.
    QStringList settingsLines() const
    {
        QStringList lines = QString::fromLatin1(contents(settingsPath())).split(QLatin1Char('\n'));
        for (QString& line : lines)
            if (line.endsWith(QLatin1Char('\r')))
                line.chop(1);
        while (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }

    QString workDir;
    std::unique_ptr<TfoMain> window;

private:
    testkit::TempDir m_folder;
    std::optional<testkit::CurrentDir> m_current;
};

} // namespace windowtest

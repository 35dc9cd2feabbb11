#pragma once
// Shared by the shell's GUI tests: a main window in a working folder of its own, the
// settings file beside it, and small waits.

#include "about/uAbout.h"
#include "advscan/uAdvPing.h"
#include "guitest.h"
#include "shell/uMain.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace shelltest {

template <class Predicate> bool waitUntil(Predicate done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
    return true;
}

// Answers each modal message box that appears with OK and keeps its text.
class BoxAnswerer : public QObject
{
public:
    // Answers each box after it has been open for the delay.
    explicit BoxAnswerer(int delayMs = 0)
    {
        connect(&m_timer, &QTimer::timeout, this, [this, delayMs] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || m_seen.contains(box))
                return;
            m_seen.append(box);
            texts.append(box->text());
            QTimer::singleShot(delayMs, box, &QMessageBox::accept);
        });
        m_timer.start(30);
    }
    QStringList texts;

private:
    QTimer m_timer;
    QList<QPointer<QMessageBox>> m_seen;
};

class ShellTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(workDir.isValid());
        previousDir = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(workDir.path()));
    }

    void TearDown() override
    {
        // Secondary windows first: they may refer to the main window.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (qobject_cast<TfoAdvScan*>(top) || qobject_cast<Tfoabout*>(top))
                delete top;
        window.reset();
        if (!previousDir.isEmpty())
            QDir::setCurrent(previousDir);
    }

    QString settingsPath() const { return workDir.filePath(QStringLiteral("tessaly.ini")); }

    void writeSettings(const QByteArray& text) const
    {
        QFile file(settingsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    // The settings file's lines without their line ends.
    QStringList settingsLines() const
    {
        QFile file(settingsPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'));
        for (QString& line : lines)
            if (line.endsWith(QLatin1Char('\r')))
                line.chop(1);
        while (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }

    TfoMain* openWindow()
    {
        window = std::make_unique<TfoMain>();
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get(), kWindowTimeoutMs));
        // Without a window manager the window is active only when asked, once mapped.
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get(), kWindowTimeoutMs));
        return window.get();
    }

    QTemporaryDir workDir;
    QString previousDir;
    std::unique_ptr<TfoMain> window;
};

} // namespace shelltest

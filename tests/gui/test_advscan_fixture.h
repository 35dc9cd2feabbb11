/*
 * Gives GUI tests a main window that runs from a fresh temporary folder, plus helpers that write
 * and read back the settings file tessaly.ini as raw text, drive tree widgets with real mouse
 * clicks and accept message boxes. SetUp moves the process's current folder into the temporary one
 * before it creates the main window, so relative paths used while the window lives resolve there.
 * TearDown waits out a running scan, deletes the window and only then restores the old folder.
 * iniText builds an [advanced] section from entries, and section parses any section back into
 * key/value pairs in file order.
 */
#pragma once
// Shared set-up of the advanced scan window tests: a main window in a temporary working
// folder, the settings file as raw text, a catcher for message boxes, and waiting.

#include "advscan/uAdvPing.h"
#include "guitest.h"
#include "shell/uMain.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

namespace advtest {

// Closes every message box that comes up, remembering its text.
class BoxCatcher
{
public:
    BoxCatcher()
    {
        // A modal box runs its own event loop, and timers still fire inside it, so a poll every 20
        // ms can accept the box from within that loop and let the blocking call return.
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts << box->text();
                box->accept();
            }
        });
        m_timer.start(20);
    }
    QStringList texts;

private:
    QTimer m_timer;
};

// Returns false if the condition still fails after timeoutMs. QTest::qWaitFor processes events
// while it waits, so timers and queued signals keep running.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

using KeyValues = std::vector<std::pair<QString, QString>>;

struct Entry
{
    QString caption, comment, ip1, ip2, ip3, ip4;
};

inline QByteArray iniText(const std::vector<Entry>& entries)
{
    // Two entries, for example, give count=2 followed by caption_0 through IP1_4_0 and then
    // caption_1 through IP1_4_1, with autorefresh switched off in [system].
    QByteArray text = "[system]\ncbAutorefresh=FALSE\n[advanced]\ncount=" +
                      QByteArray::number(static_cast<int>(entries.size())) + "\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const QByteArray n = QByteArray::number(static_cast<int>(i));
        const Entry& e = entries[i];
        text += "caption_" + n + "=" + e.caption.toUtf8() + "\ncomment_" + n + "=" +
                e.comment.toUtf8() + "\nIP1_1_" + n + "=" + e.ip1.toUtf8() + "\nIP1_2_" + n + "=" +
                e.ip2.toUtf8() + "\nIP1_3_" + n + "=" + e.ip3.toUtf8() + "\nIP1_4_" + n + "=" +
                e.ip4.toUtf8() + "\n";
    }
    return text;
}

class AdvScanFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // If the temporary folder could not be made, the test stops here before the working folder
        // is changed.
        ASSERT_TRUE(m_dir.isValid());
        m_oldDir = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
        main = new TfoMain;
        main->show();
    }

    void TearDown() override
    {
        // A run that a failed test left behind must not outlive its window's lists.
        if (TfoAdvScan::runningScan())
            waitUntil([] { return TfoAdvScan::runningScan() == nullptr; }, 30000);
        delete main;
        QDir::setCurrent(m_oldDir);
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }

    void writeIni(const QByteArray& text)
    {
        QFile file(path(QStringLiteral("tessaly.ini")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    // The keys of one section in file order, values trimmed.
    KeyValues section(const QString& name) const
    {
        KeyValues pairs;
        QFile file(path(QStringLiteral("tessaly.ini")));
        if (!file.open(QIODevice::ReadOnly))
            return pairs;
        bool inside = false;
        // Trimming each line after splitting on '\n' also drops a trailing '\r'.
        for (const QByteArray& raw : file.readAll().split('\n')) {
            const QString line = QString::fromUtf8(raw).trimmed();
            if (line.startsWith(u'[')) {
                // Only a header matching [name] without regard to case switches collection on, and
                // every other header switches it off. Keys of a section that appears twice are
                // gathered from both places.
                inside = line.compare(u'[' + name + u']', Qt::CaseInsensitive) == 0;
                continue;
            }
            const qsizetype eq = line.indexOf(u'=');
            // eq > 0 skips blank lines, lines without '=' and lines with an empty key. Lines
            // before the first header are ignored because inside starts false.
            if (inside && eq > 0)
                pairs.emplace_back(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
        }
        return pairs;
    }

    // A new window as the main window opens it, shown and opaque.
    TfoAdvScan* openWindow()
    {
        main->Advancedscan1Click();
        // Read after the click, so it is the window Advancedscan1Click has just made.
        TfoAdvScan* window = foAdvScan;
        // EXPECT rather than ASSERT, so the window is still returned when exposure times out.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window, kWindowTimeoutMs));
        return window;
    }

    static QStringList rowTexts(const QTreeWidget* list, int row)
    {
        QStringList texts;
        const QTreeWidgetItem* item = list->topLevelItem(row);
        // A row past the end gives a null item and so an empty list.
        for (int c = 0; item && c < item->columnCount(); ++c)
            texts << item->text(c);
        return texts;
    }

    static void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }

    static void clickRow(QTreeWidget* list, int row)
    {
        const QRect rect = list->visualItemRect(list->topLevelItem(row));
        // The click lands on the viewport at the item's centre, so selection and click handling
        // run as they would for a user.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    }

    TfoMain* main = nullptr;

private:
    QTemporaryDir m_dir;
    QString m_oldDir;
};

} // namespace advtest

#pragma once
// Shared by the advanced scan window tests: a main window in a working folder of its own,
// the settings file as raw text, and the window as the main window opens it.

#include "advscan/uAdvPing.h"
#include "windowtest.h"

#include <QPushButton>
#include <QTreeWidget>

#include <utility>
#include <vector>

namespace advtest {

using testkit::waitUntil;
using KeyValues = std::vector<std::pair<QString, QString>>;

struct Entry
{
    QString caption, comment, ip1, ip2, ip3, ip4;
};

inline QByteArray iniText(const std::vector<Entry>& entries)
{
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

class AdvScanTest : public windowtest::MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        window = std::make_unique<TfoMain>();
        main = window.get();
        main->show();
    }

    void TearDown() override
    {
        // A run that a failed test left behind must not outlive its window's lists.
        if (tessaly::NetworkScan::runningScan())
            waitUntil([] { return tessaly::NetworkScan::runningScan() == nullptr; });
        MainWindowTest::TearDown();
    }

    // The keys of one section in file order, values trimmed.
    KeyValues section(const QString& name) const
    {
        KeyValues pairs;
        bool inside = false;
        for (const QByteArray& raw : contents(settingsPath()).split('\n')) {
            const QString line = QString::fromUtf8(raw).trimmed();
            if (line.startsWith(u'[')) {
                inside = line.compare(u'[' + name + u']', Qt::CaseInsensitive) == 0;
                continue;
            }
            const qsizetype eq = line.indexOf(u'=');
            if (inside && eq > 0)
                pairs.emplace_back(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
        }
        return pairs;
    }

    // A new window as the main window opens it, shown and opaque.
    TfoAdvScan* openAdvancedScan()
    {
        main->Advancedscan1Click();
        TfoAdvScan* opened = windowtest::newest<TfoAdvScan>(main);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(opened, testkit::kPatienceMs));
        return opened;
    }

    static QStringList rowTexts(const QTreeWidget* list, int row)
    {
        QStringList texts;
        const QTreeWidgetItem* item = list->topLevelItem(row);
        for (int c = 0; item && c < item->columnCount(); ++c)
            texts << item->text(c);
        return texts;
    }

    static void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }

    static void clickRow(QTreeWidget* list, int row)
    {
        const QRect rect = list->visualItemRect(list->topLevelItem(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    }

    TfoMain* main = nullptr;
};

} // namespace advtest

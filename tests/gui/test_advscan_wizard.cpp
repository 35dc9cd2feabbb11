// The advanced scan window's first step: the network list, its settings section, the
// page buttons and the help panel, driven through the real widgets.

#include "advtest.h"

#include "support/modalrecorder.h"

#include <QFrame>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QSpinBox>
#include <QStackedWidget>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string_view>

using namespace advtest;

namespace {

using AdvancedScanWizard = AdvScanTest;

// What section "advanced" must hold after Next with these entries, in file order.
KeyValues savedKeys(const std::vector<Entry>& entries)
{
    KeyValues keys{{QStringLiteral("count"), QString::number(entries.size())}};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const QString n = QString::number(i);
        const Entry& e = entries[i];
        keys.insert(keys.end(), {{"caption_" + n, e.caption},
                                 {"comment_" + n, e.comment},
                                 {"IP1_1_" + n, e.ip1},
                                 {"IP1_2_" + n, e.ip2},
                                 {"IP1_3_" + n, e.ip3},
                                 {"IP1_4_" + n, e.ip4}});
    }
    return keys;
}

// Same order as a network list row: caption, comment, then the four octets.
QStringList texts(const Entry& e)
{
    return {e.caption, e.comment, e.ip1, e.ip2, e.ip3, e.ip4};
}

void expectButtons(const TfoAdvScan* w, bool back, bool next, bool start)
{
    EXPECT_EQ(w->sbBack->isEnabled(), back);
    EXPECT_EQ(w->sbNext->isEnabled(), next);
    EXPECT_EQ(w->sbStart->isEnabled(), start);
}

// Widths that a widget is given, in order, without repeats.
class WidthLog : public QObject
{
public:
    std::vector<int> widths;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Resize) {
            const int width = static_cast<QResizeEvent*>(event)->size().width();
            // Repeated resize events with the same width are collapsed, so the log records each
            // step only once.
            if (widths.empty() || widths.back() != width)
                widths.push_back(width);
        }
        // Returning false lets the resize reach the panel as usual.
        return false;
    }
};

const Entry kOffice{"192.168.0.0", "office", "192", "168", "0", "0"};
const Entry kLab{"10.20.30.7", "lab", "10", "20", "30", "7"};

} // namespace

TEST_F(AdvancedScanWizard, opened_isTransparentOnStepOneWithTheSavedList)
{
    // Missing keys of an entry read as empty texts; keys beyond count are ignored.
    writeSettings("[advanced]\ncount=3\ncaption_0=10.1.2.0\ncomment_0=lab\nIP1_1_0=10\n"
                  "IP1_2_0=1\nIP1_3_0=2\nIP1_4_0=0\ncaption_1=172.16.0.0\nIP1_1_1=172\n"
                  "caption_3=ignored\n");
    // Built directly rather than through the main window's menu action, so the window stays in its
    // freshly constructed state.
    auto* w = new TfoAdvScan(main->WorkDir, main->dtPingRes, main);

    EXPECT_EQ(w->objectName(), "foAdvScan");
    // It starts transparent, while the window opened through the main window below is at 1.0, so
    // the opening path is what raises the opacity.
    EXPECT_EQ(w->windowOpacity(), 0.0);
    EXPECT_EQ(w->windowTitle(), "Advanced scan");
    EXPECT_EQ(w->windowType(), Qt::Tool);
    EXPECT_EQ(w->Timer1->interval(), 300);
    EXPECT_FALSE(w->Timer1->isActive());
    EXPECT_EQ(w->size(), QSize(533, 540));
    EXPECT_EQ(w->PageAdvance->currentIndex(), 0);
    EXPECT_EQ(w->PageAdvance->indexOf(w->tabPingResult), 1);
    expectButtons(w, false, true, false);
    EXPECT_EQ(w->sbBack->text(), "< Back");
    EXPECT_EQ(w->sbNext->text(), "Next >");
    EXPECT_EQ(w->sbStart->text(), "Start");
    EXPECT_EQ(w->sbAdd->text(), "Add ");
    EXPECT_EQ(w->sbDelete->text(), "Delete");

    EXPECT_EQ(w->IP1_1->text(), "192");
    EXPECT_EQ(w->IP1_2->text(), "168");
    EXPECT_EQ(w->IP1_3->text(), "0");
    EXPECT_EQ(w->IP1_4->text(), "0");
    // Only the first three octets are editable; a row click still fills this box.
    EXPECT_FALSE(w->IP1_4->isEnabled());
    EXPECT_EQ(w->IP1_1->maximum(), 255);
    EXPECT_TRUE(w->edComment->text().isEmpty());

    EXPECT_EQ(w->mmHelp->toPlainText(), "Step 1\n\nTo add network for scan type \n"
                                        "what you need and press \n"
                                        "\"add\". For remove net click left \n"
                                        "mouse button to line what \n"
                                        "need to be removed and \n"
                                        "press \"delete\".");
    EXPECT_TRUE(w->mmHelp->isReadOnly());
    EXPECT_EQ(w->Panel3->maximumWidth(), 185);
    EXPECT_EQ(w->Panel4->maximumWidth(), 11);
    EXPECT_EQ(w->Panel4->toolTip(), "Remove help");

    // Both lists share one layout: six columns with the last four hidden. Only the header captions
    // and the second column's width (200 versus 150) differ.
    const struct
    {
        QTreeWidget* list;
        QStringList captions;
        int secondWidth;
    } lists[] = {
        {w->lbNetList, {"Network", "Comment", "ip1", "ip2", "ip3", "ip4"}, 200},
        {w->lvPingResult, {"Network", "Caption", "ip1", "ip2", "ip3", "ip4"}, 150},
    };
    for (const auto& l : lists) {
        SCOPED_TRACE(l.list->objectName().toStdString());
        ASSERT_EQ(l.list->columnCount(), 6);
        for (int c = 0; c < 6; ++c)
            EXPECT_EQ(l.list->headerItem()->text(c), l.captions[c]);
        EXPECT_EQ(l.list->columnWidth(0), 120);
        EXPECT_EQ(l.list->columnWidth(1), l.secondWidth);
        for (int c = 2; c < 6; ++c)
            EXPECT_TRUE(l.list->isColumnHidden(c));
        EXPECT_EQ(l.list->selectionMode(), QAbstractItemView::SingleSelection);
        EXPECT_EQ(l.list->selectionBehavior(), QAbstractItemView::SelectRows);
    }

    ASSERT_EQ(w->lbNetList->topLevelItemCount(), 3);
    EXPECT_EQ(rowTexts(w->lbNetList, 0), QStringList({"10.1.2.0", "lab", "10", "1", "2", "0"}));
    // Entry 1 lacks its comment and three octets, so those cells are empty. Entry 2 has no keys at
    // all and still shows as an all-empty row because count says 3. caption_3 lies beyond count
    // and is never loaded.
    EXPECT_EQ(rowTexts(w->lbNetList, 1), QStringList({"172.16.0.0", "", "172", "", "", ""}));
    EXPECT_EQ(rowTexts(w->lbNetList, 2), QStringList({"", "", "", "", "", ""}));

    // Every opening makes a new window.
    TfoAdvScan* second = openAdvancedScan();
    EXPECT_NE(second, w);
    // Both the window built above and the one just opened are direct children of the main window.
    EXPECT_EQ(main->findChildren<TfoAdvScan*>(Qt::FindDirectChildrenOnly).size(), 2);
    EXPECT_EQ(second->windowOpacity(), 1.0);
    EXPECT_EQ(second->lbNetList->topLevelItemCount(), 3);
}

TEST_F(AdvancedScanWizard, add_appendsEachNetworkOnceAndKeepsTheBoxes)
{
    TfoAdvScan* w = openAdvancedScan();
    QTest::keyClicks(w->edComment, "office");
    click(w->sbAdd);
    ASSERT_EQ(w->lbNetList->topLevelItemCount(), 1);
    EXPECT_EQ(rowTexts(w->lbNetList, 0), texts(kOffice));

    // The same network text again adds nothing, whatever the comment.
    w->edComment->setText("other");
    click(w->sbAdd);
    EXPECT_EQ(w->lbNetList->topLevelItemCount(), 1);
    EXPECT_EQ(w->IP1_1->value(), 192);
    EXPECT_EQ(w->edComment->text(), "other");

    // selectAll makes the typed digit replace the value instead of being appended to it.
    w->IP1_3->selectAll();
    QTest::keyClicks(w->IP1_3, "5");
    click(w->sbAdd);
    ASSERT_EQ(w->lbNetList->topLevelItemCount(), 2);
    EXPECT_EQ(rowTexts(w->lbNetList, 1),
              QStringList({"192.168.5.0", "other", "192", "168", "5", "0"}));
    // Nothing is saved before Next.
    EXPECT_TRUE(section("advanced").empty());
}

TEST_F(AdvancedScanWizard, rowClicked_fillsTheBoxesAndDeleteRemovesIt)
{
    writeSettings(iniText({kOffice, kLab}));
    TfoAdvScan* w = openAdvancedScan();

    clickRow(w->lbNetList, 1);
    EXPECT_EQ(w->edComment->text(), "lab");
    EXPECT_EQ(w->IP1_1->value(), 10);
    EXPECT_EQ(w->IP1_2->value(), 20);
    EXPECT_EQ(w->IP1_3->value(), 30);
    // The disabled fourth box is filled as well.
    EXPECT_EQ(w->IP1_4->text(), "7"); // the disabled fourth box too

    click(w->sbDelete);
    ASSERT_EQ(w->lbNetList->topLevelItemCount(), 1);
    EXPECT_EQ(rowTexts(w->lbNetList, 0), texts(kOffice));

    // With no row selected, Delete and a click in the list change nothing.
    w->lbNetList->clearSelection();
    click(w->sbDelete);
    // Called directly because a mouse click would select a row. The boxes keep "lab" from the
    // earlier click.
    w->lbNetListClick();
    EXPECT_EQ(w->lbNetList->topLevelItemCount(), 1);
    EXPECT_EQ(w->edComment->text(), "lab");

    // A click in the progress list fills the boxes from the network list's selected row.
    w->edComment->setText("lab");
    // kLab is re-added after kOffice, so the list order is now office, lab.
    click(w->sbAdd); // 10.20.30.7 back, at index 1
    clickRow(w->lbNetList, 0);
    w->edComment->setText("changed");
    w->IP1_1->setValue(1);
    click(w->sbNext);
    ASSERT_EQ(w->lvPingResult->topLevelItemCount(), 2);
    // Row 1 of the progress list is clicked, yet the boxes show office. They are filled from the
    // network list's selected row 0, which overrides "changed" and 1.
    clickRow(w->lvPingResult, 1);
    EXPECT_EQ(w->edComment->text(), "office");
    EXPECT_EQ(w->IP1_1->value(), 192);
}

TEST_F(AdvancedScanWizard, emptyOctet_isRefusedByAdd)
{
    // A hand-edited entry without its fourth octet empties the disabled box when clicked.
    writeSettings(iniText({{"10.0.0.", "odd", "10", "0", "0", ""}}));
    TfoAdvScan* w = openAdvancedScan();
    clickRow(w->lbNetList, 0);
    ASSERT_TRUE(w->IP1_4->text().isEmpty());

    testkit::ModalRecorder boxes;
    // Changing the third octet gives a network text that is not yet in the list, so the refusal
    // can only come from the empty fourth box.
    w->IP1_3->setValue(9);
    click(w->sbAdd);
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_EQ(boxes.texts.first(),
              "Every octet box needs a number from 0 to 255 before the network can be added.");
    EXPECT_EQ(w->lbNetList->topLevelItemCount(), 1);
}

TEST_F(AdvancedScanWizard, next_savesExactlyTheListAndShowsItAsProgress)
{
    // [system] must come through Next unchanged, since only [advanced] is rewritten.
    writeSettings("[system]\ncbAutorefresh=FALSE\n");
    TfoAdvScan* w = openAdvancedScan();
    w->edComment->setText("office");
    click(w->sbAdd);
    w->IP1_1->setValue(10);
    w->IP1_2->setValue(0);
    w->edComment->clear();
    click(w->sbAdd);

    click(w->sbNext);
    const Entry tenNet{"10.0.0.0", "", "10", "0", "0", "0"};
    EXPECT_EQ(section("advanced"), savedKeys({kOffice, tenNet}));
    EXPECT_EQ(section("system"), KeyValues({{"cbAutorefresh", "FALSE"}}));

    EXPECT_EQ(w->PageAdvance->currentIndex(), 1);
    expectButtons(w, true, false, true);
    ASSERT_EQ(w->lvPingResult->topLevelItemCount(), 2);
    EXPECT_EQ(rowTexts(w->lvPingResult, 0), texts(kOffice));
    EXPECT_EQ(rowTexts(w->lvPingResult, 1), texts(tenNet));
    // Neither row has a state before a run starts.
    EXPECT_EQ(w->stateIndex(0), -1);
    EXPECT_EQ(w->stateIndex(1), -1);
}

TEST_F(AdvancedScanWizard, nextWithAShorterList_leavesNoOldKeys)
{
    const std::vector<Entry> five = {
        kOffice,
        kLab,
        {"10.0.2.0", "c", "10", "0", "2", "0"},
        {"10.0.3.0", "d", "10", "0", "3", "0"},
        {"10.0.4.0", "e", "10", "0", "4", "0"},
    };
    // Rows deleted from the top before Next; all five leaves an empty list.
    for (int deleted : {2, 5}) {
        SCOPED_TRACE(deleted);
        writeSettings(iniText(five));
        TfoAdvScan* w = openAdvancedScan();
        ASSERT_EQ(w->lbNetList->topLevelItemCount(), 5);
        // Deleting row 0 again and again removes entries from the top. Deleting all five must
        // leave only count=0, with no caption_ keys from the old list.
        for (int i = 0; i < deleted; ++i) {
            clickRow(w->lbNetList, 0);
            click(w->sbDelete);
        }
        click(w->sbNext);
        const std::vector<Entry> left(five.begin() + deleted, five.end());
        EXPECT_EQ(section("advanced"), savedKeys(left));
        EXPECT_EQ(w->lvPingResult->topLevelItemCount(), static_cast<int>(left.size()));
        EXPECT_EQ(w->PageAdvance->currentIndex(), 1);
        w->close();
    }
}

TEST_F(AdvancedScanWizard, back_reloadsTheSavedListAndKeepsTheBoxes)
{
    writeSettings(iniText({kOffice}));
    TfoAdvScan* w = openAdvancedScan();
    click(w->sbNext);

    // The list on file changes behind the window's back (another window's Next).
    writeSettings(iniText({kLab}));
    w->IP1_3->setValue(77);
    w->edComment->setText("kept");
    click(w->sbBack);

    EXPECT_EQ(w->PageAdvance->currentIndex(), 0);
    expectButtons(w, false, true, false);
    ASSERT_EQ(w->lbNetList->topLevelItemCount(), 1);
    EXPECT_EQ(rowTexts(w->lbNetList, 0), texts(kLab));
    // Reloading the list leaves the octet and comment boxes as the user left them.
    EXPECT_EQ(w->IP1_3->value(), 77);
    EXPECT_EQ(w->edComment->text(), "kept");
}

TEST_F(AdvancedScanWizard, nextThatCannotSave_staysOnStepOne)
{
    // What may stand in place of the settings file: the list is neither read nor saved,
    // and Next says so, naming the file and the reason.
    const QString ini = path("tessaly.ini");
    const QByteArray iniName = QFile::encodeName(ini);
    QTemporaryDir elsewhere;
    // Lies outside the working folder. Checking at the end that its text is unchanged shows the
    // save never wrote through the planted link.
    const QString victim = elsewhere.filePath(QStringLiteral("victim.ini"));
    {
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[advanced]\ncount=0\n");
    }
    struct Case
    {
        const char* name;
        std::function<bool()> make;
        const char* reason;
    };
    const Case cases[] = {
        {"a folder", [&] { return QDir(path(".")).mkdir("tessaly.ini"); },
         "it is a folder, not a file"},
        {"a FIFO", [&] { return ::mkfifo(iniName.constData(), 0644) == 0; },
         "it is a FIFO, not a regular file"},
        {"a link planted by another user",
         [&] {
             // lchown changes the owner of the link itself, not of its target, to 65534.
             return QFile::link(victim, ini) && ::lchown(iniName.constData(), 65534, 65534) == 0;
         },
         "it is a link that belongs to another user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string_view(c.name).ends_with("another user") && ::geteuid() != 0)
            continue; // planting somebody else's link needs root
        ASSERT_TRUE(c.make());
        TfoAdvScan* w = openAdvancedScan();
        // The planted object is not read, so the list starts empty.
        EXPECT_EQ(w->lbNetList->topLevelItemCount(), 0);
        // With the default boxes this adds one row, so Next has something to save.
        click(w->sbAdd);

        testkit::ModalRecorder boxes;
        click(w->sbNext);
        // Waits for the box instead of assuming it was caught during the click.
        ASSERT_TRUE(waitUntil([&] { return !boxes.texts.isEmpty(); }, 5000));
        const QString text = boxes.texts.first();
        EXPECT_TRUE(text.contains("could not be saved")) << text.toStdString();
        EXPECT_TRUE(text.contains(ini)) << text.toStdString();
        EXPECT_TRUE(text.contains(QLatin1String(c.reason))) << text.toStdString();
        EXPECT_EQ(w->PageAdvance->currentIndex(), 0);
        expectButtons(w, false, true, false);
        EXPECT_EQ(w->lbNetList->topLevelItemCount(), 1);
        w->close();

        const QFileInfo left(ini);
        // The planted object must not have been replaced by a regular file.
        EXPECT_TRUE(left.isDir() || left.isSymLink() || !left.isFile()) << "left as it was";
        // Both removals run so that whichever kind was planted is gone before the next case.
        QDir(ini).removeRecursively();
        QFile::remove(ini);
    }
    QFile file(victim);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "[advanced]\ncount=0\n");
}

TEST_F(AdvancedScanWizard, helpStripClicked_halvesThePanelAwayAndDoublesItBack)
{
    TfoAdvScan* w = openAdvancedScan();
    EXPECT_EQ(w->Panel3->width(), 185);
    WidthLog log;
    w->Panel3->installEventFilter(&log);

    click(w->Panel4);
    EXPECT_TRUE(w->Panel3->isHidden());
    // The panel narrows in rounded halves from 185 to 92, 46, 23 and 12 before it hides. Doubling
    // from 12 gives 24, 48, 96 and 192, so the first restore ends at 192 rather than 185.
    EXPECT_EQ(log.widths, std::vector<int>({92, 46, 23, 12}));

    log.widths.clear();
    click(w->Panel4);
    EXPECT_FALSE(w->Panel3->isHidden());
    EXPECT_EQ(log.widths, std::vector<int>({24, 48, 96, 192}));
    EXPECT_EQ(w->Panel3->width(), 192);

    // From 192 the halves are exact, so every later cycle ends at 192 again.
    click(w->Panel4);
    EXPECT_TRUE(w->Panel3->isHidden());
    click(w->Panel4);
    EXPECT_EQ(w->Panel3->width(), 192);
}

// File > Save results to ...: "HTML" copies the last report page under a name picked in the
// save dialog; "XLS" writes the "Grid Data" workbook of the last range report into a
// private folder and hands it to the desktop's opener (a fake xdg-open of the test's own),
// telling a failure. Real windows and dialogs, answered like a user would. Most tests set
// the last report directly; SaveXlsAfterScans probes inside the lab.

#include "advtest.h"
#include "probe/errorcodes.h"
#include "probe/pingresults.h"
#include "rangescan/rangerun.h"
#include "rangescan/workbookhandoff.h"
#include "shell/uMain.h"
#include "support/children.h"
#include "support/lab.h"
#include "support/modalrecorder.h"
#include "support/qtprint.h"
#include "support/tempdir.h"
#include "support/wait.h"
#include "widgets/messages.h"
#include "widgets/uWait.h"
#include "windowtest.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <sys/resource.h>

using testkit::ModalRecorder;

namespace {

// Plays the user at the save dialog: notes what the name box held when the dialog opened,
// enters the name and presses Save, or presses Cancel when there is no name. With onScreen
// the dialog is shown and runs its own event loop; otherwise it is answered unshown.
struct SaveDialogUser
{
    explicit SaveDialogUser(QString name = {}, bool onScreen = false)
        : name(std::move(name)), onScreen(onScreen)
    {
    }

    QString name;
    bool onScreen;
    std::function<void()> beforeSave; // runs just before Save is pressed

    std::optional<QString> nameOnOpening; // set once the save dialog was asked
    QStringList filtersOnOpening;         // its choices of files to list, and the one chosen
    QString filterOnOpening;
    QString folderOnOpening; // the folder it lists

    std::optional<int> operator()(QDialog& dialog)
    {
        auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        if (!edit || !buttons) {
            ADD_FAILURE() << "not the save dialog";
            return QDialog::Rejected;
        }
        nameOnOpening = edit->text();
        if (auto* files = qobject_cast<QFileDialog*>(&dialog)) {
            filtersOnOpening = files->nameFilters();
            filterOnOpening = files->selectedNameFilter();
            folderOnOpening = files->directory().absolutePath();
        }
        const auto act = [this, edit, buttons] {
            if (name.isEmpty()) {
                buttons->button(QDialogButtonBox::Cancel)->click();
                return;
            }
            edit->setText(name);
            if (beforeSave)
                beforeSave();
            buttons->button(QDialogButtonBox::Save)->click();
        };
        if (!onScreen) {
            act();
            return dialog.result();
        }
        QTimer::singleShot(0, &dialog, act); // the first turn of the dialog's own loop
        return std::nullopt;
    }
};

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// The workbook through a real spreadsheet reader (Debian's python3 with openpyxl): the
// sheet names, then "<cell>=<value>" for every non-empty cell, "<cell> not text" for a
// cell that does not hold text.
QStringList readWorkbook(const QString& path)
{
    const QByteArray command = QByteArrayLiteral(R"(/usr/bin/python3 -c '
import sys, openpyxl
book = openpyxl.load_workbook(sys.argv[1])
print("|".join(book.sheetnames))
for row in book.worksheets[0].iter_rows():
    for c in row:
        if c.value is not None:
            print(c.coordinate + ("=" + c.value if isinstance(c.value, str) else " not text"))
' ')") + QFile::encodeName(path) +
                               "' 2>&1";
    const auto read = testkit::runShell(command.toStdString());
    EXPECT_EQ(read.status, 0) << "reader failed (is python3-openpyxl installed?):\n" << read.output;
    return QString::fromStdString(read.output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

class SaveResults : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        for (const char* folder : {"work", "out", "tmp"})
            ASSERT_TRUE(QDir(rootPath()).mkpath(QString::fromLatin1(folder)));
        workDir = QDir(rootPath()).filePath(QStringLiteral("work"));
        outDir = QDir(rootPath()).filePath(QStringLiteral("out"));
        // Workbooks go to folders under the temporary folder: this test's own.
        previousTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(QDir(rootPath()).filePath(QStringLiteral("tmp"))));
        current.emplace(root.file("work"));
        ASSERT_TRUE(current->entered());

        // The desktop's opener is a fake of the test's own, first in PATH.
        previousPath = qgetenv("PATH");
        ASSERT_TRUE(QDir(rootPath()).mkpath(QStringLiteral("bin")));
        qputenv("PATH", QFile::encodeName(QDir(rootPath()).filePath(QStringLiteral("bin"))) + ":" +
                            previousPath);
        installOpener(0);

        window = std::make_unique<TfoMain>();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), testkit::kPatienceMs));
    }

    void TearDown() override
    {
        // A hand-off still under way tells its failure over no window at all.
        EXPECT_TRUE(testkit::waitUntil([] { return WorkbookHandoff::pending() == 0; }));
        window.reset();
        qputenv("PATH", previousPath);
        HideWait();
        if (previousTmp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", previousTmp);
        current.reset();
    }

    QString rootPath() const { return windowtest::toQString(root.path()); }
    QString report() const { return QDir(workDir).filePath(QStringLiteral("ping.htm")); }

    // Runs "HTML" with the user at its dialog; the boxes that follow are recorded.
    void saveHtml(SaveDialogUser& user, ModalRecorder& boxes)
    {
        boxes.onDialog = std::ref(user);
        window->HTML1->trigger();
        EXPECT_TRUE(user.nameOnOpening.has_value()) << "the save dialog did not open";
    }

    // A fake xdg-open that notes the file it is given and ends with this status, saying on
    // stderr what the real one says when no application takes the file.
    void installOpener(int status)
    {
        const QString script = QDir(rootPath()).filePath(QStringLiteral("bin/xdg-open"));
        QFile::remove(script);
        writeFile(script, QByteArrayLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '") +
                              QFile::encodeName(openedList()) + QByteArrayLiteral("'\n") +
                              (status == 0 ? QByteArray()
                                           : QByteArrayLiteral("echo \"xdg-open: no method "
                                                               "available for opening '$1'\" "
                                                               ">&2\n")) +
                              "exit " + QByteArray::number(status) + "\n");
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString openedList() const { return QDir(rootPath()).filePath(QStringLiteral("opened")); }
    // What the opener was given, once every hand-off has ended.
    QStringList opened()
    {
        EXPECT_TRUE(testkit::waitUntil([] { return WorkbookHandoff::pending() == 0; }));
        QFile list(openedList());
        if (!list.open(QIODevice::ReadOnly))
            return {};
        return QString::fromLocal8Bit(list.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    void runXls()
    {
        window->XLS1->trigger();
        // The wait indicator is down again and the busy cursor gone, whatever happened.
        EXPECT_TRUE(!foWait() || !foWait()->isVisible());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }

    testkit::TempDir root;
    std::optional<testkit::CurrentDir> current;
    QString workDir, outDir;
    QByteArray previousTmp;
    std::unique_ptr<TfoMain> window;

    QByteArray previousPath;
};

// ---- HTML -------------------------------------------------------------------------

TEST_F(SaveResults, html_copiesTheReportOverAFileWithoutAsking)
{
    const QString existing = QDir(outDir).filePath(QStringLiteral("old.htm"));
    writeFile(existing, "old contents");
    writeFile(report(), "<html>first report</html>");
    {
        // This once on the screen, in the dialog's own event loop, as the user sees it.
        SaveDialogUser user(existing, true);
        ModalRecorder boxes;
        saveHtml(user, boxes);
        EXPECT_EQ(user.nameOnOpening, QString());
        // "Html" lists *.htm*; "All" every file, also names without a dot.
        EXPECT_EQ(user.filtersOnOpening, (QStringList{"Html (*.htm*)", "All (*)"}));
        EXPECT_EQ(user.filterOnOpening, "Html (*.htm*)");
        EXPECT_EQ(boxes.texts, QStringList()); // no question before replacing
    }
    EXPECT_EQ(contents(existing), "<html>first report</html>");

    // A name without an extension gets .htm; the dialog opens empty again, not with the
    // name chosen last time.
    writeFile(report(), "<html>second report</html>");
    {
        SaveDialogUser user(QDir(outDir).filePath(QStringLiteral("copy")));
        ModalRecorder boxes;
        saveHtml(user, boxes);
        EXPECT_EQ(user.nameOnOpening, QString());
        EXPECT_EQ(boxes.texts, QStringList());
    }
    EXPECT_EQ(contents(QDir(outDir).filePath(QStringLiteral("copy.htm"))),
              "<html>second report</html>");
    EXPECT_EQ(contents(existing), "<html>first report</html>");
    EXPECT_EQ(entries(outDir), QStringList({"copy.htm", "old.htm"}));
    EXPECT_EQ(contents(report()), "<html>second report</html>");

    // A name with a dot whose suffix is not the format's gets it too; one that has it
    // (.html, in any case) keeps its own.
    for (const auto& [typed, saved] :
         {std::pair{"range-10.4.4", "range-10.4.4.htm"}, std::pair{"scan.HTML", "scan.HTML"},
          std::pair{"notes.htm", "notes.htm"}}) {
        SaveDialogUser user(QDir(outDir).filePath(QString::fromLatin1(typed)));
        ModalRecorder boxes;
        saveHtml(user, boxes);
        EXPECT_EQ(boxes.texts, QStringList()) << typed;
        EXPECT_EQ(contents(QDir(outDir).filePath(QString::fromLatin1(saved))),
                  "<html>second report</html>")
            << typed;
    }
    EXPECT_EQ(entries(outDir),
              QStringList({"copy.htm", "notes.htm", "old.htm", "range-10.4.4.htm", "scan.HTML"}));
}

TEST_F(SaveResults, htmlDialogCancelled_changesNothing)
{
    writeFile(report(), "<html>report</html>");
    const QStringList before = entries(workDir);
    SaveDialogUser user; // presses Cancel
    ModalRecorder boxes;
    saveHtml(user, boxes);
    EXPECT_EQ(boxes.texts, QStringList());
    EXPECT_EQ(entries(workDir), before);
    EXPECT_EQ(entries(outDir), QStringList());
}

// Before any report there is nothing to save: the user is told so at once, not after picking
// a name for it.
TEST_F(SaveResults, htmlWithNoReportYet_saysSoBeforeAskingForAName)
{
    const QString existing = QDir(outDir).filePath(QStringLiteral("old.htm"));
    writeFile(existing, "old contents");
    SaveDialogUser user(existing);
    ModalRecorder boxes;
    boxes.onDialog = std::ref(user);
    window->HTML1->trigger();
    EXPECT_FALSE(user.nameOnOpening.has_value()) << "the save dialog opened";
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_EQ(boxes.texts.first(), "There is no report to save yet. Run a scan first.");
    EXPECT_EQ(contents(existing), "old contents");
    EXPECT_EQ(entries(outDir), QStringList({"old.htm"}));
}

struct HtmlFailure
{
    const char* name;
    const char* target;    // under out/
    const char* mentioned; // besides the target, the message names this
    bool cutWritesShort;   // the file size limit stops the copy half way
};

class SaveHtmlFailure : public SaveResults, public ::testing::WithParamInterface<HtmlFailure>
{
};

// The message names the target and why; an existing target keeps its contents, and no
// half file or temporary file is left beside it.
TEST_P(SaveHtmlFailure, failedCopy_saysSoAndLeavesTheTargetAsItWas)
{
    const HtmlFailure& c = GetParam();
    const QString existing = QDir(outDir).filePath(QStringLiteral("old.htm"));
    writeFile(existing, "old contents");
    writeFile(report(), QByteArray(300 * 1024, 'r'));
    const QString target = QDir(outDir).filePath(QString::fromLatin1(c.target));

    SaveDialogUser user(target);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    if (c.cutWritesShort) {
        user.beforeSave = [saved] {
            rlimit small = saved;
            small.rlim_cur = 64 * 1024;
            setrlimit(RLIMIT_FSIZE, &small);
        };
    }
    ModalRecorder boxes;
    saveHtml(user, boxes);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    ASSERT_EQ(boxes.texts.size(), 1);
    const QString& message = boxes.texts.first();
    EXPECT_TRUE(message.contains(target)) << message.toStdString();
    EXPECT_TRUE(message.contains(QString::fromLatin1(c.mentioned))) << message.toStdString();
    EXPECT_EQ(contents(existing), "old contents");
    EXPECT_EQ(entries(outDir), QStringList({"old.htm"}));
}

INSTANTIATE_TEST_SUITE_P(Html, SaveHtmlFailure,
                         ::testing::Values(HtmlFailure{"folderMissing", "gone/copy.htm",
                                                       "No such file or directory", false},
                                           HtmlFailure{"writeCutShort", "old.htm", "File too large",
                                                       true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- XLS --------------------------------------------------------------------------

struct XlsCase
{
    const char* name;
    bool range;
    int start, end;
    QStringList rows; // the cells below the header
};

class SaveXls : public SaveResults, public ::testing::WithParamInterface<XlsCase>
{
protected:
    void SetUp() override
    {
        SaveResults::SetUp();
        filled[1] = {"10.2.2.1", "lab.gw", 3, 0};
        filled[10] = {"10.2.2.10", "ten.lab", 1, 0};
        filled[11] = {"10.2.2.11", "", 0, tessaly::codes::TimedOut};
        filled[12] = {"10.2.2.12", "twelve & more", 250, 0};
        // Slot 200 was never filled.
    }

    // Sets the inputs as the user would leave them: the range end is set after the box is
    // ticked, which resets it to 255.
    void setRange(bool range, int start, int end)
    {
        window->cbIP1range->setChecked(true);
        window->IP1_4->setValue(start);
        window->IP2_4->setValue(end);
        window->cbIP1range->setChecked(range);
        if (range)
            window->IP2_4->setValue(end);
    }

    // The last range report, as a scan of these inputs would have left it: the results of
    // its slots.
    void setLastReport(bool range, int start, int end)
    {
        tessaly::RangeReportInput report;
        report.rangeMode = range;
        report.first = range ? start : 1;
        report.last = range ? end : 1;
        for (int s = report.first; s <= report.last; ++s)
            report.results.push_back(filled[s]);
        window->rangeRun->lastRangeReport = report;
    }

    std::map<int, tessaly::PingResult> filled; // the results of the slots a scan filled
};

TEST_P(SaveXls, xls_holdsTheRowsOfTheLastReportAndIsOpened)
{
    const XlsCase& c = GetParam();
    setLastReport(c.range, c.start, c.end);
    // The inputs as they stand now play no part: the other mode, other octets.
    setRange(!c.range, c.end, c.start);
    ModalRecorder boxes;
    runXls();
    const QStringList handedOver = opened();
    EXPECT_EQ(boxes.texts, QStringList()); // the opener succeeded: nothing to tell

    ASSERT_EQ(handedOver.size(), 1);
    const QString path = handedOver.first();
    EXPECT_TRUE(QFileInfo(path).isAbsolute()) << path.toStdString();
    EXPECT_TRUE(path.endsWith(QStringLiteral(".xlsx"))) << path.toStdString();
    // A folder of its own, readable by this user alone, under the temporary folder.
    const QFileInfo folder(QFileInfo(path).path());
    EXPECT_EQ(folder.dir().path(), QDir(rootPath()).filePath(QStringLiteral("tmp")));
    EXPECT_EQ(folder.permissions().toInt() & 0x0077, 0) << "folder open to others";
    EXPECT_EQ(entries(folder.filePath()), QStringList({QFileInfo(path).fileName()}));

    QStringList expected = {"Grid Data", "B4=IP", "C4=Time", "D4=Hostname"};
    expected += c.rows;
    EXPECT_EQ(readWorkbook(path), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Xls, SaveXls,
    ::testing::Values(
        // Slot 1, whatever the range inputs hold.
        XlsCase{"singleAddress", false, 10, 12, {"B5=10.2.2.1", "C5=3", "D5=lab.gw"}},
        XlsCase{"range10to12",
                true,
                10,
                12,
                {"B5=10.2.2.10", "C5=1", "D5=ten.lab", "B6=10.2.2.11", "C6=0",
                 "D6=Host not response", "B7=10.2.2.12", "C7=250", "D7=twelve & more"}},
        XlsCase{"endBelowStart", true, 12, 10, {}},
        // Never filled: empty address, 0, empty name.
        XlsCase{"neverFilledSlot", true, 200, 200, {"C5=0"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SaveResults, xlsBeforeAnyRangeReport_holdsTheHeaderOnly)
{
    tessaly::PingResults::instance().publish(1, {"10.2.2.1", "lab.gw", 3, 0});
    runXls();
    const QStringList handedOver = opened();
    ASSERT_EQ(handedOver.size(), 1);
    EXPECT_EQ(readWorkbook(handedOver.first()),
              QStringList({"Grid Data", "B4=IP", "C4=Time", "D4=Hostname"}));
}

// Real scans inside the lab: whatever has probed into the shared slots since, the workbook
// holds the rows of the last range report.
class SaveXlsAfterScans : public SaveResults
{
protected:
    void SetUp() override
    {
        TESSALY_REQUIRE_LAB();
        ASSERT_TRUE(testkit::settle());
        SaveResults::SetUp();
    }

    void scan(int a, int b, int c, int d)
    {
        window->cbIP1range->setChecked(false);
        window->IP1_1->setValue(a);
        window->IP1_2->setValue(b);
        window->IP1_3->setValue(c);
        window->IP1_4->setValue(d);
        QTest::mouseClick(window->SpeedButton6, Qt::LeftButton);
    }

    // The data cells of the workbook "XLS" hands over, header left out.
    QStringList xlsRows()
    {
        QFile::remove(openedList());
        runXls();
        const QStringList handedOver = opened();
        EXPECT_EQ(handedOver.size(), 1);
        if (handedOver.isEmpty())
            return {};
        QStringList rows = readWorkbook(handedOver.first());
        rows.removeIf([](const QString& cell) {
            return cell == "Grid Data" || cell.startsWith("B4") || cell.startsWith("C4") ||
                   cell.startsWith("D4");
        });
        return rows;
    }

    static QStringList addressCells(const QStringList& rows)
    {
        QStringList cells = rows;
        cells.removeIf([](const QString& cell) { return !cell.startsWith(u'B'); });
        return cells;
    }
};

TEST_F(SaveXlsAfterScans, restartedAndAdvancedScans_leaveTheWorkbookOnTheLastRangeReport)
{
    // A silent host in slot 1, replaced by a scan of an answering one, whose report is
    // written while the first worker still waits; that worker then publishes into slot 1.
    scan(10, 2, 2, 5);
    scan(127, 0, 0, 1);
    ASSERT_TRUE(testkit::waitUntil([&] { return QFile::exists(report()); }));
    ASSERT_TRUE(testkit::settle());
    ASSERT_EQ(tessaly::PingResults::instance().read(1).host, "10.2.2.5");
    QStringList rows = xlsRows();
    EXPECT_EQ(addressCells(rows), QStringList({"B5=127.0.0.1"}));
    EXPECT_FALSE(rows.contains("D5=Host not response")) << rows.join(u' ').toStdString();

    // An advanced scan fills slots 1 to 255 and writes its own report.
    advtest::Entry entry{"127.0.1.0", "loop", "127", "0", "1", "0"};
    writeFile(QDir(workDir).filePath("tessaly.ini"), advtest::iniText({entry}));
    window->Advancedscan1Click();
    TfoAdvScan* advanced = windowtest::newest<TfoAdvScan>(window.get());
    ASSERT_NE(advanced, nullptr);
    QTest::mouseClick(advanced->sbNext, Qt::LeftButton);
    QTest::mouseClick(advanced->sbStart, Qt::LeftButton);
    ASSERT_TRUE(testkit::waitUntil([&] { return !advanced->isRunning(); }, 60000));
    ASSERT_EQ(tessaly::PingResults::instance().read(2).host, "127.0.1.2");
    EXPECT_EQ(addressCells(xlsRows()), QStringList({"B5=127.0.0.1"}));
}

// The working folder is the one that was current when the main window was made: every file
// is read and written there, whatever the current folder is afterwards.
TEST_F(SaveXlsAfterScans, currentFolderChangedAfterTheWindowIsMade_filesStayInTheWorkingFolder)
{
    const QString elsewhere = QDir(rootPath()).filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    writeFile(QDir(elsewhere).filePath(QStringLiteral("ping.htm")), "<html>not this</html>");
    const QString settings = QDir(workDir).filePath(QStringLiteral("tessaly.ini"));
    writeFile(settings, advtest::iniText({{"127.0.1.0", "loop", "127", "0", "1", "0"}}));
    testkit::CurrentDir moved(root.file("elsewhere"));
    ASSERT_TRUE(moved.entered());

    // The report goes to the working folder, and "HTML" copies that one.
    scan(127, 0, 0, 1);
    ASSERT_TRUE(testkit::waitUntil([&] { return QFile::exists(report()); }));
    ASSERT_TRUE(testkit::waitUntil([] { return foWait() && !foWait()->isVisible(); }));
    SaveDialogUser user(QDir(outDir).filePath(QStringLiteral("copy.htm")));
    {
        ModalRecorder boxes;
        saveHtml(user, boxes);
        EXPECT_EQ(boxes.texts, QStringList());
    }
    EXPECT_EQ(user.folderOnOpening, workDir) << "the save dialog opened elsewhere";
    EXPECT_EQ(contents(QDir(outDir).filePath(QStringLiteral("copy.htm"))), contents(report()));

    // The advanced scan's list comes from the working folder's settings, and goes back there.
    window->Advancedscan1Click();
    TfoAdvScan* advanced = windowtest::newest<TfoAdvScan>(window.get());
    ASSERT_NE(advanced, nullptr);
    ASSERT_EQ(advanced->lbNetList->topLevelItemCount(), 1);
    EXPECT_EQ(advanced->lbNetList->topLevelItem(0)->text(0), "127.0.1.0");
    QFile::remove(settings);
    QTest::mouseClick(advanced->sbNext, Qt::LeftButton);
    EXPECT_TRUE(contents(settings).contains("caption_0=127.0.1.0"));

    // Closing saves the window's settings there too.
    QFile::remove(settings);
    window->close();
    EXPECT_TRUE(contents(settings).contains("IP1_1=127"));
    EXPECT_EQ(entries(elsewhere), QStringList{"ping.htm"}) << "a file went to the current folder";
    EXPECT_EQ(contents(QDir(elsewhere).filePath(QStringLiteral("ping.htm"))),
              "<html>not this</html>");
}

// ---- XLS hand-off that fails ------------------------------------------------------

struct HandoffFailure
{
    const char* name;
    int openerStatus;   // -1: there is no opener at all
    const char* reason; // the message says this
};

class SaveXlsHandoff : public SaveResults, public ::testing::WithParamInterface<HandoffFailure>
{
protected:
    void SetUp() override
    {
        SaveResults::SetUp();
        const HandoffFailure& c = GetParam();
        if (c.openerStatus >= 0) {
            installOpener(c.openerStatus);
        } else {
            // Nothing in PATH but an empty folder: no xdg-open anywhere.
            QFile::remove(QDir(rootPath()).filePath(QStringLiteral("bin/xdg-open")));
            qputenv("PATH", QFile::encodeName(QDir(rootPath()).filePath(QStringLiteral("bin"))));
        }
    }

    // Answers the message with the button named, and the save dialog, if it comes, with
    // the name given (or Cancel).
    struct User
    {
        explicit User(QMessageBox::StandardButton answer, QString saveAs = {})
            : answer(answer), saveAs(std::move(saveAs))
        {
        }
        QMessageBox::StandardButton answer;
        QString saveAs;
        QStringList texts;
        bool dialogShown = false;
        QString dialogFilter;
        QString dialogName;
        QString dialogTitle;
        QString dialogFolder;
        std::optional<int> operator()(QDialog& dialog)
        {
            if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
                texts.append(box->text());
                QAbstractButton* button = box->button(answer);
                if (!button)
                    button = box->button(QMessageBox::Ok);
                if (!button) {
                    ADD_FAILURE() << "no such button in the box";
                    return QDialog::Rejected;
                }
                button->click();
                return box->result();
            }
            dialogShown = true;
            auto* files = qobject_cast<QFileDialog*>(&dialog);
            auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
            if (!files || !edit || !buttons) {
                ADD_FAILURE() << "not a save dialog";
                return QDialog::Rejected;
            }
            dialogFilter = files->selectedNameFilter();
            dialogName = edit->text();
            dialogTitle = files->windowTitle();
            dialogFolder = files->directory().absolutePath();
            if (saveAs.isEmpty()) {
                buttons->button(QDialogButtonBox::Cancel)->click();
            } else {
                edit->setText(saveAs);
                buttons->button(QDialogButtonBox::Save)->click();
            }
            return dialog.result();
        }
    };

    // Runs "XLS" with the user answering; returns the kept workbook's path, from the message.
    QString runXlsAs(User& user)
    {
        const ModalAnswerer previous = SetModalAnswerer(std::ref(user));
        runXls();
        EXPECT_TRUE(testkit::waitUntil([] { return WorkbookHandoff::pending() == 0; }));
        SetModalAnswerer(previous);
        if (user.texts.isEmpty()) {
            ADD_FAILURE() << "the failure was not told";
            return {};
        }
        // The line after "kept as:" names the workbook.
        const QString& text = user.texts.first();
        const QString marker = QStringLiteral("It has been kept as:\n");
        const qsizetype at = text.indexOf(marker);
        if (at < 0) {
            ADD_FAILURE() << "the message names no workbook: " << text.toStdString();
            return {};
        }
        const qsizetype from = at + marker.size();
        const QString path = text.mid(from, text.indexOf(QLatin1Char('\n'), from) - from);
        EXPECT_TRUE(path.startsWith(QDir(rootPath()).filePath(QStringLiteral("tmp/"))))
            << path.toStdString();
        return path;
    }
};

// The failure is told with its reason and the workbook's place, which still holds it;
// Close keeps it there and asks nothing more.
TEST_P(SaveXlsHandoff, failedHandoff_isToldNamingTheWorkbook)
{
    User user(QMessageBox::Close);
    const QString path = runXlsAs(user);
    ASSERT_FALSE(path.isEmpty());
    ASSERT_EQ(user.texts.size(), 1);
    const QString& text = user.texts.first();
    EXPECT_TRUE(text.contains(QString::fromLatin1(GetParam().reason))) << text.toStdString();
    EXPECT_TRUE(path.endsWith(QStringLiteral(".xlsx"))) << path.toStdString();
    EXPECT_EQ(readWorkbook(path).value(0), QStringLiteral("Grid Data"));
    EXPECT_FALSE(user.dialogShown);
}

// Save offers the save dialog for workbooks and copies the workbook to the chosen name.
TEST_P(SaveXlsHandoff, failedHandoff_savesTheWorkbookWhereTheUserChooses)
{
    const QString target = QDir(outDir).filePath(QStringLiteral("scan"));
    User user(QMessageBox::Save, target);
    const QString path = runXlsAs(user);
    ASSERT_FALSE(path.isEmpty());
    EXPECT_TRUE(user.dialogShown);
    EXPECT_EQ(user.dialogFilter, QStringLiteral("Workbook (*.xlsx)"));
    EXPECT_EQ(user.dialogName, QStringLiteral("Grid Data.xlsx"));
    EXPECT_EQ(entries(outDir), QStringList({"scan.xlsx"})); // the suffix is added
    EXPECT_EQ(contents(QDir(outDir).filePath(QStringLiteral("scan.xlsx"))), contents(path));
    EXPECT_EQ(readWorkbook(QDir(outDir).filePath(QStringLiteral("scan.xlsx"))).value(0),
              QStringLiteral("Grid Data"));

    // Cancelled, the dialog leaves nothing behind; a folder that is gone is told.
    User cancels(QMessageBox::Save);
    runXlsAs(cancels);
    EXPECT_TRUE(cancels.dialogShown);
    EXPECT_EQ(cancels.texts.size(), 1);
    EXPECT_EQ(entries(outDir), QStringList({"scan.xlsx"}));
    User goneFolder(QMessageBox::Save, QDir(outDir).filePath(QStringLiteral("gone/scan.xlsx")));
    runXlsAs(goneFolder);
    ASSERT_EQ(goneFolder.texts.size(), 2);
    EXPECT_TRUE(goneFolder.texts[1].contains(QStringLiteral("gone/scan.xlsx")))
        << goneFolder.texts[1].toStdString();
    // So does a name with a dot in it, as the HTML save does.
    User dotted(QMessageBox::Save, QDir(outDir).filePath(QStringLiteral("range-10.4.4")));
    runXlsAs(dotted);
    EXPECT_EQ(entries(outDir), QStringList({"range-10.4.4.xlsx", "scan.xlsx"}));
}

// The workbook holds the last range report, which need not be the report shown (an advanced
// scan's, say): the message and the save dialog's title name its scan, with its addresses
// and date. The dialog opens in the working folder, where the reports are.
TEST_P(SaveXlsHandoff, failedHandoff_namesTheScanTheWorkbookHolds)
{
    const auto lastReport = [](bool range, int first, int last) {
        tessaly::RangeReportInput report;
        report.start = {"10", "2", "2", std::to_string(first)};
        report.end = {"10", "2", "2", std::to_string(last)};
        report.rangeMode = range;
        report.first = range ? first : 1;
        report.last = range ? last : 1;
        report.results.assign(static_cast<std::size_t>(report.last - report.first + 1),
                              tessaly::PingResult{"10.2.2.1", "", 1, 0});
        report.dateText = "12/17/26 04:24:27";
        return report;
    };
    struct Case
    {
        const char* name;
        tessaly::RangeReportInput report;
        const char* scan;
    };
    const Case cases[] = {
        {"before any range report", {}, "no range scan yet"},
        {"single address", lastReport(false, 7, 7), "the scan of 10.2.2.7 of 12/17/26 04:24:27"},
        {"range", lastReport(true, 10, 12),
         "the range scan 10.2.2.10 - 10.2.2.12 of 12/17/26 04:24:27"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window->rangeRun->lastRangeReport = c.report;
        User user(QMessageBox::Save); // then Cancel in the dialog
        runXlsAs(user);
        ASSERT_EQ(user.texts.size(), 1);
        EXPECT_TRUE(user.texts.first().contains(QStringLiteral("\n\nIt holds %1.\n\n").arg(c.scan)))
            << user.texts.first().toStdString();
        ASSERT_TRUE(user.dialogShown);
        EXPECT_EQ(user.dialogTitle, QStringLiteral("Save the workbook of %1").arg(c.scan));
        EXPECT_EQ(user.dialogFolder, workDir);
    }
}

INSTANTIATE_TEST_SUITE_P(Xls, SaveXlsHandoff,
                         ::testing::Values(HandoffFailure{"openerFindsNoApplication", 3,
                                                          "no application to open it was found"},
                                           HandoffFailure{"noOpenerAtAll", -1,
                                                          "\"xdg-open\" was not found"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The temporary folder is missing, or is a file: no folder for the workbook can be made.
TEST_F(SaveResults, xlsWithNoFolderForTheWorkbook_saysSoAndOpensNothing)
{
    const QString missing = QDir(rootPath()).filePath(QStringLiteral("no-such-tmp"));
    const QString plainFile = QDir(rootPath()).filePath(QStringLiteral("a-file"));
    writeFile(plainFile, "not a folder");
    for (const QString& tmp : {missing, plainFile}) {
        qputenv("TMPDIR", QFile::encodeName(tmp));
        ModalRecorder boxes;
        runXls();
        EXPECT_EQ(opened(), QStringList());
        ASSERT_EQ(boxes.texts.size(), 1) << tmp.toStdString();
        const QString& message = boxes.texts.first();
        EXPECT_TRUE(message.contains(QStringLiteral("workbook"))) << message.toStdString();
        EXPECT_TRUE(message.contains(tmp)) << message.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_EQ(contents(plainFile), "not a folder");
}

} // namespace

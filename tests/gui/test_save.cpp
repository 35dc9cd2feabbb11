// File > Save results to ...: "HTML" copies the last report page under a name picked in the
// save dialog; "XLS" writes the "Grid Data" workbook of the slots into a private folder and
// hands it to the desktop's opener. Real windows and dialogs, answered like a user would.
// The slots are filled directly: nothing here probes.

#include "guitest.h"
#include "probe/errorcodes.h"
#include "probe/pingresults.h"
#include "shell/messages.h"
#include "shell/uMain.h"
#include "shell/uWait.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCompleter>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>

#include <sys/resource.h>

// Readable failure messages for Qt's text and address types.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QByteArray& bytes, std::ostream* os)
{
    *os << '"' << bytes.toStdString() << '"';
}
inline void PrintTo(const QUrl& url, std::ostream* os)
{
    *os << url.toString().toStdString();
}
QT_END_NAMESPACE

namespace {

// Stands in for the user at every modal window: the save dialog gets the name typed into
// its name box and Save clicked (or Escape when there is no name); a message box gets OK
// and its text is kept.
class User : public QObject
{
public:
    explicit User(QString name = {}) : m_name(std::move(name))
    {
        connect(&m_timer, &QTimer::timeout, this, &User::act);
        m_timer.start(30);
    }

    std::optional<QString> nameOnOpening; // set once the save dialog was seen
    std::function<void()> beforeSave;     // runs just before Save is clicked
    QStringList messages;
    bool dialogRefusedName = false;

private:
    void act()
    {
        // Clicking Save may process events, and this timer with them: act once at a time.
        if (m_acting)
            return;
        m_acting = true;
        actOnModal();
        m_acting = false;
    }

    void actOnModal()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            if (m_seen.contains(box))
                return;
            m_seen.append(box);
            messages.append(box->text());
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
            return;
        }
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog)
            return;
        if (m_seen.contains(dialog)) {
            // Still open well after Save. On a loaded machine the name box's completer can
            // still be busy with the typed name when Save is clicked: give the name again
            // and click once more. A dialog that stays open after that would not take it.
            if (m_savedAt.elapsed() < 2000)
                return;
            if (m_saveClicks < 3) {
                auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                if (edit && edit->completer() && edit->completer()->popup())
                    edit->completer()->popup()->hide();
                if (edit)
                    edit->setText(m_name);
                clickSave(dialog);
                return;
            }
            dialogRefusedName = true;
            QTest::keyClick(dialog, Qt::Key_Escape);
            return;
        }
        m_seen.append(dialog);
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(edit, nullptr);
        nameOnOpening = edit->text();
        if (m_name.isEmpty()) {
            QTest::keyClick(edit, Qt::Key_Escape);
            return;
        }
        edit->setFocus();
        QTest::keyClicks(edit, m_name);
        if (beforeSave)
            beforeSave();
        clickSave(dialog);
    }

    void clickSave(QFileDialog* dialog)
    {
        auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        ASSERT_NE(buttons, nullptr);
        // The name box's completer may have a popup open; a click on Save goes past it.
        m_savedAt.start();
        ++m_saveClicks;
        buttons->button(QDialogButtonBox::Save)->click();
    }

    QString m_name;
    QTimer m_timer;
    QElapsedTimer m_savedAt;
    int m_saveClicks = 0;
    bool m_acting = false;
    QList<QPointer<QWidget>> m_seen;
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
    FILE* pipe = popen(command.constData(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run /usr/bin/python3";
        return {};
    }
    QByteArray text;
    char buffer[4096];
    while (fgets(buffer, sizeof buffer, pipe))
        text += buffer;
    EXPECT_EQ(pclose(pipe), 0) << "reader failed (is python3-openpyxl installed?):\n"
                               << text.toStdString();
    return QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

class SaveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("work")));
        ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("out")));
        ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("tmp")));
        workDir = root.filePath(QStringLiteral("work"));
        outDir = root.filePath(QStringLiteral("out"));
        // Workbooks go to folders under the temporary folder: this test's own.
        previousTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(root.filePath(QStringLiteral("tmp"))));
        previousDir = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(workDir));

        SetUrlOpener([this](const QUrl& url) {
            opened.append(url);
            waitShownWhileOpening = foWait() && foWait()->isVisible();
            return openerSucceeds;
        });

        window = std::make_unique<TfoMain>();
        window->show();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), kWindowTimeoutMs));
    }

    void TearDown() override
    {
        window.reset();
        SetUrlOpener({});
        HideWait();
        if (previousTmp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", previousTmp);
        if (!previousDir.isEmpty())
            QDir::setCurrent(previousDir);
    }

    QString report() const { return QDir(workDir).filePath(QStringLiteral("ping.htm")); }

    // Runs "HTML" with a user who types name (or cancels when it is empty).
    void saveHtml(User& user)
    {
        window->HTML1->trigger();
        EXPECT_TRUE(user.nameOnOpening.has_value()) << "the save dialog did not open";
        EXPECT_FALSE(user.dialogRefusedName);
    }

    void runXls()
    {
        window->XLS1->trigger();
        // The wait indicator is down again and the busy cursor gone, whatever happened.
        EXPECT_TRUE(!foWait() || !foWait()->isVisible());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }

    QTemporaryDir root;
    QString workDir, outDir;
    QByteArray previousTmp;
    QString previousDir;
    std::unique_ptr<TfoMain> window;

    QList<QUrl> opened;
    bool openerSucceeds = true;
    bool waitShownWhileOpening = false;
};

// ---- HTML -------------------------------------------------------------------------

TEST_F(SaveTest, html_copiesTheReport_replacingAFileWithoutAsking)
{
    const QString existing = QDir(outDir).filePath(QStringLiteral("old.htm"));
    writeFile(existing, "old contents");
    writeFile(report(), "<html>first report</html>");
    {
        User user(existing);
        saveHtml(user);
        EXPECT_EQ(user.nameOnOpening, QString());
        EXPECT_EQ(user.messages, QStringList()); // no question before replacing
    }
    EXPECT_EQ(contents(existing), "<html>first report</html>");

    // A name without an extension gets .htm; the dialog opens empty again, not with the
    // name chosen last time.
    writeFile(report(), "<html>second report</html>");
    {
        User user(QDir(outDir).filePath(QStringLiteral("copy")));
        saveHtml(user);
        EXPECT_EQ(user.nameOnOpening, QString());
        EXPECT_EQ(user.messages, QStringList());
    }
    EXPECT_EQ(contents(QDir(outDir).filePath(QStringLiteral("copy.htm"))),
              "<html>second report</html>");
    EXPECT_EQ(contents(existing), "<html>first report</html>");
    EXPECT_EQ(entries(outDir), QStringList({"copy.htm", "old.htm"}));
    EXPECT_EQ(contents(report()), "<html>second report</html>");
}

TEST_F(SaveTest, html_cancelledDialog_changesNothing)
{
    writeFile(report(), "<html>report</html>");
    const QStringList before = entries(workDir);
    User user; // presses Escape
    saveHtml(user);
    EXPECT_EQ(user.messages, QStringList());
    EXPECT_EQ(entries(workDir), before);
    EXPECT_EQ(entries(outDir), QStringList());
}

struct HtmlFailure
{
    const char* name;
    bool reportWritten;
    const char* target;    // under out/
    const char* mentioned; // besides the target, the message names this
    bool cutWritesShort;   // the file size limit stops the copy half way
};

class HtmlFailures : public SaveTest, public ::testing::WithParamInterface<HtmlFailure>
{
};

// The message names the target and why; an existing target keeps its contents, and no
// half file or temporary file is left beside it.
TEST_P(HtmlFailures, failedCopy_saysSoAndLeavesTheTargetAsItWas)
{
    const HtmlFailure& c = GetParam();
    const QString existing = QDir(outDir).filePath(QStringLiteral("old.htm"));
    writeFile(existing, "old contents");
    if (c.reportWritten)
        writeFile(report(), QByteArray(300 * 1024, 'r'));
    const QString target = QDir(outDir).filePath(QString::fromLatin1(c.target));

    User user(target);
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
    saveHtml(user);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    ASSERT_EQ(user.messages.size(), 1);
    const QString& message = user.messages.first();
    EXPECT_TRUE(message.contains(target)) << message.toStdString();
    EXPECT_TRUE(message.contains(QString::fromLatin1(c.mentioned))) << message.toStdString();
    EXPECT_EQ(contents(existing), "old contents");
    EXPECT_EQ(entries(outDir), QStringList({"old.htm"}));
}

INSTANTIATE_TEST_SUITE_P(
    Html, HtmlFailures,
    ::testing::Values(HtmlFailure{"noReportYet", false, "old.htm", "ping.htm", false},
                      HtmlFailure{"folderMissing", true, "gone/copy.htm",
                                  "No such file or directory", false},
                      HtmlFailure{"writeCutShort", true, "old.htm", "File too large", true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- XLS --------------------------------------------------------------------------

struct XlsCase
{
    const char* name;
    bool range;
    int start, end;
    QStringList rows; // the cells below the header
};

class XlsExport : public SaveTest, public ::testing::WithParamInterface<XlsCase>
{
protected:
    void SetUp() override
    {
        SaveTest::SetUp();
        auto& table = tessaly::PingResults::instance();
        table.publish(1, {"10.2.2.1", "lab.gw", 3, 0});
        table.publish(10, {"10.2.2.10", "ten.lab", 1, 0});
        table.publish(11, {"10.2.2.11", "", 0, tessaly::codes::TimedOut});
        table.publish(12, {"10.2.2.12", "twelve & more", 250, 0});
        // Slot 200 is never filled in this program.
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
};

TEST_P(XlsExport, workbookHoldsTheSlotsOfTheInputsAndIsOpened)
{
    const XlsCase& c = GetParam();
    setRange(c.range, c.start, c.end);
    User user;
    runXls();
    EXPECT_EQ(user.messages, QStringList());

    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(waitShownWhileOpening);
    const QString path = opened.first().toLocalFile();
    EXPECT_TRUE(opened.first().isLocalFile());
    EXPECT_TRUE(path.endsWith(QStringLiteral(".xlsx"))) << path.toStdString();
    // A folder of its own, readable by this user alone, under the temporary folder.
    const QFileInfo folder(QFileInfo(path).path());
    EXPECT_EQ(folder.dir().path(), root.filePath(QStringLiteral("tmp")));
    EXPECT_EQ(folder.permissions().toInt() & 0x0077, 0) << "folder open to others";
    EXPECT_EQ(entries(folder.filePath()), QStringList({QFileInfo(path).fileName()}));

    QStringList expected = {"Grid Data", "B4=IP", "C4=Time", "D4=Hostname"};
    expected += c.rows;
    EXPECT_EQ(readWorkbook(path), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Xls, XlsExport,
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

TEST_F(SaveTest, xls_noApplicationToOpenIt_saysWhereTheWorkbookIs)
{
    openerSucceeds = false;
    User user;
    runXls();
    ASSERT_EQ(opened.size(), 1);
    const QString path = opened.first().toLocalFile();
    ASSERT_EQ(user.messages.size(), 1);
    EXPECT_TRUE(user.messages.first().contains(path)) << user.messages.first().toStdString();
    EXPECT_TRUE(QFileInfo::exists(path));
}

// The temporary folder is missing, or is a file: no folder for the workbook can be made.
TEST_F(SaveTest, xls_noFolderForTheWorkbook_saysSoAndOpensNothing)
{
    const QString missing = root.filePath(QStringLiteral("no-such-tmp"));
    const QString plainFile = root.filePath(QStringLiteral("a-file"));
    writeFile(plainFile, "not a folder");
    for (const QString& tmp : {missing, plainFile}) {
        qputenv("TMPDIR", QFile::encodeName(tmp));
        User user;
        runXls();
        EXPECT_EQ(opened, QList<QUrl>());
        ASSERT_EQ(user.messages.size(), 1) << tmp.toStdString();
        const QString& message = user.messages.first();
        EXPECT_TRUE(message.contains(QStringLiteral("workbook"))) << message.toStdString();
        EXPECT_TRUE(message.contains(tmp)) << message.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_EQ(contents(plainFile), "not a folder");
}

} // namespace

// The main window as a user meets it: its inputs restored from tessaly.ini, the links
// between them, the automatic repeat, the keyboard, the secondary windows and the close.

#include "windowtest.h"

#include "../core/settingsfiles.h"
#include "about/uAbout.h"
#include "advscan/uAdvPing.h"
#include "console/uWinping.h"
#include "probe/pingthread.h"
#include "support/desktop.h"
#include "support/fakeping.h"
#include "support/lab.h"
#include "support/modalrecorder.h"
#include "support/windowsystem.h"
#include "widgets/uWait.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QWebEngineView>
#include <QWheelEvent>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

using testkit::waitUntil;
using windowtest::newest;

namespace {

QString address(QSpinBox* a, QSpinBox* b, QSpinBox* c, QSpinBox* d)
{
    return QStringList{a->text(), b->text(), c->text(), d->text()}.join(QLatin1Char('.'));
}

// Replaces what a number box shows by typing, as a user does after selecting its text.
void typeInto(QSpinBox* box, const QString& text)
{
    box->setFocus();
    box->selectAll();
    if (text.isEmpty())
        QTest::keyClick(box, Qt::Key_Backspace);
    else
        QTest::keyClicks(box, text);
}

QWidget* focused()
{
    return QApplication::focusWidget();
}

// Types each character into whatever has the focus at that moment, as a keyboard does.
void typeAtFocus(const QString& text)
{
    for (QChar c : text)
        QTest::keyClick(focused(), c.toLatin1());
}

// A menu caption as it reads: the "&" that marks its letter is not shown.
QString caption(const QAction* action)
{
    QString text = action->text();
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(u'&');
    text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    return text;
}

// One notch of the wheel over the widget, as the pointer would send it.
void wheel(QWidget* widget, int notches)
{
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

// The pieces of a row of octets, left to right: boxes and the dots between them.
std::vector<QWidget*> octetRow(QWidget* strip, std::initializer_list<QSpinBox*> boxes)
{
    std::vector<QWidget*> row(boxes.begin(), boxes.end());
    const int middle = (*boxes.begin())->geometry().center().y();
    for (QLabel* label : strip->findChildren<QLabel*>())
        if (label->text() == QLatin1String(".") && label->geometry().top() <= middle &&
            label->geometry().bottom() >= middle)
            row.push_back(label);
    std::sort(row.begin(), row.end(),
              [](QWidget* a, QWidget* b) { return a->geometry().left() < b->geometry().left(); });
    return row;
}

using MainWindow = windowtest::MainWindowTest;

} // namespace

TEST_F(MainWindow, noSettingsFile_showsDefaultsAndCloseWritesAllKeysInOrder)
{
    TfoMain* w = openWindow();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Velquin Tessaly"));
    EXPECT_EQ(w->WorkDir, workDir);
    EXPECT_EQ(address(w->IP1_1, w->IP1_2, w->IP1_3, w->IP1_4), QStringLiteral("192.168.0.1"));
    EXPECT_EQ(address(w->IP2_1, w->IP2_2, w->IP2_3, w->IP2_4), QStringLiteral("192.168.0.255"));
    EXPECT_FALSE(w->cbIP1range->isChecked());
    EXPECT_FALSE(w->cbCheckHost->isChecked());
    EXPECT_FALSE(w->cbAutorefresh->isChecked());
    EXPECT_EQ(w->edSecRefresh->value(), 10);
    EXPECT_FALSE(w->Timer1->isActive());
    EXPECT_FALSE(w->Timer2->isActive());
    EXPECT_EQ(w->Timer1->interval(), 300);
    EXPECT_EQ(w->Timer2->interval(), 10000);
    // The range end is greyed, the report area empty.
    for (QWidget* grey : std::initializer_list<QWidget*>{
             w->IP2_1, w->IP2_2, w->IP2_3, w->IP2_4, w->lbIP_to1, w->lbdot1, w->lbdot2, w->lbdot3})
        EXPECT_FALSE(grey->isEnabled()) << grey->objectName().toStdString();
    EXPECT_TRUE(w->WebBrowser1->url().isEmpty());
    EXPECT_FALSE(QFile::exists(settingsPath())) << "nothing is written before the close";

    QSignalSpy closed(w, &TfoMain::closed);
    w->Exit1->trigger();
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(closed.count(), 1) << "the program ends with its main window";
    EXPECT_EQ(settingsLines(),
              (QStringList{"[system]", "cbAutorefresh=FALSE", "cbCheckHost=FALSE",
                           "cbIP1range=FALSE", "IP1_1=192", "IP1_2=168", "IP1_3=0", "IP1_4=1",
                           "IP2_1=192", "IP2_2=168", "IP2_3=0", "IP2_4=255", "edSecRefresh=10"}));
}

TEST_F(MainWindow, storedSettings_restoreInputsAndReactions)
{
    struct Case
    {
        const char* name;
        QByteArray ini;
        QString start, end;
        bool rangeOn, checkHost, autoRefresh;
        int seconds;
    };
    const Case cases[] = {
        {"lower-case true is off", "[system]\ncbCheckHost=true\ncbAutorefresh=True\n",
         "192.168.0.1", "192.168.0.255", false, false, false, 10},
        {"range on shows the stored end, not the tick's 255",
         "[system]\ncbIP1range=TRUE\nIP1_1=10\nIP1_2=0\nIP1_3=5\nIP1_4=7\nIP2_4=20\n", "10.0.5.7",
         "10.0.5.20", true, false, false, 10},
        {"range on keeps 0 and 254 too, the end's own network from the start",
         "[system]\ncbIP1range=TRUE\nIP1_1=10\nIP1_2=0\nIP1_3=5\nIP1_4=0\nIP2_1=9\nIP2_4=0\n",
         "10.0.5.0", "10.0.5.0", true, false, false, 10},
        {"range off shows the stored end, greyed",
         "[system]\ncbIP1range=FALSE\nIP1_4=3\nIP2_4=20\n", "192.168.0.3", "192.168.0.20", false,
         false, false, 10},
        {"auto refresh on arms the repeat with the stored period",
         "[system]\ncbAutorefresh=TRUE\ncbCheckHost=TRUE\nedSecRefresh=45\n", "192.168.0.1",
         "192.168.0.255", false, true, true, 45},
        {"numbers outside their range end at the nearer bound",
         "[system]\nIP1_1=300\nIP1_4=-4\nedSecRefresh=0\n", "255.168.0.0", "192.168.0.255", false,
         false, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeSettings(c.ini);
        tessaly::setCheckHostname(!c.checkHost);
        TfoMain* w = openWindow();
        EXPECT_EQ(address(w->IP1_1, w->IP1_2, w->IP1_3, w->IP1_4), c.start);
        EXPECT_EQ(address(w->IP2_1, w->IP2_2, w->IP2_3, w->IP2_4), c.end);
        EXPECT_EQ(w->cbIP1range->isChecked(), c.rangeOn);
        EXPECT_EQ(w->IP2_4->isEnabled(), c.rangeOn);
        EXPECT_EQ(w->lbIP_to1->isEnabled(), c.rangeOn);
        EXPECT_EQ(w->lbdot3->isEnabled(), c.rangeOn);
        EXPECT_EQ(w->cbCheckHost->isChecked(), c.checkHost);
        EXPECT_EQ(tessaly::checkHostname(), c.checkHost);
        EXPECT_EQ(w->cbAutorefresh->isChecked(), c.autoRefresh);
        EXPECT_EQ(w->Timer2->isActive(), c.autoRefresh);
        EXPECT_EQ(w->edSecRefresh->value(), c.seconds);
        EXPECT_EQ(w->Timer2->interval(), c.seconds * 1000);
        window.reset(); // no close: nothing is saved
        QFile::remove(settingsPath());
    }
}

// A range end typed, saved at close and read at the next start is the one shown and
// scanned: the range box's reaction at load does not put back 255.
TEST_F(MainWindow, rangeEnd_keptThroughARestartAndScannedAsShown)
{
    TESSALY_REQUIRE_LAB();
    ASSERT_TRUE(testkit::settle());
    writeSettings("[system]\ncbIP1range=TRUE\nIP1_1=127\nIP1_2=0\nIP1_3=0\nIP1_4=250\n"
                  "IP2_4=254\n");
    TfoMain* w = openWindow();
    EXPECT_EQ(address(w->IP2_1, w->IP2_2, w->IP2_3, w->IP2_4), QStringLiteral("127.0.0.254"));
    typeInto(w->IP2_4, "253");
    w->close();
    EXPECT_TRUE(settingsLines().contains("IP2_4=253"));
    window.reset();

    w = openWindow();
    EXPECT_EQ(address(w->IP2_1, w->IP2_2, w->IP2_3, w->IP2_4), QStringLiteral("127.0.0.253"));
    EXPECT_TRUE(w->IP2_4->isEnabled());
    QFile::remove(reportPath());
    QTest::mouseClick(w->SpeedButton6, Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] {
        return contents(reportPath()).contains("Ping results 127.0.0.250 - 127.0.0.253.");
    })) << contents(reportPath()).left(600).toStdString();
    ASSERT_TRUE(testkit::settle());
    // A fresh tick still means the whole network.
    w->cbIP1range->click();
    w->cbIP1range->click();
    EXPECT_EQ(w->IP2_4->value(), 255);
}

TEST_F(MainWindow, close_rewritesOnlyItsOwnKeysAndKeepsForeignLines)
{
    writeSettings("; written by hand\r\n"
                  "[advanced]\r\n"
                  "NetCount=1\r\n"
                  "Net1=10.2.2\r\n"
                  "[system]\r\n"
                  "cbCheckHost=true\r\n"
                  "IP1_1=10\r\n"
                  "; keep me\r\n");
    TfoMain* w = openWindow();
    w->close();
    const QStringList lines = settingsLines();
    ASSERT_GE(lines.size(), 8);
    EXPECT_EQ(lines.mid(0, 4),
              (QStringList{"; written by hand", "[advanced]", "NetCount=1", "Net1=10.2.2"}));
    EXPECT_TRUE(lines.contains("cbCheckHost=FALSE"));
    EXPECT_FALSE(lines.contains("cbCheckHost=true"));
    EXPECT_TRUE(lines.contains("IP1_1=10"));
    EXPECT_TRUE(lines.contains("; keep me"));
    EXPECT_EQ(lines.count(QStringLiteral("[system]")), 1);
}

// What may stand in the working folder in place of a plain tessaly.ini: the window still
// opens, with the defaults, says once, at start, which file it left alone and why, and
// leaves it alone at close.
TEST_F(MainWindow, refusedSettingsFile_toldOnceAtStart_defaultsUsed_fileLeftAlone)
{
    const QString ini = settingsPath();
    const QByteArray iniName = QFile::encodeName(ini);
    QTemporaryDir elsewhere;
    const QString victim = elsewhere.filePath(QStringLiteral("passwd"));
    {
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[system]\nIP1_1=10\n");
    }
    struct Case
    {
        const char* name;
        std::function<void()> make;
        const char* reason;
    };
    const Case cases[] = {
        {"a folder", [&] { QDir(workDir).mkdir(QStringLiteral("tessaly.ini")); },
         "it is a folder, not a file"},
        {"a FIFO", [&] { ::mkfifo(iniName.constData(), 0644); },
         "it is a FIFO, not a regular file"},
        {"a link to /dev/zero", [&] { QFile::link(QStringLiteral("/dev/zero"), ini); },
         "it is a link to something that is not a regular file"},
        {"a file over 1 MiB",
         [&] { writeSettings("[system]\nIP1_1=10\n" + QByteArray(1024 * 1024, ';')); },
         "it is larger than 1 MiB"},
        {"a link planted by another user",
         [&] {
             QFile::link(victim, ini);
             ASSERT_EQ(::lchown(iniName.constData(), 65534, 65534), 0);
         },
         "it is a link that belongs to another user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string_view(c.name).ends_with("another user") && ::geteuid() != 0)
            continue; // planting somebody else's link needs root
        c.make();
        struct stat before
        {
        };
        ASSERT_EQ(::lstat(iniName.constData(), &before), 0);

        testkit::ModalRecorder answerer;
        TfoMain* w = openWindow();
        ASSERT_TRUE(waitUntil([&] { return !answerer.texts.isEmpty(); }));
        EXPECT_TRUE(answerer.texts[0].contains(ini)) << answerer.texts[0].toStdString();
        EXPECT_TRUE(answerer.texts[0].contains(QLatin1String(c.reason)))
            << answerer.texts[0].toStdString();
        EXPECT_EQ(w->IP1_1->value(), 192) << "the defaults";

        w->IP1_1->setValue(127);
        w->close(); // a box at close would be answered before close() returns
        EXPECT_FALSE(w->isVisible());
        EXPECT_EQ(answerer.texts.size(), 1) << "told once";
        window.reset();

        struct stat after
        {
        };
        ASSERT_EQ(::lstat(iniName.constData(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_size, before.st_size);
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), "[system]\nIP1_1=10\n");
        QDir(ini).removeRecursively();
        QFile::remove(ini);
    }
}

TEST_F(MainWindow, readOnlySettings_readAtStart_toldOnceAtClose_andKept)
{
    const QByteArray stored = "[system]\r\ncbCheckHost=TRUE\r\nIP1_1=10\r\n";
    writeSettings(stored);
    ASSERT_TRUE(QFile::setPermissions(settingsPath(),
                                      QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    // The window's thread reads and writes the settings: it is the one bound by modes.
    const tessaly::testing::AsNormalUser normalUser;
    if (!normalUser.ok())
        GTEST_SKIP() << "needs root, to drop CAP_DAC_OVERRIDE";
    TfoMain* w = openWindow();
    EXPECT_TRUE(w->cbCheckHost->isChecked());
    EXPECT_EQ(w->IP1_1->value(), 10);
    // A repeat due while the box is open must not start a scan of a closing window. The
    // box is a real one, whose event loop runs timers; it stays open until a witness timer
    // of the repeat's period, started after the repeat, has fired.
    w->IP1_1->setValue(127);
    w->IP1_2->setValue(0);
    w->edSecRefresh->setValue(1);
    w->cbAutorefresh->setChecked(true);
    ASSERT_TRUE(w->Timer2->isActive());
    bool repeatWasDue = false;
    QTimer::singleShot(w->Timer2->interval(), Qt::PreciseTimer, [&] { repeatWasDue = true; });
    testkit::ModalRecorder answerer([&] { return repeatWasDue; });
    w->close();
    EXPECT_TRUE(repeatWasDue);
    EXPECT_FALSE(w->isVisible());
    ASSERT_EQ(answerer.texts.size(), 1);
    EXPECT_TRUE(answerer.texts[0].contains(settingsPath())) << answerer.texts[0].toStdString();
    EXPECT_TRUE(answerer.texts[0].contains(QLatin1String("it is read-only")))
        << answerer.texts[0].toStdString();
    EXPECT_FALSE(w->Timer1->isActive());
    EXPECT_FALSE(w->Timer2->isActive());
    EXPECT_TRUE(foWait() == nullptr || !foWait()->isVisible()) << "no scan started";
    QFile file(settingsPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), stored);
}

TEST_F(MainWindow, rangeBox_linksTheSecondRowAndOctetsCopyWithRangeOff)
{
    TfoMain* w = openWindow();
    typeInto(w->IP1_1, "10");
    typeInto(w->IP1_2, "0");
    typeInto(w->IP1_3, "5");
    typeInto(w->IP1_4, "7");
    // The first three octets follow at once, with the range off; the last does not.
    EXPECT_EQ(address(w->IP2_1, w->IP2_2, w->IP2_3, w->IP2_4), QStringLiteral("10.0.5.255"));
    EXPECT_FALSE(w->IP2_4->isEnabled());

    QTest::mouseClick(w->cbIP1range, Qt::LeftButton);
    ASSERT_TRUE(w->cbIP1range->isChecked());
    EXPECT_EQ(address(w->IP2_1, w->IP2_2, w->IP2_3, w->IP2_4), QStringLiteral("10.0.5.255"));
    EXPECT_TRUE(w->IP2_4->isEnabled());
    EXPECT_TRUE(w->lbIP_to1->isEnabled());
    EXPECT_TRUE(w->lbdot3->isEnabled());
    EXPECT_FALSE(w->IP2_1->isEnabled());
    EXPECT_FALSE(w->lbdot1->isEnabled());

    typeInto(w->IP2_4, "20");
    typeInto(w->IP1_2, "1");
    EXPECT_EQ(address(w->IP2_1, w->IP2_2, w->IP2_3, w->IP2_4), QStringLiteral("10.1.5.20"));

    QTest::mouseClick(w->cbIP1range, Qt::LeftButton);
    EXPECT_FALSE(w->IP2_4->isEnabled());
    EXPECT_FALSE(w->lbIP_to1->isEnabled());
    EXPECT_EQ(w->IP2_4->value(), 20) << "unticking leaves the value";
}

TEST_F(MainWindow, typedOctets_keepAValidValue)
{
    TfoMain* w = openWindow();
    struct Case
    {
        const char* typed;
        const char* shownAfterLeaving;
    };
    // Keys that would leave the range or form no whole number are refused; an emptied
    // box shows its last value again when the focus moves on.
    const Case cases[] = {{"", "168"}, {"300", "30"}, {"1,5", "15"}, {"-7", "7"}, {"42", "42"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        w->IP1_2->setValue(168);
        typeInto(w->IP1_2, QString::fromLatin1(c.typed));
        w->IP1_3->setFocus();
        testkit::turnEventLoop();
        EXPECT_EQ(w->IP1_2->text(), QString::fromLatin1(c.shownAfterLeaving));
        EXPECT_EQ(w->IP2_2->text(), w->IP1_2->text());
    }
}

TEST_F(MainWindow, autoRefresh_followsItsPeriodAndSwitch)
{
    TfoMain* w = openWindow();
    QTest::mouseClick(w->cbAutorefresh, Qt::LeftButton, {},
                      QPoint(8, w->cbAutorefresh->height() / 2));
    ASSERT_TRUE(w->cbAutorefresh->isChecked());
    ASSERT_TRUE(w->Timer2->isActive());
    EXPECT_EQ(w->Timer2->interval(), 10000);

    ASSERT_TRUE(waitUntil([&] { return w->Timer2->remainingTime() < 9000; }));
    // A new period starts the wait over, and no scan starts now.
    typeInto(w->edSecRefresh, "30");
    EXPECT_EQ(w->Timer2->interval(), 30000);
    EXPECT_TRUE(w->Timer2->isActive());
    EXPECT_GT(w->Timer2->remainingTime(), 29500);
    EXPECT_FALSE(w->Timer1->isActive());

    QTest::mouseClick(w->cbAutorefresh, Qt::LeftButton, {},
                      QPoint(8, w->cbAutorefresh->height() / 2));
    EXPECT_FALSE(w->Timer2->isActive());
    // A new period with the repeat off does not start it.
    typeInto(w->edSecRefresh, "5");
    EXPECT_FALSE(w->Timer2->isActive());
    EXPECT_EQ(w->Timer2->interval(), 5000);

    // Ticked while a scan is being polled: its report re-arms the repeat, not the tick.
    w->Timer1->start();
    QTest::mouseClick(w->cbAutorefresh, Qt::LeftButton, {},
                      QPoint(8, w->cbAutorefresh->height() / 2));
    EXPECT_FALSE(w->Timer2->isActive());
    w->Timer1->stop();
    w->cbAutorefresh->setChecked(false);
}

// The main window's close button, while a console's ping runs from a followed link, ends
// the run (ping interrupted, its output shown) and then the program, settings saved.
TEST_F(MainWindow, closeDuringAConsoleRun_endsTheRunThenTheProgramWithSettingsSaved)
{
    testkit::FakePing fake;
    ASSERT_TRUE(fake.isValid());
    TfoMain* w = openWindow();
    w->IP1_4->setValue(77);
    QSignalSpy closed(w, &TfoMain::closed);

    // As main() runs the program: until the main window has closed.
    QEventLoop program;
    QObject::connect(w, &TfoMain::closed, &program, [&] { program.exit(0); });
    QObject scope;
    bool linkHandled = false;
    QTimer::singleShot(0, &scope, [&] {
        w->WebBrowser1BeforeNavigate2("10.2.2.1");
        linkHandled = true;
    });
    bool closeSent = false;
    testkit::actWhen(
        &scope, [&] { return fake.started(); },
        [&] { closeSent = testkit::closeLikeTheWindowManager(w); });
    // Bounds a failure: a run that the close does not end would hold the program forever.
    QTimer::singleShot(testkit::kPatienceMs, &scope, [&] {
        fake.release();
        program.exit(1);
    });
    ASSERT_EQ(program.exec(), 0);

    ASSERT_TRUE(closeSent);
    EXPECT_EQ(closed.count(), 1);
    EXPECT_TRUE(linkHandled) << "the program ended inside the run";
    EXPECT_FALSE(fake.runStillGoing());
    TfoWinping* console = windowtest::newest<TfoWinping>(w);
    ASSERT_NE(console, nullptr);
    EXPECT_EQ(console->mmWinPing->toPlainText(),
              "PING 10.2.2.1\ninterrupted\n--- 10.2.2.1 ping statistics ---");
    EXPECT_TRUE(settingsLines().contains("IP1_4=77")) << settingsLines().join('|').toStdString();
    EXPECT_FALSE(w->Timer1->isActive());
    EXPECT_FALSE(w->Timer2->isActive());
    EXPECT_FALSE(foWait()->isVisible());
}

// A link that the report view hands over while a console runs (the second click of a double
// click) opens its console after the run, not inside it.
TEST_F(MainWindow, linkDuringAConsoleRun_opensItsConsoleAfterTheRun)
{
    testkit::FakePing fake;
    ASSERT_TRUE(fake.isValid());
    TfoMain* w = openWindow();
    const auto consoles = [&] { return w->findChildren<TfoWinping*>(Qt::FindDirectChildrenOnly); };
    QObject scope;
    qsizetype consolesAfterLink = -1;
    testkit::actWhen(
        &scope, [&] { return fake.started(); },
        [&] {
            w->WebBrowser1BeforeNavigate2("10.2.2.2");
            consolesAfterLink = consoles().size();
            fake.forget();
            fake.release();
        });
    w->WebBrowser1BeforeNavigate2("10.2.2.1");
    EXPECT_EQ(consolesAfterLink, 1);
    ASSERT_TRUE(waitUntil([&] { return consoles().size() == 2 && fake.started(); }));
    fake.release();
    const auto output = [](TfoWinping* console) { return console->mmWinPing->toPlainText(); };
    ASSERT_TRUE(waitUntil([&] { return !consoles().last()->isRunning(); }));
    EXPECT_TRUE(output(consoles().first()).startsWith("PING 10.2.2.1\n"));
    EXPECT_TRUE(output(consoles().last()).startsWith("PING 10.2.2.2\n"));
}

TEST_F(MainWindow, checkHostBox_keepsTheProcessFlag)
{
    TfoMain* w = openWindow();
    tessaly::setCheckHostname(false);
    QTest::mouseClick(w->cbCheckHost, Qt::LeftButton, {}, QPoint(8, w->cbCheckHost->height() / 2));
    EXPECT_TRUE(tessaly::checkHostname());
    QTest::keyClick(w->cbCheckHost, Qt::Key_Space);
    EXPECT_FALSE(tessaly::checkHostname());
}

TEST_F(MainWindow, tabbing_followsTheStripOrderAndColoursTheFocusedCaption)
{
    TfoMain* w = openWindow();
    const QColor black = w->cbCheckHost->palette().color(QPalette::WindowText);
    EXPECT_EQ(black, QColor(Qt::black));

    auto walk = [&](QWidget* from, int steps) {
        from->setFocus();
        QStringList names{focused() ? focused()->objectName() : QString()};
        for (int i = 0; i < steps; ++i) {
            QTest::keyClick(focused(), Qt::Key_Tab);
            names.append(focused() ? focused()->objectName() : QString());
        }
        return names;
    };
    EXPECT_EQ(walk(w->IP1_1, 6), (QStringList{"IP1_1", "IP1_2", "IP1_3", "IP1_4", "cbIP1range",
                                              "cbCheckHost", "cbAutorefresh"}));
    // Focus on cbAutorefresh now: it is blue, the box before it black again.
    EXPECT_EQ(w->cbAutorefresh->palette().color(QPalette::WindowText), QColor(Qt::blue));
    EXPECT_EQ(w->cbCheckHost->palette().color(QPalette::WindowText), QColor(Qt::black));
    QTest::keyClick(focused(), Qt::Key_Tab);
    EXPECT_EQ(focused(), w->edSecRefresh);
    EXPECT_EQ(w->cbAutorefresh->palette().color(QPalette::WindowText), QColor(Qt::black));

    // With the range on, the end's last octet joins the order.
    w->cbIP1range->setChecked(true);
    EXPECT_EQ(walk(w->IP1_4, 3), (QStringList{"IP1_4", "cbIP1range", "IP2_4", "cbCheckHost"}));
    EXPECT_EQ(w->cbCheckHost->palette().color(QPalette::WindowText), QColor(Qt::blue));
}

TEST_F(MainWindow, strip_holdsItsControlsInOrderWithPictureButtons)
{
    TfoMain* w = openWindow();
    EXPECT_EQ(w->size(), QSize(650, 843)) << "at the usual font and scale";
    const auto* strip = w->findChild<QWidget*>(QStringLiteral("pnStrip"));
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->height(), 65);
    EXPECT_EQ(strip->width(), w->centralWidget()->width());
    EXPECT_EQ(strip->palette().color(QPalette::Window), QColor(238, 238, 238));
    EXPECT_EQ(w->WebBrowser1->geometry().top(), strip->geometry().bottom() + 1);

    // Left to right, every control inside the strip.
    const QWidget* order[] = {w->SpeedButton6, w->cbIP1range, w->IP1_1,       w->IP1_2,
                              w->IP1_3,        w->IP1_4,      w->cbCheckHost, w->SpeedButton1};
    for (std::size_t i = 0; i < std::size(order); ++i) {
        const QRect r(order[i]->mapTo(w, QPoint(0, 0)), order[i]->size());
        const QRect s(strip->mapTo(w, QPoint(0, 0)), strip->size());
        EXPECT_TRUE(s.contains(r)) << order[i]->objectName().toStdString();
        if (i > 0) {
            EXPECT_GT(r.left(), order[i - 1]->mapTo(w, QPoint(0, 0)).x())
                << order[i]->objectName().toStdString();
        }
    }
    EXPECT_LT(w->IP1_1->mapTo(w, QPoint(0, 0)).y(), w->cbIP1range->mapTo(w, QPoint(0, 0)).y());
    EXPECT_GT(w->IP2_1->mapTo(w, QPoint(0, 0)).y(), w->cbIP1range->mapTo(w, QPoint(0, 0)).y());

    // The seconds box lies over the blank run of the caption, inside the check box.
    const QRect caption(w->cbAutorefresh->mapTo(w, QPoint(0, 0)), w->cbAutorefresh->size());
    const QRect seconds(w->edSecRefresh->mapTo(w, QPoint(0, 0)), w->edSecRefresh->size());
    EXPECT_TRUE(caption.contains(seconds.center()));
    EXPECT_GT(seconds.left(), caption.left() + 60);
    EXPECT_LT(seconds.right(), caption.right() - 40);

    EXPECT_EQ(w->SpeedButton6->text(), QStringLiteral("Scan"));
    EXPECT_EQ(w->SpeedButton1->text(), QStringLiteral("Advance"));
    for (QToolButton* b : {w->SpeedButton6, w->SpeedButton1}) {
        EXPECT_EQ(b->toolTip(), QStringLiteral("Let`s go!"));
        EXPECT_FALSE(b->icon().isNull());
        EXPECT_EQ(b->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    }
    EXPECT_EQ(w->cbIP1range->toolTip(), QStringLiteral("Ping IP range"));
    EXPECT_TRUE(w->cbIP1range->text().isEmpty());
    EXPECT_EQ(w->cbCheckHost->toolTip(), QStringLiteral("Check hostname"));
    EXPECT_EQ(w->cbAutorefresh->text(), QStringLiteral("Auto refresh after          seconds"));
}

TEST_F(MainWindow, menus_holdTheirItemsInOrder)
{
    TfoMain* w = openWindow();
    auto texts = [](const QList<QAction*>& actions) {
        QStringList out;
        for (const QAction* a : actions)
            out.append(a->isSeparator() ? QStringLiteral("-") : caption(a));
        return out;
    };
    const QList<QAction*> menus = w->menuBar()->actions();
    EXPECT_EQ(texts(menus), (QStringList{"File", "Options", "Help"}));
    EXPECT_EQ(texts(menus[0]->menu()->actions()),
              (QStringList{"Save results to ...", "-", "Exit"}));
    EXPECT_EQ(texts(menus[0]->menu()->actions()[0]->menu()->actions()),
              (QStringList{"HTML", "XLS"}));
    EXPECT_EQ(texts(menus[1]->menu()->actions()),
              (QStringList{"Refresh", "-", "Advanced scan", "-", "Notify of changes", "Changes...",
                           "Show devices that ignore ping", "Gone after..."}));
    EXPECT_TRUE(w->Notifyofchanges1->isCheckable());
    EXPECT_TRUE(w->Showdevices1->isCheckable());
    EXPECT_EQ(texts(menus[2]->menu()->actions()), (QStringList{"About"}));
    EXPECT_EQ(menus[0]->menu()->actions()[0]->menu()->actions()[0], w->HTML1);
    EXPECT_EQ(menus[2]->menu()->actions()[0], w->About1);
}

TEST_F(MainWindow, secondaryWindows_openNewEachTimeAndFadeInFully)
{
    TfoMain* w = openWindow();
    QTest::mouseClick(w->SpeedButton1, Qt::LeftButton);
    TfoAdvScan* firstScan = newest<TfoAdvScan>(w);
    ASSERT_NE(firstScan, nullptr);
    EXPECT_TRUE(firstScan->isVisible());
    EXPECT_DOUBLE_EQ(firstScan->windowOpacity(), 1.0);

    w->About1->trigger();
    Tfoabout* firstAbout = newest<Tfoabout>(w);
    ASSERT_NE(firstAbout, nullptr);
    // A second About, and during its fade an Advanced scan: both fades end fully opaque.
    // The fade processes events between its steps, so the posted command runs inside it.
    QMetaObject::invokeMethod(w->Advancedscan1, &QAction::trigger, Qt::QueuedConnection);
    w->About1->trigger();
    EXPECT_NE(newest<Tfoabout>(w), firstAbout);
    EXPECT_NE(newest<TfoAdvScan>(w), firstScan);
    EXPECT_EQ(w->findChildren<Tfoabout*>(Qt::FindDirectChildrenOnly).size(), 2);
    EXPECT_EQ(w->findChildren<TfoAdvScan*>(Qt::FindDirectChildrenOnly).size(), 2);
    for (QWidget* opened :
         std::initializer_list<QWidget*>{firstAbout, newest<Tfoabout>(w), newest<TfoAdvScan>(w)}) {
        EXPECT_TRUE(opened->isVisible());
        EXPECT_DOUBLE_EQ(opened->windowOpacity(), 1.0);
    }
    EXPECT_TRUE(firstScan->isVisible()) << "earlier windows stay as they are";
}

// Every secondary window comes in by the fade: shown fully transparent, then 0, 20, ... 240
// of 255 in turn, and fully opaque at the end. A window shown without its fade would stay
// transparent.
TEST_F(MainWindow, secondaryWindows_fadeInFromTransparentToOpaque)
{
    testkit::FakePing fake;
    ASSERT_TRUE(fake.isValid());
    TfoMain* w = openWindow();
    struct Opener
    {
        const char* name;
        std::function<QWidget*()> newest;
        std::function<void()> open;
    };
    const Opener openers[] = {
        {"Help > About", [&] { return newest<Tfoabout>(w); }, [&] { w->About1->trigger(); }},
        {"Advance", [&] { return newest<TfoAdvScan>(w); },
         [&] { QTest::mouseClick(w->SpeedButton1, Qt::LeftButton); }},
        {"Options > Advanced scan", [&] { return newest<TfoAdvScan>(w); },
         [&] { w->Advancedscan1->trigger(); }},
        {"host link", [&] { return newest<TfoWinping>(w); },
         [&] { w->WebBrowser1BeforeNavigate2(QStringLiteral("10.2.2.1")); }},
    };
    QObject scope;
    // The console's run follows its fade; it ends once it has started.
    testkit::actWhen(
        &scope, [&] { return fake.started(); }, [&] { fake.release(); });
    const std::vector<int> fade{0, 20, 40, 60, 80, 100, 120, 140, 160, 180, 200, 220, 240};
    for (const Opener& opener : openers) {
        SCOPED_TRACE(opener.name);
        QWidget* const before = opener.newest();
        std::vector<int> seen; // the new window's opacity on the 0 to 255 scale, as it changes
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            QWidget* opened = opener.newest();
            if (!opened || opened == before || !opened->isVisible())
                return;
            const int level = qRound(opened->windowOpacity() * 255);
            if (seen.empty() || seen.back() != level)
                seen.push_back(level);
        });
        sampler.start(0);
        opener.open();
        sampler.stop();
        QWidget* opened = opener.newest();
        ASSERT_NE(opened, before);
        EXPECT_EQ(std::vector<int>(seen.begin(), seen.begin() + std::min<std::ptrdiff_t>(
                                                                    seen.size(), fade.size())),
                  fade);
        EXPECT_TRUE(opened->isVisible());
        EXPECT_DOUBLE_EQ(opened->windowOpacity(), 1.0);
    }
}

// An address typed in one go: each "." goes on to the next box, as a user types it.
// A dotted address pasted into any box fills the whole row.
TEST_F(MainWindow, typedOrPastedAddress_fillsTheRowOfOctets)
{
    TfoMain* w = openWindow();
    w->IP1_1->setFocus();
    w->IP1_1->selectAll();
    typeAtFocus(QStringLiteral("127.0.0.1"));
    EXPECT_EQ(address(w->IP1_1, w->IP1_2, w->IP1_3, w->IP1_4), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(focused(), w->IP1_4);
    EXPECT_EQ(address(w->IP2_1, w->IP2_2, w->IP2_3, w->IP2_4), QStringLiteral("127.0.0.255"));
    // The last box has no box after it: a dot there changes nothing.
    QTest::keyClick(w->IP1_4, '.');
    EXPECT_EQ(focused(), w->IP1_4);
    EXPECT_EQ(w->IP1_4->text(), QStringLiteral("1"));

    struct Paste
    {
        const char* clipboard;
        QSpinBox* box;
        bool selected; // the box's text selected, or the cursor after it
        const char* row;
    };
    const Paste pastes[] = {
        {"10.2.2.5", w->IP1_2, true, "10.2.2.5"},
        // Amid the box's own digits, with blanks and a line end around it.
        {" 10.3.3.7\n", w->IP1_3, false, "10.3.3.7"},
        // Not a whole address: the box refuses it as it refuses any other text.
        {"10.2.2", w->IP1_1, true, "127.0.0.1"},
        {"10.2.2.256", w->IP1_4, true, "127.0.0.1"},
        {"gw.lab", w->IP1_1, false, "127.0.0.1"},
    };
    for (const Paste& p : pastes) {
        SCOPED_TRACE(p.clipboard);
        w->IP1_1->setFocus();
        w->IP1_1->selectAll();
        typeAtFocus(QStringLiteral("127.0.0.1"));
        QGuiApplication::clipboard()->setText(QString::fromLatin1(p.clipboard));
        p.box->setFocus();
        if (p.selected)
            p.box->selectAll();
        else
            p.box->findChild<QLineEdit*>()->end(false);
        QTest::keyClick(p.box, Qt::Key_V, Qt::ControlModifier);
        testkit::turnEventLoop();
        EXPECT_EQ(address(w->IP1_1, w->IP1_2, w->IP1_3, w->IP1_4), QString::fromLatin1(p.row));
        EXPECT_EQ(address(w->IP2_1, w->IP2_2, w->IP2_3, w->IP2_4),
                  QString::fromLatin1(p.row).section(u'.', 0, 2) + QStringLiteral(".255"));
    }

    // In the range's end only the last octet is the user's: it takes the address's last.
    w->cbIP1range->setChecked(true);
    QGuiApplication::clipboard()->setText(QStringLiteral("10.9.9.20"));
    w->IP2_4->setFocus();
    w->IP2_4->selectAll();
    QTest::keyClick(w->IP2_4, Qt::Key_V, Qt::ControlModifier);
    testkit::turnEventLoop();
    EXPECT_EQ(address(w->IP2_1, w->IP2_2, w->IP2_3, w->IP2_4), QStringLiteral("127.0.0.20"));
    EXPECT_EQ(address(w->IP1_1, w->IP1_2, w->IP1_3, w->IP1_4), QStringLiteral("127.0.0.1"));
}

// Enter anywhere in the strip scans, with the value still being typed; F5 scans wherever the
// focus is in the window.
TEST_F(MainWindow, enterInTheStripOrF5_scansWhatTheStripShows)
{
    TESSALY_REQUIRE_LAB();
    ASSERT_TRUE(testkit::settle());
    TfoMain* w = openWindow();
    w->IP1_1->setValue(127);
    w->IP1_2->setValue(0);
    w->IP1_3->setValue(0);
    struct Case
    {
        const char* name;
        QWidget* target;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    const Case cases[] = {
        {"Return while typing the last octet", w->IP1_4, Qt::Key_Return, Qt::NoModifier},
        {"keypad Enter on the range box", w->cbIP1range, Qt::Key_Enter, Qt::KeypadModifier},
        {"Return on an option", w->cbCheckHost, Qt::Key_Return, Qt::NoModifier},
        {"Return in the seconds box", w->edSecRefresh, Qt::Key_Return, Qt::NoModifier},
        {"F5 in an octet box", w->IP1_3, Qt::Key_F5, Qt::NoModifier},
        {"F5 in the report", w->WebBrowser1->focusProxy(), Qt::Key_F5, Qt::NoModifier},
    };
    int host = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.target, nullptr);
        QFile::remove(reportPath());
        // Typed, not set: the key comes while the box is still being edited, or just after
        // the focus left it.
        ++host;
        typeInto(w->IP1_4, QString::number(host));
        if (c.target != w->IP1_4)
            c.target->setFocus();
        QTest::keyClick(c.target, c.key, c.modifiers);
        const QByteArray heading = "Ping results 127.0.0." + QByteArray::number(host) + " - ";
        EXPECT_TRUE(waitUntil([&] { return contents(reportPath()).contains(heading); }));
        ASSERT_TRUE(testkit::settle());
        EXPECT_FALSE(w->cbCheckHost->isChecked()) << "Return does not tick a box";
        EXPECT_EQ(w->cbIP1range->isChecked(), false);
    }
    // Enter in the report view is the page's: no scan.
    QFile::remove(reportPath());
    w->WebBrowser1->focusProxy()->setFocus();
    QTest::keyClick(w->WebBrowser1->focusProxy(), Qt::Key_Return);
    testkit::turnEventLoop();
    EXPECT_FALSE(w->Timer1->isActive());
}

// Alt and the underlined letter open a menu.
TEST_F(MainWindow, altAndALetter_opensItsMenu)
{
    TfoMain* w = openWindow();
    const QList<QAction*> menus = w->menuBar()->actions();
    const std::pair<Qt::Key, const char*> keys[] = {
        {Qt::Key_F, "File"}, {Qt::Key_O, "Options"}, {Qt::Key_H, "Help"}};
    for (const auto& [key, name] : keys) {
        SCOPED_TRACE(name);
        QMenu* menu = nullptr;
        for (QAction* a : menus)
            if (caption(a) == QLatin1String(name))
                menu = a->menu();
        ASSERT_NE(menu, nullptr);
        w->IP1_1->setFocus();
        QTest::keyClick(w->IP1_1, key, Qt::AltModifier);
        EXPECT_TRUE(waitUntil([&] { return menu->isVisible(); }));
        QTest::keyClick(menu, Qt::Key_Escape);
        EXPECT_TRUE(waitUntil([&] { return !menu->isVisible(); }));
        EXPECT_EQ(w->IP1_1->value(), 192) << "the letter is not typed into the box";
    }
    // The item's letter picks it: Alt+H, then A opens an about window.
    QTest::keyClick(w->IP1_1, Qt::Key_H, Qt::AltModifier);
    QMenu* help = menus[2]->menu();
    ASSERT_TRUE(waitUntil([&] { return help->isVisible(); }));
    QTest::keyClick(help, Qt::Key_A);
    EXPECT_TRUE(waitUntil([&] { return newest<Tfoabout>(w) && newest<Tfoabout>(w)->isVisible(); }));
}

// A frameless number box gives no sign that the pointer is over it: the wheel changes it only
// once the user has put the focus into it.
TEST_F(MainWindow, wheel_changesANumberBoxOnlyWhileItHasTheFocus)
{
    TfoMain* w = openWindow();
    for (QSpinBox* box : {w->IP1_3, w->IP1_4, w->edSecRefresh}) {
        SCOPED_TRACE(box->objectName().toStdString());
        w->cbCheckHost->setFocus();
        const int before = box->value();
        wheel(box, 1);
        wheel(box, -3);
        EXPECT_EQ(box->value(), before);
        EXPECT_EQ(focused(), w->cbCheckHost) << "the wheel does not take the focus";

        box->setFocus();
        wheel(box, 1);
        EXPECT_EQ(box->value(), before + 1);
    }
    EXPECT_EQ(w->Timer2->interval(), 11000) << "the seconds box took its new value";

    // The advanced scan's octet boxes alike.
    w->Advancedscan1->trigger();
    auto* scan = newest<TfoAdvScan>(w);
    ASSERT_NE(scan, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(scan, testkit::kPatienceMs));
    scan->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(scan, testkit::kPatienceMs));
    for (QSpinBox* box : {scan->IP1_1, scan->IP1_3}) {
        scan->lbNetList->setFocus();
        SCOPED_TRACE(box->objectName().toStdString());
        const int before = box->value();
        wheel(box, -2);
        EXPECT_EQ(box->value(), before);
        ASSERT_TRUE(box->isVisible());
        box->setFocus();
        ASSERT_TRUE(waitUntil([&] { return box->hasFocus(); }));
        wheel(box, 1);
        EXPECT_EQ(box->value(), before + 1);
    }
}

// A larger font: the boxes hold "255", dots and digits stay apart, the captions are whole,
// and the strip grows to hold them; the window still fits the screen.
TEST_F(MainWindow, largerFont_stripMakesRoomForItsTexts)
{
    const QFont usual = QApplication::font();
    QFont larger = usual;
    larger.setPointSizeF(13);
    QApplication::setFont(larger);
    const auto restore = qScopeGuard([&] { QApplication::setFont(usual); });
    TfoMain* w = openWindow();
    auto* strip = w->findChild<QWidget*>(QStringLiteral("pnStrip"));
    ASSERT_NE(strip, nullptr);

    const QFontMetrics metrics(w->IP1_1->font());
    for (QSpinBox* box :
         {w->IP1_1, w->IP1_2, w->IP1_3, w->IP1_4, w->IP2_1, w->IP2_2, w->IP2_3, w->IP2_4}) {
        SCOPED_TRACE(box->objectName().toStdString());
        const QLineEdit* edit = box->findChild<QLineEdit*>();
        EXPECT_GE(edit->height(), metrics.height());
        // "255" shows whole: a line edit keeps two pixels each side of its text.
        EXPECT_GE(edit->contentsRect().width() - 4,
                  metrics.horizontalAdvance(QStringLiteral("255")));
    }
    for (const auto& row : {octetRow(strip, {w->IP1_1, w->IP1_2, w->IP1_3, w->IP1_4}),
                            octetRow(strip, {w->IP2_1, w->IP2_2, w->IP2_3, w->IP2_4})}) {
        ASSERT_EQ(row.size(), 7u) << "four boxes and three dots";
        for (std::size_t i = 0; i + 1 < row.size(); ++i)
            EXPECT_LT(row[i]->geometry().right(), row[i + 1]->geometry().left())
                << row[i]->objectName().toStdString() << " runs into the next piece";
        for (QWidget* piece : row) {
            if (auto* dot = qobject_cast<QLabel*>(piece)) {
                EXPECT_GE(dot->width(), QFontMetrics(dot->font()).horizontalAdvance(u'.'));
            }
        }
    }
    for (QToolButton* button : {w->SpeedButton6, w->SpeedButton1})
        EXPECT_GE(button->width(), button->sizeHint().width())
            << button->text().toStdString() << " is cut";
    for (QWidget* child : strip->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isVisible()) {
            EXPECT_TRUE(strip->rect().contains(child->geometry()))
                << child->objectName().toStdString() << " sticks out of the strip";
        }
    }
    EXPECT_GE(strip->height(), strip->layout()->minimumSize().height());
    EXPECT_GT(strip->height(), 65) << "13 pt needs more than the usual 65 pixels";
    windowtest::saveScreenshot(
        w->grab(QRect(0, 0, w->width(), strip->mapTo(w, QPoint(0, strip->height())).y() + 20)),
        "strip-13pt");
    EXPECT_TRUE(w->screen()->availableGeometry().contains(w->frameGeometry()));
}

// At one and a half times the usual scale the window's usual size is taller than the screen:
// it opens no larger than the screen's free area. The scale is set before Qt starts, so this
// runs in a program of its own.
TEST_F(MainWindow, largeScale_windowOpensWithinTheScreen)
{
    if (qEnvironmentVariable("QT_SCALE_FACTOR") != QLatin1String("1.5")) {
        QProcess scaled;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("1.5"));
        // Its one test, whichever share of the program's tests this one runs.
        environment.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
        environment.remove(QStringLiteral("GTEST_SHARD_INDEX"));
        scaled.setProcessEnvironment(environment);
        scaled.setProcessChannelMode(QProcess::MergedChannels);
        scaled.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--gtest_filter=MainWindow.largeScale_*")});
        ASSERT_TRUE(scaled.waitForStarted(testkit::kPatienceMs));
        ASSERT_TRUE(waitUntil([&] { return scaled.state() == QProcess::NotRunning; },
                              4 * testkit::kPatienceMs));
        const QString output = QString::fromLocal8Bit(scaled.readAll());
        EXPECT_EQ(scaled.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains(QLatin1String("[  PASSED  ] 1 test"))) << output.toStdString();
        return;
    }
    TfoMain* w = openWindow();
    ASSERT_DOUBLE_EQ(w->devicePixelRatioF(), 1.5);
    const QRect area = w->screen()->availableGeometry();
    ASSERT_LT(area.height(), 843) << "the screen is too small for the usual size at this scale";
    // Under a window manager, once it has framed the window.
    if (testkit::windowManagerRunning()) {
        ASSERT_TRUE(waitUntil([&] { return w->frameGeometry() != w->geometry(); }));
    }
    EXPECT_TRUE(area.contains(w->frameGeometry()))
        << "frame " << w->frameGeometry().width() << "x" << w->frameGeometry().height() << "+"
        << w->frameGeometry().x() << "+" << w->frameGeometry().y() << " on " << area.width() << "x"
        << area.height();
    EXPECT_EQ(w->width(), 650);
}

// The box of a short message is still wide enough for its title in the window manager's title
// bar, beside the bar's icon and buttons: "Velquin Tessaly" is not cut to "Vel... aly".
TEST_F(MainWindow, shortMessage_boxLeavesRoomForItsTitle)
{
    TESSALY_REQUIRE_WINDOW_MANAGER();
    // The program's own name, which its boxes carry as their title.
    const QString testName = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(QStringLiteral("Velquin Tessaly"));
    const auto restore = qScopeGuard([&] { QCoreApplication::setApplicationName(testName); });
    TfoMain* w = openWindow();
    w->cbIP1range->click();
    w->IP1_4->setValue(9);
    w->IP2_4->setValue(3);

    int width = 0;
    std::optional<QMargins> frame;
    QString title;
    QFont font;
    bool reasonShown = false;
    QElapsedTimer shown;
    // Answered once the window manager has framed the box, or given up on after a while.
    testkit::ModalRecorder boxes([&] {
        QWidget* box = QApplication::activeModalWidget();
        if (!box)
            return false;
        if (!shown.isValid())
            shown.start();
        frame = testkit::frameExtents(testkit::xWindow(box));
        if (!frame && shown.elapsed() < testkit::kPatienceMs)
            return false;
        width = box->width();
        title = box->windowTitle();
        font = box->font();
        // The reason stands on the box, below its text, as the user sees it.
        for (const QLabel* label : box->findChildren<QLabel*>())
            reasonShown = reasonShown || (label->isVisible() &&
                                          label->text() == "the last octet 3 is below the first 9");
        const QRect around = box->geometry().marginsAdded(frame.value_or(QMargins()));
        windowtest::saveScreenshot(box->screen()->grabWindow(0, around.x() - 20, around.y() - 20,
                                                             around.width() + 40,
                                                             around.height() + 40),
                                   "message-box");
        return true;
    });
    w->SpeedButton6->click();
    ASSERT_EQ(boxes.texts, QStringList{QStringLiteral("IP range input error")});
    EXPECT_EQ(title, QStringLiteral("Velquin Tessaly"));
    EXPECT_TRUE(reasonShown) << "the reason is not on the box";

    // The title bar holds the icon and three buttons, each about as wide as the bar is high,
    // and the title, drawn bold.
    ASSERT_TRUE(frame.has_value()) << "the window manager framed no box";
    const int barHeight = frame->top();
    ASSERT_GT(barHeight, 0);
    font.setBold(true);
    const int titleWidth = QFontMetrics(font).horizontalAdvance(title);
    const int frameWidth = width + frame->left() + frame->right();
    EXPECT_GE(frameWidth, titleWidth + 5 * barHeight)
        << "box " << frameWidth << " wide, title " << titleWidth << ", bar " << barHeight;
}

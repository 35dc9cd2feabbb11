// Options > Show devices that ignore ping: picked from the menu like a user, a range scan of
// the lab's device link finds the devices that ignore echoes, and the report shows them
// with every hardware address and its maker.

#include "rangetest.h"

#include "common/scanhistory.h"
#include "shell/changeline.h"

#include <QAction>
#include <QMenu>

using namespace rangetest;

namespace {

class ShowDevices : public RangeWindowTest
{
protected:
    void toggleFromTheMenu()
    {
        auto* options = window->findChild<QMenu*>(QStringLiteral("Options1"));
        ASSERT_TRUE(options);
        QTest::keyClick(window.get(), Qt::Key_O, Qt::AltModifier);
        ASSERT_TRUE(waitUntil([&] { return options->isVisible(); }));
        QTest::mouseClick(options, Qt::LeftButton, {},
                          options->actionGeometry(window->Showdevices1).center());
        ASSERT_TRUE(waitUntil([&] { return !options->isVisible(); }));
    }

    // The report's table rows, each joined into one line: address, colour, name, hardware.
    QStringList tableRows() const
    {
        const QStringList lines = QString::fromLatin1(reportBytes()).split(QStringLiteral("\r\n"));
        QStringList rows;
        static const QRegularExpression row(
            QStringLiteral(R"re(background-color:(#[0-9a-f]+).*<td width="120"> (.*) <td>$)re"));
        static const QRegularExpression cell(QStringLiteral(R"re(<td width="\d+">(.*?) ?</td>)re"));
        for (qsizetype i = 0; i + 3 < lines.size(); ++i) {
            const auto r = row.match(lines[i]);
            if (!lines[i].startsWith(QStringLiteral("<tr style=")) || !r.hasMatch() ||
                lines[i].contains(QStringLiteral(" IP <td>")))
                continue;
            rows.append(QStringList{r.captured(2), r.captured(1),
                                    cell.match(lines[i + 2]).captured(1).trimmed(),
                                    cell.match(lines[i + 3]).captured(1)}
                            .join(QStringLiteral(" | ")));
        }
        return rows;
    }
};

TEST_F(ShowDevices, menuOn_rangeReportShowsPresentDevicesAndHardwareAddresses)
{
    EXPECT_FALSE(window->Showdevices1->isChecked()) << "off by default";
    toggleFromTheMenu();
    ASSERT_TRUE(window->Showdevices1->isChecked());

    setStart({10, 4, 4, 1}, true);
    window->IP2_4->setValue(30);
    QSignalSpy loads(window->WebBrowser1, &QWebEngineView::loadFinished);
    QTest::mouseClick(window->SpeedButton6, Qt::LeftButton);
    ASSERT_TRUE(waitForReport(loads, 1));

    QStringList expected;
    for (int n = 1; n <= 30; ++n) {
        const QString host = QStringLiteral("10.4.4.%1").arg(n);
        QString line;
        switch (n) {
        case 1:
            line = host + QStringLiteral(" | #bbbbee |  | "); // the lab's own: no neighbour
            break;
        case 10:
            line = host + QStringLiteral(" | #ffcc66 | Present, no echo reply | "
                                         "b8:27:eb:44:04:10 Raspberry Pi Foundation");
            break;
        case 11:
            line = host + QStringLiteral(" | #ffcc66 | Present, no echo reply | "
                                         "00:1b:21:44:04:11 Intel Corporate");
            break;
        case 12:
            line = host + QStringLiteral(" | #ffcc66 | Present, no echo reply | "
                                         "02:44:04:00:00:12 locally administered");
            break;
        case 20:
            line = host + QStringLiteral(" | #bbbbee |  | 3c:5a:b4:44:04:20 Google, Inc.");
            break;
        case 21:
            line = host + QStringLiteral(" | #bbbbee |  | 20:85:93:b4:04:21 IOG Products LLC");
            break;
        default:
            line = host + QStringLiteral(" | #eeeeee | Host not response | ");
        }
        expected.append(line);
    }
    EXPECT_EQ(tableRows(), expected);

    // The page shown is the report, legend included.
    EXPECT_EQ(evaluate(QStringLiteral(
                           "document.body.innerText.split('Present, no echo reply').length - 1"))
                  .toInt(),
              4);
    const Report report = readReport();
    ASSERT_EQ(report.cells.size(), 30u);

    // The option is remembered in a section of its own.
    window->close();
    EXPECT_EQ(settingsLines().mid(settingsLines().indexOf(QStringLiteral("[link]"))),
              (QStringList{"[link]", "ShowDevices=TRUE"}));
    window.reset();
    openWindow();
    EXPECT_TRUE(window->Showdevices1->isChecked());
}

// Switching the option between scans of the same addresses is no change: the devices that
// ignore ping are there with it and simply not looked for without it. The line counts the
// answering hosts and the present devices apart.
TEST_F(ShowDevices, switchingTheOption_recordsNoChange)
{
    setStart({10, 4, 4, 10}, true);
    window->IP2_4->setValue(21);
    QSignalSpy loads(window->WebBrowser1, &QWebEngineView::loadFinished);
    const std::string historyPath =
        QFile::encodeName(path(QString::fromLatin1(tessaly::kHistoryFileName))).toStdString();
    const struct
    {
        bool on;
        const char* counts;
    } rounds[] = {{true, "2 answering, 3 present"}, {false, "2 answering"},
                  {true, "2 answering, 3 present"}};
    int round = 0;
    for (const auto& r : rounds) {
        SCOPED_TRACE(++round);
        if (window->Showdevices1->isChecked() != r.on)
            toggleFromTheMenu();
        QTest::mouseClick(window->SpeedButton6, Qt::LeftButton);
        ASSERT_TRUE(waitForReport(loads, round));
        ASSERT_TRUE(waitUntil([&] { return !window->Timer1->isActive(); }));
        EXPECT_TRUE(window->lbChanges->shownText().startsWith(QLatin1String(r.counts) +
                                                               QStringLiteral(" \u00b7")))
            << window->lbChanges->shownText().toStdString();
        const tessaly::ScanHistory history(historyPath);
        EXPECT_EQ(history.changes(), std::vector<tessaly::ChangeRecord>{});
        EXPECT_EQ(history.previousLink("range 10.4.4.10-21"), r.on);
    }
}

} // namespace

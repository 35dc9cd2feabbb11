// The main window's range scan: the scan command, its completion poll, the report shown
// in the window, and the report links that open ping consoles.

#include "shell/uMain.h"

#include "console/uWinping.h"
#include "probe/errorcodes.h"
#include "probe/pingresults.h"
#include "probe/pingthread.h"
#include "rangescan/core/rangereport.h"
#include "shell/core/files.h"
#include "shell/fadein.h"
#include "shell/messages.h"
#include "shell/uWait.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QSpinBox>
#include <QStringEncoder>
#include <QTime>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdint>

// One scan command's state. Each scan command replaces it, so the poll and the report
// only ever see the slots and results of the scan that the user asked for last.
struct TfoMain::RangeScan
{
    // Tickets of this scan's own workers: a late worker of an abandoned scan publishes
    // into the same slots, but never into these claims.
    tessaly::ScanClaims claims;
    int first = 1;
    int last = 1;
    // True while the start loop runs. The loop processes events after every start, so
    // poll ticks come in while part of the range is not cleared yet.
    bool starting = false;
    // Tells a start loop that a nested scan command has replaced its scan.
    std::uint64_t generation = 0;
};

void TfoMain::RangeScanDeleter::operator()(RangeScan* scan) const
{
    delete scan; // ~ScanClaims releases the claims
}

namespace {

std::uint64_t g_lastGeneration = 0;
// The ICMP permission problem is explained once per program run, not after every scan
// (auto refresh would otherwise bring the box back every few seconds).
bool g_icmpHelpShown = false;

// The octet as the box shows it. Outside an edit that is its value in plain decimal;
// while the user is still typing, the text can be empty or carry leading zeros ("010",
// which the resolver would read as octal), and the box shows its value again once the
// edit ends. So the value, in plain decimal, is what gets probed and reported.
QString octetText(const QSpinBox* box)
{
    return QString::number(box->value());
}

std::string octetString(const QSpinBox* box)
{
    return octetText(box).toStdString();
}

} // namespace

void TfoMain::SpeedButton6Click()
{
    Timer2->stop();
    ShowWait();

    // A scan command while another scan is under way starts over: the user changed the
    // inputs (or asked for a refresh) and wants the picture as it stands now. The old
    // scan's claims go with it; its workers still publish into the shared slots, but
    // neither the poll nor the report looks at anything but the new scan's own claims.
    rangeScan.reset();

    if (cbIP1range->isChecked()) {
        const int first = IP1_4->value();
        const int last = IP2_4->value();
        if (!(first < last)) {
            HideWait();
            ShowMessage(this, QStringLiteral("IP range input error"));
            // The poll stays on, as after any scan command; with no scan state it waits
            // for the next command and judges nothing.
            Timer1->start();
            return;
        }

        rangeScan.reset(new RangeScan);
        RangeScan* scan = rangeScan.get();
        scan->first = first;
        scan->last = last;
        scan->starting = true;
        scan->generation = ++g_lastGeneration;
        const std::uint64_t generation = scan->generation;

        // On before the loop, so that a scan is "being polled" while its workers are
        // started: ticking auto refresh now waits for the report instead of arming Timer2
        // in the middle of the loop. The starting flag keeps the poll from judging.
        Timer1->start();

        QPointer<TfoMain> self(this);
        for (int n = first; n <= last; ++n) {
            const tessaly::Ticket ticket = scan->claims.clear(n);
            const QString address = octetText(IP1_1) + u'.' + octetText(IP1_2) + u'.' +
                                    octetText(IP1_3) + u'.' + QString::number(n);
            tessaly::TPingThread::start(address.toStdString(), n, ticket);

            // Keeps the window and the wait indicator alive while up to 256 workers start.
            QCoreApplication::processEvents();
            if (!self)
                return;
            // A scan command run from inside processEvents has replaced this scan (or
            // refused its range); that command owns the poll and the wait indicator now.
            if (!rangeScan || rangeScan->generation != generation)
                return;
        }
        scan->starting = false;
    } else {
        rangeScan.reset(new RangeScan);
        RangeScan* scan = rangeScan.get();
        scan->generation = ++g_lastGeneration;
        const tessaly::Ticket ticket = scan->claims.clear(1);
        const QString address = octetText(IP1_1) + u'.' + octetText(IP1_2) + u'.' +
                                octetText(IP1_3) + u'.' + octetText(IP1_4);
        tessaly::TPingThread::start(address.toStdString(), 1, ticket);
    }
    Timer1->start();
}

void TfoMain::Timer1Timer()
{
    // The poll judges the scan's own first and last, not the inputs as they stand now:
    // octets edited during a scan must not make it wait for (or report) other slots.
    if (!rangeScan || rangeScan->starting)
        return;
    if (!rangeScan->claims.allDone())
        return;
    BuildHTMLResult(rangeScan->first, rangeScan->last);
}

void TfoMain::BuildHTMLResult(int first, int last)
{
    HideWait();
    Timer1->stop();
    if (first < 0 || last >= tessaly::PingResults::kSlotCount || first > last)
        return;

    tessaly::RangeReportInput input;
    input.start = {octetString(IP1_1), octetString(IP1_2), octetString(IP1_3), octetString(IP1_4)};
    input.end = {octetString(IP2_1), octetString(IP2_2), octetString(IP2_3), octetString(IP2_4)};
    input.rangeMode = cbIP1range->isChecked();
    input.first = first;
    input.last = last;

    // The finished scan's own results, so that a late worker of an earlier scan cannot
    // leak into its report. Without a matching scan (a direct call) the slots as they are.
    const bool own =
        rangeScan && !rangeScan->starting && rangeScan->first == first && rangeScan->last == last;
    bool icmpRefused = false;
    input.results.reserve(static_cast<std::size_t>(last - first + 1));
    for (int n = first; n <= last; ++n) {
        tessaly::PingResult result =
            own ? rangeScan->claims.read(n) : tessaly::PingResults::instance().read(n);
        if (own && result.error == tessaly::codes::IcmpNotPermitted)
            icmpRefused = true;
        input.results.push_back(std::move(result));
    }
    // The scan ends here, before any message box below runs a nested event loop in which
    // a new scan command may already begin.
    if (own)
        rangeScan.reset();

    const QLocale locale = QLocale::system();
    const QString dateText = locale.toString(QDate::currentDate(), QLocale::ShortFormat) + u' ' +
                             locale.toString(QTime::currentTime(), QLocale::LongFormat);
    // The page declares windows-1251, and regional formats can hold letters (AM/PM and
    // time zone names), so the date goes in as the bytes that character set gives them.
    QStringEncoder toPage("windows-1251");
    const QByteArray dateBytes =
        toPage.isValid() ? QByteArray(toPage.encode(dateText)) : dateText.toLatin1();
    input.dateText = dateBytes.toStdString();

    const QString path = WorkDir + QStringLiteral("/") + QLatin1String(tessaly::kReportFileName);
    std::string error;
    if (!tessaly::writeReportFile(QFile::encodeName(path).toStdString(),
                                  tessaly::buildRangeReport(input), &error))
        ShowError(this, QString::fromStdString(error));

    Navigate(path);

    if (icmpRefused && !g_icmpHelpShown) {
        g_icmpHelpShown = true;
        ShowError(this, QStringLiteral("No host could be probed, so every address of the scan "
                                       "shows as not answering.\n\n") +
                            QString::fromUtf8(tessaly::codes::icmpPermissionHelp()));
    }

    cbAutorefreshClick();
}

namespace {

// The navigation target as the text the report's links are cut from: the local path for
// file URLs (decoded, without the scheme, so its last part is the link address exactly
// as written in the report), the whole URL in its readable form otherwise.
QString navigationTarget(const QUrl& url)
{
    if (url.isLocalFile())
        return url.toLocalFile();
    return url.toString();
}

// From the last "." to the end, unless a path separator or a colon follows it.
QString targetExtension(const QString& target)
{
    const qsizetype dot = target.lastIndexOf(u'.');
    if (dot < 0)
        return {};
    for (qsizetype i = dot + 1; i < target.size(); ++i) {
        const QChar c = target.at(i);
        if (c == u'/' || c == u'\\' || c == u':')
            return {};
    }
    return target.mid(dot);
}

// The last path part: what follows the last "/" or "\"; the whole target without either.
QString lastPathPart(const QString& target)
{
    const qsizetype cut = std::max(target.lastIndexOf(u'/'), target.lastIndexOf(u'\\'));
    return target.mid(cut + 1);
}

} // namespace

void TfoMain::WebBrowser1BeforeNavigate2(const QUrl& url, bool& cancel)
{
    const QString target = navigationTarget(url);
    if (targetExtension(target) == QLatin1String(".htm"))
        return; // a page: the report itself, shown in the view

    cancel = true;
    // The console's ping runs a nested event loop for seconds. Run from inside the web
    // engine's navigation callback it would re-enter the engine while the navigation is
    // still being decided, so the console opens right after, from the event loop.
    const QString host = lastPathPart(target);
    QTimer::singleShot(0, this, [this, host] { Winping(host); });
}

void TfoMain::Winping(const QString& host)
{
    // Parented to the main window (as a window of its own) so that every console lives as
    // long as the program's main window; each followed link leaves one more.
    auto* console = new TfoWinping(this);
    foWinping = console;
    console->edIP->setText(host);
    FadeIn(console);
    ShowWait();
    console->SpeedButton6Click();
    HideWait();
}

// The main window's range scan: the scan command, its completion poll, the report shown in
// the window, and the ping consoles that the report's host links open.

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

// The octet as the box shows it once an edit has ended: its value in plain decimal. While
// the user is still typing, the box's text can be empty or carry leading zeros ("010",
// which the resolver would read as octal).
QString octetText(int value)
{
    return QString::number(value);
}

std::string octetString(const QSpinBox* box)
{
    return octetText(box->value()).toStdString();
}

} // namespace

void TfoMain::SpeedButton6Click()
{
    startRangeScan(rangeInputs());
}

void TfoMain::Timer1Timer()
{
    pollRangeScan();
}

void TfoMain::WebBrowser1BeforeNavigate2(const QString& host)
{
    Winping(host);
}

TfoMain::RangeInputs TfoMain::rangeInputs() const
{
    RangeInputs inputs;
    inputs.start = {IP1_1->value(), IP1_2->value(), IP1_3->value(), IP1_4->value()};
    inputs.endOctet = IP2_4->value();
    inputs.rangeMode = cbIP1range->isChecked();
    return inputs;
}

void TfoMain::startRangeScan(const RangeInputs& inputs)
{
    Timer2->stop();
    ShowWait();

    // A scan command while another scan is under way starts over: the user changed the
    // inputs (or asked for a refresh) and wants the picture as it stands now. The old
    // scan's claims go with it; its workers still publish into the shared slots, but
    // neither the poll nor the report looks at anything but the new scan's own claims.
    m_rangeScan.reset();

    const QString network = octetText(inputs.start[0]) + u'.' + octetText(inputs.start[1]) + u'.' +
                            octetText(inputs.start[2]) + u'.';
    if (!inputs.rangeMode) {
        m_rangeScan.reset(new RangeScan);
        m_rangeScan->generation = ++g_lastGeneration;
        const tessaly::Ticket ticket = m_rangeScan->claims.clear(1);
        const QString address = network + octetText(inputs.start[3]);
        tessaly::TPingThread::start(address.toStdString(), 1, ticket);
        switchPollOn();
        return;
    }

    const int first = inputs.start[3];
    const int last = inputs.endOctet;
    if (!(first < last)) {
        HideWait();
        ShowMessage(this, QStringLiteral("IP range input error"));
        // The poll stays on, as after any scan command; with no scan state it waits for
        // the next command and judges nothing.
        switchPollOn();
        return;
    }

    m_rangeScan.reset(new RangeScan);
    RangeScan* scan = m_rangeScan.get();
    scan->first = first;
    scan->last = last;
    scan->starting = true;
    scan->generation = ++g_lastGeneration;
    const std::uint64_t generation = scan->generation;

    // On before the loop, so that a scan is "being polled" while its workers are started:
    // ticking auto refresh now waits for the report instead of arming Timer2 in the middle
    // of the loop. The starting flag keeps the poll from judging.
    switchPollOn();

    QPointer<TfoMain> self(this);
    for (int n = first; n <= last; ++n) {
        const tessaly::Ticket ticket = scan->claims.clear(n);
        const QString address = network + QString::number(n);
        tessaly::TPingThread::start(address.toStdString(), n, ticket);

        // Keeps the window and the wait indicator alive while up to 256 workers start.
        QCoreApplication::processEvents();
        if (!self)
            return;
        // A scan command run from inside processEvents has replaced this scan (or refused
        // its range); that command owns the poll and the wait indicator now.
        if (!m_rangeScan || m_rangeScan->generation != generation)
            return;
    }
    scan->starting = false;
    switchPollOn();
}

void TfoMain::pollRangeScan()
{
    if (rangeScanFinished())
        BuildHTMLResult(m_rangeScan->first, m_rangeScan->last);
}

bool TfoMain::rangeScanFinished() const
{
    // The scan's own first and last, not the inputs as they stand now: octets edited during
    // a scan must not make it wait for (or report) other slots.
    return m_rangeScan && !m_rangeScan->starting && m_rangeScan->claims.allDone();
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
    const bool own = m_rangeScan && !m_rangeScan->starting && m_rangeScan->first == first &&
                     m_rangeScan->last == last;
    bool icmpRefused = false;
    input.results.reserve(static_cast<std::size_t>(last - first + 1));
    for (int n = first; n <= last; ++n) {
        tessaly::PingResult result =
            own ? m_rangeScan->claims.read(n) : tessaly::PingResults::instance().read(n);
        if (own && result.error == tessaly::codes::IcmpNotPermitted)
            icmpRefused = true;
        input.results.push_back(std::move(result));
    }
    // The scan ends here, before any message box below runs a nested event loop in which
    // a new scan command may already begin.
    if (own)
        m_rangeScan.reset();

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

    Navigate(path, rangeReportName(first, last));

    if (icmpRefused && !g_icmpHelpShown) {
        g_icmpHelpShown = true;
        ShowError(this, QStringLiteral("No host could be probed, so every address of the scan "
                                       "shows as not answering.\n\n") +
                            QString::fromUtf8(tessaly::codes::icmpPermissionHelp()));
    }

    cbAutorefreshClick();
}

void TfoMain::Winping(const QString& host)
{
    // Parented to the main window (as a window of its own) so that every console lives as
    // long as the program's main window; each followed link leaves one more.
    auto* console = new TfoWinping(this);
    console->edIP->setText(host);
    FadeIn(console);
    ShowWait();
    console->SpeedButton6Click();
    HideWait();
}

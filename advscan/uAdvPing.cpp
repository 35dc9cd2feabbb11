/*
 * A two-step tool window for the advanced scan. On the first page the user builds a list of
 * networks from octet boxes and a comment; Next saves it to the settings profile and reloads it
 * into the second page's progress list. Start turns the list's rows into a NetworkScan that fills
 * the main window's result table one network at a time. Each network is started while events keep
 * being processed, then Timer1 polls every 300 ms, blinking that network's row until its workers
 * have published, stores it and starts the next. After the last network the report is written to
 * the working directory, reportWritten carries the outcome, and the window closes.
 */
#include "advscan/uAdvPing.h"

#include "advscan/core/resulttable.h"
#include "common/files.h"
#include "common/linkview.h"
#include "common/profile.h"
#include "common/settings.h"
#include "probe/address.h"
#include "rangescan/core/rangereport.h"
#include "widgets/messages.h"
#include "widgets/numberbox.h"
#include "widgets/uWait.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QFontMetricsF>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <optional>

namespace {

// Item data role on column 0 of a progress row holding its state index: -1 not reached, 0 or 1
// while the row blinks.
constexpr int kStateRole = Qt::UserRole;
// The help panel's full width, which is also the budget the help font is shrunk to fit.
constexpr int kHelpWidth = 185;

// Columns of both lists: caption, comment, then the four octets (hidden).
constexpr int kColComment = 1;
// Column of the first octet; the other three follow it, so octet i sits in column kColIp1 + i.
constexpr int kColIp1 = 2;

const QStringList kHelpLines = {
    QStringLiteral("Step 1"),
    QString(),
    QStringLiteral("To add network for scan type "),
    QStringLiteral("what you need and press "),
    QStringLiteral("\"add\". For remove net click left "),
    QStringLiteral("mouse button to line what "),
    QStringLiteral("need to be removed and "),
    QStringLiteral("press \"delete\"."),
};

// An octet text as the list holds it, by the program's one octet rule.
std::optional<int> octetValue(const QString& text)
{
    // toStdString hands the shared rule the text as UTF-8, the same conversion the list uses when
    // it is saved.
    return tessaly::octetValue(text.toStdString());
}

// Half of a width, a half rounding to the even neighbour (185 -> 92, 23 -> 12).
int halfToEven(int width)
{
    int half = width / 2;
    // Only an odd width whose floor half is odd rounds up: 23 gives 11, which is odd, so 12; 185
    // gives 92, which is even, and stays.
    if (width % 2 != 0 && half % 2 != 0)
        ++half;
    return half;
}

const QIcon& blankIcon()
{
    // Built once on first call: a transparent 16×16 picture, the size of the check mark.
    static const QIcon icon = [] {
        QPixmap pixmap(16, 16);
        pixmap.fill(Qt::transparent);
        return QIcon(pixmap);
    }();
    return icon;
}

OctetBox* makeOctetBox(QWidget* parent, const QString& name, int value)
{
    auto* box = new OctetBox(parent);
    box->setObjectName(name);
    box->setValue(value);
    box->setFixedWidth(44);
    return box;
}

QLabel* makeDot(QWidget* parent)
{
    auto* dot = new QLabel(QStringLiteral("."), parent);
    QFont font = dot->font();
    font.setBold(true);
    dot->setFont(font);
    return dot;
}

QPushButton* makeButton(QWidget* parent, const QString& name, const QString& caption)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setAutoDefault(false);
    return button;
}

} // namespace

// dtPingRes is the table every run fills; NetworkScan requires it to outlive the scan.
TfoAdvScan::TfoAdvScan(const QString& workDir, tessaly::ResultTable& dtPingRes, QWidget* parent)
    : QWidget(parent, Qt::Tool), m_workDir(workDir), dtPingRes(dtPingRes)
{
    setObjectName(QStringLiteral("foAdvScan"));
    setWindowTitle(QStringLiteral("Advanced scan"));
    // Fully transparent until the opener fades it in.
    setWindowOpacity(0.0);
    resize(533, 540);
    // Centred on the available area of the screen the window is on, when Qt reports one.
    if (const QScreen* screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }

    auto* outer = new QVBoxLayout(this);
    PageAdvance = new QStackedWidget(this);
    PageAdvance->setObjectName(QStringLiteral("PageAdvance"));
    outer->addWidget(PageAdvance, 1);
    setupStep1();
    setupStep2();
    setupBottomBar();

    // Polls the run; it ticks only while a network is being probed, started by PingNetwork and
    // stopped by RunNext or by a tick that finds no run.
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(300);
    connect(Timer1, &QTimer::timeout, this, &TfoAdvScan::Timer1Timer);

    // Opens on step 1 with the list as saved.
    FormCreate();
}

// A run still under way ends with its scan: the slots are released for another run.
TfoAdvScan::~TfoAdvScan() = default;

void TfoAdvScan::setupStep1()
{
    tabPingNets = new QWidget(PageAdvance);
    tabPingNets->setObjectName(QStringLiteral("tabPingNets"));
    auto* page = new QVBoxLayout(tabPingNets);
    page->setContentsMargins(0, 0, 0, 0);

    auto* strip = new QGridLayout;
    strip->addWidget(new QLabel(QStringLiteral("C class network"), tabPingNets), 0, 0);
    auto* octets = new QHBoxLayout;
    OctetBox* const ip1_1 = makeOctetBox(tabPingNets, QStringLiteral("IP1_1"), 192);
    OctetBox* const ip1_2 = makeOctetBox(tabPingNets, QStringLiteral("IP1_2"), 168);
    OctetBox* const ip1_3 = makeOctetBox(tabPingNets, QStringLiteral("IP1_3"), 0);
    OctetBox* const ip1_4 = makeOctetBox(tabPingNets, QStringLiteral("IP1_4"), 0);
    // A network typed as "10.2.2" goes on from box to box, and a pasted address fills the
    // boxes that can be typed in.
    linkOctetRow({ip1_1, ip1_2, ip1_3, ip1_4});
    IP1_1 = ip1_1;
    IP1_2 = ip1_2;
    IP1_3 = ip1_3;
    IP1_4 = ip1_4;
    // The fourth octet is not typed: a new entry takes what the box shows.
    IP1_4->setEnabled(false);
    octets->addWidget(IP1_1);
    octets->addWidget(makeDot(tabPingNets));
    octets->addWidget(IP1_2);
    octets->addWidget(makeDot(tabPingNets));
    octets->addWidget(IP1_3);
    octets->addWidget(makeDot(tabPingNets));
    octets->addWidget(IP1_4);
    octets->addStretch(1);
    strip->addLayout(octets, 0, 1, 1, 3);
    strip->addWidget(new QLabel(QStringLiteral("Comment"), tabPingNets), 1, 0);
    edComment = new QLineEdit(tabPingNets);
    edComment->setObjectName(QStringLiteral("edComment"));
    strip->addWidget(edComment, 1, 1);
    sbAdd = makeButton(tabPingNets, QStringLiteral("sbAdd"), QStringLiteral("Add "));
    sbDelete = makeButton(tabPingNets, QStringLiteral("sbDelete"), QStringLiteral("Delete"));
    strip->addWidget(sbAdd, 1, 2);
    strip->addWidget(sbDelete, 1, 3);
    strip->setColumnStretch(1, 1);
    page->addLayout(strip);

    auto* body = new QHBoxLayout;
    lbNetList =
        makeList(QStringLiteral("lbNetList"),
                 {QStringLiteral("Network"), QStringLiteral("Comment"), QStringLiteral("ip1"),
                  QStringLiteral("ip2"), QStringLiteral("ip3"), QStringLiteral("ip4")},
                 {120, 200, 0, 0, 0, 0});
    body->addWidget(lbNetList, 1);

    Panel4 = new QFrame(tabPingNets);
    Panel4->setObjectName(QStringLiteral("Panel4"));
    Panel4->setFixedWidth(11);
    Panel4->setFrameShape(QFrame::StyledPanel);
    Panel4->setToolTip(QStringLiteral("Remove help"));
    Panel4->setCursor(Qt::PointingHandCursor);
    Panel4->installEventFilter(this);
    body->addWidget(Panel4);

    Panel3 = new QFrame(tabPingNets);
    Panel3->setObjectName(QStringLiteral("Panel3"));
    Panel3->setFixedWidth(kHelpWidth);
    auto* help = new QVBoxLayout(Panel3);
    help->setContentsMargins(0, 0, 0, 0);
    mmHelp = new QPlainTextEdit(Panel3);
    mmHelp->setObjectName(QStringLiteral("mmHelp"));
    mmHelp->setReadOnly(true);
    mmHelp->setPlainText(kHelpLines.join(u'\n'));
    // The eight lines are the help's own line breaks: no wrapping, and a font small
    // enough for the widest of them to fit the panel.
    mmHelp->setLineWrapMode(QPlainTextEdit::NoWrap);
    mmHelp->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QFont helpFont = mmHelp->font();
    // Room for text inside the panel: its width less the frame and document margin on both sides,
    // and 4 more pixels.
    const qreal room =
        kHelpWidth - 2 * mmHelp->frameWidth() - 2 * mmHelp->document()->documentMargin() - 4;
    qreal widest = 0;
    for (const QString& line : kHelpLines)
        widest = std::max(widest, QFontMetricsF(helpFont).horizontalAdvance(line));
    // Scales the point size by room over the widest line, so room 170 and widest 200 give 85% of
    // it. A font sized in pixels has a pointSizeF of -1 and is left as it is.
    if (widest > room && helpFont.pointSizeF() > 0) {
        helpFont.setPointSizeF(helpFont.pointSizeF() * room / widest);
        mmHelp->setFont(helpFont);
    }
    help->addWidget(mmHelp);
    body->addWidget(Panel3);

    page->addLayout(body, 1);
    PageAdvance->addWidget(tabPingNets);

    connect(sbAdd, &QPushButton::clicked, this, &TfoAdvScan::sbAddClick);
    connect(sbDelete, &QPushButton::clicked, this, &TfoAdvScan::sbDeleteClick);
    connect(lbNetList, &QTreeWidget::clicked, this, &TfoAdvScan::lbNetListClick);
}

void TfoAdvScan::setupStep2()
{
    tabPingResult = new QWidget(PageAdvance);
    tabPingResult->setObjectName(QStringLiteral("tabPingResult"));
    auto* page = new QVBoxLayout(tabPingResult);
    page->setContentsMargins(0, 0, 0, 0);
    lvPingResult =
        makeList(QStringLiteral("lvPingResult"),
                 {QStringLiteral("Network"), QStringLiteral("Caption"), QStringLiteral("ip1"),
                  QStringLiteral("ip2"), QStringLiteral("ip3"), QStringLiteral("ip4")},
                 {120, 150, 0, 0, 0, 0});
    lvPingResult->setIconSize(QSize(16, 16));
    page->addWidget(lvPingResult);
    PageAdvance->addWidget(tabPingResult);

    // Same handler as the network list's: it reads lbNetList only.
    connect(lvPingResult, &QTreeWidget::clicked, this, &TfoAdvScan::lbNetListClick);
}

void TfoAdvScan::setupBottomBar()
{
    auto* bar = new QHBoxLayout;
    bar->addStretch(1);
    sbBack = makeButton(this, QStringLiteral("sbBack"), QStringLiteral("< Back"));
    sbNext = makeButton(this, QStringLiteral("sbNext"), QStringLiteral("Next >"));
    sbStart = makeButton(this, QStringLiteral("sbStart"), QStringLiteral("Start"));
    bar->addWidget(sbBack);
    bar->addWidget(sbNext);
    bar->addWidget(sbStart);
    // layout() is the QVBoxLayout the constructor made before the pages, so the bar goes under
    // them; this must run after that layout exists.
    static_cast<QVBoxLayout*>(layout())->addLayout(bar);

    connect(sbBack, &QPushButton::clicked, this, &TfoAdvScan::sbBackClick);
    connect(sbNext, &QPushButton::clicked, this, &TfoAdvScan::sbNextClick);
    connect(sbStart, &QPushButton::clicked, this, &TfoAdvScan::sbStartClick);
}

// Both lists are flat, with one whole row selected at a time. A width of 0 hides its column, which
// keeps the four octets in each row without showing them.
QTreeWidget* TfoAdvScan::makeList(const QString& name, const QStringList& captions,
                                  const std::vector<int>& widths)
{
    auto* list = new QTreeWidget(this);
    list->setObjectName(name);
    list->setColumnCount(static_cast<int>(captions.size()));
    list->setHeaderLabels(captions);
    list->setRootIsDecorated(false);
    list->setItemsExpandable(false);
    list->setUniformRowHeights(true);
    list->setAllColumnsShowFocus(true);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->header()->setStretchLastSection(false);
    for (int i = 0; i < static_cast<int>(widths.size()); ++i) {
        if (widths[i] == 0)
            list->setColumnHidden(i, true);
        else
            list->setColumnWidth(i, widths[i]);
    }
    return list;
}

bool TfoAdvScan::eventFilter(QObject* watched, QEvent* event)
{
    // A left-button release on the thin strip toggles the help; returning true consumes the event,
    // so the frame never sees it.
    if (watched == Panel4 && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        Panel4Click();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

const QIcon& TfoAdvScan::checkMark()
{
    // Drawn once on first use: a green antialiased tick on a transparent 16×16 picture.
    static const QIcon icon = [] {
        QPixmap pixmap(16, 16);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(QColor(0, 128, 0), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        const QPointF tick[] = {{3.0, 8.5}, {6.5, 12.0}, {13.0, 4.0}};
        painter.drawPolyline(tick, 3);
        painter.end();
        return QIcon(pixmap);
    }();
    return icon;
}

// The state stored on a progress row, or -1 when there is no such row.
int TfoAdvScan::stateIndex(int row) const
{
    const QTreeWidgetItem* item = lvPingResult->topLevelItem(row);
    return item ? item->data(0, kStateRole).toInt() : -1;
}

void TfoAdvScan::setStateIndex(QTreeWidgetItem* item, int index)
{
    item->setData(0, kStateRole, index);
    // A blank picture for "nothing" keeps the caption from jumping while the row blinks.
    item->setIcon(0, index == 0 ? checkMark() : blankIcon());
}

bool TfoAdvScan::isRunning() const
{
    // No scan yet, or one that has stored its last network, counts as not running.
    return m_scan && m_scan->running();
}

int TfoAdvScan::currentNet() const
{
    // 0 before any run has been made.
    return m_scan ? m_scan->currentNet() : 0;
}

QString TfoAdvScan::settingsPath() const
{
    return m_workDir + u'/' + QString::fromLatin1(tessaly::kSettingsFileName);
}

std::vector<tessaly::NetworkEntry>
TfoAdvScan::listEntries(const QTreeWidget* list,
                        const std::function<std::string(const QString&)>& convert) const
{
    // One entry per row, in list order, with each of the six column texts passed through convert;
    // the hidden octet columns are read too.
    std::vector<tessaly::NetworkEntry> entries;
    entries.reserve(static_cast<std::size_t>(list->topLevelItemCount()));
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = list->topLevelItem(i);
        entries.push_back({convert(item->text(0)), convert(item->text(1)), convert(item->text(2)),
                           convert(item->text(3)), convert(item->text(4)), convert(item->text(5))});
    }
    return entries;
}

void TfoAdvScan::loadList(QTreeWidget* list)
{
    // Cleared first, so a reload never doubles the rows; the rows come from the settings file, not
    // from the other list.
    list->clear();
    const tessaly::Profile profile(QFile::encodeName(settingsPath()).toStdString());
    for (const tessaly::NetworkEntry& entry : tessaly::loadNetworkList(profile)) {
        auto* item = new QTreeWidgetItem(
            list, QStringList{
                      QString::fromStdString(entry.caption), QString::fromStdString(entry.comment),
                      QString::fromStdString(entry.ip1), QString::fromStdString(entry.ip2),
                      QString::fromStdString(entry.ip3), QString::fromStdString(entry.ip4)});
        // Progress rows start blank, as not reached.
        if (list == lvPingResult)
            setStateIndex(item, -1);
    }
}

void TfoAdvScan::FormCreate()
{
    showNetworkList();
}

void TfoAdvScan::tabPingNetsShow()
{
    loadList(lbNetList);
}

void TfoAdvScan::sbAddClick()
{
    addNetwork();
}

void TfoAdvScan::sbDeleteClick()
{
    deleteSelectedNetwork();
}

void TfoAdvScan::lbNetListClick()
{
    fillBoxesFromSelectedNetwork();
}

void TfoAdvScan::Panel4Click()
{
    toggleHelp();
}

void TfoAdvScan::sbNextClick()
{
    saveListAndShowProgress();
}

void TfoAdvScan::sbBackClick()
{
    showNetworkList();
}

void TfoAdvScan::sbStartClick()
{
    startRun();
}

void TfoAdvScan::Timer1Timer()
{
    pollNetwork();
}

// Step 1, with the list as saved: Next leads on from here, Back and Start wait for step 2.
void TfoAdvScan::showNetworkList()
{
    sbBack->setEnabled(false);
    sbNext->setEnabled(true);
    sbStart->setEnabled(false);
    PageAdvance->setCurrentIndex(0);
    tabPingNetsShow();
}

void TfoAdvScan::addNetwork()
{
    const std::array<QSpinBox*, 4> boxes = {IP1_1, IP1_2, IP1_3, IP1_4};
    QStringList texts;
    for (QSpinBox* box : boxes) {
        if (box->text().isEmpty()) {
            // The run turns every octet into a number; an empty one could never be scanned.
            ShowMessage(this, tr("Every octet box needs a number from 0 to 255 before the "
                                 "network can be added."));
            return;
        }
        texts << box->text();
    }
    // The caption is the boxes' texts joined, so 10, 2, 2 and 0 give 10.2.2.0. A network with that
    // caption already listed is silently not added again, whatever its comment.
    const QString caption = texts.join(u'.');
    for (int i = 0; i < lbNetList->topLevelItemCount(); ++i)
        if (lbNetList->topLevelItem(i)->text(0) == caption)
            return;
    // The hidden octet columns take the boxes' values as numbers; the comment takes the edit's
    // text as it stands.
    new QTreeWidgetItem(
        lbNetList, QStringList{caption, edComment->text(), QString::number(IP1_1->value()),
                               QString::number(IP1_2->value()), QString::number(IP1_3->value()),
                               QString::number(IP1_4->value())});
}

void TfoAdvScan::deleteSelectedNetwork()
{
    const QList<QTreeWidgetItem*> selected = lbNetList->selectedItems();
    // With single selection there is at most one selected row; deleting the item removes it from
    // the list.
    if (!selected.isEmpty())
        delete selected.first();
}

void TfoAdvScan::fillBoxesFromSelectedNetwork()
{
    const QList<QTreeWidgetItem*> selected = lbNetList->selectedItems();
    if (selected.isEmpty())
        return;
    const QTreeWidgetItem* item = selected.first();
    edComment->setText(item->text(kColComment));
    const std::array<QSpinBox*, 4> boxes = {IP1_1, IP1_2, IP1_3, IP1_4};
    for (int i = 0; i < 4; ++i) {
        const QString text = item->text(kColIp1 + i);
        // A text that is no octet (a hand-edited settings file) leaves the box empty, so
        // Add asks for a number instead of taking a clamped one.
        if (const std::optional<int> value = octetValue(text))
            boxes[i]->setValue(*value);
        else
            boxes[i]->clear();
    }
}

void TfoAdvScan::toggleHelp()
{
    // One step of the slide: set the width, lay out at once and paint synchronously, with a 5 ms
    // sleep that blocks this thread at each step.
    const auto step = [this](int width) {
        Panel3->setFixedWidth(width);
        if (layout())
            layout()->activate();
        QThread::msleep(5);
        repaint();
    };
    if (!Panel3->isHidden()) {
        // setFixedWidth sets the maximum too, so maximumWidth() is the current width: 185 → 92 →
        // 46 → 23 → 12, then the panel is hidden.
        for (int i = 0; i < 4; ++i)
            step(halfToEven(Panel3->maximumWidth()));
        Panel3->hide();
    } else {
        Panel3->show();
        // Doubles four times from the width the panel was hidden at.
        for (int i = 0; i < 4; ++i)
            step(Panel3->maximumWidth() * 2);
    }
}

void TfoAdvScan::saveListAndShowProgress()
{
    // Saved before step 2 is shown, because the progress list is read back from this same file.
    tessaly::Profile profile(QFile::encodeName(settingsPath()).toStdString());
    const auto utf8 = [](const QString& text) { return text.toStdString(); };
    if (!tessaly::saveNetworkList(profile, listEntries(lbNetList, utf8))) {
        // Step 2 is not shown: the progress list would not match the network list.
        ShowError(this, tr("The network list could not be saved, so the scan cannot start.\n%1")
                            .arg(QString::fromStdString(profile.lastError())));
        return;
    }
    // Start and Back are enabled and Next is disabled until Back returns to step 1.
    sbStart->setEnabled(true);
    sbBack->setEnabled(true);
    sbNext->setEnabled(false);
    PageAdvance->setCurrentIndex(1);
    loadList(lvPingResult);
}

void TfoAdvScan::startRun()
{
    // A second Start while a run is under way is ignored.
    if (isRunning())
        return;
    // The run reads the saved list, which step 2 shows; Back and Next keep the two equal.
    std::vector<tessaly::NetworkEntry> entries =
        listEntries(lbNetList, [](const QString& text) { return text.toStdString(); });
    const auto networks = static_cast<std::size_t>(lvPingResult->topLevelItemCount());
    // The run takes the first rows of the network list, as many as the progress list shows, so
    // that its network indexes match the progress rows.
    if (entries.size() < networks) {
        ShowMessage(this, tr("The network list has changed. Press \"< Back\" and "
                             "\"Next >\" before starting the scan."));
        return;
    }
    entries.resize(networks);

    // showDevices() decides whether the run also looks at the link. m_scan is replaced only once
    // begin() succeeds, so a refused Start keeps the previous scan; the move assignment destroys
    // that previous scan.
    auto scan = std::make_unique<tessaly::NetworkScan>(std::move(entries), dtPingRes,
                                                       tessaly::showDevices());
    if (!scan->begin()) {
        // Another window's run is under way, or an entry's octet is no number: nothing of
        // this run has begun.
        ShowMessage(this, QString::fromStdString(scan->error()));
        return;
    }
    m_scan = std::move(scan);
    // An empty list leaves the buttons as they are and writes no report.
    if (m_scan->finished())
        return; // an empty list

    // Back would reload the list the run reads row by row; a second Start would start a
    // second set of workers on the same slots. Both come back when the run has finished.
    sbStart->setEnabled(false);
    sbBack->setEnabled(false);
    sbNext->setEnabled(false);
    startNetwork();
}

// Shows the comment of the network about to be probed and probes it.
void TfoAdvScan::startNetwork()
{
    // currentNet() is within the list here, because both callers start only a scan that has not
    // finished.
    const auto& networks = m_scan->networks();
    edComment->setText(
        QString::fromStdString(networks[static_cast<std::size_t>(m_scan->currentNet())].comment));
    PingNetwork();
}

void TfoAdvScan::PingNetwork()
{
    // The wait indicator stays up across all the networks until Finish.
    ShowWait();
    // The windows stay responsive while the 255 workers are started.
    QPointer<TfoAdvScan> self(this);
    // The callback always returns true, so the start loop never stops early on its account.
    m_scan->startNetwork([] {
        QCoreApplication::processEvents();
        return true;
    });
    // Off here (a run begins with it off, RunNext switches it off): a full period begins.
    if (self)
        Timer1->start();
}

void TfoAdvScan::pollNetwork()
{
    // A tick that finds no run stops the timer and does nothing more.
    if (!isRunning()) {
        Timer1->stop();
        return;
    }
    // Each tick moves the current network's mark one step and shows it on its row: blank for -1
    // and 1, the tick for 0.
    m_scan->blink();
    const int net = m_scan->currentNet();
    if (QTreeWidgetItem* item = lvPingResult->topLevelItem(net))
        setStateIndex(item, m_scan->mark(net));
    // Storing waits for the first tick on which all 255 workers have published.
    if (m_scan->networkFinished())
        RunNext();
}

void TfoAdvScan::RunNext()
{
    // Read before storeNetwork(), which moves on to the next network; the row updated below is the
    // one just stored, whose mark is now 0, the tick.
    const int net = currentNet();
    if (!isRunning() || !m_scan->storeNetwork())
        return;
    if (QTreeWidgetItem* item = lvPingResult->topLevelItem(net))
        setStateIndex(item, m_scan->mark(net));
    // Stopped before the next network starts, so PingNetwork gives it a full 300 ms period.
    Timer1->stop();

    if (m_scan->finished())
        Finish();
    else
        startNetwork();
}

void TfoAdvScan::Finish()
{
    // The wait indicator comes down here and goes up again in BuildHTMLResult while the report is
    // written.
    HideWait();
    // The table is sorted by now: the scan did so with its last network.
    BuildHTMLResult();
    sbStart->setEnabled(true);
    sbBack->setEnabled(true);
    sbNext->setEnabled(false);
    PageAdvance->setCurrentIndex(1);
    // The window closes only after the report has been written and announced.
    close();
}

void TfoAdvScan::BuildHTMLResult()
{
    if (!m_scan)
        return; // no run has ended here
    ShowWait();
    Timer1->stop();

    // The report file sits in the working directory, beside the settings file.
    const QString path = m_workDir + u'/' + QString::fromLatin1(tessaly::kReportFileName);
    std::string error;
    const bool written = tessaly::writeReportFile(QFile::encodeName(path).toStdString(),
                                                  m_scan->reportPage(), &error);
    // Announced whether or not the file was written, with the outcome of the networks stored so
    // far, which after Finish is the whole scan.
    emit reportWritten(path, m_scan->outcome());
    HideWait();
    // Told after the wait indicator is down, so the box does not sit under a busy cursor.
    if (!written)
        ShowError(parentWidget(),
                  tr("The report could not be written.\n%1").arg(QString::fromStdString(error)));
}

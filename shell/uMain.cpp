#include "shell/uMain.h"

#include "about/uAbout.h"
#include "advscan/uAdvPing.h"
#include "common/linkview.h"
#include "common/scanhistory.h"
#include "common/settings.h"
#include "console/consolerun.h"
#include "console/uWinping.h"
#include "probe/errorcodes.h"
#include "probe/pingthread.h"
#include "rangescan/rangerun.h"
#include "rangescan/savecommands.h"
#include "shell/changeline.h"
#include "changes/changeswindow.h"
#include "shell/notifier.h"
#include "shell/permissionbar.h"
#include "shell/reportview.h"
#include "widgets/fadein.h"
#include "widgets/messages.h"
#include "widgets/numberbox.h"
#include "widgets/painting.h"
#include "widgets/uWait.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QInputDialog>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScreen>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineView>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace {

constexpr int kStripHeight = 65;
// What a window manager's frame may add to the window: borders and a title bar.
constexpr QSize kFrameAllowance(12, 48);
const QColor kStripColour(238, 238, 238);
// The caption leaves a run of blanks for edSecRefresh, which lies over it.
const QString kAutorefreshCaption = QStringLiteral("Auto refresh after          seconds");
const QString kAutorefreshLead = QStringLiteral("Auto refresh after ");
const QString kAutorefreshGap = QStringLiteral("          ");
// Section "system" keeps its keys; what came later has a section of its own.
constexpr const char* kChangesSection = "changes";
constexpr const char* kNotifyKey = "notify";
constexpr const char* kGoneAfterKey = "goneAfter";

// Runs a function for every event of the watched objects; the function says whether the
// event is consumed.
class EventHook : public QObject
{
public:
    using Handler = std::function<bool(QObject*, QEvent*)>;
    EventHook(QObject* parent, Handler handler) : QObject(parent), m_handler(std::move(handler)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override { return m_handler(watched, event); }

private:
    Handler m_handler;
};

// The button pictures are drawn at any size, from a 32 by 32 design.
constexpr int kButtonDesign = 32;

void paintGreenFlag(QPainter& p)
{
    // Pole with a small knob.
    p.setPen(QPen(QColor(90, 90, 90), 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(8, 4), QPointF(8, 30));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(120, 120, 120));
    p.drawEllipse(QPointF(8, 3.5), 2.2, 2.2);
    // A waving cloth.
    QPainterPath cloth;
    cloth.moveTo(9, 5);
    cloth.cubicTo(15, 2, 20, 9, 28, 5);
    cloth.lineTo(28, 18);
    cloth.cubicTo(20, 22, 15, 15, 9, 18);
    cloth.closeSubpath();
    QLinearGradient shade(9, 5, 28, 18);
    shade.setColorAt(0, QColor(60, 200, 70));
    shade.setColorAt(1, QColor(20, 130, 40));
    p.setBrush(shade);
    p.setPen(QPen(QColor(15, 100, 30), 1.0));
    p.drawPath(cloth);
}

void paintMonitorQuestion(QPainter& p)
{
    // Stand.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(110, 110, 110));
    p.drawRect(QRectF(13.5, 23, 5, 4));
    p.drawRoundedRect(QRectF(8, 27, 16, 3), 1.2, 1.2);
    // Bezel and screen.
    p.setBrush(QColor(70, 70, 80));
    p.drawRoundedRect(QRectF(2, 3, 28, 21), 2.5, 2.5);
    QLinearGradient glass(4, 5, 28, 22);
    glass.setColorAt(0, QColor(120, 180, 240));
    glass.setColorAt(1, QColor(40, 100, 190));
    p.setBrush(glass);
    p.drawRect(QRectF(4.5, 5.5, 23, 16));
    // The question mark.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    font.setPixelSize(15);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(4.5, 5, 23, 17), Qt::AlignCenter, QStringLiteral("?"));
}

OctetBox* octetBox(QWidget* parent, const char* name, int value)
{
    auto* box = new OctetBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setValue(value);
    box->setFrame(false);
    return box;
}

QLabel* dotLabel(QWidget* parent, const char* name = nullptr)
{
    auto* dot = new QLabel(QStringLiteral("."), parent);
    if (name)
        dot->setObjectName(QString::fromLatin1(name));
    dot->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    return dot;
}

QLabel* boldLabel(QWidget* parent, const QString& text)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

QFrame* separator(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setFixedWidth(6);
    return line;
}

QToolButton* pictureButton(QWidget* parent, const char* name, const QString& caption,
                           const QIcon& icon)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setText(caption);
    button->setIcon(icon);
    button->setIconSize(QSize(32, 32));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setAutoRaise(true);
    button->setToolTip(QStringLiteral("Let`s go!"));
    // Picture buttons never take the focus: a click leaves it where the user was typing,
    // and the keyboard order runs through the inputs only.
    button->setFocusPolicy(Qt::NoFocus);
    button->setMinimumWidth(54);
    return button;
}

void setCaptionColour(QWidget* box, const QColor& colour)
{
    QPalette palette = box->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::ButtonText, colour);
    box->setPalette(palette);
}

} // namespace

TfoMain::TfoMain(QWidget* parent) : QMainWindow(parent)
{
    WorkDir = QDir::currentPath();

    setObjectName(QStringLiteral("foMain"));
    setWindowTitle(QStringLiteral("Velquin Tessaly"));
    resize(650, 843);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(300);
    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setInterval(10 * 1000);
    // Counted to the millisecond, not within the few percent a coarse timer may slip.
    Timer2->setTimerType(Qt::PreciseTimer);

    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    setCentralWidget(central);

    setupStrip();

    pnPermission = new PermissionBar(QCoreApplication::applicationFilePath(), central);
    column->addWidget(pnPermission);

    setupReportView();

    rangeRun = new RangeRun(this, Timer1, [this] {
        return WorkDir + QStringLiteral("/") + QLatin1String(tessaly::kReportFileName);
    });
    connect(rangeRun, &RangeRun::finished, this, &TfoMain::showRangeOutcome);

    SaveDialog1 = new QFileDialog(this);
    SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));
    SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
    // Opens where the reports are, as the workbook's dialog does.
    SaveDialog1->setDirectory(WorkDir);

    setupMenus();

    // Nothing starts or ends a scan while a ping console runs: the poll looks again at its
    // next tick after the run, and a repeat that fell due starts once the run has ended.
    connect(Timer1, &QTimer::timeout, this, [this] {
        if (!ConsoleRuns::instance().underWay())
            Timer1Timer();
    });
    connect(Timer2, &QTimer::timeout, this, &TfoMain::repeatScan);
    // Queued: the run's console and its opener finish first.
    connect(&ConsoleRuns::instance(), &ConsoleRuns::ended, this, &TfoMain::consoleRunsEnded,
            Qt::QueuedConnection);
    connect(SpeedButton6, &QToolButton::clicked, this, &TfoMain::SpeedButton6Click);
    connect(SpeedButton1, &QToolButton::clicked, this, &TfoMain::Advancedscan1Click);
    connect(cbIP1range, &QCheckBox::toggled, this, &TfoMain::cbIP1rangeClick);
    connect(cbAutorefresh, &QCheckBox::toggled, this, &TfoMain::cbAutorefreshClick);
    connect(cbCheckHost, &QCheckBox::toggled, this, &TfoMain::cbCheckHostClick);
    for (QSpinBox* octet : {IP1_1, IP1_2, IP1_3})
        connect(octet, &QSpinBox::valueChanged, this, &TfoMain::OctetChange);
    connect(edSecRefresh, &QSpinBox::valueChanged, this, &TfoMain::edSecRefreshChange);

    loadSettings();
    // On from an earlier run: the line's tooltip says so when no service answers, no box.
    if (Notifyofchanges1->isChecked())
        m_notifier->checkService();
    fitToScreen();
}

TfoMain::~TfoMain() = default;

void TfoMain::setupStrip()
{
    auto* strip = new QFrame(centralWidget());
    strip->setObjectName(QStringLiteral("pnStrip"));
    strip->setFixedHeight(kStripHeight);
    strip->setAutoFillBackground(true);
    QPalette stripPalette = strip->palette();
    stripPalette.setColor(QPalette::Window, kStripColour);
    strip->setPalette(stripPalette);
    static_cast<QVBoxLayout*>(centralWidget()->layout())->addWidget(strip);

    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(4, 2, 6, 2);
    row->setSpacing(6);

    SpeedButton6 = pictureButton(strip, "SpeedButton6", QStringLiteral("Scan"),
                                 paintedIcon(kButtonDesign, paintGreenFlag));
    row->addWidget(SpeedButton6);
    row->addWidget(separator(strip));

    // Two rows of octets: the address (or range start) above, the range end below, with
    // the range box between them on the left.
    auto* octets = new QGridLayout;
    octets->setContentsMargins(0, 0, 0, 0);
    octets->setHorizontalSpacing(1);
    octets->setVerticalSpacing(6);

    cbIP1range = new QCheckBox(strip);
    cbIP1range->setObjectName(QStringLiteral("cbIP1range"));
    cbIP1range->setToolTip(QStringLiteral("Ping IP range"));
    octets->addWidget(cbIP1range, 0, 0, 2, 1, Qt::AlignVCenter);
    octets->setColumnMinimumWidth(1, 2);

    auto* lbIP = boldLabel(strip, QStringLiteral("IP"));
    lbIP->setObjectName(QStringLiteral("lbIP"));
    octets->addWidget(lbIP, 0, 2, Qt::AlignRight | Qt::AlignVCenter);
    lbIP_to1 = boldLabel(strip, QStringLiteral("to"));
    lbIP_to1->setObjectName(QStringLiteral("lbIP_to1"));
    octets->addWidget(lbIP_to1, 1, 2, Qt::AlignRight | Qt::AlignVCenter);
    octets->setColumnMinimumWidth(3, 4);

    OctetBox* const ip1_1 = octetBox(strip, "IP1_1", 192);
    OctetBox* const ip1_2 = octetBox(strip, "IP1_2", 168);
    OctetBox* const ip1_3 = octetBox(strip, "IP1_3", 0);
    OctetBox* const ip1_4 = octetBox(strip, "IP1_4", 1);
    OctetBox* const ip2_1 = octetBox(strip, "IP2_1", 192);
    OctetBox* const ip2_2 = octetBox(strip, "IP2_2", 168);
    OctetBox* const ip2_3 = octetBox(strip, "IP2_3", 0);
    OctetBox* const ip2_4 = octetBox(strip, "IP2_4", 255);
    IP1_1 = ip1_1;
    IP1_2 = ip1_2;
    IP1_3 = ip1_3;
    IP1_4 = ip1_4;
    IP2_1 = ip2_1;
    IP2_2 = ip2_2;
    IP2_3 = ip2_3;
    IP2_4 = ip2_4;
    lbdot1 = dotLabel(strip, "lbdot1");
    lbdot2 = dotLabel(strip, "lbdot2");
    lbdot3 = dotLabel(strip, "lbdot3");

    const std::vector<OctetBox*> first = {ip1_1, ip1_2, ip1_3, ip1_4};
    const std::vector<OctetBox*> second = {ip2_1, ip2_2, ip2_3, ip2_4};
    QLabel* secondDots[] = {lbdot1, lbdot2, lbdot3};
    for (std::size_t i = 0; i < 4; ++i) {
        const int column = 4 + 2 * static_cast<int>(i);
        octets->addWidget(first[i], 0, column);
        octets->addWidget(second[i], 1, column);
        if (i < 3) {
            QLabel* dot = dotLabel(strip);
            octets->addWidget(dot, 0, column + 1);
            octets->addWidget(secondDots[i], 1, column + 1);
            m_stripDots.push_back(dot);
            m_stripDots.push_back(secondDots[i]);
        }
    }
    // "127.0.0.1" typed into the first box fills the row, and so does a pasted address.
    linkOctetRow(first);
    linkOctetRow(second);
    // The range end shares its first three octets with the start; only its last octet is
    // ever edited, and only with the range option on.
    for (QWidget* w : std::initializer_list<QWidget*>{IP2_1, IP2_2, IP2_3, lbdot1, lbdot2, IP2_4,
                                                      lbIP_to1, lbdot3})
        w->setEnabled(false);
    row->addLayout(octets);
    row->addWidget(separator(strip));

    // Options: the seconds box lies over the blank run of the auto refresh caption.
    auto* options = new QWidget(strip);
    options->setObjectName(QStringLiteral("pnOptions"));
    auto* optionRows = new QVBoxLayout(options);
    optionRows->setContentsMargins(0, 0, 0, 0);
    optionRows->setSpacing(4);
    cbCheckHost = new QCheckBox(QStringLiteral("Check hostname if host response"), options);
    cbCheckHost->setObjectName(QStringLiteral("cbCheckHost"));
    cbCheckHost->setToolTip(QStringLiteral("Check hostname"));
    cbAutorefresh = new QCheckBox(kAutorefreshCaption, options);
    cbAutorefresh->setObjectName(QStringLiteral("cbAutorefresh"));
    optionRows->addWidget(cbCheckHost);
    optionRows->addWidget(cbAutorefresh);

    edSecRefresh = new QSpinBox(options);
    edSecRefresh->setObjectName(QStringLiteral("edSecRefresh"));
    edSecRefresh->setRange(1, 99);
    edSecRefresh->setValue(10);
    edSecRefresh->setAlignment(Qt::AlignCenter);
    edSecRefresh->setFrame(false);
    edSecRefresh->setButtonSymbols(QAbstractSpinBox::NoButtons);
    edSecRefresh->setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    guardWheel(edSecRefresh);
    edSecRefresh->raise();

    for (QCheckBox* box : {cbCheckHost, cbAutorefresh})
        setCaptionColour(box, Qt::black);

    auto placeSeconds = [this] {
        QStyleOptionButton option;
        option.initFrom(cbAutorefresh);
        option.text = cbAutorefresh->text();
        const QRect contents = cbAutorefresh->style()->subElementRect(QStyle::SE_CheckBoxContents,
                                                                      &option, cbAutorefresh);
        const QFontMetrics metrics(cbAutorefresh->font());
        const int lead = metrics.horizontalAdvance(kAutorefreshLead);
        const int gap = metrics.horizontalAdvance(kAutorefreshGap);
        const int height = qMin(qMax(20, metrics.height() + 4), cbAutorefresh->height());
        const QPoint origin = cbAutorefresh->geometry().topLeft();
        edSecRefresh->setGeometry(
            origin.x() + contents.x() + lead, origin.y() + (cbAutorefresh->height() - height) / 2,
            qMax(22, gap - metrics.horizontalAdvance(QLatin1Char(' '))), height);
    };

    // The two option captions turn blue while they hold the focus; the seconds box
    // follows its check box wherever the layout puts it.
    auto* hook = new EventHook(this, [this, placeSeconds](QObject* watched, QEvent* event) {
        if (watched == cbAutorefresh &&
            (event->type() == QEvent::Move || event->type() == QEvent::Resize ||
             event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange))
            placeSeconds();
        if (event->type() == QEvent::FocusIn)
            setCaptionColour(static_cast<QWidget*>(watched), Qt::blue);
        else if (event->type() == QEvent::FocusOut)
            setCaptionColour(static_cast<QWidget*>(watched), Qt::black);
        return false;
    });
    cbCheckHost->installEventFilter(hook);
    cbAutorefresh->installEventFilter(hook);
    row->addWidget(options);
    row->addStretch(1);
    row->addWidget(separator(strip));

    SpeedButton1 = pictureButton(strip, "SpeedButton1", QStringLiteral("Advance"),
                                 paintedIcon(kButtonDesign, paintMonitorQuestion));
    row->addWidget(SpeedButton1);

    // Enter anywhere in the strip scans, once the box being typed in has taken its value:
    // the inputs pass the key on when they have no use for it.
    auto* enter = new EventHook(this, [this](QObject*, QEvent* event) {
        if (event->type() != QEvent::KeyPress)
            return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter)
            return false;
        SpeedButton6Click();
        return true;
    });
    strip->installEventFilter(enter);
    // A larger font makes room for itself; the strip is sized for it now and whenever the
    // font changes.
    auto* fontWatch = new EventHook(this, [this](QObject*, QEvent* event) {
        if (event->type() == QEvent::FontChange)
            fitStripToFont();
        return false;
    });
    strip->installEventFilter(fontWatch);
    m_strip = strip;
    fitStripToFont();

    // Keyboard order across the strip; greyed boxes are passed over by Qt itself.
    QWidget* order[] = {IP1_1, IP1_2, IP1_3, IP1_4,       cbIP1range,    IP2_1,
                        IP2_2, IP2_3, IP2_4, cbCheckHost, cbAutorefresh, edSecRefresh};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);
}

void TfoMain::fitToScreen()
{
    const QScreen* screen = this->screen();
    if (!screen)
        return;
    // The window opens within the part of the screen that panels leave free, frame
    // included. Until a window manager has framed it its frame is not known: room is kept
    // for a title bar and borders.
    const QRect area = screen->availableGeometry();
    const QSize frame = (frameGeometry().size() - size()).expandedTo(kFrameAllowance);
    const QSize wanted = size().expandedTo(minimumSizeHint());
    resize(wanted.boundedTo(area.size() - frame));
}

void TfoMain::fitStripToFont()
{
    // At the usual font the strip keeps the sizes it was laid out for (boxes of 32 by 20,
    // 65 pixels high); a larger font gets boxes that hold "255", dots that do not run into
    // the digits, whole button captions and a strip as high as its contents.
    const QFont font = m_strip->font();
    const QFontMetrics metrics(font);
    const int boxHeight = std::max(20, metrics.height() + 4);
    const int boxWidth = std::max(32, metrics.horizontalAdvance(QStringLiteral("255")) + 10);
    for (QSpinBox* box : {IP1_1, IP1_2, IP1_3, IP1_4, IP2_1, IP2_2, IP2_3, IP2_4})
        box->setFixedSize(boxWidth, boxHeight);

    QFont dotFont = font;
    dotFont.setBold(true);
    if (font.pointSizeF() > 0)
        dotFont.setPointSizeF(font.pointSizeF() * 1.6);
    else
        dotFont.setPixelSize(qRound(font.pixelSize() * 1.6));
    const int dotWidth = std::max(7, QFontMetrics(dotFont).horizontalAdvance(QLatin1Char('.')));
    for (QLabel* dot : m_stripDots) {
        dot->setFont(dotFont);
        dot->setFixedSize(dotWidth, boxHeight);
    }

    for (QToolButton* button : {SpeedButton6, SpeedButton1}) {
        button->setMinimumWidth(0);
        button->setMinimumWidth(std::max(54, button->sizeHint().width()));
    }

    QLayout* row = m_strip->layout();
    row->invalidate();
    m_strip->setFixedHeight(std::max(kStripHeight, row->minimumSize().height()));
}

void TfoMain::setupReportView()
{
    m_reportView = new ReportView(centralWidget());
    WebBrowser1 = m_reportView;
    WebBrowser1->setObjectName(QStringLiteral("WebBrowser1"));
    auto* page = new ReportPage(WebBrowser1);
    // Queued: the console's ping runs for seconds with an event loop of its own, which must
    // not run inside the engine's navigation callback. The page has cancelled the
    // navigation already, so the report stays shown throughout.
    connect(page, &ReportPage::hostLinkActivated, this, &TfoMain::WebBrowser1BeforeNavigate2,
            Qt::QueuedConnection);
    WebBrowser1->setPage(page);
    auto* column = static_cast<QVBoxLayout*>(centralWidget()->layout());
    column->addWidget(WebBrowser1, 1);

    lbChanges = new ChangeLine(centralWidget());
    column->addWidget(lbChanges);
    // The line's addresses go where the report's links go, queued for the same reason.
    connect(lbChanges, &ChangeLine::hostActivated, this, &TfoMain::WebBrowser1BeforeNavigate2,
            Qt::QueuedConnection);
    connect(lbChanges, &ChangeLine::changesRequested, this, &TfoMain::Changes1Click);
    m_notifier = new DesktopNotifier(this);
    connect(m_notifier, &DesktopNotifier::serviceChecked, this, &TfoMain::tellNotificationService);
}

void TfoMain::setupMenus()
{
    // Each caption marks the letter that opens it with Alt (menus) or picks it (items).
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("File1"));
    QMenu* save = file->addMenu(QStringLiteral("&Save results to ..."));
    save->setObjectName(QStringLiteral("Saveresultsto1"));
    HTML1 = save->addAction(QStringLiteral("&HTML"));
    HTML1->setObjectName(QStringLiteral("HTML1"));
    XLS1 = save->addAction(QStringLiteral("&XLS"));
    XLS1->setObjectName(QStringLiteral("XLS1"));
    file->addSeparator();
    Exit1 = file->addAction(QStringLiteral("E&xit"));
    Exit1->setObjectName(QStringLiteral("Exit1"));

    QMenu* options = menuBar()->addMenu(QStringLiteral("&Options"));
    options->setObjectName(QStringLiteral("Options1"));
    Refresh1 = options->addAction(QStringLiteral("&Refresh"));
    Refresh1->setObjectName(QStringLiteral("Refresh1"));
    // F5 scans wherever the focus is in the window, the report included.
    Refresh1->setShortcut(QKeySequence(Qt::Key_F5));
    options->addSeparator();
    Advancedscan1 = options->addAction(QStringLiteral("&Advanced scan"));
    Advancedscan1->setObjectName(QStringLiteral("Advancedscan1"));
    options->addSeparator();
    Notifyofchanges1 = options->addAction(QStringLiteral("&Notify of changes"));
    Notifyofchanges1->setObjectName(QStringLiteral("Notifyofchanges1"));
    Notifyofchanges1->setCheckable(true);
    Changes1 = options->addAction(QStringLiteral("&Changes..."));
    Changes1->setObjectName(QStringLiteral("Changes1"));
    Showdevices1 = options->addAction(QStringLiteral("&Show devices that ignore ping"));
    Showdevices1->setObjectName(QStringLiteral("Showdevices1"));
    Showdevices1->setCheckable(true);
    Goneafter1 = options->addAction(QStringLiteral("&Gone after..."));
    Goneafter1->setObjectName(QStringLiteral("Goneafter1"));

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("Help1"));
    About1 = help->addAction(QStringLiteral("&About"));
    About1->setObjectName(QStringLiteral("About1"));

    connect(HTML1, &QAction::triggered, this, &TfoMain::HTML1Click);
    connect(XLS1, &QAction::triggered, this, &TfoMain::XLS1Click);
    connect(Exit1, &QAction::triggered, this, &QWidget::close);
    connect(Refresh1, &QAction::triggered, this, &TfoMain::SpeedButton6Click);
    connect(Advancedscan1, &QAction::triggered, this, &TfoMain::Advancedscan1Click);
    connect(About1, &QAction::triggered, this, &TfoMain::About1Click);
    connect(Changes1, &QAction::triggered, this, &TfoMain::Changes1Click);
    connect(Notifyofchanges1, &QAction::triggered, this, &TfoMain::Notifyofchanges1Click);
    connect(Showdevices1, &QAction::toggled, this, [](bool on) { tessaly::setShowDevices(on); });
    connect(Goneafter1, &QAction::triggered, this, &TfoMain::Goneafter1Click);
}

void TfoMain::Goneafter1Click()
{
    bool ok = false;
    const int rounds = QInputDialog::getInt(
        this, QStringLiteral("Gone after"),
        QStringLiteral("Call a host gone after this many scans in a row without an answer:"),
        m_goneAfter, 1, kMostGoneAfter, 1, &ok);
    if (ok)
        m_goneAfter = rounds;
}

QString TfoMain::settingsPath() const
{
    return QDir(WorkDir).filePath(QString::fromLatin1(tessaly::kSettingsFileName));
}

namespace {

// The inputs kept in section "system", each with its field of the settings: loading and
// saving walk the same lists.
struct StoredFlag
{
    QCheckBox* TfoMain::*box;
    bool tessaly::SystemSettings::*field;
};

struct StoredNumber
{
    QSpinBox* TfoMain::*box;
    int tessaly::SystemSettings::*field;
};

constexpr StoredFlag kStoredFlags[] = {
    {&TfoMain::cbCheckHost, &tessaly::SystemSettings::cbCheckHost},
    {&TfoMain::cbAutorefresh, &tessaly::SystemSettings::cbAutorefresh},
    {&TfoMain::cbIP1range, &tessaly::SystemSettings::cbIP1range},
};

constexpr StoredNumber kStoredNumbers[] = {
    {&TfoMain::IP1_1, &tessaly::SystemSettings::IP1_1},
    {&TfoMain::IP1_2, &tessaly::SystemSettings::IP1_2},
    {&TfoMain::IP1_3, &tessaly::SystemSettings::IP1_3},
    {&TfoMain::IP1_4, &tessaly::SystemSettings::IP1_4},
    {&TfoMain::IP2_1, &tessaly::SystemSettings::IP2_1},
    {&TfoMain::IP2_2, &tessaly::SystemSettings::IP2_2},
    {&TfoMain::IP2_3, &tessaly::SystemSettings::IP2_3},
    {&TfoMain::IP2_4, &tessaly::SystemSettings::IP2_4},
    {&TfoMain::edSecRefresh, &tessaly::SystemSettings::edSecRefresh},
};

} // namespace

void TfoMain::loadSettings()
{
    const tessaly::Profile profile(QFile::encodeName(settingsPath()).toStdString());
    const tessaly::SystemSettings s = tessaly::loadSystemSettings(profile);
    // Told once, as soon as the window is up; the file is then left alone at close.
    m_settingsReadRefused = profile.readStatus() == tessaly::ReadStatus::Refused;
    if (m_settingsReadRefused) {
        const QString text = QString::fromLocal8Bit(profile.readError().c_str()) +
                             QStringLiteral("\n\nThe program starts with the default settings "
                                            "and leaves that file as it is.");
        QTimer::singleShot(0, this, [this, text] { ShowError(this, text); });
    }
    // The reactions run once below, after every input holds its stored value.
    for (const StoredFlag& flag : kStoredFlags) {
        const QSignalBlocker blocker(this->*flag.box);
        (this->*flag.box)->setChecked(s.*flag.field);
    }
    for (const StoredNumber& number : kStoredNumbers) {
        const QSignalBlocker blocker(this->*number.box);
        (this->*number.box)
            ->setValue(s.*number.field); // out-of-range values end at the nearer bound
    }
    Notifyofchanges1->setChecked(profile.readString(kChangesSection, kNotifyKey, "FALSE") ==
                                 "TRUE");
    Showdevices1->setChecked(tessaly::loadShowDevices(profile));
    // Anything but a number from 1 to kMostGoneAfter reads as 1: gone at the first miss.
    bool number = false;
    const int goneAfter = QString::fromStdString(profile.readString(kChangesSection, kGoneAfterKey,
                                                                    "1"))
                              .toInt(&number);
    m_goneAfter = number && goneAfter >= 1 && goneAfter <= kMostGoneAfter ? goneAfter : 1;
    tessaly::setShowDevices(Showdevices1->isChecked());
    Timer2->setInterval(edSecRefresh->value() * 1000);
    // The stored end is what the user left there: the click's 255 is for a fresh tick only.
    linkRangeEnd(cbIP1range->isChecked(), false);
    cbAutorefreshClick();
    tessaly::setCheckHostname(cbCheckHost->isChecked());
}

bool TfoMain::saveSettings()
{
    tessaly::SystemSettings s;
    for (const StoredFlag& flag : kStoredFlags)
        s.*flag.field = (this->*flag.box)->isChecked();
    for (const StoredNumber& number : kStoredNumbers)
        s.*number.field = (this->*number.box)->value();

    tessaly::Profile profile(QFile::encodeName(settingsPath()).toStdString());
    const bool notify = Notifyofchanges1->isChecked();
    // A file that never had the option on stays as it always was: section "system" alone.
    const bool keepNotify = notify || !profile.readSection(kChangesSection).empty();
    const bool keepGoneAfter =
        m_goneAfter != 1 || !profile.readString(kChangesSection, kGoneAfterKey, "").empty();
    if (tessaly::saveSystemSettings(profile, s) &&
        (!keepNotify ||
         (profile.writeString(kChangesSection, kNotifyKey, notify ? "TRUE" : "FALSE") &&
          profile.store())) &&
        (!keepGoneAfter ||
         (profile.writeString(kChangesSection, kGoneAfterKey, std::to_string(m_goneAfter)) &&
          profile.store())) &&
        tessaly::saveShowDevices(profile, Showdevices1->isChecked())) {
        m_settingsError.clear();
        return true;
    }
    m_settingsError = QString::fromLocal8Bit(profile.lastError().c_str());
    return false;
}

void TfoMain::closeEvent(QCloseEvent* event)
{
    // A ping console's run ends with the program; its ping is interrupted, not left behind.
    ConsoleRuns::instance().stopAll();
    // Nothing starts or finishes a scan any more, not even while a box below is open.
    Timer1->stop();
    Timer2->stop();
    m_repeatAfterConsoleRun = false;
    if (!m_settingsReadRefused && !saveSettings()) {
        QString text = QStringLiteral("The settings could not be saved to %1").arg(settingsPath());
        if (!m_settingsError.isEmpty())
            text += QStringLiteral(":\n") + m_settingsError;
        ShowError(this, text);
    }
    event->accept();
    emit closed();
}

void TfoMain::Navigate(const QString& path, const QString& report)
{
    // A plain path is a local file; a text with a scheme ("http:", "file:", ...) is an
    // address as it stands. Address schemes have two letters or more: "a:b" is a path.
    const QUrl asUrl(path);
    const bool isAddress = asUrl.isValid() && asUrl.scheme().size() > 1;
    m_reportView->showReport(isAddress ? asUrl : QUrl::fromLocalFile(path), report);
}

QString TfoMain::rangeReportName(const tessaly::RangeReportInput& report)
{
    // What the range report's heading names, and the slots of its grid.
    const auto address = [](const std::array<std::string, 4>& octets) {
        QStringList parts;
        for (const std::string& octet : octets)
            parts.append(QString::fromStdString(octet));
        return parts.join(u'.');
    };
    return QStringLiteral("range %1 - %2, %3 to %4")
        .arg(address(report.start), address(report.end))
        .arg(report.first)
        .arg(report.last);
}

void TfoMain::SpeedButton6Click()
{
    startRangeScan();
}

void TfoMain::Timer1Timer()
{
    rangeRun->poll();
}

void TfoMain::BuildHTMLResult()
{
    rangeRun->finish();
}

void TfoMain::HTML1Click()
{
    saveReportCopy(this, WorkDir, SaveDialog1);
}

void TfoMain::XLS1Click()
{
    exportWorkbook(this, rangeRun->lastRangeReport, WorkDir);
}

void TfoMain::WebBrowser1BeforeNavigate2(const QString& host)
{
    Winping(host);
}

tessaly::RangeScanInputs TfoMain::rangeInputs() const
{
    tessaly::RangeScanInputs inputs;
    inputs.start = {IP1_1->value(), IP1_2->value(), IP1_3->value(), IP1_4->value()};
    inputs.end = {IP2_1->value(), IP2_2->value(), IP2_3->value(), IP2_4->value()};
    inputs.rangeMode = cbIP1range->isChecked();
    inputs.link = Showdevices1->isChecked();
    return inputs;
}

QString TfoMain::emptyOctet() const
{
    // Every box the scan reads shows a whole number. A box that the user has emptied (and
    // not yet left, which would bring its number back) keeps the number it held before as
    // its value; scanning that would scan what is no longer shown.
    const QSpinBox* const start[] = {IP1_1, IP1_2, IP1_3, IP1_4};
    for (int i = 0; i < 4; ++i)
        if (!start[i]->hasAcceptableInput())
            return QStringLiteral("octet %1 of the start address is empty").arg(i + 1);
    if (cbIP1range->isChecked() && !IP2_4->hasAcceptableInput())
        return QStringLiteral("the last octet of the range is empty");
    return {};
}

void TfoMain::startRangeScan()
{
    Timer2->stop();
    const QString empty = emptyOctet();
    if (empty.isEmpty())
        rangeRun->start(rangeInputs());
    else
        rangeRun->refuse(QString::fromLatin1(tessaly::kRangeInputError), empty);
}

void TfoMain::showRangeOutcome(const tessaly::RangeScanOutcome& outcome, const QString& path)
{
    Navigate(path, rangeReportName(outcome.report));

    // Said above the report at every such scan, until one can send again; no box, which
    // auto refresh would bring back every few seconds.
    tellIcmpPermission(outcome.icmpRefused);
    tellChanges(outcome.historyKey, outcome.report.results, outcome.report.link.shown);

    cbAutorefreshClick();
}

void TfoMain::Winping(const QString& host)
{
    // One console run at a time: a link taken in while one runs opens its console after it.
    if (ConsoleRuns::instance().underWay()) {
        connect(
            &ConsoleRuns::instance(), &ConsoleRuns::ended, this, [this, host] { Winping(host); },
            Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
        return;
    }
    // Parented to the main window (as a window of its own) so that every console lives as
    // long as the program's main window; each followed link leaves one more.
    auto* console = new TfoWinping(this);
    console->edIP->setText(host);
    FadeIn(console);
    ShowWait();
    console->SpeedButton6Click();
    HideWait();
}

void TfoMain::cbIP1rangeClick()
{
    linkRangeEnd(cbIP1range->isChecked());
}

void TfoMain::OctetChange()
{
    copyNetworkToRangeEnd();
}

void TfoMain::edSecRefreshChange()
{
    setRefreshPeriod(edSecRefresh->value());
}

void TfoMain::cbAutorefreshClick()
{
    setAutoRefresh(cbAutorefresh->isChecked());
}

void TfoMain::cbCheckHostClick()
{
    tessaly::setCheckHostname(cbCheckHost->isChecked());
}

void TfoMain::Advancedscan1Click()
{
    openAdvancedScan();
}

void TfoMain::About1Click()
{
    openAbout();
}

void TfoMain::Changes1Click()
{
    TfoChanges* changes = TfoChanges::open(this, history());
    connect(changes, &TfoChanges::hostActivated, this, &TfoMain::WebBrowser1BeforeNavigate2,
            Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
    connect(changes, &TfoChanges::cleared, lbChanges, &ChangeLine::forgetChange,
            Qt::UniqueConnection);
}

void TfoMain::Notifyofchanges1Click(bool checked)
{
    m_tellNoService = checked;
    if (checked)
        m_notifier->checkService();
    else
        lbChanges->setNotificationRemark(QString());
}

void TfoMain::tellNotificationService(bool answers, const QString& why)
{
    if (answers || !Notifyofchanges1->isChecked()) {
        lbChanges->setNotificationRemark(QString());
        m_tellNoService = false;
        return;
    }
    const QString remark =
        QStringLiteral("Changes cannot be shown as desktop notifications: no notification "
                       "service answers on the session bus");
    lbChanges->setNotificationRemark(
        remark + (why.isEmpty() ? QString() : QStringLiteral(" (") + why + u')') + u'.');
    // Once per switch of the option, not at every notification of an automatic repeat.
    if (std::exchange(m_tellNoService, false))
        ShowMessage(this, remark + QStringLiteral(".\n\nThe option stays on: notifications are "
                                                  "shown once a notification service runs."));
}

void TfoMain::linkRangeEnd(bool rangeOn, bool toWholeNetwork)
{
    IP2_4->setEnabled(rangeOn);
    lbIP_to1->setEnabled(rangeOn);
    lbdot3->setEnabled(rangeOn);
    if (rangeOn) {
        copyNetworkToRangeEnd();
        if (toWholeNetwork)
            IP2_4->setValue(255);
    }
}

// The range's end always lies in the start's network; only its last octet is its own.
void TfoMain::copyNetworkToRangeEnd()
{
    IP2_1->setValue(IP1_1->value());
    IP2_2->setValue(IP1_2->value());
    IP2_3->setValue(IP1_3->value());
}

void TfoMain::setRefreshPeriod(int seconds)
{
    // On a running timer this starts the wait over with the new period.
    Timer2->setInterval(seconds * 1000);
}

void TfoMain::setAutoRefresh(bool on)
{
    if (!on) {
        Timer2->stop();
        return;
    }
    // While a scan runs its report re-arms the timer when it is shown. A refused range
    // leaves the poll on with no scan to judge: that must not keep the repeat off.
    if (rangeRun->beingPolled())
        return;
    setRefreshPeriod(edSecRefresh->value());
    Timer2->start();
}

void TfoMain::repeatScan()
{
    if (ConsoleRuns::instance().underWay()) {
        Timer2->stop();
        m_repeatAfterConsoleRun = true;
        return;
    }
    SpeedButton6Click();
}

void TfoMain::consoleRunsEnded()
{
    if (std::exchange(m_repeatAfterConsoleRun, false) && cbAutorefresh->isChecked())
        repeatScan();
}

void TfoMain::openAdvancedScan()
{
    auto* scan = new TfoAdvScan(WorkDir, dtPingRes, this);
    connect(scan, &TfoAdvScan::reportWritten, this,
            [this](const QString& path, const tessaly::NetworkScanOutcome& outcome) {
                showReport(path, QString::fromStdString(outcome.reportName));
                if (!outcome.historyKey.empty())
                    tellChanges(outcome.historyKey, outcome.rows, outcome.report.link.shown);
                tellIcmpPermission(outcome.icmpRefused);
            });
    FadeIn(scan);
}

void TfoMain::showReport(const QString& path, const QString& report)
{
    Navigate(path, report);
    cbAutorefreshClick();
}

QString TfoMain::historyPath() const
{
    return QDir(WorkDir).filePath(QString::fromLatin1(tessaly::kHistoryFileName));
}

tessaly::ScanHistory& TfoMain::history()
{
    const std::string path = QFile::encodeName(historyPath()).toStdString();
    if (m_history && m_history->path() == path)
        m_history->reload(); // another run in the same folder may have recorded since
    else
        m_history = std::make_unique<tessaly::ScanHistory>(path);
    return *m_history;
}

void TfoMain::tellChanges(const std::string& key, const std::vector<tessaly::PingResult>& results,
                          bool link)
{
    tessaly::ScanHistory& history = this->history();
    // Every host would be gone for want of permission, not of hosts: the scan is not
    // compared, and the last one that could send stays what the next is compared with.
    if (tessaly::sentNoEcho(results)) {
        lbChanges->showNotCompared(history.latestChanges(key));
        TfoChanges::follow(this, history);
        return;
    }
    const std::optional<std::vector<tessaly::HostState>> before = history.previous(key);
    tessaly::ScanChanges changes =
        tessaly::compareScans(before.value_or(std::vector<tessaly::HostState>{}),
                              history.previousLink(key), results, link);
    std::vector<tessaly::HostState> states = tessaly::hostStates(results);
    // Gone only after m_goneAfter scans in a row without an answer: until then the host is
    // kept as it was, with the scans it missed, and the line says since when.
    QStringList notAnswering;
    if (before && m_goneAfter > 1) {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        std::vector<std::string> gone;
        std::set<std::string> seen; // a network listed twice has its rows twice
        for (const std::string& host : changes.goneHosts) {
            if (!seen.insert(host).second)
                continue;
            const auto was = std::find_if(before->begin(), before->end(),
                                          [&](const tessaly::HostState& s) { return s.host == host; });
            if (was == before->end() || was->missed + 1 >= m_goneAfter) {
                gone.push_back(host);
                continue;
            }
            tessaly::HostState held = *was;
            ++held.missed;
            if (held.missingSince == 0)
                held.missingSince = now;
            for (tessaly::HostState& s : states)
                if (s.host == host)
                    s = held;
            const QDateTime since = QDateTime::fromSecsSinceEpoch(held.missingSince);
            notAnswering.append(
                QString::fromStdString(host) + QStringLiteral(" not answering since ") +
                since.toString(since.date() == QDate::currentDate()
                                   ? QStringLiteral("HH:mm:ss")
                                   : QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        }
        changes.goneHosts = std::move(gone);
    }
    // Without an earlier scan of the addresses every host would be new: nothing is told.
    const std::vector<tessaly::ChangeRecord> records =
        before ? tessaly::changeRecords(key, changes, QDateTime::currentSecsSinceEpoch())
               : std::vector<tessaly::ChangeRecord>{};
    std::string error;
    const bool kept = history.record(key, states, &error, records, link);
    // The line keeps the last change of these addresses until a newer one; one that could
    // not be kept is still told.
    const bool lost = !kept && history.heldBack().empty() && !records.empty();
    lbChanges->showScan(changes.answering, link ? changes.present : -1,
                        lost ? records : history.latestChanges(key));
    lbChanges->setNotAnswering(notAnswering.join(QStringLiteral(", ")));
    TfoChanges::follow(this, history);
    // No box: auto refresh would bring it back every few seconds. The line says it, and
    // its tooltip says why.
    if (!history.heldBack().empty()) {
        lbChanges->setNote(QStringLiteral("kept for this session only"),
                           QString::fromStdString(history.heldBack()));
    } else {
        lbChanges->setNote(kept ? QString() : QStringLiteral("not kept for the next comparison"),
                           QString::fromStdString(error));
    }

    // Told once a run: the reports go on without makers.
    if (const std::string problem = tessaly::processVendors().takeProblem(); !problem.empty())
        ShowMessage(this, QString::fromStdString(problem));

    if (!before || !changes.any() || !cbAutorefresh->isChecked() || !Notifyofchanges1->isChecked())
        return;
    const auto list = [](const std::vector<std::string>& hosts) {
        constexpr std::size_t kMostNamed = 10;
        QStringList names;
        for (std::size_t i = 0; i < std::min(hosts.size(), kMostNamed); ++i)
            names.append(QString::fromStdString(hosts[i]));
        QString text = names.join(QStringLiteral(", "));
        if (hosts.size() > kMostNamed)
            text += QStringLiteral(" and %1 more").arg(hosts.size() - kMostNamed);
        return text;
    };
    QStringList body;
    if (!changes.newHosts.empty())
        body.append(QStringLiteral("new: ") + list(changes.newHosts));
    if (!changes.goneHosts.empty())
        body.append(QStringLiteral("gone: ") + list(changes.goneHosts));
    const QString counts =
        link ? QStringLiteral("%1 answering, %2 present").arg(changes.answering).arg(changes.present)
             : QStringLiteral("%1 answering").arg(changes.answering);
    m_notifier->notify(QStringLiteral("%1: %2 new, %3 gone")
                           .arg(counts)
                           .arg(changes.newHosts.size())
                           .arg(changes.goneHosts.size()),
                       body.join(u'\n'));
}

void TfoMain::tellIcmpPermission(bool refused)
{
    pnPermission->scanEnded(refused);
}

void TfoMain::openAbout()
{
    FadeIn(new Tfoabout(this));
}

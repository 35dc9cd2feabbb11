#include "console/uWinping.h"

#include "console/consolerun.h"
#include "console/core/pingcommand.h"
#include "widgets/messages.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QSpinBox>
#include <QStringList>
#include <QStyle>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QLabel* makeLabel(const char* name, const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    return label;
}

// The busy cursor for the length of a run, also when the run was started from the run
// button rather than by an opener that shows the wait indicator.
struct BusyCursor
{
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// A window manager's title bar and borders, before it has framed the window.
constexpr QSize kFrameAllowance(12, 48);

const QString kRunHint = QStringLiteral("Open all resources");
const QString kStopHint = QStringLiteral("Stop ping (Esc)");

// A red square, the sign for "stop" that the run button shows while ping runs.
QIcon stopIcon()
{
    QIcon icon;
    for (int scale : {1, 2}) {
        QPixmap pixmap(24 * scale, 24 * scale);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(scale, scale);
        p.setPen(QPen(QColor(128, 16, 16), 1.2));
        p.setBrush(QColor(214, 40, 40));
        p.drawRoundedRect(QRectF(4.5, 4.5, 15, 15), 2.5, 2.5);
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

// The lines of one run that the pane shows while ping runs: they stand at the pane's end,
// from start on, and they are the first lines of the run's output.
struct TfoWinping::LiveOutput
{
    int start = 0;             // the pane's end when the run began
    bool paneHadLines = false; // paneHasLines then
    std::vector<std::string> lines;
    bool withdrawn = false; // the pane shows none of them (any more): the run's end adds all
};

// The console's side of one run: its look, its stop control, and its place in ConsoleRuns.
class TfoWinping::RunUnderWay
{
public:
    explicit RunUnderWay(TfoWinping* console) : m_console(console)
    {
        if (console->m_runs++ == 0) {
            console->m_stopRequested = false;
            console->showRunning(true);
        }
        ConsoleRuns::instance().begin(console);
    }
    ~RunUnderWay()
    {
        TfoWinping* console = m_console.data();
        if (console && --console->m_runs == 0)
            console->showRunning(false);
        ConsoleRuns::instance().end(console);
    }
    RunUnderWay(const RunUnderWay&) = delete;
    RunUnderWay& operator=(const RunUnderWay&) = delete;

private:
    QPointer<TfoWinping> m_console;
};

TfoWinping::TfoWinping(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName("foWinping");
    setWindowTitle("Windows ping");
    resize(870, 640);
    move(259, 229);
    setWindowOpacity(0);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(setupPanel());

    mmWinPing = new QPlainTextEdit(this);
    mmWinPing->setObjectName("mmWinPing");
    mmWinPing->setReadOnly(true);
    // Nothing to undo in a pane that only ever grows or empties; the undo stack would keep
    // every run's output a second time.
    mmWinPing->setUndoRedoEnabled(false);
    mmWinPing->setFrameShape(QFrame::NoFrame);
    mmWinPing->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmWinPing->setTabChangesFocus(true);
    QFont font("Arial");
    font.setPixelSize(13);
    mmWinPing->setFont(font);
    layout->addWidget(mmWinPing);

    setTabOrder(edCount, edSize);
    setTabOrder(edSize, edTTL);
    setTabOrder(edTTL, edWait);
    setTabOrder(edWait, edIP);
    setTabOrder(edIP, mmWinPing);

    connect(SpeedButton6, &QToolButton::clicked, this, &TfoWinping::SpeedButton6Click);
    connect(SpeedButton14, &QToolButton::clicked, this, &TfoWinping::SpeedButton14Click);
    connect(edIP, &QLineEdit::returnPressed, this, &TfoWinping::edIPReturnPressed);

    // The first click on the run button must not stop the run that it began when it was
    // half of a double click: the stop control takes clicks once that time has passed.
    m_armStop = new QTimer(this);
    m_armStop->setSingleShot(true);
    connect(m_armStop, &QTimer::timeout, this, [this] { SpeedButton6->setEnabled(true); });
    SpeedButton6->installEventFilter(this);

    keepOnScreen();
}

TfoWinping::~TfoWinping() = default;

QWidget* TfoWinping::setupPanel()
{
    Panel15 = new QWidget(this);
    Panel15->setObjectName("Panel15");
    Panel15->setFixedHeight(65);
    Panel15->setAutoFillBackground(true);
    QPalette grey = Panel15->palette();
    grey.setColor(QPalette::Window, QColor(0xd3, 0xd3, 0xd3));
    Panel15->setPalette(grey);

    // Flat buttons that never take the focus, so the tab order is the inputs' alone.
    SpeedButton6 = new QToolButton(Panel15);
    SpeedButton6->setObjectName("SpeedButton6");
    SpeedButton6->setAutoRaise(true);
    SpeedButton6->setFocusPolicy(Qt::NoFocus);
    SpeedButton6->setFixedSize(34, 34);
    SpeedButton6->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    SpeedButton6->setIconSize(QSize(24, 24));
    SpeedButton6->setToolTip(kRunHint);

    SpeedButton14 = new QToolButton(Panel15);
    SpeedButton14->setObjectName("SpeedButton14");
    SpeedButton14->setAutoRaise(true);
    SpeedButton14->setFocusPolicy(Qt::NoFocus);
    SpeedButton14->setFixedSize(34, 13);
    SpeedButton14->setText("clear");
    QFont small = SpeedButton14->font();
    small.setPixelSize(10);
    SpeedButton14->setFont(small);
    // The style's padding would leave no room for the text in 13 pixels.
    SpeedButton14->setStyleSheet("QToolButton { padding: 0px; margin: 0px; border: none; }"
                                 "QToolButton:hover { background: #e8e8e8; }");

    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(1);
    buttons->addWidget(SpeedButton6);
    buttons->addWidget(SpeedButton14);
    buttons->addStretch();

    Label10 = makeLabel("Label10", "IP", Panel15);
    QFont bold = Label10->font();
    bold.setBold(true);
    bold.setPixelSize(16);
    Label10->setFont(bold);
    edIP = new QLineEdit(Panel15);
    edIP->setObjectName("edIP");
    edIP->setFixedWidth(173);

    Label11 = makeLabel("Label11", "Count", Panel15);
    // ping without a count would never end, so 0 sends as many as the default.
    edCount = addNumberInput("edCount", 4, "Record route for count hops\n0 sends 4 echo requests");
    Label12 = makeLabel("Label12", "Size", Panel15);
    edSize = addNumberInput("edSize", 32, "Send buffer size");
    Label14 = makeLabel("Label14", "TTL", Panel15);
    edTTL = addNumberInput("edTTL", 128, "Time to Live");
    Label13 = makeLabel("Label13", "Wait", Panel15);
    edWait = addNumberInput("edWait", 0, nullptr);

    auto* numbers = new QGridLayout;
    numbers->setHorizontalSpacing(6);
    numbers->setVerticalSpacing(3);
    numbers->addWidget(Label11, 0, 0);
    numbers->addWidget(edCount, 0, 1);
    numbers->addWidget(Label12, 1, 0);
    numbers->addWidget(edSize, 1, 1);
    numbers->setColumnMinimumWidth(2, 12);
    numbers->addWidget(Label14, 0, 3);
    numbers->addWidget(edTTL, 0, 4);
    numbers->addWidget(Label13, 1, 3);
    numbers->addWidget(edWait, 1, 4);

    auto* row = new QHBoxLayout(Panel15);
    row->setContentsMargins(4, 4, 10, 4);
    row->setSpacing(8);
    row->addLayout(buttons);
    row->addStretch();
    row->addWidget(Label10);
    row->addWidget(edIP);
    row->addStretch();
    row->addLayout(numbers);
    return Panel15;
}

QSpinBox* TfoWinping::addNumberInput(const char* name, int value, const char* hint)
{
    auto* input = new QSpinBox(Panel15);
    input->setObjectName(name);
    input->setRange(0, 65535);
    input->setValue(value);
    input->setAlignment(Qt::AlignCenter);
    input->setFixedWidth(80);
    if (hint)
        input->setToolTip(hint);
    // The wheel changes a number only once the user has picked its box; over any other box
    // it is left to the window, so that scrolling past never changes a value unseen.
    input->setFocusPolicy(Qt::StrongFocus);
    input->installEventFilter(this);
    return input;
}

void TfoWinping::SpeedButton6Click()
{
    if (isRunning())
        StopRun();
    else
        runWithInputs();
}

void TfoWinping::SpeedButton14Click()
{
    clearOutput();
}

void TfoWinping::edIPReturnPressed()
{
    if (!isRunning())
        runWithInputs();
}

void TfoWinping::StopRun()
{
    if (isRunning())
        m_stopRequested = true;
}

void TfoWinping::closeEvent(QCloseEvent* event)
{
    // Whoever closes the window is done with its run.
    StopRun();
    QWidget::closeEvent(event);
}

void TfoWinping::keepOnScreen()
{
    const QScreen* screen = this->screen();
    if (!screen)
        return;
    // Wholly within the part of the screen that panels leave free, frame included. Until the
    // window is first shown, its place is that of its frame, and room is kept for a title
    // bar and borders, which a window manager has not put around it yet.
    const QRect area = screen->availableGeometry();
    const QSize frame = (frameGeometry().size() - size()).expandedTo(kFrameAllowance);
    // No smaller than the inputs need: on a screen narrower than that the left part stays.
    resize(size().boundedTo(area.size() - frame).expandedTo(minimumSizeHint()));
    const QSize outer = size() + frame;
    const int x = std::max(area.left(), std::min(pos().x(), area.right() + 1 - outer.width()));
    const int y = std::max(area.top(), std::min(pos().y(), area.bottom() + 1 - outer.height()));
    move(x, y);
}

bool TfoWinping::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Wheel) {
        auto* input = qobject_cast<QSpinBox*>(watched);
        if (input && !input->hasFocus()) {
            event->ignore(); // on to the parent
            return true;
        }
    }
    if (watched == SpeedButton6 && isRunning()) {
        if (event->type() == QEvent::Enter)
            setArrowOverStop(true);
        else if (event->type() == QEvent::Leave)
            setArrowOverStop(false);
    }
    return QWidget::eventFilter(watched, event);
}

void TfoWinping::showRunning(bool running)
{
    SpeedButton6->setIcon(running ? stopIcon() : style()->standardIcon(QStyle::SP_MediaPlay));
    SpeedButton6->setToolTip(running ? kStopHint : kRunHint);
    SpeedButton6->setEnabled(!running);
    if (running)
        m_armStop->start(QApplication::doubleClickInterval());
    else
        m_armStop->stop();
    setArrowOverStop(running && SpeedButton6->underMouse());
}

void TfoWinping::setArrowOverStop(bool on)
{
    // The run's busy cursor is the newest one; over the stop control it says "clickable".
    if (on == m_arrowOverStop)
        return;
    m_arrowOverStop = on;
    QApplication::changeOverrideCursor(on ? Qt::ArrowCursor : Qt::WaitCursor);
}

void TfoWinping::runWithInputs()
{
    // A spin box that the user has emptied still reports its previous value; running with a
    // number the user no longer sees would be wrong, so say what is missing instead.
    const std::pair<QSpinBox*, QLabel*> inputs[] = {
        {edCount, Label11}, {edSize, Label12}, {edTTL, Label14}, {edWait, Label13}};
    for (const auto& [input, label] : inputs) {
        if (input->cleanText().trimmed().isEmpty()) {
            ShowError(this, QString("%1: enter a whole number from %2 to %3.")
                                .arg(label->text())
                                .arg(input->minimum())
                                .arg(input->maximum()));
            input->setFocus();
            return;
        }
    }
    WinPing(edIP->text(), edSize->value(), edTTL->value(), edCount->value(), edWait->value());
}

void TfoWinping::clearOutput()
{
    // The lines of a run under way are gone with the rest; the run's end brings them all.
    if (m_live) {
        m_live->withdrawn = true;
        m_live->lines.clear();
    }
    mmWinPing->clear();
    paneHasLines = false;
}

void TfoWinping::WinPing(const QString& host, int size, int ttl, int count, int wait)
{
    tessaly::PingOptions options;
    options.size = size;
    options.ttl = ttl;
    options.count = count;
    options.wait = wait;

    QPointer<TfoWinping> self(this);
    LiveOutput live;
    live.start = mmWinPing->document()->characterCount() - 1;
    live.paneHadLines = paneHasLines;
    // A run started during another run of this console: the other one's lines make way and
    // come after this one's whole, at that run's end.
    if (m_live)
        withdraw(*m_live);
    m_live = &live;
    tessaly::PingRunResult result;
    {
        BusyCursor busy;
        RunUnderWay run(this);
        // Every event is handled meanwhile: timers (the wait indicator keeps moving),
        // painting, and the few inputs that ConsoleRuns lets through, which end the run.
        result = tessaly::runPing(
            host.toLocal8Bit().toStdString(), options,
            [&self] {
                QCoreApplication::processEvents();
                return self && !self->m_stopRequested;
            },
            [&self, &live](const std::vector<std::string>& lines) {
                if (self && !live.withdrawn)
                    self->showLive(live, lines);
            });
    }
    if (!self)
        return;
    if (m_live == &live)
        m_live = nullptr;
    if (!result.ok) {
        withdraw(live);
        ShowError(this, QString::fromLocal8Bit(result.error));
        return;
    }
    // Normally every line is shown already; what is not, follows.
    const std::span<const std::string> all(result.lines);
    if (!live.withdrawn && live.lines.size() <= all.size() &&
        std::equal(live.lines.begin(), live.lines.end(), all.begin())) {
        appendLines(all.subspan(live.lines.size()));
    } else {
        withdraw(live);
        appendLines(all);
    }
}

void TfoWinping::showLive(LiveOutput& live, const std::vector<std::string>& lines)
{
    appendLines(lines);
    live.lines.insert(live.lines.end(), lines.begin(), lines.end());
}

void TfoWinping::withdraw(LiveOutput& live)
{
    if (live.withdrawn)
        return;
    live.withdrawn = true;
    if (live.lines.empty())
        return;
    live.lines.clear();
    QTextCursor cursor(mmWinPing->document());
    cursor.setPosition(live.start);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    paneHasLines = live.paneHadLines;
}

void TfoWinping::appendLines(std::span<const std::string> lines)
{
    if (lines.empty())
        return;
    QStringList texts;
    texts.reserve(static_cast<qsizetype>(lines.size()));
    for (const auto& line : lines)
        texts << QString::fromLocal8Bit(line.data(), static_cast<qsizetype>(line.size()));

    // One insertion for all the lines: ping with a large count prints many thousand lines.
    QTextCursor cursor(mmWinPing->document());
    cursor.movePosition(QTextCursor::End);
    // A new line below whatever the pane shows, this console's runs or any other text.
    if (paneHasLines || !mmWinPing->document()->isEmpty())
        cursor.insertBlock();
    cursor.insertText(texts.join('\n'));
    paneHasLines = true;

    mmWinPing->moveCursor(QTextCursor::End);
    mmWinPing->ensureCursorVisible();
}

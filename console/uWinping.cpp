#include "console/uWinping.h"

#include "console/core/pingcommand.h"
#include "shell/messages.h"

#include <QApplication>
#include <QEventLoop>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QStringList>
#include <QStyle>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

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

} // namespace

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
    SpeedButton6->setToolTip("Open all resources");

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
    edCount = addNumberInput("edCount", 4, "Record route for count hops");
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
    return input;
}

void TfoWinping::SpeedButton6Click()
{
    runWithInputs();
}

void TfoWinping::SpeedButton14Click()
{
    clearOutput();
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

    tessaly::PingRunResult result;
    {
        BusyCursor busy;
        // Timers and painting go on (the wait indicator keeps moving); clicks and keys wait
        // until ping has ended, so no command of the user runs in the middle of this one.
        result = tessaly::runPing(host.toLocal8Bit().toStdString(), options, [] {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            return true;
        });
    }
    if (!result.ok) {
        ShowError(this, QString::fromLocal8Bit(result.error));
        return;
    }
    appendLines(result.lines);
}

void TfoWinping::appendLines(const std::vector<std::string>& lines)
{
    if (lines.empty())
        return;
    QStringList texts;
    texts.reserve(static_cast<qsizetype>(lines.size()));
    for (const auto& line : lines)
        texts << QString::fromLocal8Bit(line.data(), static_cast<qsizetype>(line.size()));

    // One insertion for the whole run: ping with a large count prints many thousand lines.
    QTextCursor cursor(mmWinPing->document());
    cursor.movePosition(QTextCursor::End);
    if (paneHasLines)
        cursor.insertBlock();
    cursor.insertText(texts.join('\n'));
    paneHasLines = true;

    mmWinPing->moveCursor(QTextCursor::End);
    mmWinPing->ensureCursorVisible();
}

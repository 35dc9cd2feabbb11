/*
 * Makes and runs the one window of changes that a main window may own. open finds it among the
 * owner's direct children by object name, or makes it and places it over the main window within
 * the screen; it then fills it from the history and shows it, or raises it when it is already
 * shown. follow refreshes it only while it is visible. showHistory keeps a pointer to the history,
 * which btClearClick needs later, and a copy of the changes last shown, so that the list is
 * rebuilt only when they differ. A click on an address cell emits hostActivated, and Clear empties
 * the history and refreshes the window.
 */
#include "changes/changeswindow.h"

#include "common/showntext.h"
#include "widgets/fadein.h"
#include "widgets/messages.h"

#include <QDateTime>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kObjectName = QStringLiteral("foChanges");

// Searches only direct children, so a window of changes parented anywhere else is not found.
TfoChanges* windowOf(QWidget* owner)
{
    return owner->findChild<TfoChanges*>(kObjectName, Qt::FindDirectChildrenOnly);
}

} // namespace

// Qt::Window makes the widget a separate top-level window that is still owned by owner and deleted
// along with it.
TfoChanges::TfoChanges(QWidget* owner) : QWidget(owner, Qt::Window)
{
    // windowOf looks for this name; without it, every open would make another window.
    setObjectName(kObjectName);
    setWindowTitle(QStringLiteral("Changes"));
    // Left open, it must not keep the program running once the main window has closed.
    setAttribute(Qt::WA_QuitOnClose, false);

    auto* column = new QVBoxLayout(this);
    lbCount = new QLabel(this);
    lbCount->setObjectName(QStringLiteral("lbCount"));
    column->addWidget(lbCount);

    lvChanges = new QTreeWidget(this);
    lvChanges->setObjectName(QStringLiteral("lvChanges"));
    lvChanges->setRootIsDecorated(false);
    lvChanges->setUniformRowHeights(true);
    lvChanges->setAllColumnsShowFocus(true);
    lvChanges->setHeaderLabels({QStringLiteral("Time"), QStringLiteral("Address"),
                                QStringLiteral("Change"), QStringLiteral("Scan")});
    lvChanges->header()->setStretchLastSection(true);
    // The stretch factor of 1 gives the list all the extra height.
    column->addWidget(lvChanges, 1);

    auto* buttons = new QHBoxLayout;
    btClear = new QPushButton(QStringLiteral("C&lear"), this);
    btClear->setObjectName(QStringLiteral("btClear"));
    btClear->setToolTip(QStringLiteral("Forget every change; the scans' results are kept"));
    btClose = new QPushButton(QStringLiteral("&Close"), this);
    btClose->setObjectName(QStringLiteral("btClose"));
    buttons->addWidget(btClear);
    buttons->addStretch(1);
    buttons->addWidget(btClose);
    column->addLayout(buttons);

    connect(lvChanges, &QTreeWidget::itemClicked, this, &TfoChanges::lvChangesClick);
    connect(btClear, &QPushButton::clicked, this, &TfoChanges::btClearClick);
    connect(btClose, &QPushButton::clicked, this, &QWidget::close);

    resize(560, 360);
}

TfoChanges* TfoChanges::open(QWidget* owner, tessaly::ScanHistory& history)
{
    TfoChanges* window = windowOf(owner);
    if (!window) {
        window = new TfoChanges(owner);
        // Over the middle of the main window, within the screen.
        QRect place(QPoint(), window->size());
        place.moveCenter(owner->window()->frameGeometry().center());
        if (const QScreen* screen = owner->screen()) {
            const QRect area = screen->availableGeometry();
            // std::max keeps the upper bound at or above the lower one when the window is wider
            // than the screen area. Example: an area from 0 to 1919 and a width of 560 bound the
            // left edge to 0..1359, so a window centred at x 1700, with its left at 1420, is moved
            // to 1359.
            place.moveLeft(std::clamp(place.left(), area.left(),
                                      std::max(area.left(), area.right() - place.width())));
            place.moveTop(std::clamp(place.top(), area.top(),
                                     std::max(area.top(), area.bottom() - place.height())));
        }
        window->move(place.topLeft());
    }
    // The window is filled before it is shown or raised, so its rows are present when it first
    // appears.
    window->showHistory(history);
    if (window->isVisible()) {
        window->raise();
        window->activateWindow();
    } else {
        FadeIn(window);
    }
    return window;
}

void TfoChanges::follow(QWidget* owner, tessaly::ScanHistory& history)
{
    TfoChanges* window = windowOf(owner);
    if (window && window->isVisible())
        window->showHistory(history);
}

void TfoChanges::showHistory(tessaly::ScanHistory& history)
{
    // The history must outlive the window, or open or follow must pass a new one before Clear is
    // pressed.
    m_history = &history;
    const std::vector<tessaly::ChangeRecord>& changes = history.changes();
    const qsizetype count = static_cast<qsizetype>(changes.size());
    // The label and the Clear button are updated even when the list below is left as it is.
    lbCount->setText(count == 0   ? QStringLiteral("No change has been seen in this folder.")
                     : count == 1 ? QStringLiteral("1 change, the newest first")
                                  : QStringLiteral("%1 changes, the newest first").arg(count));
    btClear->setEnabled(count > 0);
    // Rebuilt only when it changed: an automatic repeat every few seconds keeps the user's
    // place in the list.
    if (changes == m_shown)
        return;
    // Later calls compare against this copy, so an unchanged history costs only the comparison.
    m_shown = changes;

    QFont linkFont = lvChanges->font();
    linkFont.setUnderline(true);
    const QBrush linkColour = lvChanges->palette().brush(QPalette::Link);
    QList<QTreeWidgetItem*> rows;
    // Every row is built first, so the list is cleared and refilled in one step.
    rows.reserve(count);
    for (const tessaly::ChangeRecord& change : changes) {
        auto* row = new QTreeWidgetItem;
        row->setText(TimeColumn, QDateTime::fromSecsSinceEpoch(change.time)
                                     .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        // The file may have been written by anyone: only an address is a link, and its
        // controls are shown, not obeyed.
        row->setText(AddressColumn,
                     QString::fromStdString(tessaly::withVisibleControls(change.host)));
        // lvChangesClick trusts this role rather than the cell's text, so text that is not an
        // address never reaches hostActivated.
        if (tessaly::isIpv4Address(change.host)) {
            row->setData(AddressColumn, IsAddressRole, true);
            row->setFont(AddressColumn, linkFont);
            row->setForeground(AddressColumn, linkColour);
            row->setToolTip(AddressColumn, QStringLiteral("Open a ping console for this address"));
        }
        row->setText(ChangeColumn, change.kind == tessaly::Change::Gone ? QStringLiteral("gone")
                                                                        : QStringLiteral("new"));
        row->setText(ScanColumn, QString::fromStdString(tessaly::withVisibleControls(
                                     tessaly::historyKeyText(change.key))));
        rows.append(row);
    }
    lvChanges->clear();
    lvChanges->addTopLevelItems(rows);
    // The loop stops before ScanColumn: the last column already stretches to fill the width.
    for (int c = TimeColumn; c < ScanColumn; ++c)
        lvChanges->resizeColumnToContents(c);
}

void TfoChanges::lvChangesClick(QTreeWidgetItem* item, int column)
{
    if (item && column == AddressColumn && item->data(AddressColumn, IsAddressRole).toBool())
        emit hostActivated(item->text(AddressColumn));
}

void TfoChanges::btClearClick()
{
    // m_history is null until showHistory has run once.
    if (!m_history)
        return;
    std::string error;
    const bool done = m_history->clearChanges(&error);
    // The window is refreshed and cleared is emitted even when clearing failed, so the list shows
    // whatever the history still holds.
    showHistory(*m_history);
    emit cleared();
    if (!done)
        ShowError(this, QString::fromLocal8Bit(error.c_str()));
}

#pragma once
// foChanges: every change of the working folder's scans, newest first, as the history keeps
// them: when, which address, new or gone, and the addresses of the scan that saw it. A click
// on an address opens its ping console, as the report's links do. "Clear" forgets the
// changes (the scans' results stay, so the next scan is still compared). One such window per
// main window: opening it again brings the open one to the front. It follows the history
// while it is open, so an automatic repeat's changes appear as they come.

#include "common/scanhistory.h"

#include <QWidget>

#include <vector>

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class TfoChanges : public QWidget
{
    Q_OBJECT

public:
    // The columns of lvChanges.
    enum Column
    {
        TimeColumn,
        AddressColumn,
        ChangeColumn,
        ScanColumn,
    };

    // Set on an address cell that is a link: an address, not any other text of the file.
    static constexpr int IsAddressRole = Qt::UserRole + 1;

    // Shows owner's window of changes, made when it has none, filled from history.
    static TfoChanges* open(QWidget* owner, tessaly::ScanHistory& history);
    // Owner's window of changes, while it is shown, shows what history holds now.
    static void follow(QWidget* owner, tessaly::ScanHistory& history);

    // The controls; each object name is its member's name.
    QLabel* lbCount = nullptr;        // "N changes", or that there are none
    QTreeWidget* lvChanges = nullptr; // a row per change, newest first
    QPushButton* btClear = nullptr;   // "Clear": forgets every change
    QPushButton* btClose = nullptr;   // "Close"

signals:
    // An address was clicked.
    void hostActivated(const QString& host);
    // The changes were cleared.
    void cleared();

public slots:
    void lvChangesClick(QTreeWidgetItem* item, int column);
    void btClearClick();

private:
    explicit TfoChanges(QWidget* owner);
    void showHistory(tessaly::ScanHistory& history);

    tessaly::ScanHistory* m_history = nullptr;
    std::vector<tessaly::ChangeRecord> m_shown;
};

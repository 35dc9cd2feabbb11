#pragma once
// The line under the report: how many hosts of the last scan answer and, against the last
// scan of the same addresses, which hosts are new and which are gone. Each address is a
// link that opens its ping console, as the report's own links do. Long lists are cut to
// what fits the window's width ("and 12 more"); the line never widens the window.

#include "common/scanchanges.h"

#include <QLabel>
#include <QString>

class ChangeLine : public QLabel
{
    Q_OBJECT

public:
    explicit ChangeLine(QWidget* parent = nullptr);

    // A scan has ended. earlier: a scan of the same addresses was known, so its new and
    // gone hosts count; without one only the number of answering hosts is told.
    void showScan(const tessaly::ScanChanges& changes, bool earlier);
    // A remark after the line (that the result could not be kept, say), or none; detail,
    // the reason, goes into the line's tooltip.
    void setNote(const QString& note, const QString& detail = QString());

    // The line as shown, without its links' markup.
    QString shownText() const;

    // Addresses listed at most per kind before "and N more", however wide the window.
    static constexpr int kMostShown = 10;

signals:
    // An address of the line was followed.
    void hostActivated(const QString& host);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void render();
    void updateToolTip();

    tessaly::ScanChanges m_changes;
    QString m_note;
    QString m_detail;
    QString m_plain;
};

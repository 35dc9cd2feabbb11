#pragma once
// The line under the report: the latest change of the addresses last scanned, with its time
// ("10.2.2.50 new at 15:02:11"), kept from scan to scan until a newer change replaces it,
// then how many hosts of the last scan answer ("3 answering, 2 present" when it also looked
// for devices that ignore ping). Each address is a link that opens its ping
// console, as the report's own links do; the last link, "Changes", opens the list of every
// change. Long lists are cut to what fits the window's width ("and 12 more"); the line never
// widens the window.

#include "common/scanhistory.h"

#include <QLabel>
#include <QString>

#include <vector>

class ChangeLine : public QLabel
{
    Q_OBJECT

public:
    explicit ChangeLine(QWidget* parent = nullptr);

    // A scan has ended with `answering` hosts that answered the echo and `present` there
    // without it (below 0: the scan did not look for them). latest: the changes of the last
    // scan of the same addresses that changed something (ScanHistory::latestChanges), all
    // of one time, or none.
    void showScan(int answering, int present, const std::vector<tessaly::ChangeRecord>& latest);
    // A scan that could send no echo has ended: the line says it was not compared, in place
    // of the counts; latest as above, from the scans before.
    void showNotCompared(const std::vector<tessaly::ChangeRecord>& latest);
    // The changes were cleared: the line tells the count alone until the next change.
    void forgetChange();
    // A remark after the line (that the result could not be kept, say), or none; detail,
    // the reason, goes into the line's tooltip.
    void setNote(const QString& note, const QString& detail = QString());
    // The hosts not answering but not gone yet ("10.2.2.5 not answering since 15:02:11"),
    // after the counts; empty for none.
    void setNotAnswering(const QString& text);
    // Why desktop notifications cannot be shown, for the tooltip; empty when they can.
    void setNotificationRemark(const QString& remark);

    // The line as shown, without its links' markup.
    QString shownText() const;

    // Addresses listed at most per kind before "and N more", however wide the window.
    static constexpr int kMostShown = 10;
    // The target of the "Changes" link.
    static constexpr const char* kChangesLink = "#changes";
    // In place of the counts after a scan that could send no echo.
    static constexpr const char* kNotCompared =
        "not compared: no echo could be sent (ICMP not permitted)";

signals:
    // An address of the line was followed.
    void hostActivated(const QString& host);
    // The "Changes" link was followed.
    void changesRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showLatest(const std::vector<tessaly::ChangeRecord>& latest);
    void render();
    void updateToolTip();
    void followLink(const QString& link);

    int m_answering = 0;
    int m_present = -1;
    bool m_notCompared = false;
    std::vector<std::string> m_new;
    std::vector<std::string> m_gone;
    QString m_time; // of the change shown
    QString m_note;
    QString m_notAnswering;
    QString m_detail;
    QString m_remark;
    QString m_plain;
};

#pragma once
// The bar above the report that stays while this user may send no ICMP: every host of a
// scan then shows as not answering, which looks like a silent network. It names the cause
// and the one-line fix; its "details" link shows the whole help in a box.

#include <QFrame>
#include <QString>

class QLabel;

class PermissionBar : public QFrame
{
    Q_OBJECT

public:
    // Hidden until told; programPath is the file the capability of the help would go on.
    PermissionBar(const QString& programPath, QWidget* parent);

    // After each scan of either kind: refused says whether a probe of it was not allowed to
    // send ICMP. Shown after such a scan, hidden after one in which every probe could send.
    void scanEnded(bool refused);

    // The whole help, as the "details" link shows it.
    QString details() const;

    QLabel* lbProblem = nullptr; // what is wrong and the command that fixes it
    QLabel* lbDetails = nullptr; // the "details" link

private:
    void showDetails();

    QString m_programPath;
};

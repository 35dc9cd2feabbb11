/*
 * Builds the warning bar shown after a scan whose probes could not send ICMP: a warning icon, a
 * selectable rich-text line holding the HTML-escaped command from tessaly::codes, and a "details"
 * link. The link opens the full help, built from the program's path, in a message box. The bar
 * starts hidden; scanEnded shows or hides it after each scan.
 */
#include "shell/permissionbar.h"

#include "probe/errorcodes.h"
#include "widgets/messages.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>

namespace {

const QColor kBarColour(255, 243, 205);
const QColor kBarBorder(214, 180, 84);

} // namespace

PermissionBar::PermissionBar(const QString& programPath, QWidget* parent)
    : QFrame(parent), m_programPath(programPath)
{
    setObjectName(QStringLiteral("PermissionBar"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, kBarColour);
    palette.setColor(QPalette::WindowText, Qt::black);
    setPalette(palette);
    // The #PermissionBar selector keeps the background and border to the bar itself, off the child
    // labels.
    setStyleSheet(QStringLiteral("#PermissionBar { background: %1; border-bottom: 1px solid %2; }")
                      .arg(kBarColour.name(), kBarBorder.name()));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 4, 8, 4);
    row->setSpacing(8);

    auto* icon = new QLabel(this);
    const int size = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(size, size));
    row->addWidget(icon, 0, Qt::AlignTop);

    // The command wraps as one piece, so that it reads (and is copied) whole.
    lbProblem =
        new QLabel(QStringLiteral("No permission to send ICMP, so every host shows as not "
                                  "answering. To allow it: <nobr><tt>%1</tt></nobr>")
                       .arg(QString::fromLatin1(tessaly::codes::kAllowIcmpCommand).toHtmlEscaped()),
                   this);
    lbProblem->setObjectName(QStringLiteral("lbProblem"));
    lbProblem->setTextFormat(Qt::RichText);
    lbProblem->setWordWrap(true);
    // The command is there to be copied.
    lbProblem->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(lbProblem, 1);

    lbDetails = new QLabel(QStringLiteral("<a href=\"details\">details</a>"), this);
    lbDetails->setObjectName(QStringLiteral("lbDetails"));
    lbDetails->setTextFormat(Qt::RichText);
    lbDetails->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // Fixed size keeps the link at its text width, so lbProblem, with stretch 1, takes the rest of
    // the row and does the wrapping.
    lbDetails->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(lbDetails, &QLabel::linkActivated, this, &PermissionBar::showDetails);
    row->addWidget(lbDetails, 0, Qt::AlignTop);

    hide();
}

void PermissionBar::scanEnded(bool refused)
{
    setVisible(refused);
}

QString PermissionBar::details() const
{
    // QFile::encodeName gives the path in the file system's own byte encoding for the help's
    // command.
    return QString::fromStdString(
        tessaly::codes::icmpPermissionHelp(QFile::encodeName(m_programPath).toStdString()));
}

void PermissionBar::showDetails()
{
    // The box is parented to the top-level window rather than to the bar.
    ShowMessage(window(), details());
}

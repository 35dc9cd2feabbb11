#include "shell/changeline.h"

#include <QFontMetrics>
#include <QResizeEvent>
#include <QStringList>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const QString kSeparator = QStringLiteral(" \u00b7 ");

struct Piece
{
    QString plain;
    QString rich;
};

// "new: a, b and 3 more", with at most shown addresses, each a link to itself.
Piece listPiece(const char* label, const std::vector<std::string>& hosts, int shown)
{
    QStringList plain;
    QStringList rich;
    const int count = static_cast<int>(hosts.size());
    for (int i = 0; i < std::min(shown, count); ++i) {
        const QString host = QString::fromStdString(hosts[static_cast<std::size_t>(i)]);
        plain.append(host);
        rich.append(QStringLiteral("<a href=\"%1\">%2</a>")
                        .arg(host.toHtmlEscaped(), host.toHtmlEscaped()));
    }
    Piece piece{QLatin1String(label) + QStringLiteral(": ") + plain.join(QStringLiteral(", ")),
                QLatin1String(label) + QStringLiteral(": ") + rich.join(QStringLiteral(", "))};
    if (count > shown) {
        const QString more = QStringLiteral(" and %1 more").arg(count - shown);
        piece.plain += more;
        piece.rich += more;
    }
    return piece;
}

QString tooltipList(const char* label, const std::vector<std::string>& hosts)
{
    // Bounded too: a tooltip taller than the screen helps nobody.
    constexpr std::size_t kMostListed = 40;
    QStringList lines;
    for (std::size_t i = 0; i < std::min(hosts.size(), kMostListed); ++i)
        lines.append(QString::fromStdString(hosts[i]));
    if (hosts.size() > kMostListed)
        lines.append(QStringLiteral("and %1 more").arg(hosts.size() - kMostListed));
    return QLatin1String(label) + QStringLiteral(":\n") + lines.join(u'\n');
}

} // namespace

ChangeLine::ChangeLine(QWidget* parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("lbChanges"));
    setTextFormat(Qt::RichText);
    setWordWrap(false);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    setOpenExternalLinks(false);
    setContentsMargins(6, 2, 6, 2);
    // As wide as the window makes it, never wider: the text is fitted to the width.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setMinimumWidth(0);
    connect(this, &QLabel::linkActivated, this, &ChangeLine::hostActivated);
    hide(); // until the first scan has ended
}

void ChangeLine::showScan(const tessaly::ScanChanges& changes, bool earlier)
{
    m_changes = changes;
    if (!earlier) {
        m_changes.newHosts.clear();
        m_changes.goneHosts.clear();
    }
    updateToolTip();
    render();
    show();
}

void ChangeLine::setNote(const QString& note, const QString& detail)
{
    m_note = note;
    m_detail = detail;
    updateToolTip();
    render();
}

void ChangeLine::updateToolTip()
{
    QStringList tips;
    if (!m_changes.newHosts.empty())
        tips.append(tooltipList("new", m_changes.newHosts));
    if (!m_changes.goneHosts.empty())
        tips.append(tooltipList("gone", m_changes.goneHosts));
    if (!m_note.isEmpty() && !m_detail.isEmpty())
        tips.append(m_detail);
    setToolTip(tips.join(QStringLiteral("\n\n")));
}

QString ChangeLine::shownText() const
{
    return m_plain;
}

void ChangeLine::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    if (event->size().width() != event->oldSize().width())
        render();
}

void ChangeLine::render()
{
    const int longest =
        static_cast<int>(std::max(m_changes.newHosts.size(), m_changes.goneHosts.size()));
    const QFontMetrics metrics(font());
    const int room = contentsRect().width();
    // The most addresses per kind that fit, at least one of each kind that has any.
    for (int shown = std::min(longest, kMostShown);; --shown) {
        QString plain = QStringLiteral("%1 answering").arg(m_changes.answering);
        QString rich = plain;
        for (const auto& [label, hosts] :
             {std::pair{"new", &m_changes.newHosts}, std::pair{"gone", &m_changes.goneHosts}}) {
            if (hosts->empty())
                continue;
            const Piece piece = listPiece(label, *hosts, std::max(shown, 1));
            plain += kSeparator + piece.plain;
            rich += kSeparator + piece.rich;
        }
        if (!m_note.isEmpty()) {
            plain += kSeparator + m_note;
            rich += kSeparator + m_note.toHtmlEscaped();
        }
        if (shown <= 1 || metrics.horizontalAdvance(plain) <= room) {
            m_plain = plain;
            setText(rich);
            return;
        }
    }
}

/*
 * Builds the status line under the report from the latest change records, the scan counts,
 * optional notes and a fixed "Changes" link. showScan and showNotCompared store their counts and
 * hand the records to showLatest. showLatest splits the records into new and gone addresses,
 * formats their time, then refreshes the tooltip and the text. render assembles a plain and a rich
 * version side by side, listing fewer addresses until the plain text fits the label's width.
 * resizeEvent reruns render when the width changes, and followed links become either
 * changesRequested or hostActivated.
 */
#include "shell/changeline.h"

#include "common/showntext.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QResizeEvent>
#include <QStringList>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Joins the parts of the line; it also follows the time of a change.
const QString kSeparator = QStringLiteral(" \u00b7 ");

// The same text twice: plain is measured and kept for shownText, rich is the escaped HTML with
// links that the label displays.
struct Piece
{
    QString plain;
    QString rich;
};

const QString kChangesCaption = QStringLiteral("Changes");

// "a, b and 3 more new", with at most shown addresses, each a link to itself.
Piece listPiece(const char* label, const std::vector<std::string>& hosts, int shown)
{
    QStringList plain;
    QStringList rich;
    const int count = static_cast<int>(hosts.size());
    // Lists the first min(shown, count) hosts; with hosts a to e and shown 2 the piece reads "a, b
    // and 3 more new".
    for (int i = 0; i < std::min(shown, count); ++i) {
        // Only an address is a link; any text is shown with its controls visible.
        const std::string& text = hosts[static_cast<std::size_t>(i)];
        const QString host = QString::fromStdString(tessaly::withVisibleControls(text));
        plain.append(host);
        // Every host is escaped, so its characters cannot alter the label's markup; an IPv4
        // address links to itself, and followLink passes that target on as hostActivated.
        rich.append(tessaly::isIpv4Address(text)
                        ? QStringLiteral("<a href=\"%1\">%2</a>")
                              .arg(host.toHtmlEscaped(), host.toHtmlEscaped())
                        : host.toHtmlEscaped());
    }
    Piece piece{plain.join(QStringLiteral(", ")), rich.join(QStringLiteral(", "))};
    if (count > shown) {
        const QString more = QStringLiteral(" and %1 more").arg(count - shown);
        piece.plain += more;
        piece.rich += more;
    }
    const QString kind = u' ' + QLatin1String(label);
    piece.plain += kind;
    piece.rich += kind;
    return piece;
}

// One host per line, at most 40; with 45 gone hosts the tooltip shows 40 lines and then "and 5
// more".
QString tooltipList(const char* label, const std::vector<std::string>& hosts)
{
    // Bounded too: a tooltip taller than the screen helps nobody.
    constexpr std::size_t kMostListed = 40;
    QStringList lines;
    for (std::size_t i = 0; i < std::min(hosts.size(), kMostListed); ++i)
        lines.append(QString::fromStdString(tessaly::withVisibleControls(hosts[i])));
    if (hosts.size() > kMostListed)
        lines.append(QStringLiteral("and %1 more").arg(hosts.size() - kMostListed));
    return QLatin1String(label) + QStringLiteral(":\n") + lines.join(u'\n');
}

} // namespace

ChangeLine::ChangeLine(QWidget* parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("lbChanges"));
    // Rich text makes the links clickable; with external opening off, every link reaches
    // followLink instead.
    setTextFormat(Qt::RichText);
    setWordWrap(false);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    setOpenExternalLinks(false);
    setContentsMargins(6, 2, 6, 2);
    // As wide as the window makes it, never wider: the text is fitted to the width.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setMinimumWidth(0);
    connect(this, &QLabel::linkActivated, this, &ChangeLine::followLink);
    hide(); // until the first scan has ended
}

void ChangeLine::followLink(const QString& link)
{
    // Any target other than kChangesLink is an address that listPiece put into the line.
    if (link == QLatin1String(kChangesLink))
        emit changesRequested();
    else
        emit hostActivated(link);
}

void ChangeLine::showScan(int answering, int present,
                          const std::vector<tessaly::ChangeRecord>& latest)
{
    m_answering = answering;
    m_present = present;
    // The counts set above are rendered again; showNotCompared keeps the old counts, but render
    // shows kNotCompared in their place.
    m_notCompared = false;
    showLatest(latest);
}

void ChangeLine::showNotCompared(const std::vector<tessaly::ChangeRecord>& latest)
{
    m_notCompared = true;
    showLatest(latest);
}

void ChangeLine::showLatest(const std::vector<tessaly::ChangeRecord>& latest)
{
    m_new.clear();
    m_gone.clear();
    m_time.clear();
    for (const tessaly::ChangeRecord& change : latest)
        (change.kind == tessaly::Change::Gone ? m_gone : m_new).push_back(change.host);
    if (!latest.empty()) {
        // Only the first record's time is read, since all records of one change share it.
        const QDateTime at = QDateTime::fromSecsSinceEpoch(latest.front().time);
        // The time alone while it is today's; the date too once it is not.
        m_time =
            at.toString(at.date() == QDate::currentDate() ? QStringLiteral("HH:mm:ss")
                                                          : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    updateToolTip();
    render();
    // The constructor hides the line, so it first appears here.
    show();
}

void ChangeLine::forgetChange()
{
    // The counts, notes and not-answering text stay, so render shows them without any addresses.
    m_new.clear();
    m_gone.clear();
    m_time.clear();
    updateToolTip();
    render();
}

void ChangeLine::setNote(const QString& note, const QString& detail)
{
    m_note = note;
    m_detail = detail;
    updateToolTip();
    render();
}

void ChangeLine::setNotAnswering(const QString& text)
{
    m_notAnswering = text;
    // The text appears in the line only, so the tooltip is left as it is.
    render();
}

void ChangeLine::setNotificationRemark(const QString& remark)
{
    m_remark = remark;
    updateToolTip();
}

void ChangeLine::updateToolTip()
{
    QStringList tips;
    if (!m_new.empty())
        tips.append(tooltipList("new", m_new));
    if (!m_gone.empty())
        tips.append(tooltipList("gone", m_gone));
    // The detail reaches the tooltip only while a note is set.
    if (!m_note.isEmpty() && !m_detail.isEmpty())
        tips.append(m_detail);
    if (!m_remark.isEmpty())
        tips.append(m_remark);
    setToolTip(tips.join(QStringLiteral("\n\n")));
}

QString ChangeLine::shownText() const
{
    return m_plain;
}

void ChangeLine::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    // Only the width matters, because the text is fitted to it and the height is fixed.
    if (event->size().width() != event->oldSize().width())
        render();
}

void ChangeLine::render()
{
    // The longer list sets the starting count; 3 new and 12 gone start at min(12, 10) = 10 per
    // kind.
    const int longest = static_cast<int>(std::max(m_new.size(), m_gone.size()));
    const QFontMetrics metrics(font());
    const int room = contentsRect().width();
    // The most addresses per kind that fit, at least one of each kind that has any.
    for (int shown = std::min(longest, kMostShown);; --shown) {
        QString plain;
        QString rich;
        for (const auto& [label, hosts] : {std::pair{"new", &m_new}, std::pair{"gone", &m_gone}}) {
            if (hosts->empty())
                continue;
            // Keeps at least one address for each kind that has any, even when shown is 0.
            const Piece piece = listPiece(label, *hosts, std::max(shown, 1));
            if (!plain.isEmpty()) {
                plain += QStringLiteral("; ");
                rich += QStringLiteral("; ");
            }
            plain += piece.plain;
            rich += piece.rich;
        }
        if (!plain.isEmpty()) {
            const QString at = QStringLiteral(" at ") + m_time + kSeparator;
            plain += at;
            rich += at.toHtmlEscaped();
        }
        // A negative m_present means the scan did not look for silent devices, so no present count
        // is added.
        QString count = m_notCompared ? QLatin1String(kNotCompared)
                                      : QStringLiteral("%1 answering").arg(m_answering);
        if (!m_notCompared && m_present >= 0)
            count += QStringLiteral(", %1 present").arg(m_present);
        plain += count;
        rich += count;
        if (!m_notAnswering.isEmpty() && !m_notCompared) {
            plain += kSeparator + m_notAnswering;
            rich += kSeparator + m_notAnswering.toHtmlEscaped();
        }
        if (!m_note.isEmpty()) {
            plain += kSeparator + m_note;
            rich += kSeparator + m_note.toHtmlEscaped();
        }
        plain += kSeparator + kChangesCaption;
        rich += kSeparator + QStringLiteral("<a href=\"%1\">%2</a>")
                                 .arg(QLatin1String(kChangesLink), kChangesCaption);
        // Width is measured on the plain text because markup takes no room; m_plain is set along
        // with the label, so shownText matches what is displayed.
        if (shown <= 1 || metrics.horizontalAdvance(plain) <= room) {
            m_plain = plain;
            setText(rich);
            return;
        }
    }
}

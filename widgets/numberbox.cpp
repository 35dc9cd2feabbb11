#include "widgets/numberbox.h"

#include <QAbstractSpinBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTimer>
#include <QWheelEvent>

namespace {

class WheelGuard : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Wheel)
            return false;
        auto* box = static_cast<QAbstractSpinBox*>(watched);
        if (box->hasFocus())
            return false;
        event->ignore();
        return true;
    }
};

// The dotted address in the clipboard or the X selection, as text, if either holds one:
// a paste inserts it wherever the cursor is, so it may stand amid the box's own digits.
QString pastableAddress()
{
    const QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return {};
    for (QClipboard::Mode mode : {QClipboard::Clipboard, QClipboard::Selection}) {
        const QString text = clipboard->text(mode).trimmed();
        if (OctetBox::dottedAddress(text))
            return text;
    }
    return {};
}

} // namespace

void guardWheel(QAbstractSpinBox* box)
{
    box->setFocusPolicy(Qt::StrongFocus);
    box->installEventFilter(new WheelGuard(box));
}

OctetBox::OctetBox(QWidget* parent) : QSpinBox(parent)
{
    setRange(0, 255);
    setAlignment(Qt::AlignCenter);
    setButtonSymbols(QAbstractSpinBox::NoButtons);
    // An emptied box shows its last valid value again when it loses the focus.
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    guardWheel(this);
}

std::optional<std::array<int, 4>> OctetBox::dottedAddress(const QString& text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\s*$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    std::array<int, 4> octets{};
    for (int i = 0; i < 4; ++i) {
        octets[static_cast<std::size_t>(i)] = match.captured(i + 1).toInt();
        if (octets[static_cast<std::size_t>(i)] > 255)
            return std::nullopt;
    }
    return octets;
}

void OctetBox::keyPressEvent(QKeyEvent* event)
{
    if (event->text() == QLatin1String(".")) {
        event->accept();
        emit nextOctetTyped();
        return;
    }
    QSpinBox::keyPressEvent(event);
}

QValidator::State OctetBox::validate(QString& input, int& pos) const
{
    // An octet never holds a ".": a text with one is an address that was pasted or dropped
    // here. The box keeps its own text, and the row takes the address once the edit is over.
    if (input.contains(u'.')) {
        std::optional<std::array<int, 4>> octets = dottedAddress(input);
        if (!octets) {
            const QString pasted = pastableAddress();
            if (!pasted.isEmpty() && input.contains(pasted))
                octets = dottedAddress(pasted);
        }
        if (octets) {
            auto* self = const_cast<OctetBox*>(this);
            QTimer::singleShot(0, self,
                               [self, address = *octets] { emit self->addressPasted(address); });
        }
        return QValidator::Invalid;
    }
    return QSpinBox::validate(input, pos);
}

void linkOctetRow(const std::vector<OctetBox*>& row)
{
    for (std::size_t i = 0; i < row.size(); ++i) {
        OctetBox* box = row[i];
        QObject::connect(box, &OctetBox::nextOctetTyped, box, [row, i] {
            for (std::size_t next = i + 1; next < row.size(); ++next) {
                if (row[next]->isEnabled()) {
                    // As the Tab key does it: the next box with its text selected, so that
                    // the digits typed next replace it.
                    row[next]->setFocus(Qt::TabFocusReason);
                    row[next]->selectAll();
                    return;
                }
            }
        });
        QObject::connect(box, &OctetBox::addressPasted, box,
                         [row](const std::array<int, 4>& octets) {
                             for (std::size_t k = 0; k < row.size() && k < octets.size(); ++k)
                                 if (row[k]->isEnabled())
                                     row[k]->setValue(octets[k]);
                         });
    }
}

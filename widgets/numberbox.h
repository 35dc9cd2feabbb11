#pragma once
// The number boxes of the windows. A frameless box gives no hint that the pointer is over it,
// so the wheel changes a box only while the box has the keyboard focus; otherwise the wheel
// passes on, and a value never changes unseen.
//
// OctetBox is one octet of an address, 0 to 255. In a row of them (linkOctetRow) a typed
// "." moves on to the next box, as it does when an address is typed in one go, and a
// dotted address pasted into any box of the row fills the whole row.

#include <QSpinBox>

#include <array>
#include <optional>
#include <vector>

class QAbstractSpinBox;

// The wheel changes the box only while it has the focus, and no longer gives it the focus.
void guardWheel(QAbstractSpinBox* box);

class OctetBox : public QSpinBox
{
    Q_OBJECT

public:
    explicit OctetBox(QWidget* parent = nullptr);

    // The four octets of a dotted address ("10.2.2.5", blanks around it allowed), or
    // nothing when the text is something else.
    static std::optional<std::array<int, 4>> dottedAddress(const QString& text);

signals:
    // "." was typed: the address goes on in the next box.
    void nextOctetTyped();
    // A dotted address was pasted (or dropped) into the box. Told once the edit has ended,
    // so the receiver may set this box's value.
    void addressPasted(const std::array<int, 4>& octets);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    QValidator::State validate(QString& input, int& pos) const override;
};

// Links a row of octet boxes, left to right: "." moves the focus to the next enabled box of
// the row (with its text selected, so that typing replaces it), and a pasted address sets
// the row's boxes from its first octet on. Boxes that are disabled keep their value.
void linkOctetRow(const std::vector<OctetBox*>& row);

/*
 * Installs answer() as the modal answerer for the recorder's lifetime and puts the previous one
 * back on destruction. Message boxes are recorded, then answered with OK at once or, given
 * answerWhen, left to show while a timer clicks OK once it holds.
 */
#include "support/modalrecorder.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTimer>

namespace testkit {

ModalRecorder::ModalRecorder() : ModalRecorder(std::function<bool()>{}) {}

ModalRecorder::ModalRecorder(std::function<bool()> answerWhen) : m_answerWhen(std::move(answerWhen))
{
    m_previous = SetModalAnswerer([this](QDialog& dialog) { return answer(dialog); });
}

ModalRecorder::~ModalRecorder()
{
    // Each recorder puts back what it replaced, so nested recorders must end in reverse order.
    SetModalAnswerer(std::move(m_previous));
}

std::optional<int> ModalRecorder::answer(QDialog& dialog)
{
    auto* box = qobject_cast<QMessageBox*>(&dialog);
    if (!box) {
        if (onDialog)
            return onDialog(dialog);
        return QDialog::Rejected;
    }
    texts.append(box->text());
    details.append(box->informativeText());
    if (!m_answerWhen)
        return QMessageBox::Ok;

    // The box's own event loop runs this check; the timer goes with the box.
    auto* check = new QTimer(box);
    check->setInterval(5);
    QObject::connect(check, &QTimer::timeout, box, [box, when = m_answerWhen] {
        if (box->isVisible() && when())
            box->button(QMessageBox::Ok)->click();
    });
    check->start();
    // Nothing lets the box show and run its own loop until the timer clicks OK.
    return std::nullopt;
}

} // namespace testkit

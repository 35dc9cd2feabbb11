#pragma once
// The test's side of the modal seam (widgets/messages.h). While a recorder lives it stands in
// for the user at every modal window: message boxes are answered with OK and their texts
// kept in order; any other modal window (the save dialog) goes to onDialog.

#include "widgets/messages.h"

#include <QStringList>

#include <functional>
#include <optional>

class QDialog;

namespace testkit {

class ModalRecorder
{
public:
    // Answers each box at once, without showing it.
    ModalRecorder();
    // Shows each box for real, so that its own event loop runs (timers, queued work, other
    // commands), and answers it with OK once answerWhen() holds, which is asked every few
    // milliseconds while the box is open.
    explicit ModalRecorder(std::function<bool()> answerWhen);
    ~ModalRecorder();
    ModalRecorder(const ModalRecorder&) = delete;
    ModalRecorder& operator=(const ModalRecorder&) = delete;

    // What the boxes said, in the order they came, and the detail below each text (its
    // informative text, empty when it has none).
    QStringList texts;
    QStringList details;
    // Answers every other modal window: returns its result, or nothing to let it show and
    // run its own event loop (having arranged for it to close). Unset: it is cancelled.
    std::function<std::optional<int>(QDialog&)> onDialog;

private:
    std::optional<int> answer(QDialog& dialog);

    std::function<bool()> m_answerWhen;
    ModalAnswerer m_previous;
};

} // namespace testkit

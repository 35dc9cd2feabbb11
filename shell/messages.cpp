/*
 * Shows message boxes and opens URLs through two function-local seams: an answerer that, when set,
 * may answer a dialog in place of exec(), and a URL opener that, when set, stands in for the
 * desktop's handler.
 */
#include "shell/messages.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>

#include <utility>

namespace {

ModalAnswerer& answerer()
{
    static ModalAnswerer instance;
    return instance;
}

UrlOpener& opener()
{
    static UrlOpener instance;
    return instance;
}

void showBox(QWidget* parent, QMessageBox::Icon icon, const QString& text)
{
    QMessageBox box(icon, QCoreApplication::applicationName(), text, QMessageBox::Ok, parent);
    RunModal(box);
}

} // namespace

void ShowMessage(QWidget* parent, const QString& text)
{
    showBox(parent, QMessageBox::NoIcon, text);
}

void ShowError(QWidget* parent, const QString& text)
{
    showBox(parent, QMessageBox::Critical, text);
}

int RunModal(QDialog& dialog)
{
    if (answerer()) {
        // A copy: the answerer may replace itself while it answers.
        const ModalAnswerer answer = answerer();
        // An empty optional falls through to the real exec(), so an answerer may leave dialogs it
        // does not handle.
        if (const std::optional<int> result = answer(dialog))
            return *result;
    }
    return dialog.exec();
}

ModalAnswerer SetModalAnswerer(ModalAnswerer newAnswerer)
{
    // Returns the answerer it replaces, so a caller can put it back; an empty one means exec()
    // again.
    return std::exchange(answerer(), std::move(newAnswerer));
}

bool OpenUrl(const QUrl& url)
{
    if (opener())
        return opener()(url);
    return QDesktopServices::openUrl(url);
}

void SetUrlOpener(UrlOpener newOpener)
{
    opener() = std::move(newOpener);
}

#pragma once
// Every modal window of the program runs through RunModal: the message boxes below and the
// save dialog. Tests answer them through SetModalAnswerer, in place of the user, instead of
// hunting for windows on the screen. The desktop's URL opener has a seam of its own.

#include <QString>

#include <functional>
#include <optional>

class QDialog;
class QUrl;
class QWidget;

// A modal box with the text and an OK button; returns once it has been answered.
void ShowMessage(QWidget* parent, const QString& text);
// The same with the error icon.
void ShowError(QWidget* parent, const QString& text);

// Runs a modal window to its end and returns its result (QDialog::Accepted or Rejected).
int RunModal(QDialog& dialog);

// Answers modal windows in place of the user. It gets each window, fully set up, before the
// window would be shown, and returns the window's result; or it returns nothing, and the
// window is shown and runs its own event loop after all (closed by whatever the answerer
// has arranged).
using ModalAnswerer = std::function<std::optional<int>(QDialog& dialog)>;
// Returns the answerer it replaces, so that answerers can nest. Empty: the user again.
ModalAnswerer SetModalAnswerer(ModalAnswerer answerer);

// Hands an address to the desktop's default handler (QDesktopServices::openUrl); tests
// replace it. Returns false when nothing could open it.
using UrlOpener = std::function<bool(const QUrl&)>;
bool OpenUrl(const QUrl& url);
void SetUrlOpener(UrlOpener opener); // empty = the desktop's handler again

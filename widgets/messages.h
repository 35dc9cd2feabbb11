#pragma once
// Every modal window of the program runs through RunModal: the message boxes below and the
// save dialog. Tests answer them through SetModalAnswerer, in place of the user, instead of
// hunting for windows on the screen. The desktop's URL opener has a seam of its own.

#include <QString>

#include <functional>
#include <optional>

class QDialog;
class QObject;
class QUrl;
class QWidget;

// A modal box with the text and an OK button; returns once it has been answered.
void ShowMessage(QWidget* parent, const QString& text);
// The same with a detail below the text (its reason, say), in the box's informative text.
// An empty detail adds nothing.
void ShowMessage(QWidget* parent, const QString& text, const QString& detail);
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

// Hands an address to the desktop's opener (xdg-open, looked up in PATH) and returns at once.
// Its start alone says nothing: it may find no application for the address and end with a
// failure a moment later. Then `failed` runs, from the event loop, with the reason (the
// opener's last word on standard error, or its status), as long as `context` lives.
using UrlFailure = std::function<void(const QString& why)>;
void OpenUrl(const QUrl& url, QObject* context, UrlFailure failed);
// Openers that have not yet ended, or whose failure is still being told.
int UrlOpeningsPending();
// Tests put an opener of their own in place of the desktop's: false from it is a failure,
// told at once. Empty: the desktop's opener again.
using UrlOpener = std::function<bool(const QUrl&)>;
void SetUrlOpener(UrlOpener opener);

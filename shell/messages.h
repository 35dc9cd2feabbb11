#pragma once
// Message boxes and the desktop's URL opener, behind seams that tests replace.

#include <QString>

#include <functional>

class QUrl;
class QWidget;

// A modal box with the text and an OK button. Error boxes carry the error icon.
void ShowMessage(QWidget* parent, const QString& text);
void ShowError(QWidget* parent, const QString& text);

// Hands an address to the desktop's default handler (QDesktopServices::openUrl); tests
// replace it. Returns false when nothing could open it.
using UrlOpener = std::function<bool(const QUrl&)>;
bool OpenUrl(const QUrl& url);
void SetUrlOpener(UrlOpener opener); // empty = the desktop's handler again

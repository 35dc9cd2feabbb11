#include "widgets/messages.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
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

// Room beside the title in a window manager's title bar: its icon, its buttons (minimise,
// maximise, close) and their margins.
constexpr int kTitleBarRoom = 140;

// A box sizes itself to its text alone; with a short text the window manager would cut
// the title ("Vel... aly"). A spacer across the box's grid makes it at least as wide as
// the title needs.
void makeRoomForTitle(QMessageBox& box)
{
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid)
        return;
    QFont titleFont = box.font();
    titleFont.setBold(true);
    const int width = QFontMetrics(titleFont).horizontalAdvance(box.windowTitle()) + kTitleBarRoom;
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

void showBox(QWidget* parent, QMessageBox::Icon icon, const QString& text)
{
    QMessageBox box(icon, QCoreApplication::applicationName(), text, QMessageBox::Ok, parent);
    makeRoomForTitle(box);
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
        if (const std::optional<int> result = answer(dialog))
            return *result;
    }
    return dialog.exec();
}

ModalAnswerer SetModalAnswerer(ModalAnswerer newAnswerer)
{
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

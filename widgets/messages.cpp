#include "widgets/messages.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QSpacerItem>
#include <QStandardPaths>
#include <QTimer>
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

void showBox(QWidget* parent, QMessageBox::Icon icon, const QString& text,
             const QString& detail = {})
{
    QMessageBox box(icon, QCoreApplication::applicationName(), text, QMessageBox::Ok, parent);
    if (!detail.isEmpty())
        box.setInformativeText(detail);
    makeRoomForTitle(box);
    RunModal(box);
}

constexpr const char* kOpener = "xdg-open";
// What is kept of the opener's error output: its last line is the reason.
constexpr qsizetype kErrorTailBytes = 2048;

// One address handed to the desktop's opener. Its own owner: it ends itself once the opener
// has ended and a failure has been told. An opener that waits for the application it
// started is left running when the program ends, not killed with it.
class UrlOpening : public QObject
{
public:
    static void start(const QUrl& url, QObject* context, UrlFailure failed)
    {
        auto* opening = new UrlOpening(context, std::move(failed));
        opening->run(url);
    }

    static int pending() { return s_pending; }

private:
    UrlOpening(QObject* context, UrlFailure failed)
        : m_context(context), m_failed(std::move(failed))
    {
        ++s_pending;
    }
    ~UrlOpening() override { --s_pending; }

    void run(const QUrl& url)
    {
        const QString opener = QStandardPaths::findExecutable(QString::fromLatin1(kOpener));
        if (opener.isEmpty()) {
            // Told from the event loop, like every other outcome.
            QTimer::singleShot(0, this, [this] {
                fail(QStringLiteral("the desktop's opener \"%1\" was not found")
                         .arg(QString::fromLatin1(kOpener)));
            });
            return;
        }
        // Nothing to read for an application that the opener runs in the foreground, and
        // nothing it prints piles up here.
        m_process.setStandardInputFile(QProcess::nullDevice());
        m_process.setStandardOutputFile(QProcess::nullDevice());
        connect(&m_process, &QProcess::readyReadStandardError, this, &UrlOpening::keepErrorTail);
        // Queued: the failure is told in a modal box, whose loop must not run inside
        // QProcess's signal.
        connect(&m_process, &QProcess::finished, this, &UrlOpening::ended, Qt::QueuedConnection);
        connect(
            &m_process, &QProcess::errorOccurred, this,
            [this](QProcess::ProcessError error) {
                if (error == QProcess::FailedToStart)
                    fail(QStringLiteral("the desktop's opener \"%1\" could not be started (%2)")
                             .arg(m_process.program(), m_process.errorString()));
            },
            Qt::QueuedConnection);
        // The address is one argument of its own: no shell reads it.
        m_process.start(opener, {QString::fromLatin1(url.toEncoded())});
    }

    void keepErrorTail()
    {
        m_errorTail += m_process.readAllStandardError();
        if (m_errorTail.size() > kErrorTailBytes)
            m_errorTail = m_errorTail.right(kErrorTailBytes);
    }

    void ended(int exitCode, QProcess::ExitStatus status)
    {
        if (status == QProcess::NormalExit && exitCode == 0) {
            finish();
            return;
        }
        keepErrorTail();
        const QList<QByteArray> lines = m_errorTail.trimmed().split('\n');
        const QByteArray last = lines.isEmpty() ? QByteArray() : lines.last().trimmed();
        if (!last.isEmpty())
            fail(QString::fromLocal8Bit(last));
        else if (status == QProcess::CrashExit)
            fail(QStringLiteral("the desktop's opener \"%1\" crashed").arg(m_process.program()));
        else
            fail(QStringLiteral("the desktop's opener \"%1\" ended with status %2")
                     .arg(m_process.program())
                     .arg(exitCode));
    }

    void fail(const QString& why)
    {
        if (m_ended)
            return;
        m_ended = true;
        if (m_context && m_failed)
            m_failed(why);
        deleteLater();
    }

    void finish()
    {
        m_ended = true;
        deleteLater();
    }

    QPointer<QObject> m_context;
    UrlFailure m_failed;
    QProcess m_process;
    QByteArray m_errorTail;
    bool m_ended = false;

    static inline int s_pending = 0;
};

} // namespace

void ShowMessage(QWidget* parent, const QString& text)
{
    showBox(parent, QMessageBox::NoIcon, text);
}

void ShowMessage(QWidget* parent, const QString& text, const QString& detail)
{
    showBox(parent, QMessageBox::NoIcon, text, detail);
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

void OpenUrl(const QUrl& url, QObject* context, UrlFailure failed)
{
    // QDesktopServices::openUrl would say no more than that the opener has started.
    if (!opener()) {
        UrlOpening::start(url, context, std::move(failed));
        return;
    }
    if (!opener()(url) && failed)
        failed(QStringLiteral("nothing could open it"));
}

int UrlOpeningsPending()
{
    return UrlOpening::pending();
}

void SetUrlOpener(UrlOpener newOpener)
{
    opener() = std::move(newOpener);
}

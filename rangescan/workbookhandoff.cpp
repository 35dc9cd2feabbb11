#include "rangescan/workbookhandoff.h"

#include "common/files.h"
#include "rangescan/savecommands.h"
#include "widgets/messages.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTimer>

#include <string>

namespace {

// A workbook of 256 rows is a few KiB; anything far beyond is not the one we wrote.
constexpr std::size_t kWorkbookSizeLimit = 64 * 1024 * 1024;
// What is kept of the opener's error output, for the message: its last line is the reason.
constexpr qsizetype kErrorTailBytes = 2048;

// xdg-open's exit statuses.
QString openerStatusText(int status)
{
    switch (status) {
    case 1:
        return QStringLiteral("it did not understand its arguments");
    case 2:
        return QStringLiteral("it found no such file");
    case 3:
        return QStringLiteral("no application to open it was found");
    case 4:
        return QStringLiteral("the application failed to open it");
    default:
        return QStringLiteral("it ended with status %1").arg(status);
    }
}

} // namespace

int WorkbookHandoff::s_pending = 0;

void WorkbookHandoff::start(QWidget* window, const QString& path, const QString& scan,
                            const QString& saveFolder)
{
    // Its own owner: it ends itself once the opener has ended and a failure has been told.
    // An opener still running when the program ends (one that waits for the spreadsheet
    // application it started) is left running, not killed with the program.
    auto* handoff = new WorkbookHandoff(window, path, scan, saveFolder);
    handoff->run();
}

int WorkbookHandoff::pending()
{
    return s_pending;
}

WorkbookHandoff::WorkbookHandoff(QWidget* window, QString path, QString scan, QString saveFolder)
    : m_window(window), m_path(std::move(path)), m_scan(std::move(scan)),
      m_saveFolder(std::move(saveFolder))
{
    ++s_pending;
}

WorkbookHandoff::~WorkbookHandoff()
{
    --s_pending;
}

void WorkbookHandoff::run()
{
    const QString opener = QStandardPaths::findExecutable(QString::fromLatin1(kOpener));
    if (opener.isEmpty()) {
        // Told from the event loop, like every other outcome: the caller is done by then.
        QTimer::singleShot(0, this, [this] {
            fail(QStringLiteral("the desktop's opener \"%1\" was not found")
                     .arg(QString::fromLatin1(kOpener)));
        });
        return;
    }
    m_opener.setStandardOutputFile(QProcess::nullDevice());
    connect(&m_opener, &QProcess::readyReadStandardError, this, &WorkbookHandoff::keepErrorTail);
    // Queued: the message runs a modal loop, which must not run inside QProcess's signal.
    connect(&m_opener, &QProcess::finished, this, &WorkbookHandoff::opened, Qt::QueuedConnection);
    connect(
        &m_opener, &QProcess::errorOccurred, this,
        [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                failedToStart();
        },
        Qt::QueuedConnection);
    m_opener.start(opener, {m_path});
}

void WorkbookHandoff::keepErrorTail()
{
    m_errorTail += m_opener.readAllStandardError();
    if (m_errorTail.size() > kErrorTailBytes)
        m_errorTail = m_errorTail.right(kErrorTailBytes);
}

void WorkbookHandoff::failedToStart()
{
    if (m_ended)
        return;
    fail(QStringLiteral("the desktop's opener \"%1\" could not be started (%2)")
             .arg(m_opener.program(), m_opener.errorString()));
}

void WorkbookHandoff::opened(int exitCode, QProcess::ExitStatus status)
{
    if (m_ended)
        return;
    if (status == QProcess::NormalExit && exitCode == 0) {
        m_ended = true;
        deleteLater();
        return;
    }
    keepErrorTail();
    QString why =
        status == QProcess::CrashExit
            ? QStringLiteral("the desktop's opener \"%1\" crashed").arg(m_opener.program())
            : QStringLiteral("the desktop's opener \"%1\" failed: %2")
                  .arg(m_opener.program(), openerStatusText(exitCode));
    const QList<QByteArray> lines = m_errorTail.trimmed().split('\n');
    if (!lines.isEmpty() && !lines.last().trimmed().isEmpty())
        why += QStringLiteral(" (\"%1\")").arg(QString::fromLocal8Bit(lines.last().trimmed()));
    fail(why);
}

void WorkbookHandoff::fail(const QString& why)
{
    m_ended = true;
    QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(),
                    QStringLiteral("The workbook could not be handed to a spreadsheet "
                                   "application: %1.\n\nIt holds %2.\n\n"
                                   "It has been kept as:\n%3\n\n"
                                   "Do you want to save it somewhere else?")
                        .arg(why, m_scan, QDir::toNativeSeparators(m_path)),
                    QMessageBox::Save | QMessageBox::Close, m_window);
    box.setDefaultButton(QMessageBox::Save);
    if (RunModal(box) == QMessageBox::Save)
        saveCopy();
    deleteLater();
}

void WorkbookHandoff::saveCopy()
{
    QFileDialog dialog(m_window);
    dialog.setObjectName(QStringLiteral("SaveWorkbookDialog"));
    // The workbook holds the last range report, which need not be the report shown now
    // (an advanced scan's): the title says which scan it is.
    dialog.setWindowTitle(QStringLiteral("Save the workbook of %1").arg(m_scan));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setNameFilters({QStringLiteral("Workbook (*.xlsx)"), QStringLiteral("All (*)")});
    dialog.setDefaultSuffix(QStringLiteral("xlsx"));
    dialog.setDirectory(m_saveFolder);
    dialog.selectFile(QFileInfo(m_path).fileName());
    if (RunModal(dialog) != QDialog::Accepted)
        return;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty())
        return;
    const QString target =
        withFormatSuffix(chosen.first(), QStringLiteral("xlsx"), {QStringLiteral("xlsx")});
    // The dialog asked before replacing the name typed, not the one the suffix made.
    if (target != chosen.first() && QFileInfo::exists(target)) {
        QMessageBox ask(QMessageBox::Warning, QStringLiteral("Save the workbook"),
                        QStringLiteral("%1 already exists.\nDo you want to replace it?")
                            .arg(QDir::toNativeSeparators(target)),
                        QMessageBox::Yes | QMessageBox::No, m_window);
        ask.setDefaultButton(QMessageBox::No);
        if (RunModal(ask) != QMessageBox::Yes)
            return;
    }

    std::string reason;
    const tessaly::FileContent book =
        tessaly::readWholeFile(QFile::encodeName(m_path).toStdString(), kWorkbookSizeLimit);
    bool saved = false;
    if (book.status == tessaly::ReadStatus::Read) {
        saved = tessaly::replaceWholeFile(QFile::encodeName(target).toStdString(), book.bytes,
                                          tessaly::LinkRule::ReplaceLink, &reason);
    } else {
        reason =
            book.status == tessaly::ReadStatus::Missing ? "the kept workbook is gone" : book.reason;
    }
    if (!saved) {
        ShowError(m_window, QStringLiteral("The workbook was not saved to \"%1\": %2\n"
                                           "It is still at:\n%3")
                                .arg(target, QString::fromLocal8Bit(reason.c_str()),
                                     QDir::toNativeSeparators(m_path)));
    }
}

// The File menu's "Save results to ..." commands: a copy of the last report page under a
// name the user picks, and the "Grid Data" workbook of the last range report's results,
// handed to the desktop's spreadsheet application.

#include "rangescan/savecommands.h"

#include "common/files.h"
#include "rangescan/core/rangereport.h"
#include "rangescan/core/xlsxexport.h"
#include "rangescan/workbookhandoff.h"
#include "widgets/messages.h"
#include "widgets/uWait.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <string>
#include <system_error>
#include <thread>

namespace {

const QString kWorkbookName = QStringLiteral("Grid Data.xlsx");

std::string localPath(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

QString fromLocal(const std::string& text)
{
    return QString::fromLocal8Bit(text.c_str());
}

// A report of many networks runs to a few MiB; a file far beyond that is no report of ours.
constexpr std::size_t kReportSizeLimit = 1024 * 1024 * 1024;

// The whole report is read before anything is written, so a copy onto the report itself
// works; the target is then replaced the way the reports replace their own file (a new
// file beside it, renamed over it), so a failed copy leaves no half file and an existing
// target as it was.
bool copyReport(const QString& source, const QString& target, QString* error)
{
    const tessaly::FileContent report = tessaly::readWholeFile(localPath(source), kReportSizeLimit);
    if (report.status == tessaly::ReadStatus::Missing) {
        *error = QStringLiteral("There is no report to save yet: \"%1\" does not exist. "
                                "Run a scan first.")
                     .arg(source);
        return false;
    }
    if (report.status == tessaly::ReadStatus::Refused) {
        *error = QStringLiteral("The report \"%1\" could not be read: %2")
                     .arg(source, fromLocal(report.reason));
        return false;
    }

    std::string reason;
    if (!tessaly::writeReportFile(localPath(target), report.bytes, &reason)) {
        *error = fromLocal(reason);
        return false;
    }
    return true;
}

} // namespace

void saveReportCopy(QWidget* window, const QString& workDir, QFileDialog*& saveDialog)
{
    // Nothing to save: told before the user is asked for a name that could not be used.
    const QString source = QDir(workDir).filePath(QString::fromLatin1(tessaly::kReportFileName));
    if (!QFileInfo::exists(source)) {
        ShowMessage(window, QStringLiteral("There is no report to save yet. Run a scan first."));
        return;
    }

    if (!saveDialog) {
        saveDialog = new QFileDialog(window);
        saveDialog->setObjectName(QStringLiteral("SaveDialog1"));
        // Where the reports are; later openings start where the user saved last.
        saveDialog->setDirectory(workDir);
    }
    QFileDialog* dialog = saveDialog;
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // Qt's own dialog behaves the same on every desktop: it honours the filters, the
    // default suffix and the missing overwrite question exactly.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setOption(QFileDialog::DontConfirmOverwrite, true);
    // "All" lists every file; on Linux "*.*" would hide names without a dot.
    const QStringList filters = {QStringLiteral("Html (*.htm*)"), QStringLiteral("All (*)")};
    if (dialog->nameFilters() != filters) // set once, so the user's choice of filter stays
        dialog->setNameFilters(filters);
    dialog->setDefaultSuffix(QStringLiteral("htm"));

    // The dialog always opens with an empty name, never with the last one chosen.
    // selectFile() ignores an empty name, so the name box is cleared directly, and so is
    // the file list's selection: a file still selected there from last time would be
    // what the dialog returns for a name typed while its name box has no focus.
    if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        name->clear();
    for (const char* files : {"listView", "treeView"})
        if (auto* view = dialog->findChild<QAbstractItemView*>(QLatin1String(files)))
            view->clearSelection();

    if (RunModal(*dialog) != QDialog::Accepted)
        return;
    const QStringList chosen = dialog->selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty())
        return;
    const QString target = withFormatSuffix(chosen.first(), QStringLiteral("htm"),
                                            {QStringLiteral("htm"), QStringLiteral("html")});

    QString error;
    if (!copyReport(source, target, &error))
        ShowError(window,
                  QStringLiteral("The report was not saved to \"%1\".\n%2").arg(target, error));
}

QString withFormatSuffix(const QString& path, const QString& suffix, const QStringList& suffixes)
{
    const QString suffixOfName = QFileInfo(path).suffix().toLower();
    return suffixes.contains(suffixOfName) ? path : path + u'.' + suffix;
}

void exportWorkbook(QWidget* window, const tessaly::RangeReportInput& lastReport,
                    const QString& workDir)
{
    ShowWait();

    // The rows of the last range report, whatever has been scanned or typed since: a copy,
    // since the writer runs on a thread of its own while events are processed.
    tessaly::RangeReportInput report = lastReport;
    // Before the first range report there are no results: the header alone.
    if (report.results.empty())
        report.last = report.first - 1;

    // The workbook outlives the program's interest in it (the spreadsheet application
    // opens it later), so it gets a folder of its own that only this user can read, and
    // nobody else can put a file of the same name in its way.
    // QDir::tempPath() is empty when TMPDIR names no folder; a template built on it would
    // then make the folder in "/".
    const QString tempRoot = QDir::tempPath();
    if (tempRoot.isEmpty()) {
        HideWait();
        ShowError(window, QStringLiteral("The workbook could not be made: the temporary folder "
                                         "\"%1\" (TMPDIR) does not exist.")
                              .arg(qEnvironmentVariable("TMPDIR")));
        return;
    }
    int madeError = 0;
    const std::string folder =
        tessaly::makePrivateFolder(localPath(tempRoot), "tessaly-", &madeError);
    if (folder.empty()) {
        const QString reason = fromLocal(tessaly::errnoText(madeError));
        HideWait();
        ShowError(window, QStringLiteral("The workbook could not be made: no folder for it could "
                                         "be created in \"%1\".\n%2")
                              .arg(tempRoot, reason));
        return;
    }
    const QString path = QDir(QFile::decodeName(folder.c_str())).filePath(kWorkbookName);

    // Written on a thread of its own while the wait animation keeps moving; user input
    // waits until the workbook is complete.
    bool written = false;
    std::string reason;
    const auto write = [&] {
        written = tessaly::writeGridWorkbook(localPath(path), report, &reason);
    };
    std::atomic<bool> finished = false;
    try {
        std::thread writer([&] {
            write();
            finished = true;
        });
        WaitWithoutUserInput([&] { return finished.load(); });
        writer.join();
    } catch (const std::system_error&) {
        // No thread to be had: the write is short, so it runs here instead.
        if (!finished)
            write();
    }

    if (!written) {
        QDir().rmdir(QFile::decodeName(folder.c_str())); // nothing was left in it
        HideWait();
        ShowError(window,
                  QStringLiteral("The workbook could not be written.\n%1").arg(fromLocal(reason)));
        return;
    }

    // The opener runs on; a failure is told when it ends.
    WorkbookHandoff::start(window, path,
                           QString::fromStdString(tessaly::workbookScanName(lastReport)), workDir);
    HideWait();
}

#pragma once
// The File menu's "Save results to ..." commands, for the main window.

#include "rangescan/core/rangereport.h"

class QFileDialog;
#include <QString>
#include <QStringList>
class QWidget;

// "HTML": a copy of the report page of workDir under a name the user picks in saveDialog
// (made as a child of window on first use, opening in workDir). Boxes tell what went wrong.
// The path with ".suffix" added unless its file name already ends in one of `suffixes`
// (lower case; compared without regard to case): "range-10.4.4" becomes
// "range-10.4.4.xlsx", where the dialog's own default suffix goes only to names without a
// dot.
QString withFormatSuffix(const QString& path, const QString& suffix, const QStringList& suffixes);

void saveReportCopy(QWidget* window, const QString& workDir, QFileDialog*& saveDialog);
// "XLS": the "Grid Data" workbook of the last range report's rows, written in a private
// folder and handed to the desktop's spreadsheet application. A failed hand-off names the
// scan the workbook holds and offers to save it, in a dialog that opens in workDir.
void exportWorkbook(QWidget* window, const tessaly::RangeReportInput& lastReport,
                    const QString& workDir);

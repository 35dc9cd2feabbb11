#pragma once
// Hands a finished workbook to the desktop's spreadsheet application through the desktop's
// opener (xdg-open), without holding the window up while it runs. The opener's start alone
// says nothing: it may find no application for the file and end with a failure a moment
// later. A hand-off that fails tells the user where the workbook is and offers to save it
// somewhere of their choosing; one that succeeds shows nothing.

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>

class QWidget;

class WorkbookHandoff : public QObject
{
public:
    // The desktop's opener, looked up in PATH.
    static constexpr const char* kOpener = "xdg-open";

    // Starts the hand-off of the workbook at path and returns at once. A failure is told
    // over window (nullptr, or a window that has gone meanwhile: on its own), naming scan,
    // what the workbook holds (workbookScanName); the dialog that saves it elsewhere opens
    // in saveFolder.
    static void start(QWidget* window, const QString& path, const QString& scan,
                      const QString& saveFolder);

    // Hand-offs whose opener has not yet ended or whose failure is still being told.
    static int pending();

private:
    WorkbookHandoff(QWidget* window, QString path, QString scan, QString saveFolder);
    ~WorkbookHandoff() override;

    void run();
    void opened(int exitCode, QProcess::ExitStatus status);
    void failedToStart();
    // Tells the failure, offers the save dialog, then ends this hand-off.
    void fail(const QString& why);
    void saveCopy();
    void keepErrorTail();

    QPointer<QWidget> m_window;
    QString m_path;
    QString m_scan;
    QString m_saveFolder;
    QProcess m_opener;
    QByteArray m_errorTail; // the end of what the opener said on stderr
    bool m_ended = false;

    static int s_pending;
};

// The window of the windowed self-extracting program: what the archive holds, where to unpack
// it, progress, and the result. The unpacking itself is the program's (MzSfxHost::unpack), run
// on a thread of its own so that the window stays responsive and Cancel works.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include <QDialog>
#include <QString>

#include "sfx/gui/DialogInterface.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;

namespace mizuru::sfx {

class UnpackDialog : public QDialog {
    Q_OBJECT

public:
    explicit UnpackDialog(const MzSfxHost &host, QWidget *parent = nullptr);
    ~UnpackDialog() override;

    // 0 once everything was unpacked; 1 otherwise (failure, cancel, closed without unpacking).
    int exitStatus() const { return exitStatus_; }
    bool isWorking() const { return working_; }

    QLabel *summaryLabel;        // what the program holds
    QTreeWidget *contents;       // its items, with their sizes
    QLineEdit *destinationEdit;  // where to unpack
    QPushButton *chooseButton;
    QCheckBox *replaceBox;  // replace existing files
    QProgressBar *progressBar;
    QLabel *statusLabel;      // what is being done, then the result
    QPlainTextEdit *details;  // the result's lines
    QPushButton *unpackButton;
    QPushButton *closeButton;  // Cancel while unpacking

public slots:
    // Starts unpacking into the folder in destinationEdit.
    void startUnpacking();

signals:
    // Unpacking ended (MzSfxResult).
    void unpackingFinished(int result);

protected:
    void reject() override;
    void showEvent(QShowEvent *event) override;

private:
    // What the worker thread last reported, read by the window's timer.
    struct Progress {
        int phase = MZ_SFX_CHECKING;
        uint64_t done = 0, total = 0;
        QString item;
    };
    static int reportProgress(void *context, int phase, uint64_t done, uint64_t total, const char *itemName);
    void showProgress();
    void finishUnpacking(int result, const QString &report);
    void chooseDestination();

    const MzSfxHost &host_;
    std::thread worker_;
    std::atomic<bool> cancel_{false};
    std::mutex progressMutex_;
    Progress progress_;
    QTimer *progressTimer_;
    bool working_ = false;
    bool started_ = false;
    bool closeWhenStopped_ = false;  // Close or Escape while working
    int exitStatus_ = 1;
};

}  // namespace mizuru::sfx

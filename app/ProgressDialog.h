// The small dialog the drop window shows while a drop takes longer than a moment: the file
// being packed, its bytes done of its size, which of the drop's files it is, and Cancel.
#pragma once

#include <cstddef>

#include <QDialog>

#include "app/PackingWorker.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace mizuru::app {

class TProgressDialog : public QDialog {
    Q_OBJECT

public:
    explicit TProgressDialog(QWidget* parent);

    // Shows how far the drop has got; `waitingDrops` drops are queued behind it.
    void ShowProgress(const TPackingProgress& progress, std::size_t waitingDrops);

    QLabel* FileLabel;   // what is being done, to which file
    QProgressBar* Bar;   // bytes done of the file's size (busy while that is unknown)
    QLabel* BytesLabel;  // "12.0 MiB of 200.0 MiB", or how many files the listing found
    QLabel* CountLabel;  // "File 1 of 3", drops waiting, "Cancelling..."
    QPushButton* CancelButton;

signals:
    // Cancel, Escape or the dialog's close button.
    void CancelRequested();

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;
};

}  // namespace mizuru::app

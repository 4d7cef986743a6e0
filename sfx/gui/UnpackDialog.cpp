/*
 * Shows an archive's contents and unpacks it on a worker thread while the window goes on handling
 * events. Starting locks the input controls, copies the choices and hands the host's unpack
 * function to the worker. The worker never touches a widget: it leaves its progress in a record
 * under a mutex, which a timer on the window's thread reads, and it posts the result back as a
 * queued call. Stopping goes the other way, through an atomic flag that the progress callback
 * returns to the host. Each worker is joined before another starts or the dialog goes away.
 */
#include "sfx/gui/UnpackDialog.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace mizuru::sfx {
namespace {

// Turns a null text into an empty string, so optional host fields can be passed straight in.
QString fromUtf8(const char *text) { return QString::fromUtf8(text ? text : ""); }

}  // namespace

// Only a reference to the host is kept, and the worker calls through it, so the host must outlive
// the dialog.
UnpackDialog::UnpackDialog(const MzSfxHost &host, QWidget *parent) : QDialog(parent), host_(host) {
    const QString program = fromUtf8(host.programName);
    setWindowTitle(tr("%1 - self-extracting archive").arg(program));

    uint64_t bytes = 0;
    for (size_t i = 0; i < host.itemCount; ++i) bytes += host.items[i].size;
    summaryLabel = new QLabel(this);
    summaryLabel->setWordWrap(true);
    // All values go into one arg call, which replaces the markers in a single pass: a program name
    // that itself holds "%2" is left as it is.
    if (host.openError)
        summaryLabel->setText(tr("%1 cannot be unpacked: %2").arg(program, fromUtf8(host.openError)));
    else
        summaryLabel->setText((host.itemCount == 1 ? tr("%1 holds a %2 archive of 1 item, %3.")
                                                   : tr("%1 holds a %2 archive of %4 items, %3."))
                                  .arg(program, fromUtf8(host.format),
                                       QLocale().formattedDataSize(static_cast<qint64>(bytes)),
                                       QLocale().toString(static_cast<qulonglong>(host.itemCount))));

    contents = new QTreeWidget(this);
    contents->setColumnCount(2);
    contents->setHeaderLabels({tr("Name"), tr("Size")});
    contents->setRootIsDecorated(false);
    contents->setUniformRowHeights(true);
    contents->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    contents->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    contents->header()->setStretchLastSection(false);
    for (size_t i = 0; i < host.itemCount; ++i) {
        const MzSfxItem &item = host.items[i];
        QString name = fromUtf8(item.name);
        // The slash marks directories in the list, and is not doubled when the stored name already
        // ends in one.
        if (item.kind == MZ_SFX_DIRECTORY && !name.endsWith(QLatin1Char('/'))) name += QLatin1Char('/');
        if (item.problem) name += tr("  (%1)").arg(fromUtf8(item.problem));
        const QString size =
            item.kind == MZ_SFX_FILE ? QLocale().toString(static_cast<qulonglong>(item.size)) : QString();
        auto *row = new QTreeWidgetItem(contents, {name, size});
        row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    }

    destinationEdit = new QLineEdit(fromUtf8(host.defaultDestination), this);
    chooseButton = new QPushButton(tr("Choose..."), this);
    replaceBox = new QCheckBox(tr("Replace files that exist"), this);
    replaceBox->setChecked(host.overwrite != 0);
    progressBar = new QProgressBar(this);
    progressBar->setRange(0, 1000);
    progressBar->setValue(0);
    statusLabel = new QLabel(this);
    statusLabel->setWordWrap(true);
    details = new QPlainTextEdit(this);
    details->setReadOnly(true);
    details->setVisible(false);
    unpackButton = new QPushButton(tr("Unpack"), this);
    unpackButton->setDefault(true);
    closeButton = new QPushButton(tr("Close"), this);

    auto *destinationRow = new QHBoxLayout;
    destinationRow->addWidget(new QLabel(tr("Unpack into:"), this));
    destinationRow->addWidget(destinationEdit, 1);
    destinationRow->addWidget(chooseButton);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(unpackButton);
    buttons->addWidget(closeButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(summaryLabel);
    layout->addWidget(contents, 2);
    layout->addLayout(destinationRow);
    layout->addWidget(replaceBox);
    layout->addWidget(progressBar);
    layout->addWidget(statusLabel);
    layout->addWidget(details, 1);
    layout->addLayout(buttons);
    resize(560, 440);

    // An archive that could not be opened leaves Close as the only control that works.
    if (host.openError) {
        unpackButton->setEnabled(false);
        destinationEdit->setEnabled(false);
        chooseButton->setEnabled(false);
        replaceBox->setEnabled(false);
    }

    progressTimer_ = new QTimer(this);
    progressTimer_->setInterval(100);
    connect(progressTimer_, &QTimer::timeout, this, &UnpackDialog::showProgress);
    connect(unpackButton, &QPushButton::clicked, this, &UnpackDialog::startUnpacking);
    connect(closeButton, &QPushButton::clicked, this, &UnpackDialog::reject);
    connect(chooseButton, &QPushButton::clicked, this, &UnpackDialog::chooseDestination);
}

// The worker uses this object, so it must end before the members are destroyed; destroying a
// std::thread that is still joinable would also end the program. Setting the flag first makes the
// next progress report ask the host to stop, which shortens the wait.
UnpackDialog::~UnpackDialog() {
    cancel_ = true;
    if (worker_.joinable()) worker_.join();
}

// Without asking, the work begins by itself, or the dialog rejects itself if the archive could not
// be opened. The zero timers put either step off until the event loop runs, after this event is
// finished. started_ keeps a window that is hidden and shown again from unpacking twice.
void UnpackDialog::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    if (host_.withoutAsking && !started_ && !host_.openError)
        QTimer::singleShot(0, this, &UnpackDialog::startUnpacking);
    if (host_.withoutAsking && host_.openError) QTimer::singleShot(0, this, &UnpackDialog::reject);
}

void UnpackDialog::chooseDestination() {
    const QString chosen = QFileDialog::getExistingDirectory(this, tr("Unpack into"), destinationEdit->text());
    if (!chosen.isEmpty()) destinationEdit->setText(chosen);
}

void UnpackDialog::startUnpacking() {
    if (working_ || host_.openError) return;
    const QString destination = destinationEdit->text().trimmed();
    if (destination.isEmpty()) {
        statusLabel->setText(tr("Say where to unpack."));
        return;
    }
    started_ = true;
    working_ = true;
    // Clears a stop left from an earlier run; this has to precede the thread, whose first progress
    // report reads the flag.
    cancel_ = false;
    unpackButton->setEnabled(false);
    destinationEdit->setEnabled(false);
    chooseButton->setEnabled(false);
    replaceBox->setEnabled(false);
    closeButton->setText(tr("Cancel"));
    details->clear();
    details->setVisible(false);
    statusLabel->setText(tr("Checking the archive..."));
    progressTimer_->start();

    // The path and the checkbox are read here, on the window's thread, and captured by value, so
    // the worker needs no widget.
    const QByteArray path = QFile::encodeName(destination);
    const int overwrite = replaceBox->isChecked() ? 1 : 0;
    // Assigning to a std::thread that is still joinable would end the program.
    if (worker_.joinable()) worker_.join();
    worker_ = std::thread([this, path, overwrite] {
        const char *report = nullptr;
        const int result =
            host_.unpack(host_.context, path.constData(), overwrite, &UnpackDialog::reportProgress, this, &report);
        const QString text = fromUtf8(report);
        // Queued, so finishUnpacking runs on the window's thread, where it may change widgets and
        // join the worker; called directly, the worker would be joining itself.
        QMetaObject::invokeMethod(
            this, [this, result, text] { finishUnpacking(result, text); }, Qt::QueuedConnection);
    });
}

// Runs on the worker thread, called by the host during unpack with the dialog as its context. The
// return value carries the cancel request: 0 asks the host to stop, 1 to go on.
int UnpackDialog::reportProgress(void *context, int phase, uint64_t done, uint64_t total, const char *itemName) {
    auto *dialog = static_cast<UnpackDialog *>(context);
    {
        std::lock_guard<std::mutex> lock(dialog->progressMutex_);
        dialog->progress_.phase = phase;
        dialog->progress_.done = done;
        dialog->progress_.total = total;
        // A report without a name leaves the last item's name on display.
        if (itemName) dialog->progress_.item = QString::fromUtf8(itemName);
    }
    return dialog->cancel_ ? 0 : 1;
}

void UnpackDialog::showProgress() {
    Progress now;
    {
        std::lock_guard<std::mutex> lock(progressMutex_);
        now = progress_;
    }
    // Leaves the "Stopping..." text in place while the worker winds down.
    if (cancel_) return;
    // Checking is the first half of the bar, unpacking the second.
    const double part = now.total ? static_cast<double>(now.done) / static_cast<double>(now.total) : 1.0;
    // With 30 of 120 done, part is 0.25: the bar shows 125 while checking and 625 while unpacking.
    // A total of zero counts as complete, which also avoids a division by zero.
    progressBar->setValue(static_cast<int>((now.phase == MZ_SFX_CHECKING ? 0 : 500) + 500 * part));
    statusLabel->setText(now.phase == MZ_SFX_CHECKING ? tr("Checking %1").arg(now.item)
                                                      : tr("Unpacking %1").arg(now.item));
}

// The join is short, as posting this call was the worker's last act. After it the dialog is idle
// again, and working_ must be false before any closing below.
void UnpackDialog::finishUnpacking(int result, const QString &report) {
    if (worker_.joinable()) worker_.join();
    progressTimer_->stop();
    working_ = false;
    closeButton->setText(tr("Close"));
    closeButton->setEnabled(true);
    details->setPlainText(report);
    details->setVisible(!report.isEmpty());
    // The field was disabled during the run, so it still shows the folder that was used.
    const QString destination = destinationEdit->text().trimmed();
    switch (result) {
        case MZ_SFX_DONE:
            exitStatus_ = 0;
            progressBar->setValue(progressBar->maximum());
            statusLabel->setText(tr("Done: everything was unpacked into %1.").arg(destination));
            break;
        case MZ_SFX_CANCELLED:
            statusLabel->setText(tr("Stopped. Files unpacked before stay in %1.").arg(destination));
            break;
        default: statusLabel->setText(tr("Not everything could be unpacked. See below.")); break;
    }
    // Unpacking again (another folder, replacing files) stays possible unless it is all done.
    if (result != MZ_SFX_DONE) {
        unpackButton->setEnabled(true);
        destinationEdit->setEnabled(true);
        chooseButton->setEnabled(true);
        replaceBox->setEnabled(true);
    }
    emit unpackingFinished(result);
    // The status decides here, not the stop request: if the worker finished everything before it
    // noticed the request, the dialog still closes as accepted.
    if (host_.withoutAsking || closeWhenStopped_) done(exitStatus_ == 0 ? Accepted : Rejected);
}

// Close, Escape and the window's own close button all come through here. During a run the dialog
// stays open, and finishUnpacking closes it later because closeWhenStopped_ is set.
void UnpackDialog::reject() {
    if (working_) {
        // Stop first; the window closes once the worker has cleaned up.
        cancel_ = true;
        closeWhenStopped_ = true;
        statusLabel->setText(tr("Stopping..."));
        closeButton->setEnabled(false);
        return;
    }
    QDialog::reject();
}

}  // namespace mizuru::sfx

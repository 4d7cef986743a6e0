// The drop window: three radio buttons choose the archive format, and every file dropped on
// the window is packed into an archive of its own, beside the file and named after it.
// Packing runs on a thread of its own, so the window stays live: it repaints, moves and
// takes further drops, which wait their turn; a drop that takes longer than a moment shows
// its progress with a Cancel button (or Escape). When the window is made larger than its
// buttons, the free area says what to drop there. A finished drop is announced by a desktop
// notification, and what went wrong is told in a box that does not block further drops.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QIcon>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "app/BatchSummary.h"
#include "app/PackingWorker.h"
#include "app/ProgramArguments.h"
#include "app/SummaryBox.h"
#include "archives/ARCHIVES.h"

class QButtonGroup;
class QRadioButton;

namespace mizuru::app {

class TDoneNotifier;
class TProgressDialog;

// The program's icon, in every size it is drawn in.
QIcon MizuruIcon();

class TForm1 : public QWidget {
    Q_OBJECT

public:
    // Shows the summary of a drop to the user.
    using TSummaryPresenter = std::function<void(QWidget* parent, const TBatchSummary& summary)>;

    // How long a drop runs before its progress is shown.
    static constexpr int ProgressDelayMs = 500;

    // Applies the component's stored settings; raises the LHA back-end's message when its
    // library is missing, since the window cannot work without it.
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The critical message box titled with the application's name.
    static void ShowErrorBox(QWidget* parent, const QString& text, const QString& details);
    // Shows every summary through `presenter`, which returns once it has been shown and
    // seen, instead of the window's own box (which does not block).
    void SetSummaryPresenter(TSummaryPresenter presenter) {
        presentSummary_ = std::move(presenter);
    }
    // The window's own summary box while it is open.
    TSummaryBox* SummaryBox() const { return summaryBox_; }
    TDoneNotifier* Notifier() const { return notifier_; }

    // Packs these paths exactly as if they had been dropped now.
    void PackPaths(std::vector<std::string> paths);
    // What the program's command line asks for: the format's button checked, then the files
    // packed as a drop.
    void ApplyArguments(const TProgramArguments& arguments);
    // False when a file named on the command line was not packed (failed, not found, a folder,
    // cancelled or skipped), or has not been packed yet.
    bool ArgumentsPacked() const { return argumentsPacked_; }

    // The part of the window that the buttons leave free, where the drop hint is drawn; empty
    // when the window is no larger than its buttons.
    QRect DropHintArea() const;

    // The window's own id for the archiver libraries (a hidden platform window).
    platform::HWND Handle() const;
    bool IsPacking() const { return packing_; }
    std::size_t PendingDrops() const { return pending_.size(); }
    // The progress dialog, once it has been shown.
    TProgressDialog* ProgressDisplay() const { return progressDialog_; }
    // Sees every progress report on the packing thread before it is answered.
    void SetProgressObserver(TPackingWorker::TObserver observer);

    QRadioButton* RadioButton1;  // "LHA"
    QRadioButton* RadioButton2;  // "ZIP"
    QRadioButton* RadioButton3;  // "CAB"
    QButtonGroup* FormatGroup;
    // Used by the packing thread once the window is made.
    TArchiveFile ArchiveFile1;

signals:
    // A drop has been packed and its summary box, if any, closed.
    void DropPacked();
    // The files named on the command line have been packed (true) or not all of them.
    void ArgumentsOutcome(bool packed);

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void LayOutButtons();
    void QueueDrop(std::vector<std::string> paths, bool fromArguments = false);
    void StartNextDrop();
    void FinishDrop(TBatchResult result);
    // After a drop's summary has been seen: the next drop starts.
    void SummarySeen();
    void ShowProgress();
    void UpdateProgress();
    void CancelDrop();

    struct TQueuedDrop {
        TDropJob job;
        bool fromArguments = false;  // the files named on the command line
    };
    std::deque<TQueuedDrop> pending_;
    TQueuedDrop current_;  // the drop with the packing thread
    bool argumentsPacked_ = true;
    bool dragOver_ = false;    // files are being dragged over the window
    bool packing_ = false;     // a drop is with the packing thread
    bool presenting_ = false;  // a summary box is open
    bool askingToClose_ = false;
    bool closeAfterDrop_ = false;
    // A drop that ended while the user was asked whether to close.
    std::optional<TBatchResult> endedWhileAsking_;
    TSummaryPresenter presentSummary_;  // none: the window's own box
    QPointer<TSummaryBox> summaryBox_;
    TDoneNotifier* notifier_ = nullptr;
    TProgressDialog* progressDialog_ = nullptr;
    QTimer progressDelay_;
    QTimer progressRefresh_;
    std::unique_ptr<TPackingWorker> worker_;
};

// The program's one window, once made.
extern TForm1* Form1;

}  // namespace mizuru::app

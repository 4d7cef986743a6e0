#include "app/DropWindow.h"

#include <algorithm>

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>

#include "app/BatchPacking.h"
#include "app/DoneNotifier.h"
#include "app/DroppedFiles.h"
#include "app/ProgressDialog.h"
#include "app/SummaryBox.h"

namespace mizuru::app {

TForm1* Form1 = nullptr;

namespace {

constexpr const char* UriListFormat = "text/uri-list";

// The window is 136 x 46 pixels from frame to frame where sizing borders are 4 pixels and the
// caption 19, which leaves a 128 x 19 client area. Here the window manager draws a frame of its
// own around the client area, so the client size is what is kept.
constexpr QSize ClientSize(128, 19);

// Radio button size in client pixels, as laid out for the window's own font. Each button
// begins on the last pixel of the one before (lefts 0, 40, 80).
constexpr int ButtonWidth = 41;
constexpr int ButtonHeight = 17;

std::vector<std::string> DroppedPaths(const QMimeData* mimeData) {
    if (!mimeData || !mimeData->hasFormat(UriListFormat)) return {};
    // The raw bytes, not QUrl: a file name that is not valid UTF-8 must keep its bytes.
    QByteArray bytes = mimeData->data(UriListFormat);
    return LocalPathsFromUriList(
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

QRadioButton* MakeRadioButton(QWidget* parent, const char* caption) {
    return new QRadioButton(QString::fromLatin1(caption), parent);
}

// The archives a drop made, each once: two files of one base name make one archive.
std::vector<std::string> ArchivesMade(const TBatchResult& result, const std::string& extension) {
    std::vector<std::string> archives;
    for (const auto& path : result.packed) {
        std::string archive = ArchiveNameFor(path, extension);
        if (std::find(archives.begin(), archives.end(), archive) == archives.end())
            archives.push_back(archive);
    }
    return archives;
}

bool EverythingPacked(const TBatchResult& result) {
    return !result.error && !result.cancelled && result.failures.empty() &&
           result.folders.empty() && result.notFound.empty();
}

}  // namespace

QIcon MizuruIcon() {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/%1.png").arg(size), QSize(size, size));
    return icon;
}

TForm1::TForm1(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      RadioButton1(MakeRadioButton(this, "LHA")),
      RadioButton2(MakeRadioButton(this, "ZIP")),
      RadioButton3(MakeRadioButton(this, "CAB")),
      FormatGroup(new QButtonGroup(this)),
      ArchiveFile1(this) {
    setObjectName(QStringLiteral("Form1"));
    RadioButton1->setObjectName(QStringLiteral("RadioButton1"));
    RadioButton2->setObjectName(QStringLiteral("RadioButton2"));
    RadioButton3->setObjectName(QStringLiteral("RadioButton3"));
    // One exclusive group; none is checked at start, which chooses CAB.
    FormatGroup->setExclusive(true);
    FormatGroup->addButton(RadioButton1, 0);
    FormatGroup->addButton(RadioButton2, 1);
    FormatGroup->addButton(RadioButton3, 2);

    setWindowTitle(QStringLiteral("Mizuru"));
    setWindowIcon(MizuruIcon());
    // Over the whole window: the buttons have no tip of their own, so theirs is this one.
    setToolTip(
        tr("Drop files here: each is packed into an archive of its own, beside it.\n"
           "LHA, ZIP or CAB chooses the format (CAB when none is chosen)."));
    // The font is asked for by its name; where it is not installed the desktop's font serves.
    QFont font;
    font.setFamilies({QStringLiteral("ＭＳ Ｐゴシック"), QApplication::font().family()});
    font.setPixelSize(12);
    setFont(font);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, colours.color(QPalette::Button));
    setPalette(colours);
    setAutoFillBackground(true);
    LayOutButtons();
    if (QScreen* screen = this->screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }

    ApplyStoredSettings(ArchiveFile1);
    worker_ = std::make_unique<TPackingWorker>(ArchiveFile1);
    progressDelay_.setSingleShot(true);
    progressDelay_.setInterval(ProgressDelayMs);
    connect(&progressDelay_, &QTimer::timeout, this, &TForm1::ShowProgress);
    progressRefresh_.setInterval(100);
    connect(&progressRefresh_, &QTimer::timeout, this, &TForm1::UpdateProgress);
    // Escape stops the drop in progress, wherever the keyboard is in the window.
    auto* cancel = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(cancel, &QShortcut::activated, this, [this] {
        if (packing_) CancelDrop();
    });
    notifier_ = new TDoneNotifier(this);
    FormCreate();
}

TForm1::~TForm1() {
    // Stops the drop in progress and waits for its library call to return, before the
    // component goes away.
    worker_.reset();
    if (Form1 == this) Form1 = nullptr;
}

platform::HWND TForm1::Handle() const { return worker_->Window(); }

void TForm1::SetProgressObserver(TPackingWorker::TObserver observer) {
    worker_->SetObserver(std::move(observer));
}

void TForm1::LayOutButtons() {
    // 41 x 17 holds indicator and caption in the window's own font. The desktop's font that
    // stands in for it may need more (DejaVu Sans at 12 pixels under the Fusion style asks
    // 50 x 20 for "LHA"): a button then grows to its size hint, and the ones after it move
    // along, so that no caption is cut or covered by its neighbour.
    int left = 0;
    int bottom = ButtonHeight;
    for (QRadioButton* button : {RadioButton1, RadioButton2, RadioButton3}) {
        QSize hint = button->sizeHint();
        QSize size(std::max(ButtonWidth, hint.width()), std::max(ButtonHeight, hint.height()));
        button->setGeometry(QRect(QPoint(left, 0), size));
        left += size.width() - 1;
        bottom = std::max(bottom, size.height());
    }
    resize(std::max(ClientSize.width(), left + 1), std::max(ClientSize.height(), bottom));
}

void TForm1::FormCreate() {
    setAcceptDrops(true);
    // Closing destroys the window rather than hiding it; being the last window, that ends
    // the program.
    setAttribute(Qt::WA_DeleteOnClose);
}

void TForm1::ShowErrorBox(QWidget* parent, const QString& text, const QString& details) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Mizuru"), text, QMessageBox::Ok, parent);
    if (!details.isEmpty()) box.setDetailedText(details);
    box.exec();
}

QRect TForm1::DropHintArea() const {
    int right = 0;
    int bottom = 0;
    for (QRadioButton* button : {RadioButton1, RadioButton2, RadioButton3}) {
        right = std::max(right, button->geometry().right() + 1);
        bottom = std::max(bottom, button->geometry().bottom() + 1);
    }
    // A strip too narrow for a line of text is no free area: the window as laid out has a
    // pixel or two beside and below its buttons.
    const int line = fontMetrics().height();
    const QRect below(0, bottom, width(), height() - bottom);
    const QRect beside(right, 0, width() - right, height());
    if (below.height() >= line + 4) return below;
    if (beside.width() >= fontMetrics().horizontalAdvance(QStringLiteral("Drop")) + 8)
        return beside;
    return QRect();
}

void TForm1::paintEvent(QPaintEvent*) {
    const QRect area = DropHintArea();
    if (area.isEmpty()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A dashed frame around the area, highlighted while files are dragged over the window.
    QPen pen(dragOver_ ? palette().color(QPalette::Highlight) : palette().color(QPalette::Mid));
    pen.setStyle(dragOver_ ? Qt::SolidLine : Qt::DashLine);
    pen.setWidth(dragOver_ ? 2 : 1);
    painter.setPen(pen);
    const QRect frame = area.adjusted(3, 3, -4, -4);
    if (frame.width() > 8 && frame.height() > 8) painter.drawRoundedRect(frame, 4, 4);
    painter.setPen(palette().color(dragOver_ ? QPalette::WindowText : QPalette::PlaceholderText));
    const QString hint = packing_ ? tr("Packing... Drop more files to pack them next.")
                                  : tr("Drop files here to pack each into an archive of its own");
    painter.drawText(frame.adjusted(4, 2, -4, -2), Qt::AlignCenter | Qt::TextWordWrap, hint);
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    if (DroppedPaths(event->mimeData()).empty()) return;
    event->acceptProposedAction();
    dragOver_ = true;
    update();
}

void TForm1::dragLeaveEvent(QDragLeaveEvent*) {
    dragOver_ = false;
    update();
}

void TForm1::dragMoveEvent(QDragMoveEvent* event) {
    if (!DroppedPaths(event->mimeData()).empty()) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
    std::vector<std::string> paths = DroppedPaths(event->mimeData());
    if (paths.empty()) {
        event->ignore();
        return;
    }
    // Finish the drop for the file manager now and pack from the event loop, so its drag
    // never waits for the packing or for a box.
    event->acceptProposedAction();
    dragOver_ = false;
    update();
    QueueDrop(std::move(paths));
}

void TForm1::PackPaths(std::vector<std::string> paths) {
    if (!paths.empty()) QueueDrop(std::move(paths));
}

void TForm1::ApplyArguments(const TProgramArguments& arguments) {
    if (arguments.format) {
        switch (*arguments.format) {
            case TChosenFormat::Lha: RadioButton1->setChecked(true); break;
            case TChosenFormat::Zip: RadioButton2->setChecked(true); break;
            case TChosenFormat::Cab: RadioButton3->setChecked(true); break;
        }
    }
    if (!arguments.files.empty()) {
        argumentsPacked_ = false;
        QueueDrop(arguments.files, true);
    }
}

void TForm1::QueueDrop(std::vector<std::string> paths, bool fromArguments) {
    // The format is fixed for the whole drop when it arrives.
    pending_.push_back(
        {{std::move(paths), ChosenExtension(RadioButton1->isChecked(), RadioButton2->isChecked())},
         fromArguments});
    QMetaObject::invokeMethod(this, &TForm1::StartNextDrop, Qt::QueuedConnection);
}

void TForm1::StartNextDrop() {
    // One drop at a time, each after the box of the one before has been closed.
    if (packing_ || presenting_ || closeAfterDrop_ || pending_.empty()) return;
    current_ = std::move(pending_.front());
    pending_.pop_front();
    TDropJob job = current_.job;
    packing_ = true;
    update();
    setCursor(Qt::BusyCursor);
    // Called on the packing thread: the result comes back through the event loop. Should the
    // window be destroyed first, the worker is stopped before and the posted call dropped.
    worker_->Start(std::move(job), [this](TBatchResult result) {
        QMetaObject::invokeMethod(
            this, [this, result = std::move(result)]() mutable { FinishDrop(std::move(result)); },
            Qt::QueuedConnection);
    });
    progressDelay_.start();
}

void TForm1::FinishDrop(TBatchResult result) {
    if (askingToClose_) {
        // The question is still open; its answer decides what happens with this.
        endedWhileAsking_ = std::move(result);
        return;
    }
    packing_ = false;
    update();
    progressDelay_.stop();
    progressRefresh_.stop();
    if (progressDialog_) progressDialog_->hide();
    unsetCursor();
    if (current_.fromArguments) {
        argumentsPacked_ = EverythingPacked(result);
        emit ArgumentsOutcome(argumentsPacked_);
    }
    if (closeAfterDrop_) {
        close();
        return;
    }
    notifier_->NotifyPacked(ArchivesMade(result, current_.job.extension));
    auto summary = SummarizeBatch(result);
    if (!summary) {
        SummarySeen();
        return;
    }
    presenting_ = true;
    if (!presentSummary_) {
        // Not modal: drops that come while it is open are queued until it is closed.
        summaryBox_ = new TSummaryBox(this, *summary);
        summaryBox_->setAttribute(Qt::WA_DeleteOnClose);
        connect(summaryBox_, &QDialog::finished, this, [this] {
            presenting_ = false;
            SummarySeen();
        });
        summaryBox_->show();
        summaryBox_->raise();
        summaryBox_->activateWindow();
        return;
    }
    QPointer<TForm1> self(this);
    presentSummary_(this, *summary);
    // The window may have been closed, and so destroyed, while the box was open.
    if (!self) return;
    presenting_ = false;
    SummarySeen();
}

void TForm1::SummarySeen() {
    QPointer<TForm1> self(this);
    emit DropPacked();
    if (!self) return;
    StartNextDrop();
}

void TForm1::ShowProgress() {
    if (!packing_) return;
    if (!progressDialog_) {
        progressDialog_ = new TProgressDialog(this);
        connect(progressDialog_, &TProgressDialog::CancelRequested, this, &TForm1::CancelDrop);
    }
    UpdateProgress();
    if (!progressDialog_->isVisible()) {
        // Below the window rather than over it, so that it still takes drops; above it when
        // there is no room below.
        QRect frame = frameGeometry();
        progressDialog_->adjustSize();
        QRect place(QPoint(frame.left(), frame.bottom() + 8),
                    progressDialog_->frameGeometry().size());
        if (QScreen* screen = this->screen()) {
            QRect available = screen->availableGeometry();
            if (place.bottom() > available.bottom()) place.moveBottom(frame.top() - 8);
            place.moveLeft(
                std::clamp(place.left(), available.left(),
                           std::max(available.left(), available.right() - place.width())));
            place.moveTop(std::max(place.top(), available.top()));
        }
        progressDialog_->move(place.topLeft());
        progressDialog_->show();
    }
    progressRefresh_.start();
}

void TForm1::UpdateProgress() {
    if (!progressDialog_ || !packing_) return;
    TPackingProgress progress = worker_->Progress();
    if (!progress.busy) return;  // done; the result is on its way
    progressDialog_->ShowProgress(progress, pending_.size());
}

void TForm1::CancelDrop() {
    worker_->Cancel();
    UpdateProgress();
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (!packing_) {
        event->accept();
        return;
    }
    event->ignore();
    if (closeAfterDrop_ || askingToClose_) return;  // already cancelling, or already asking
    askingToClose_ = true;
    QPointer<TForm1> self(this);
    QMessageBox::StandardButton answer = QMessageBox::question(
        this, QStringLiteral("Mizuru"),
        tr("Files are still being packed.\nCancel the packing and close the window?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (!self) return;
    askingToClose_ = false;
    std::optional<TBatchResult> ended = std::move(endedWhileAsking_);
    endedWhileAsking_.reset();
    if (answer == QMessageBox::Yes) {
        // Nothing more starts; the library call in progress stops at its next progress
        // message and leaves the old archive as it was, then the window closes.
        closeAfterDrop_ = true;
        pending_.clear();
        worker_->Cancel();
        if (ended) {
            FinishDrop(std::move(*ended));
        } else {
            ShowProgress();
        }
    } else if (ended) {
        FinishDrop(std::move(*ended));
    }
}

}  // namespace mizuru::app

#include "app/DropWindow.h"

#include <algorithm>

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QRadioButton>
#include <QScreen>

#include "app/BatchPacking.h"
#include "app/DroppedFiles.h"
#include "app/ProgressDialog.h"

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

}  // namespace

QIcon MizuruIcon() {
    QIcon icon;
    for (int size : {32, 48, 64, 128, 256})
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

void TForm1::ShowSummaryBox(QWidget* parent, const TBatchSummary& summary) {
    QMessageBox box(summary.problem ? QMessageBox::Critical : QMessageBox::Information,
                    QStringLiteral("Mizuru"), QString::fromLocal8Bit(summary.text), QMessageBox::Ok,
                    parent);
    box.setTextFormat(Qt::PlainText);
    if (!summary.details.empty()) box.setDetailedText(QString::fromLocal8Bit(summary.details));
    box.exec();
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    if (!DroppedPaths(event->mimeData()).empty()) event->acceptProposedAction();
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
    PackPaths(arguments.files);
}

void TForm1::QueueDrop(std::vector<std::string> paths) {
    // The format is fixed for the whole drop when it arrives.
    pending_.push_back(
        {std::move(paths), ChosenExtension(RadioButton1->isChecked(), RadioButton2->isChecked())});
    QMetaObject::invokeMethod(this, &TForm1::StartNextDrop, Qt::QueuedConnection);
}

void TForm1::StartNextDrop() {
    // One drop at a time, each after the box of the one before has been closed.
    if (packing_ || presenting_ || closeAfterDrop_ || pending_.empty()) return;
    TDropJob job = std::move(pending_.front());
    pending_.pop_front();
    packing_ = true;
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
    progressDelay_.stop();
    progressRefresh_.stop();
    if (progressDialog_) progressDialog_->hide();
    unsetCursor();
    if (closeAfterDrop_) {
        close();
        return;
    }
    QPointer<TForm1> self(this);
    if (auto summary = SummarizeBatch(result)) {
        presenting_ = true;
        presentSummary_(this, *summary);
        // The window may have been closed, and so destroyed, while the box was open.
        if (!self) return;
        presenting_ = false;
    }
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

#include "app/DropWindow.h"

#include <algorithm>

#include <QApplication>
#include <QButtonGroup>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QRadioButton>
#include <QScreen>

#include "app/BatchPacking.h"
#include "app/DroppedFiles.h"
#include "platform/Messages.h"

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
    return LocalPathsFromUriList(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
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
    handle_ = platform::CreateHiddenWindow(&platform::DefWindowProc);
    FormCreate();
}

TForm1::~TForm1() {
    if (handle_ != 0) platform::DestroyWindow(handle_);
    if (Form1 == this) Form1 = nullptr;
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
    // The format is fixed for the whole drop when it arrives.
    pending_.push_back({std::move(paths), ChosenExtension(RadioButton1->isChecked(),
                                                          RadioButton2->isChecked())});
    // Finish the drop for the file manager now and pack from the event loop, so its drag
    // never waits for the packing or for an error box.
    event->acceptProposedAction();
    QMetaObject::invokeMethod(this, &TForm1::PackPendingDrops, Qt::QueuedConnection);
}

void TForm1::PackPendingDrops() {
    // A drop that arrives while a batch runs (in the nested loop of an error box) waits in
    // the queue; the running loop takes it in its turn.
    if (packing_) return;
    packing_ = true;
    QPointer<TForm1> self(this);
    while (!pending_.empty()) {
        TPendingDrop drop = std::move(pending_.front());
        pending_.pop_front();
        QApplication::setOverrideCursor(Qt::WaitCursor);
        TBatchResult result = PackEachFile(ArchiveFile1, handle_, drop.paths, drop.extension);
        QApplication::restoreOverrideCursor();
        if (auto report = DescribeProblems(result)) {
            presentError_(this, QString::fromLocal8Bit(report->text),
                          QString::fromLocal8Bit(report->details));
            // The window may have been closed, and so destroyed, while the box was open.
            if (!self) return;
        }
        emit DropPacked();
        if (!self) return;
    }
    packing_ = false;
}

}  // namespace mizuru::app

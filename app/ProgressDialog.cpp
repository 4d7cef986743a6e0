/*
 * Shows a running drop's progress and turns each way of dismissing the dialog into one request to
 * cancel. The constructor builds the widgets once; after that ShowProgress rewrites their texts,
 * the bar and the button from the snapshot it is given, so no progress is remembered between
 * calls. Cancel, Escape and the close button all end in the CancelRequested signal, and none of
 * them hides the dialog. Whoever owns it has to stop the packing and take the dialog down.
 */
#include "app/ProgressDialog.h"

#include <algorithm>

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/FileNames.h"

namespace mizuru::app {
namespace {

// Wide enough for a name and "1.5 GiB of 2.0 GiB"; long names are cut in the middle.
constexpr int TextWidth = 360;

// File names are bytes in the locale's character set.
QString NameText(const std::string& bytes) { return QString::fromLocal8Bit(bytes); }

// The cut is measured in pixels with the label's own font, so the same name may keep more or fewer
// characters under another font.
QString Elided(const QLabel* label, const QString& text) {
    return label->fontMetrics().elidedText(text, Qt::ElideMiddle, TextWidth);
}

}  // namespace

TProgressDialog::TProgressDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      FileLabel(new QLabel(this)),
      Bar(new QProgressBar(this)),
      BytesLabel(new QLabel(this)),
      CountLabel(new QLabel(this)),
      CancelButton(new QPushButton(tr("Cancel"), this)) {
    setObjectName(QStringLiteral("ProgressDialog"));
    setWindowTitle(QStringLiteral("Mizuru"));
    // The window stays usable: drops, moves and repaints go on while this is shown.
    setModal(false);
    FileLabel->setMinimumWidth(TextWidth);
    // Plain text keeps a file name that contains something like "<b>" from being rendered as
    // markup.
    FileLabel->setTextFormat(Qt::PlainText);
    Bar->setRange(0, 1000);
    Bar->setTextVisible(false);
    BytesLabel->setTextFormat(Qt::PlainText);
    CountLabel->setTextFormat(Qt::PlainText);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(CountLabel, 1);
    buttons->addWidget(CancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(FileLabel);
    layout->addWidget(Bar);
    layout->addWidget(BytesLabel);
    layout->addLayout(buttons);
    // The dialog follows the layout's size hint and the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(CancelButton, &QPushButton::clicked, this, &TProgressDialog::CancelRequested);
}

void TProgressDialog::ShowProgress(const TPackingProgress& progress, std::size_t waitingDrops) {
    using TPhase = TPackingProgress::TPhase;
    const QLocale locale;
    const QString dropped = NameText(platform::ExtractFileName(progress.droppedPath));
    const QString current = NameText(platform::ExtractFileName(progress.current));
    QString action;
    switch (progress.phase) {
        case TPhase::Starting: action = tr("Preparing %1").arg(dropped); break;
        case TPhase::Listing: action = tr("Looking for %1").arg(dropped); break;
        case TPhase::Packing: action = tr("Packing %1").arg(current); break;
        case TPhase::Keeping: action = tr("Keeping %1 from the archive").arg(current); break;
    }
    FileLabel->setText(Elided(FileLabel, action));
    // The tooltip carries the whole path, since the label shows only the last part of it, possibly
    // shortened.
    FileLabel->setToolTip(
        NameText(progress.phase == TPhase::Packing || progress.phase == TPhase::Keeping
                     ? progress.current
                     : progress.droppedPath));

    if (progress.phase == TPhase::Packing && progress.total > 0) {
        // The count done may pass the stated total; capping it keeps the bar at 1000 or below and
        // the text from reading more than the whole.
        const uint64_t done = std::min(progress.done, progress.total);
        // The busy branch below sets the range to 0..0, so it has to be restored before a value
        // can show.
        Bar->setRange(0, 1000);
        // Thousandths fit the bar's int range whatever the file size: 3,000,000 of 12,000,000
        // bytes gives 250. The multiplication is done in 64 bits, before the division, to keep the
        // fraction.
        Bar->setValue(static_cast<int>(done * 1000 / progress.total));
        BytesLabel->setText(
            tr("%1 of %2")
                .arg(locale.formattedDataSize(static_cast<qint64>(done)),
                     locale.formattedDataSize(static_cast<qint64>(progress.total))));
    } else {
        Bar->setRange(0, 0);  // busy: no size to measure against
        BytesLabel->setText(progress.phase != TPhase::Listing ? QString()
                            : progress.listed == 1            ? tr("1 file found")
                                                   : tr("%1 files found").arg(progress.listed));
    }

    // fileIndex counts from zero: index 0 with a count of 3 reads "File 1 of 3".
    QString count = tr("File %1 of %2").arg(progress.fileIndex + 1).arg(progress.fileCount);
    if (waitingDrops == 1) count += tr(", 1 more drop waiting");
    if (waitingDrops > 1) count += tr(", %1 more drops waiting").arg(waitingDrops);
    // Replaces the file count and the waiting drops rather than adding to them.
    if (progress.cancelling) count = tr("Cancelling...");
    CountLabel->setText(count);
    CancelButton->setEnabled(!progress.cancelling);
}

// QDialog calls this for Escape. The base method is not called, because it would hide the dialog
// while the drop is still running.
void TProgressDialog::reject() { emit CancelRequested(); }

void TProgressDialog::closeEvent(QCloseEvent* event) {
    // The dialog goes away when the drop is done; closing it means stopping the drop.
    event->ignore();
    emit CancelRequested();
}

}  // namespace mizuru::app

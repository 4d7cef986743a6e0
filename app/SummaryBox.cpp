/*
 * Builds a message box whose text can be of any length and keeps it within the screen. The
 * constructor creates the widgets, with the details pane and its button only when there are
 * details. FitIntoScreen then does the sizing and placing, both when the box is shown and after
 * each toggle of the details, because either changes the height needed. It relies on TextLabel,
 * TextPane and OkButton, so it can run only after construction.
 */
#include "app/SummaryBox.h"

#include <algorithm>

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

namespace mizuru::app {

// TextLabel is created without a parent because the scroll area takes ownership of it in
// setWidget. The members set to null here are filled in below; the two for details stay null when
// there are none.
TSummaryBox::TSummaryBox(QWidget* parent, const TBatchSummary& summary)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      TextLabel(new QLabel(QString::fromLocal8Bit(summary.text))),
      TextPane(new QScrollArea(this)),
      DetailsText(nullptr),
      DetailsButton(nullptr),
      OkButton(nullptr) {
    setObjectName(QStringLiteral("SummaryBox"));
    setWindowTitle(QStringLiteral("Mizuru"));
    setModal(false);

    auto* icon = new QLabel(this);
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()
                        ->standardIcon(summary.problem ? QStyle::SP_MessageBoxCritical
                                                       : QStyle::SP_MessageBoxInformation,
                                       nullptr, this)
                        .pixmap(iconSize, iconSize));
    icon->setAlignment(Qt::AlignTop);

    // The summary can hold file names, which must not be read as markup.
    TextLabel->setTextFormat(Qt::PlainText);
    TextLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    TextLabel->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    TextLabel->setMargin(4);
    TextPane->setWidget(TextLabel);
    // Lets the label grow to fill the pane when the text is smaller than it; otherwise it would
    // stay at its own size.
    TextPane->setWidgetResizable(true);
    TextPane->setFrameShape(QFrame::NoFrame);
    TextPane->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    TextPane->setBackgroundRole(QPalette::Window);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    OkButton = buttons->button(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addWidget(TextPane, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    if (!summary.details.empty()) {
        DetailsText = new QPlainTextEdit(QString::fromLocal8Bit(summary.details), this);
        DetailsText->setReadOnly(true);
        DetailsText->setLineWrapMode(QPlainTextEdit::NoWrap);
        DetailsText->setMinimumHeight(120);
        DetailsText->hide();
        DetailsButton = buttons->addButton(tr("Show Details..."), QDialogButtonBox::ActionRole);
        connect(DetailsButton, &QPushButton::clicked, this, [this] {
            // The pane's visibility is the only record of the toggle, so the caption and the pane
            // are set from the same value.
            const bool show = !DetailsText->isVisible();
            DetailsText->setVisible(show);
            DetailsButton->setText(show ? tr("Hide Details...") : tr("Show Details..."));
            adjustSize();
            FitIntoScreen();
        });
        layout->addWidget(DetailsText, 1);
    }
    layout->addWidget(buttons);
    OkButton->setDefault(true);
    OkButton->setFocus();
}

void TSummaryBox::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FitIntoScreen();
}

void TSummaryBox::FitIntoScreen() {
    QScreen* screen = parentWidget() ? parentWidget()->screen() : this->screen();
    if (!screen) return;
    const QRect available = screen->availableGeometry();
    // Room for the window manager's frame around the box.
    const int frameMargin = 48;
    // An available area of 1920 by 1080 allows a box of 1872 by 1032. The floors of 300 and 200
    // keep the limits usable on a tiny screen.
    const QSize most(std::max(300, available.width() - frameMargin),
                     std::max(200, available.height() - frameMargin));
    // What the box needs besides the text pane: the buttons, the details when shown, margins.
    const int others =
        OkButton->sizeHint().height() + 60 + (DetailsText && DetailsText->isVisible() ? 160 : 0);
    // The pane asks for the whole text; what does not fit scrolls.
    const QSize text = TextLabel->sizeHint();
    // With a text 5000 high, a limit of 1032, an OK button 30 high and no details, others is 90
    // and the pane gets 942; a text 100 high gets 102. The scroll bar's width is added so that a
    // vertical bar does not cover the ends of the lines.
    TextPane->setMinimumSize(
        std::min(text.width() + TextPane->verticalScrollBar()->sizeHint().width() + 4,
                 most.width() - 120),
        std::min(text.height() + 2, std::max(60, most.height() - others)));
    setMaximumSize(most);
    adjustSize();
    QRect place(QPoint(), size().boundedTo(most));
    place.moveCenter(parentWidget() ? parentWidget()->frameGeometry().center()
                                    : available.center());
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow; a box wider than the screen is then aligned to the left edge.
    place.moveLeft(std::clamp(place.left(), available.left(),
                              std::max(available.left(), available.right() - place.width())));
    // Half the frame margin, 24 pixels, is also kept free at the bottom.
    place.moveTop(std::clamp(
        place.top(), available.top(),
        std::max(available.top(), available.bottom() - place.height() - frameMargin / 2)));
    setGeometry(place);
}

}  // namespace mizuru::app

// The box that shows a drop's summary: an icon, the text in a pane that scrolls when it is
// taller than the screen allows, the details behind a button, and OK. It is not modal, so the
// window keeps taking drops while it is open (they wait until it is closed).
#pragma once

#include <QDialog>

#include "app/BatchSummary.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;

namespace mizuru::app {

class TSummaryBox : public QDialog {
    Q_OBJECT

public:
    TSummaryBox(QWidget* parent, const TBatchSummary& summary);

    QLabel* TextLabel;
    QScrollArea* TextPane;
    QPlainTextEdit* DetailsText;  // hidden until asked for; null without details
    QPushButton* DetailsButton;   // null without details
    QPushButton* OkButton;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Fits the box into the screen it is on: the text pane gives up height first.
    void FitIntoScreen();
};

}  // namespace mizuru::app

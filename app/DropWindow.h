// The drop window: three radio buttons choose the archive format, and every file dropped on
// the window is packed into an archive of its own, beside the file and named after it.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <QIcon>
#include <QWidget>

#include "archives/ARCHIVES.h"

class QButtonGroup;
class QRadioButton;

namespace mizuru::app {

// The program's icon, in every size it is drawn in.
QIcon MizuruIcon();

class TForm1 : public QWidget {
    Q_OBJECT

public:
    // Shows an error to the user: the message, and optionally a longer account.
    using TErrorPresenter =
        std::function<void(QWidget* parent, const QString& text, const QString& details)>;

    // Applies the component's stored settings; raises the LHA back-end's message when its
    // library is missing, since the window cannot work without it.
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The critical message box titled with the application's name.
    static void ShowErrorBox(QWidget* parent, const QString& text, const QString& details);
    void SetErrorPresenter(TErrorPresenter presenter) { presentError_ = std::move(presenter); }

    // The window's own id for the archiver libraries (a hidden platform window).
    platform::HWND Handle() const { return handle_; }
    bool IsPacking() const { return packing_; }
    std::size_t PendingDrops() const { return pending_.size(); }

    QRadioButton* RadioButton1;  // "LHA"
    QRadioButton* RadioButton2;  // "ZIP"
    QRadioButton* RadioButton3;  // "CAB"
    QButtonGroup* FormatGroup;
    TArchiveFile ArchiveFile1;

signals:
    // A drop has been packed and its error box, if any, closed.
    void DropPacked();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    struct TPendingDrop {
        std::vector<std::string> paths;
        std::string extension;  // fixed when the drop arrives
    };

    void FormCreate();
    void LayOutButtons();
    void PackPendingDrops();

    std::deque<TPendingDrop> pending_;
    bool packing_ = false;
    platform::HWND handle_ = 0;
    TErrorPresenter presentError_ = &TForm1::ShowErrorBox;
};

// The program's one window, once made.
extern TForm1* Form1;

}  // namespace mizuru::app

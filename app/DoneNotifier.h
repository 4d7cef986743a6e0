// Tells the desktop that a drop has been packed: a notification through the freedesktop
// notification service (org.freedesktop.Notifications on the session bus) saying how many
// archives were made and where, with an action that opens their folder. Without a session bus
// or a service, nothing is shown and nothing waits.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

namespace mizuru::app {

class TDoneNotifier : public QObject {
    Q_OBJECT

public:
    using TFolderOpener = std::function<void(const QString& folder)>;

    explicit TDoneNotifier(QObject* parent);

    // Sends the notification for these archives (full paths, each once); nothing for none.
    void NotifyPacked(const std::vector<std::string>& archives);
    // What opens a folder when the user chooses the action: the desktop's file manager.
    void SetFolderOpener(TFolderOpener opener) { openFolder_ = std::move(opener); }

signals:
    // The service answered a notification with its id (0 when it refused or was not there).
    void Sent(uint id);

private slots:
    void ActionInvoked(uint id, const QString& key);
    void NotificationClosed(uint id, uint reason);

private:
    std::map<uint, QString> folders_;  // the folder of each notification that can open one
    TFolderOpener openFolder_;
};

}  // namespace mizuru::app

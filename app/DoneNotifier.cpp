/*
 * Sends a desktop notification over the session bus and opens the archives' folder when the user
 * asks for it. The constructor subscribes to the service's two signals; NotifyPacked sends the
 * call without waiting, and the reply brings the id under which the folder is kept in folders_.
 * ActionInvoked looks that id up, and NotificationClosed removes it.
 */
#include "app/DoneNotifier.h"

#include <set>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QUrl>
#include <QVariantMap>

#include "platform/FileNames.h"

namespace mizuru::app {
namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");
// Sent with the notification and handed back by ActionInvoked, so both places must use the same
// key.
const QString OpenFolderKey = QStringLiteral("open-folder");

}  // namespace

TDoneNotifier::TDoneNotifier(QObject* parent)
    : QObject(parent), openFolder_([](const QString& folder) {
          QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
      }) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    // Connected by signature text, so the slot's name and argument types must keep matching the
    // string here; a mismatch shows up at run time, not when compiling.
    bus.connect(Service, Path, Interface, QStringLiteral("ActionInvoked"), this,
                SLOT(ActionInvoked(uint, QString)));
    bus.connect(Service, Path, Interface, QStringLiteral("NotificationClosed"), this,
                SLOT(NotificationClosed(uint, uint)));
}

void TDoneNotifier::NotifyPacked(const std::vector<std::string>& archives) {
    if (archives.empty()) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;

    std::set<std::string> folders;
    for (const auto& archive : archives) {
        std::string folder = platform::ExtractFilePath(archive);
        // Drops the trailing '/', "/d/" becoming "/d", but leaves the root "/" whole.
        if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        folders.insert(folder);
    }
    const int count = static_cast<int>(archives.size());
    const QString summary =
        count == 1
            ? tr("%1 made").arg(QString::fromLocal8Bit(platform::ExtractFileName(archives[0])))
            : tr("%n archive(s) made", nullptr, count);
    // Stays empty when the archives lie in several folders: no action is offered then and no
    // folder is remembered.
    QString folder;
    QString body;
    QStringList actions;
    if (folders.size() == 1) {
        folder = QString::fromLocal8Bit(*folders.begin());
        body = tr("In %1").arg(folder);
        // "default" is a click on the notification itself.
        actions = {QStringLiteral("default"), tr("Open Folder"), OpenFolderKey, tr("Open Folder")};
    } else {
        body =
            tr("In %n folder(s), each beside its file", nullptr, static_cast<int>(folders.size()));
    }
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("io.github.mizuru.mizuru"));
    hints.insert(QStringLiteral("category"), QStringLiteral("transfer.complete"));

    // The arguments must keep this order and these exact types, hence uint(0), which replaces no
    // earlier notification, and int(-1), which leaves the display time to the server.
    QDBusMessage call =
        QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Notify"));
    // Servers that read markup in the body would take '<' and '&' in a path for it.
    call << QStringLiteral("Mizuru") << uint(0) << QStringLiteral("io.github.mizuru.mizuru")
         << summary << body.toHtmlEscaped() << actions << hints << int(-1);
    // The watcher is a child of the notifier, so a reply still due when the notifier is destroyed
    // is dropped with it.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, folder] {
        watcher->deleteLater();
        QDBusPendingReply<uint> reply = *watcher;
        const uint id = reply.isError() ? 0 : reply.value();
        // The id is known only from the reply, so the folder is captured by value until then. An
        // id of 0 stands for an error and is not stored.
        if (id != 0 && !folder.isEmpty()) folders_[id] = folder;
        emit Sent(id);
    });
}

void TDoneNotifier::ActionInvoked(uint id, const QString& key) {
    auto it = folders_.find(id);
    if (it == folders_.end()) return;  // another program's notification
    // The entry stays after the folder is opened; NotificationClosed removes it.
    if (key == OpenFolderKey || key == QStringLiteral("default")) openFolder_(it->second);
}

// Closings of other programs' notifications may arrive too; erasing an id that is not in the map
// does nothing.
void TDoneNotifier::NotificationClosed(uint id, uint) { folders_.erase(id); }

}  // namespace mizuru::app

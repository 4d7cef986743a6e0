// Dropping files on a window the way a file manager does (XDND delivers a drag enter, moves,
// then the drop, which reaches only a window that accepted the drag).
#pragma once

#include <cctype>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QWidget>

namespace mizuru::app::drop_simulation {

// A file: URI for a path, every byte outside the unreserved set percent-escaped.
inline std::string FileUri(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || std::string_view("-._~/").find(static_cast<char>(c)) != std::string_view::npos) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

// Drags a text/uri-list of these URIs onto the window and drops it; true when the window
// accepted the drag, the moves and the drop.
inline bool DropUris(QWidget* window, const std::vector<std::string>& uris) {
    QByteArray list;
    for (const auto& uri : uris) list += QByteArray::fromStdString(uri) + "\r\n";
    auto mime = std::make_unique<QMimeData>();
    mime->setData(QStringLiteral("text/uri-list"), list);
    QDragEnterEvent enter(QPoint(10, 5), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    enter.setAccepted(false);
    QApplication::sendEvent(window, &enter);
    QDragMoveEvent move(QPoint(12, 6), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    move.setAccepted(false);
    QApplication::sendEvent(window, &move);
    QDropEvent drop(QPointF(12, 6), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    drop.setAccepted(false);
    QApplication::sendEvent(window, &drop);
    return enter.isAccepted() && move.isAccepted() && drop.isAccepted();
}

inline bool DropFiles(QWidget* window, const std::vector<std::string>& paths) {
    std::vector<std::string> uris;
    for (const auto& path : paths) uris.push_back(FileUri(path));
    return DropUris(window, uris);
}

}  // namespace mizuru::app::drop_simulation

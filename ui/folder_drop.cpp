/*
 * Catches drag and drop events before the window and its widgets see them, and reports a single
 * local directory when it is dropped. Each event is judged afresh by folderIn, and one that
 * carries anything else goes on to the widget's usual handling.
 */
#include "ui/folder_drop.h"

#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include "engine/fs/native_path.h"

FolderDrop::FolderDrop(QWidget *window)
    : QObject(window)
{
    window->setAcceptDrops(true);
    window->installEventFilter(this);
    // Text boxes take drops of their own; a folder goes to the window all the same.
    for (QWidget *inside : window->findChildren<QWidget *>())
        inside->installEventFilter(this);
}

void FolderDrop::setEnabled(bool enabled)
{
    m_enabled = enabled;
}

QByteArray FolderDrop::folderIn(const QMimeData *mime)
{
    if (!mime || !mime->hasUrls() || mime->urls().size() != 1)
        return {};
    const QUrl url = mime->urls().first();
    if (!url.isLocalFile())
        return {};
    const QByteArray path = QFile::encodeName(url.toLocalFile());
    return isDirectory(path) ? path : QByteArray();
}

bool FolderDrop::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // The events for entering and moving both derive from QDropEvent, so one cast serves the
        // two.
        auto *drag = static_cast<QDropEvent *>(event);
        if (!m_enabled || folderIn(drag->mimeData()).isEmpty())
            break;
        drag->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        // Asked again at the drop, since setEnabled may have been called while the drag was under
        // way.
        const QByteArray folder = m_enabled ? folderIn(drop->mimeData()) : QByteArray();
        if (folder.isEmpty())
            break;
        drop->acceptProposedAction();
        Q_EMIT folderDropped(folder);
        // The event ends here, so a text box does not also insert the path as text.
        return true;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

#pragma once

#include <QByteArray>
#include <QObject>

class QMimeData;
class QWidget;

/// Lets a window take a folder dragged from a file manager, wherever over the window it is
/// dropped: a drag that carries one local directory is accepted, and its drop reported.
class FolderDrop : public QObject
{
    Q_OBJECT
public:
    /// Watches `window` and every widget inside it at this time.
    explicit FolderDrop(QWidget *window);

    /// While disabled, no drag is accepted.
    void setEnabled(bool enabled);

    /// The local directory that `mime` carries, as file system bytes; empty when it carries
    /// anything else, or more than one thing.
    static QByteArray folderIn(const QMimeData *mime);

Q_SIGNALS:
    /// A directory was dropped.
    void folderDropped(const QByteArray &path);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool m_enabled = true;
};

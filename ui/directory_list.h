#pragma once

#include <QByteArray>
#include <QListWidget>
#include <QString>

/// The directory list: the open directory's ancestors from the root down, the open directory, then
/// its subdirectories in the listing order of the walk (hidden ones left out). Entries are indexed
/// so that the open directory is -1, its parent -2 and so on up to the root, and its
/// subdirectories are 0, 1, 2, ... Each entry keeps its directory's path as file system bytes.
/// A single click only selects; a double click or Enter opens the entry, Backspace the parent.
/// While it has the keyboard focus, its frame shows it.
class DirectoryList : public QListWidget
{
    Q_OBJECT
public:
    explicit DirectoryList(QWidget *parent = nullptr);

    /// Opens the directory `path` (relative paths are taken from the working directory; "." and
    /// ".." are resolved by name). The selected index becomes -1 and `pathChanged` follows, unless
    /// the list already shows that directory: then nothing happens. False, with nothing changed,
    /// when `path` is not a directory.
    bool setPath(const QByteArray &path);

    /// The open directory, without a trailing "/" (except for the root); empty before the first
    /// setPath.
    QByteArray path() const;

    /// The selected entry's index (-1 is the open directory).
    int listIndex() const;
    void setListIndex(int index);

    /// The number of entries above the subdirectories: the open directory and its ancestors.
    int ancestorCount() const;

    /// The path bytes of the entry at `index`; empty when there is no such entry.
    QByteArray entryPath(int index) const;
    /// The full path of the entry at `index` as a person reads it.
    QString entryText(int index) const;

Q_SIGNALS:
    /// The open directory changed, by the user or by code.
    void pathChanged();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool event(QEvent *event) override;

private:
    void openRow(int row);
    void scrollToOpenDirectory();
    QListWidgetItem *itemAtIndex(int index) const;

    QByteArray m_path;
    int m_ancestorCount = 0;
};

/*
 * Shows one open directory as a flat list and turns double clicks and keys into opening another.
 * setPath is the one place that fills the list: it tidies the path, adds a row for each ancestor
 * and subdirectory, and then announces the change. Each row carries its full path, which openRow
 * hands back to setPath. m_ancestorCount, which is also the row of the first subdirectory,
 * converts between rows and the public index, so it must be set again whenever the rows are
 * rebuilt.
 */
#include "ui/directory_list.h"

#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>

#include "engine/fs/native_path.h"
#include "engine/walk/directory_listing.h"

namespace {

// The path is kept as bytes apart from the text shown, so opening an entry never depends on
// turning that text back into a file name.
constexpr int PathRole = Qt::UserRole;
constexpr int DepthRole = Qt::UserRole + 1;

// Indents each entry by its depth below the root, so the ancestors read as a path and the
// subdirectories as the open directory's children.
class IndentDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        QStyleOptionViewItem indented(option);
        // Only the left edge moves; the right edge stays, so the row gets narrower instead of
        // running out of the view.
        indented.rect.setLeft(option.rect.left() + indent(option, index));
        QStyledItemDelegate::paint(painter, indented, index);
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QSize size = QStyledItemDelegate::sizeHint(option, index);
        return {size.width() + indent(option, index), size.height()};
    }

private:
    static int indent(const QStyleOptionViewItem &option, const QModelIndex &index)
    {
        // Two average characters for each level: at depth 3 with 7 pixels to a character the
        // indent is 42 pixels.
        return index.data(DepthRole).toInt() * option.fontMetrics.averageCharWidth() * 2;
    }
};

// Works on the names alone and follows no links: "/srv/./music//../mp3/" becomes "/srv/mp3". A
// ".." at the root is dropped, and when no part is left the result is "/".
QByteArray cleanAbsolutePath(const QByteArray &path)
{
    QByteArray absolute = path;
    if (!absolute.startsWith('/'))
        absolute = QFile::encodeName(QDir::currentPath()) + '/' + absolute;
    QList<QByteArray> parts;
    for (const QByteArray &part : absolute.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts.append(part);
    }
    return '/' + parts.join('/');
}

} // namespace

DirectoryList::DirectoryList(QWidget *parent)
    : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformItemSizes(true);
    // The view does not take ownership of a delegate, so the list is made its parent.
    setItemDelegate(new IndentDelegate(this));
    const int iconSide = style()->pixelMetric(QStyle::PM_SmallIconSize);
    setIconSize(QSize(iconSide, iconSide));
    connect(this, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem *item) { openRow(row(item)); });
}

bool DirectoryList::setPath(const QByteArray &path)
{
    const QByteArray cleaned = cleanAbsolutePath(path);
    // Tested before anything is touched, so a failure leaves the old directory and its rows in
    // place.
    if (!isDirectory(cleaned))
        return false;
    if (cleaned == m_path)
        return true;

    m_path = cleaned;
    clear();
    const QIcon openIcon = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closedIcon = style()->standardIcon(QStyle::SP_DirIcon);
    auto add = [this](const QByteArray &entry, const QByteArray &name, int depth,
                      const QIcon &icon) {
        auto *item = new QListWidgetItem(icon, displayPath(name), this);
        item->setData(PathRole, entry);
        item->setData(DepthRole, depth);
    };

    add(QByteArrayLiteral("/"), QByteArrayLiteral("/"), 0, openIcon);
    // The leading "/" makes an empty first part, which mid(1) drops. The root alone still leaves
    // one empty part, hence the check in the loop.
    const QList<QByteArray> parts = m_path.split('/').mid(1);
    QByteArray ancestor;
    int depth = 0;
    for (const QByteArray &part : parts) {
        if (part.isEmpty())
            continue;
        ancestor += '/' + part;
        add(ancestor, part, ++depth, openIcon);
    }
    // For "/srv/music" this is 3, the rows for "/", "/srv" and "/srv/music"; row 2 is then index
    // -1 and row 3 is index 0.
    m_ancestorCount = count();

    const DirectoryListing listing =
        listDirectory(directoryPath(m_path), Subdirectories::ListWithLinks);
    for (const QByteArray &name : listing.subdirectories)
        add(directoryPath(m_path) + name, name, depth + 1, closedIcon);

    setCurrentRow(m_ancestorCount - 1);
    scrollToOpenDirectory();
    // Sent last, so a receiver finds the new path, rows and selection complete.
    Q_EMIT pathChanged();
    return true;
}

QByteArray DirectoryList::path() const
{
    return m_path;
}

int DirectoryList::listIndex() const
{
    // Having no current row must be singled out: with 3 ancestors, -1 - 3 would give -4, which
    // looks like an index.
    return currentRow() < 0 ? -1 : currentRow() - m_ancestorCount;
}

void DirectoryList::setListIndex(int index)
{
    if (QListWidgetItem *entry = itemAtIndex(index))
        setCurrentItem(entry);
}

int DirectoryList::ancestorCount() const
{
    return m_ancestorCount;
}

QByteArray DirectoryList::entryPath(int index) const
{
    const QListWidgetItem *entry = itemAtIndex(index);
    return entry ? entry->data(PathRole).toByteArray() : QByteArray();
}

QString DirectoryList::entryText(int index) const
{
    const QListWidgetItem *entry = itemAtIndex(index);
    return entry ? displayPath(entry->data(PathRole).toByteArray()) : QString();
}

void DirectoryList::keyPressEvent(QKeyEvent *event)
{
    // Accepted even when no row is current, so that the key does not travel on to the parent
    // widget.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (currentRow() >= 0)
            openRow(currentRow());
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Backspace && event->modifiers() == Qt::NoModifier) {
        // The parent is the row before the open directory. The root has a count of 1 and an
        // unfilled list 0, so nothing opens there.
        if (m_ancestorCount > 1)
            openRow(m_ancestorCount - 2);
        event->accept();
        return;
    }
    QListWidget::keyPressEvent(event);
}

void DirectoryList::showEvent(QShowEvent *event)
{
    QListWidget::showEvent(event);
    // setPath may have run before the list had its final size, so the scrolling is done again once
    // it is shown.
    scrollToOpenDirectory();
}

// The style draws no focus on a list's frame, and a row's dotted focus is easily missed; the frame
// itself takes the highlight colour while the list has the focus.
bool DirectoryList::event(QEvent *event)
{
    // The base class paints the frame first; the highlight has to go on top of it.
    const bool handled = QListWidget::event(event);
    if (event->type() == QEvent::Paint && hasFocus()) {
        QPainter painter(this);
        QPen pen(palette().color(QPalette::Highlight));
        pen.setWidth(qMax(1, frameWidth()));
        pen.setJoinStyle(Qt::MiterJoin);
        painter.setPen(pen);
        // A pen is centred on its line, so half its width is kept inside the edge. The further 1
        // is needed because drawRect reaches one pixel beyond the rectangle's width and height.
        const int inset = pen.width() / 2;
        painter.drawRect(rect().adjusted(inset, inset, -inset - 1, -inset - 1));
    }
    return handled;
}

// Deep paths would push the subdirectories out of sight; the parent stays in view above the open
// directory so the way up is still visible.
void DirectoryList::scrollToOpenDirectory()
{
    // At the root and in an unfilled list the row is negative, item() gives null and nothing
    // scrolls.
    if (QListWidgetItem *parent = item(m_ancestorCount - 2))
        scrollToItem(parent, QAbstractItemView::PositionAtTop);
}

void DirectoryList::openRow(int row)
{
    // setPath clears the list and deletes this entry with it, so the path is passed as a copy and
    // the entry must not be used afterwards.
    if (const QListWidgetItem *entry = item(row))
        setPath(entry->data(PathRole).toByteArray());
}

QListWidgetItem *DirectoryList::itemAtIndex(int index) const
{
    // With 3 ancestors, index -1 is row 2. An index outside the list gives null, which the callers
    // check.
    return item(index + m_ancestorCount);
}

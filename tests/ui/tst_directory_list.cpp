/*
 * Tests the directory list against a small tree that init builds anew for each test. Entries are
 * numbered around the open directory: it is -1, its ancestors run down to more negative numbers,
 * and its subdirectories count up from 0. rowRect and doubleClick turn such an index into a place
 * to click. Paths are kept as bytes, as a file name need not be UTF-8.
 */
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QTest>

#include "ui/directory_list.h"

#include <sys/stat.h>
#include <unistd.h>

class TestDirectoryList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void entriesFollowTheIndexRules();
    void settingThePathSignalsOnlyAChange();
    void singleClickOnlySelects();
    void doubleClickAndEnterOpen_data();
    void doubleClickAndEnterOpen();
    void backspaceOpensTheParent();
    void focusShowsOnTheFrame();
    void nameThatIsNotUtf8();

private:
    QByteArray makeDirectory(const QByteArray &relative);
    QRect rowRect(const DirectoryList &list, int index) const;
    void doubleClick(DirectoryList &list, int index) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    QByteArray m_root;
};

void TestDirectoryList::init()
{
    // Replacing the pointer also removes the tree of the test before.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_root = QFile::encodeName(m_dir->path());
    // mkdir makes one level at a time, so music has to come before the directories inside it.
    makeDirectory("music");
    makeDirectory("music/Beta");
    makeDirectory("music/alpha");
    makeDirectory("music/.hidden");
    // A plain file, which the list must leave out and setPath must refuse.
    QFile file(QString::fromUtf8(m_root + "/music/gamma.wav"));
    QVERIFY(file.open(QIODevice::WriteOnly));
}

QByteArray TestDirectoryList::makeDirectory(const QByteArray &relative)
{
    // The path goes to the system as raw bytes, so a name that is not UTF-8 arrives unchanged.
    const QByteArray path = m_root + '/' + relative;
    ::mkdir(path.constData(), 0755);
    return path;
}

QRect TestDirectoryList::rowRect(const DirectoryList &list, int index) const
{
    // Rows count from 0 at the root directory. With four ancestors, index -4 is row 0, -1 is row 3
    // and 0 is row 4.
    return list.visualItemRect(list.item(index + list.ancestorCount()));
}

// A double click arrives as a press and release followed by the double-click event.
void TestDirectoryList::doubleClick(DirectoryList &list, int index) const
{
    // Mouse events go to the viewport, as visualItemRect gives viewport coordinates.
    const QPoint center = rowRect(list, index).center();
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, center);
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, center);
}

void TestDirectoryList::entriesFollowTheIndexRules()
{
    DirectoryList list;
    const QByteArray music = m_root + "/music";
    // The slash at the end must be gone from path(), which the next check compares.
    QVERIFY(list.setPath(music + '/'));

    QCOMPARE(list.path(), music);
    QCOMPARE(list.listIndex(), -1);
    QCOMPARE(list.entryPath(-1), music);
    QCOMPARE(list.entryPath(-2), m_root);
    QCOMPARE(list.entryText(-1), QString::fromUtf8(music));
    // Ancestors run from the root down.
    const int depth = int(m_root.count('/')) + 1;
    // For a root of /tmp/x the slashes give a depth of 3; with music itself that makes 4 entries:
    // /, /tmp, /tmp/x and /tmp/x/music.
    QCOMPARE(list.ancestorCount(), depth + 1);
    QCOMPARE(list.entryPath(-list.ancestorCount()), QByteArray("/"));
    // Subdirectories in listing order, ignoring case; hidden ones and files left out.
    QCOMPARE(list.entryPath(0), music + "/alpha");
    QCOMPARE(list.entryPath(1), music + "/Beta");
    // An index past the last subdirectory gives an empty path, not a failure.
    QCOMPARE(list.entryPath(2), QByteArray());
    QCOMPARE(list.count(), list.ancestorCount() + 2);
}

void TestDirectoryList::settingThePathSignalsOnlyAChange()
{
    DirectoryList list;
    QSignalSpy changed(&list, &DirectoryList::pathChanged);
    const QByteArray music = m_root + "/music";

    QVERIFY(list.setPath(music));
    QCOMPARE(changed.count(), 1);
    // A selection that differs from the -1 set by opening, so that the check below shows it was
    // left alone.
    list.setListIndex(1);
    // Both spellings name the directory already open: they succeed, but there is no signal and the
    // selection stays.
    QVERIFY(list.setPath(music + "//"));
    QVERIFY(list.setPath(m_root + "/music/alpha/.."));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(list.listIndex(), 1);

    // A refused path returns false and leaves the open directory as it was.
    QVERIFY(!list.setPath(music + "/gamma.wav"));
    QVERIFY(!list.setPath(music + "/missing"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(list.path(), music);

    QVERIFY(list.setPath(music + "/alpha"));
    QCOMPARE(changed.count(), 2);
    QCOMPARE(list.listIndex(), -1);
}

void TestDirectoryList::singleClickOnlySelects()
{
    DirectoryList list;
    list.resize(300, 400);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QVERIFY(list.setPath(m_root + "/music"));
    // The spy starts after setPath, so it counts what the clicks do.
    QSignalSpy changed(&list, &DirectoryList::pathChanged);

    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, rowRect(list, 1).center());
    QCOMPARE(list.listIndex(), 1);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, rowRect(list, -2).center());
    QCOMPARE(list.listIndex(), -2);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(list.path(), m_root + "/music");
}

void TestDirectoryList::doubleClickAndEnterOpen_data()
{
    QTest::addColumn<bool>("byKeyboard");
    QTest::newRow("double click") << false;
    QTest::newRow("enter") << true;
}

void TestDirectoryList::doubleClickAndEnterOpen()
{
    QFETCH(bool, byKeyboard);
    DirectoryList list;
    list.resize(300, 400);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QVERIFY(list.setPath(m_root + "/music"));
    QSignalSpy changed(&list, &DirectoryList::pathChanged);

    // The selection is what Return opens; the double click finds its row by itself.
    list.setListIndex(1);
    if (byKeyboard)
        QTest::keyClick(&list, Qt::Key_Return);
    else
        doubleClick(list, 1);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(list.path(), m_root + "/music/Beta");
    // After opening, the selection is on the opened directory, so -2 is its parent, here music.
    QCOMPARE(list.listIndex(), -1);

    // Opening the parent goes back up.
    list.setListIndex(-2);
    if (byKeyboard)
        QTest::keyClick(&list, Qt::Key_Enter);
    else
        doubleClick(list, -2);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(list.path(), m_root + "/music");
}

void TestDirectoryList::backspaceOpensTheParent()
{
    DirectoryList list;
    QVERIFY(list.setPath(m_root + "/music/Beta"));
    // Beta has no subdirectories, so 0 names no entry there; the key goes by the open directory,
    // not by the selection.
    list.setListIndex(0);
    QTest::keyClick(&list, Qt::Key_Backspace);
    QCOMPARE(list.path(), m_root + "/music");
    QCOMPARE(list.listIndex(), -1);

    // The root has no parent; the key does nothing there.
    QVERIFY(list.setPath("/"));
    QSignalSpy changed(&list, &DirectoryList::pathChanged);
    QTest::keyClick(&list, Qt::Key_Backspace);
    QCOMPARE(list.path(), QByteArray("/"));
    QCOMPARE(changed.count(), 0);
}

void TestDirectoryList::focusShowsOnTheFrame()
{
    QWidget window;
    auto *list = new DirectoryList(&window);
    // A second widget that can take the focus away from the list, so both looks can be grabbed.
    auto *other = new QLineEdit(&window);
    list->setGeometry(0, 0, 200, 150);
    other->setGeometry(0, 160, 200, 25);
    QVERIFY(list->setPath(m_root + "/music"));
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    other->setFocus();
    QTRY_VERIFY(other->hasFocus());
    const QImage unfocused = list->grab().toImage();
    list->setFocus();
    QTRY_VERIFY(list->hasFocus());
    const QImage focused = list->grab().toImage();
    const QColor highlight = list->palette().color(QPalette::Highlight);
    // The pixel at x = 0, halfway down, lies on the left edge of the frame.
    QCOMPARE(focused.pixelColor(0, list->height() / 2), highlight);
    QVERIFY(unfocused.pixelColor(0, list->height() / 2) != highlight);
}

void TestDirectoryList::nameThatIsNotUtf8()
{
    // The byte 0xe9 alone at the end is not valid UTF-8.
    const QByteArray odd = makeDirectory("music/caf\xe9");
    DirectoryList list;
    QVERIFY(list.setPath(m_root + "/music"));
    // It sorts behind alpha and Beta, so its index is 2. The path keeps the byte, while the text
    // shown has U+FFFD in its place.
    QCOMPARE(list.entryPath(2), odd);
    QVERIFY(list.entryText(2).endsWith(QStringLiteral("caf\uFFFD")));
    list.setListIndex(2);
    QTest::keyClick(&list, Qt::Key_Return);
    // Opening works only if the bytes are used; a path made from the shown text would name no
    // directory.
    QCOMPARE(list.path(), odd);
    QCOMPARE(list.entryPath(-1), odd);
    // QTemporaryDir cannot remove a name that is not UTF-8.
    QCOMPARE(::rmdir(odd.constData()), 0);
}

QTEST_MAIN(TestDirectoryList)
#include "tst_directory_list.moc"

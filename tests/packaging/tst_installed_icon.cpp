#include <QGuiApplication>
#include <QIcon>
#include <QTest>

using namespace Qt::StringLiterals;

// The desktop finds the icon that the desktop entry names by its theme lookup, in the installed
// hicolor folders; XDG_DATA_DIRS points at the test's install prefix and nowhere else.
class TestInstalledIcon : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void foundThroughTheIconTheme_data();
    void foundThroughTheIconTheme();
};

void TestInstalledIcon::foundThroughTheIconTheme_data()
{
    QTest::addColumn<int>("size");
    for (const int size : {16, 32, 48, 64, 128, 256})
        QTest::addRow("%d px", size) << size;
}

void TestInstalledIcon::foundThroughTheIconTheme()
{
    QFETCH(int, size);
    const QIcon icon = QIcon::fromTheme(u"cantorel"_s);
    QVERIFY2(!icon.isNull(), qPrintable(QIcon::themeSearchPaths().join(u", "_s)));
    // Every size a menu or a dock asks for has a picture of its own.
    const QPixmap pixmap = icon.pixmap(QSize(size, size));
    QVERIFY(!pixmap.isNull());
    QCOMPARE(pixmap.size(), QSize(size, size));
}

QTEST_MAIN(TestInstalledIcon)
#include "tst_installed_icon.moc"

/*
 * Checks, by a table of texts, how a number at the front of a string is read and where reading
 * ends. The data function pairs a text with the expected optional double, and the test function
 * runs once per row. Text without a number gives 0.0; an empty optional is expected for values
 * beyond a double's range.
 */
#include "text/number_text.h"

#include <QTest>

#include <optional>

using namespace Qt::StringLiterals;

class TestNumberText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readLeadingNumber_data();
    void readLeadingNumber();
};

void TestNumberText::readLeadingNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<double>>("expected");

    QTest::newRow("leading zero") << u"05"_s << std::optional(5.0);
    QTest::newRow("text after the number") << u"5b"_s << std::optional(5.0);
    QTest::newRow("blank in front") << u" 7"_s << std::optional(7.0);
    // Blanks are skipped between digits too, so the digits join: "1 2\t3" reads as 123, not as 1.
    QTest::newRow("blanks between digits") << u"1 2\t3"_s << std::optional(123.0);
    QTest::newRow("letter in front") << u"b5"_s << std::optional(0.0);
    QTest::newRow("fraction") << u"2.5"_s << std::optional(2.5);
    QTest::newRow("second full stop ends it") << u"2.5.7"_s << std::optional(2.5);
    QTest::newRow("fraction without whole part") << u".5"_s << std::optional(0.5);
    QTest::newRow("exponent") << u"1e3"_s << std::optional(1000.0);
    QTest::newRow("upper-case exponent with sign") << u"25E-1"_s << std::optional(2.5);
    // An exponent counts only with a digit behind it; otherwise the number ends before the "e".
    QTest::newRow("exponent without digits is not taken") << u"1e"_s << std::optional(1.0);
    QTest::newRow("exponent sign without digits") << u"4e+x"_s << std::optional(4.0);
    QTest::newRow("negative") << u"-5"_s << std::optional(-5.0);
    QTest::newRow("plus sign") << u"+5"_s << std::optional(5.0);
    QTest::newRow("sign alone") << u"-"_s << std::optional(0.0);
    QTest::newRow("empty") << QString() << std::optional(0.0);
    QTest::newRow("full stop alone") << u"."_s << std::optional(0.0);
    QTest::newRow("too large for a double") << u"1e999"_s << std::optional<double>();
    QTest::newRow("too many digits for a double") << QString(400, u'9') << std::optional<double>();
    QTest::newRow("too small for a double is zero") << u"1e-999"_s << std::optional(0.0);
}

void TestNumberText::readLeadingNumber()
{
    QFETCH(QString, text);
    QFETCH(std::optional<double>, expected);

    // The leading :: is needed: inside the class the plain name finds this slot, which takes no
    // argument.
    QCOMPARE(::readLeadingNumber(text), expected);
}

QTEST_APPLESS_MAIN(TestNumberText)
#include "tst_number_text.moc"

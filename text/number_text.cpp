#include "text/number_text.h"

#include <charconv>
#include <string>

namespace {

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

} // namespace

std::optional<double> readLeadingNumber(QStringView text)
{
    // The number is gathered into a compact ASCII text first, so that blanks between its characters
    // do not matter and the conversion never depends on the locale.
    std::string number;
    std::string exponentDigits;
    bool negative = false;
    bool seenPoint = false;
    bool seenDigit = false;
    qsizetype integerDigits = 0; // significant digits before the point
    qsizetype leadingFractionZeros = 0;
    bool fractionSignificant = false;

    qsizetype i = 0;
    const qsizetype size = text.size();
    auto skipBlanks = [&] {
        while (i < size && isBlank(text[i]))
            ++i;
    };

    skipBlanks();
    if (i < size && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    for (;; ++i) {
        skipBlanks();
        if (i >= size)
            break;
        const QChar c = text[i];
        if (isDigit(c)) {
            seenDigit = true;
            number.push_back(static_cast<char>(c.unicode()));
            if (!seenPoint) {
                if (integerDigits > 0 || c != u'0')
                    ++integerDigits;
            } else if (!fractionSignificant) {
                if (c == u'0')
                    ++leadingFractionZeros;
                else
                    fractionSignificant = true;
            }
        } else if (c == u'.' && !seenPoint) {
            seenPoint = true;
            number.push_back('.');
        } else {
            break;
        }
    }
    if (!seenDigit)
        return 0.0;

    // An exponent is taken only when digits follow its letter (and optional sign).
    long long exponent = 0;
    if (i < size && (text[i] == u'e' || text[i] == u'E')) {
        qsizetype j = i + 1;
        auto skipBlanksAt = [&] {
            while (j < size && isBlank(text[j]))
                ++j;
        };
        skipBlanksAt();
        bool exponentNegative = false;
        if (j < size && (text[j] == u'+' || text[j] == u'-')) {
            exponentNegative = text[j] == u'-';
            ++j;
        }
        for (;; ++j) {
            skipBlanksAt();
            if (j >= size || !isDigit(text[j]))
                break;
            exponentDigits.push_back(static_cast<char>(text[j].unicode()));
            if (exponent < 1'000'000'000)
                exponent = exponent * 10 + (text[j].unicode() - u'0');
        }
        if (!exponentDigits.empty()) {
            number.push_back('e');
            if (exponentNegative) {
                number.push_back('-');
                exponent = -exponent;
            }
            number += exponentDigits;
        }
    }

    double value = 0.0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    Q_UNUSED(end);
    if (error == std::errc::result_out_of_range) {
        // Out of range either way: too large is no number, too small is as good as zero.
        const long long magnitude =
            (integerDigits > 0 ? integerDigits : -leadingFractionZeros) + exponent;
        if (magnitude > 0)
            return std::nullopt;
        value = 0.0;
    } else if (error != std::errc()) {
        return 0.0;
    }
    return negative ? -value : value;
}

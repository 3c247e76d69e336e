#include "process/process_result.h"

#include <cerrno>
#include <utility>

qint32 startFailureCode(int error)
{
    // The addition wraps as signed 32-bit arithmetic does.
    return static_cast<qint32>(static_cast<quint32>(error) + 0x80040000u);
}

QString startErrorText(int errorNumber)
{
    // The errors a start meets in practice; ENOENT also stands for a missing interpreter on the
    // program's #! line.
    static constexpr std::pair<int, const char *> known[] = {
        {ENOENT, "program not found"},        {E2BIG, "argument list too long"},
        {EACCES, "permission denied"},        {ENOEXEC, "not an executable program"},
        {ENAMETOOLONG, "file name too long"}, {ENOMEM, "out of memory"},
        {EAGAIN, "too many processes"},       {EMFILE, "too many open files"},
        {ENFILE, "too many open files"},
    };
    for (const auto &[error, text] : known) {
        if (error == errorNumber)
            return QString::fromLatin1(text);
    }
    // The system's text, begun in lower case like the texts above ("No such device" reads "no
    // such device"), unless it begins with an abbreviation.
    QString text = qt_error_string(errorNumber);
    if (text.size() > 1 && text[1].isLower())
        text[0] = text[0].toLower();
    return text;
}

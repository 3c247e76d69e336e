#include "process/posix/encoder_environment.h"

#include <langinfo.h>
#include <locale.h>

#include <cstring>

namespace {

QByteArray nameOf(const QByteArray &entry)
{
    const qsizetype equals = entry.indexOf('=');
    return equals < 0 ? entry : entry.first(equals);
}

// The value of `name` in the environment, empty when it is unset or set empty (which the C
// library takes as unset alike).
QByteArray valueOf(const QList<QByteArray> &environment, QByteArrayView name)
{
    for (const QByteArray &entry : environment) {
        if (nameOf(entry) == name)
            return entry.sliced(name.size() + 1);
    }
    return {};
}

bool hasUtf8CharacterType(const QByteArray &localeName)
{
    const locale_t locale = ::newlocale(LC_CTYPE_MASK, localeName.constData(), locale_t(nullptr));
    if (locale == locale_t(nullptr))
        return false;
    const bool utf8 = std::strcmp(::nl_langinfo_l(CODESET, locale), "UTF-8") == 0;
    ::freelocale(locale);
    return utf8;
}

} // namespace

QList<QByteArray> encoderEnvironment(const char *const *inherited)
{
    QList<QByteArray> environment;
    for (const char *const *entry = inherited; *entry != nullptr; ++entry)
        environment.append(QByteArray(*entry));

    const QByteArray all = valueOf(environment, "LC_ALL");
    QByteArray characterType = all;
    if (characterType.isEmpty())
        characterType = valueOf(environment, "LC_CTYPE");
    if (characterType.isEmpty())
        characterType = valueOf(environment, "LANG");
    if (characterType.isEmpty())
        characterType = "C";
    if (hasUtf8CharacterType(characterType))
        return environment;

    environment.removeIf([&all](const QByteArray &entry) {
        const QByteArray name = nameOf(entry);
        // With LC_ALL set, every other setting was overridden by it; LANG takes its place.
        return name == "LC_CTYPE" || name == "LC_ALL"
               || (!all.isEmpty() && (name.startsWith("LC_") || name == "LANG"));
    });
    if (!all.isEmpty())
        environment.append("LANG=" + all);
    environment.append("LC_CTYPE=C.UTF-8");
    return environment;
}

/*
 * Gathers the reasons a command template cannot work, as sentences to show a person. The raw text
 * is scanned for placeholders even when the split into words fails, while the program is looked
 * for only once the split has given at least one word.
 */
#include "engine/command/template_problems.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "engine/command/command_template.h"

using namespace Qt::StringLiterals;

namespace {

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

QString programProblem(const QByteArray &program)
{
    // A program named through a placeholder is only known per file.
    if (program.contains('%'))
        return {};
    const QString name = QFile::decodeName(program);
    // A slash makes the name a path, checked as it stands; without one it is searched for on PATH,
    // as a shell would do.
    if (program.contains('/')) {
        const QFileInfo file(name);
        if (file.isFile() && file.isExecutable())
            return {};
        return u"The program %1 cannot be run."_s.arg(name);
    }
    if (!QStandardPaths::findExecutable(name).isEmpty())
        return {};
    return u"The program %1 is not on PATH."_s.arg(name);
}

} // namespace

QStringList templateProblems(const QByteArray &templateText)
{
    QStringList problems;
    const TemplateWords words = SplitCommandTemplate(templateText);
    if (!words.ok())
        problems.append(words.error);

    // Scanned as the expansion scans, so that "%%m" counts as the MP3 it expands to.
    bool namesMp3 = false;
    QByteArray unknown;
    // Stops one byte short of the end, because a percent sign there has no letter after it and
    // simply stays.
    for (qsizetype i = 0; i + 1 < templateText.size(); ++i) {
        if (templateText[i] != '%')
            continue;
        const char next = templateText[i + 1];
        if (TemplatePlaceholders.contains(next)) {
            namesMp3 = namesMp3 || next == 'm' || next == 'M';
            ++i;
        } else if (isLetter(next) && !unknown.contains(next)) {
            // Each unknown letter is kept once, so "%z %z" gives one sentence.
            unknown += next;
        }
    }
    // In "%%1" only the "%1" is filled in, so for the letter z the sentence begins with "%z".
    for (const char letter : std::as_const(unknown))
        problems.append(u"%%1 is no placeholder; it stays as it is."_s.arg(QLatin1Char(letter)));
    if (!namesMp3)
        problems.append(u"No %m or %M: Cantorel would never find the MP3."_s);

    if (words.ok() && words.words.isEmpty())
        problems.append(words.cannotRunReason());
    else if (words.ok())
        if (const QString problem = programProblem(words.words.first()); !problem.isEmpty())
            problems.append(problem);
    return problems;
}

/*
 * Works out the command for the first wave file and the template's first problem, and fits each on
 * one line. showFor() keeps the whole texts and shorten() cuts copies of them to the width, after
 * each showFor() and each resize, so a wider widget brings the hidden part back.
 */
#include "ui/template_preview.h"

#include <QLabel>

#include "engine/command/template_problems.h"
#include "engine/fs/native_path.h"
#include "engine/plan/command_preview.h"
#include "engine/plan/run_options.h"

using namespace Qt::StringLiterals;

namespace {

QLabel *line(QWidget *parent, const QString &name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    // File names and commands may hold < or &, which must not be read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

} // namespace

TemplatePreview::TemplatePreview(QWidget *parent)
    : QWidget(parent)
    , m_command(line(this, u"TemplateCommand"_s))
    , m_warning(line(this, u"TemplateWarning"_s))
{
}

void TemplatePreview::showFor(const RunOptions &options)
{
    const CommandPreview preview = previewFirstCommand(options);
    // Tested first, because the failure text below names the wave file.
    if (preview.waveName.isEmpty())
        m_commandText = u"No wave file here to show the command for."_s;
    else if (!preview.failure.isEmpty())
        m_commandText = u"%1: %2"_s.arg(displayPath(preview.waveName), preview.failure);
    else
        m_commandText = u"Runs: "_s + displayPath(preview.commandLine);

    const QStringList problems = templateProblems(options.commandTemplate);
    m_warningText = problems.isEmpty() ? QString() : u"Warning: "_s + problems.first();
    // The line has room for the first problem only; the tooltip lists them all.
    m_warning->setToolTip(problems.join(u'\n'));
    m_command->setToolTip(m_commandText);
    shorten();
}

QString TemplatePreview::commandText() const
{
    return m_commandText;
}

QString TemplatePreview::warningText() const
{
    return m_warningText;
}

void TemplatePreview::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    shorten();
}

// The end of a command holds the file names, so it keeps both ends in view. A hidden widget gets
// its resize event only when shown, so the lines are placed here, not by a layout.
void TemplatePreview::shorten()
{
    // The second line takes the odd pixel: a height of 51 gives 25 and 26.
    const int half = height() / 2;
    m_command->setGeometry(0, 0, width(), half);
    m_warning->setGeometry(0, half, width(), height() - half);
    m_command->setText(
        m_command->fontMetrics().elidedText(m_commandText, Qt::ElideMiddle, width()));
    m_warning->setText(m_warning->fontMetrics().elidedText(m_warningText, Qt::ElideRight, width()));
}

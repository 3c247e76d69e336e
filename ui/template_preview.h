#pragma once

#include <QString>
#include <QWidget>

class QLabel;
struct RunOptions;

/// Two lines under the encoder template: the command that the first wave file of the directory
/// would run, and the first thing in the template that cannot work. Lines too long for the width
/// are shortened; their tooltips hold them whole.
class TemplatePreview : public QWidget
{
    Q_OBJECT
public:
    explicit TemplatePreview(QWidget *parent = nullptr);

    /// Shows the command and the problems for a run with `options`.
    void showFor(const RunOptions &options);

    /// The command line as shown before shortening.
    QString commandText() const;
    /// The first problem as shown before shortening; empty when there is none.
    QString warningText() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void shorten();

    QLabel *m_command = nullptr;
    QLabel *m_warning = nullptr;
    QString m_commandText;
    QString m_warningText;
};

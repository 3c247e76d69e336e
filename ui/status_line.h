#pragma once

#include <QLabel>
#include <QString>

/// The window's status line: what a run is doing or how it ended, and what went wrong outside a
/// run. A text too wide for the line is elided in the middle, so that its start and its end (the
/// count) stay in view; the whole text is then the tooltip. Disabled between runs, its text keeps
/// the colour of an enabled one, as it then says how the run ended.
class StatusLine : public QLabel
{
    Q_OBJECT
public:
    /// What a text on the line reports, so that it can be withdrawn once it no longer holds.
    enum class Notice { None, SaveFailed, NotADirectory };

    /// `tip` is the tooltip while the whole text is in view.
    explicit StatusLine(const QString &tip, QWidget *parent = nullptr);

    /// Shows `text`, which reports `notice`.
    void say(const QString &text, Notice notice = Notice::None);
    /// Clears the line if it still shows `notice`.
    void withdraw(Notice notice);

private:
    QString m_tip;
    Notice m_notice = Notice::None;
};

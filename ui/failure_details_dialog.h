#pragma once

#include <QDialog>

class QPlainTextEdit;

/// The failures of the last run in a plain text view that the user can read, select and copy, but
/// not change.
class FailureDetailsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit FailureDetailsDialog(QWidget *parent = nullptr);

    /// Shows `text` in place of what the dialog showed before.
    void setDetails(const QString &text);

private:
    QPlainTextEdit *m_view;
};

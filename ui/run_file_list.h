#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QTableView;
class QTimer;
class RunFileModel;

/// The files of the current (or last) run: each with its state, the time it took and, while it
/// is encoded, how far it has got; a failed file's reason and its encoder's last lines below the
/// list. It follows the run as it goes and is used from the keyboard like any list.
class RunFileList : public QDialog
{
    Q_OBJECT
public:
    /// Shows `model`, which must outlive the list.
    explicit RunFileList(RunFileModel *model, QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void showDetailsOf(const QModelIndex &current);

    RunFileModel *m_model;
    QTableView *m_view;
    QLabel *m_detailsLabel;
    QPlainTextEdit *m_details;
    // How far the encoding files have got, read while the list is in view.
    QTimer *m_percents;
};

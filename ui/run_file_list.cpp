/*
 * Shows a run's files as a table with a read-only text pane below it. The table reads the shared
 * model directly, while showDetailsOf() fills the pane when the current row moves or the model
 * reports changed data. A timer that runs from show to hide has the model measure the temporaries,
 * and the dataChanged signals that follow refresh both table and pane.
 */
#include "ui/run_file_list.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/run_file_model.h"
#include "ui/run_report.h"

using namespace Qt::StringLiterals;

namespace {

// How often the sizes of the temporaries are read while the list shows.
constexpr int PercentIntervalMs = 500;

} // namespace

RunFileList::RunFileList(RunFileModel *model, QWidget *parent)
    : QDialog(parent)
    , m_model(model)
    , m_view(new QTableView(this))
    , m_detailsLabel(new QLabel(u"&Details of the file"_s, this))
    , m_details(new QPlainTextEdit(this))
    , m_percents(new QTimer(this))
{
    setObjectName(u"RunFileList"_s);
    setWindowTitle(u"Files of the run - Cantorel"_s);
    m_view->setObjectName(u"RunFiles"_s);
    m_view->setAccessibleName(u"Files of the run"_s);
    m_view->setModel(model);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    // Tab then leaves the table for the next control instead of walking through its cells.
    m_view->setTabKeyNavigation(false);
    m_view->setWordWrap(false);
    m_view->verticalHeader()->setVisible(false);
    m_view->horizontalHeader()->setSectionResizeMode(RunFileModel::NameColumn,
                                                     QHeaderView::Stretch);
    m_view->horizontalHeader()->setSectionResizeMode(RunFileModel::Mp3Column, QHeaderView::Stretch);
    m_view->horizontalHeader()->setSectionResizeMode(RunFileModel::StateColumn,
                                                     QHeaderView::Stretch);
    m_view->horizontalHeader()->setSectionResizeMode(RunFileModel::TimeColumn,
                                                     QHeaderView::ResizeToContents);
    m_details->setObjectName(u"RunFileDetails"_s);
    m_details->setReadOnly(true);
    m_details->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_details->setPlaceholderText(u"A failed file's reason and its encoder's last lines."_s);
    m_detailsLabel->setBuddy(m_details);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_view, 3);
    layout->addWidget(m_detailsLabel);
    layout->addWidget(m_details, 1);
    layout->addWidget(buttons);
    // Wide enough for a name and its state, small enough for the smallest screen the window
    // fits at its largest scale.
    resize(640, 480);

    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // setModel() gives the view a new selection model, so this connection has to come after it.
    connect(m_view->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) { showDetailsOf(current); });
    // The details follow the row they belong to as rows come and go.
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this] { showDetailsOf(m_view->currentIndex()); });
    connect(m_percents, &QTimer::timeout, model, &RunFileModel::updatePercents);
    m_percents->setInterval(PercentIntervalMs);
}

void RunFileList::showEvent(QShowEvent *event)
{
    // The first timeout comes a full interval after start(), so without this call the list would
    // open with old percents.
    m_model->updatePercents();
    m_percents->start();
    QDialog::showEvent(event);
}

void RunFileList::hideEvent(QHideEvent *event)
{
    m_percents->stop();
    QDialog::hideEvent(event);
}

void RunFileList::showDetailsOf(const QModelIndex &current)
{
    if (!current.isValid()) {
        m_details->clear();
        return;
    }
    // The current cell may lie in any column, but the text starts with the file's name, which the
    // model gives for the name column.
    const QModelIndex row = current.siblingAtColumn(RunFileModel::NameColumn);
    const QString reason = row.data(RunFileModel::ReasonRole).toString();
    const QByteArray output = row.data(RunFileModel::OutputRole).toByteArray();
    QString text;
    // The reason is empty for the waiting row and for files that have not failed, and so is the
    // output, which leaves the pane empty.
    if (!reason.isEmpty())
        text = row.data().toString() + u": "_s + reason;
    // As the failures' details show them.
    const QStringList lines = encoderLines(output);
    if (!lines.isEmpty())
        text += u"\n\n"_s + lines.join(u'\n');
    // Percent updates can lead here twice a second, and setPlainText() would drop the reader's
    // selection and scroll position even for the same text.
    if (m_details->toPlainText() != text)
        m_details->setPlainText(text);
}

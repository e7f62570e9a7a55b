/*
 * Shows the calls in a window: a tally, the timeline, a filter and a sortable table. The table
 * reads the list through a CallFilterModel, while the timeline reads the list directly, so the
 * filter does not change it. Rows therefore come in two numberings, and selectCall() and
 * selectedAsCsv() map between them. New rows keep the table at its end if it was there before they
 * came.
 */
#include "calls_window.h"
#include "call_filter_model.h"
#include "call_list_model.h"
#include "call_timeline.h"
#include "csv_call_log.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

CallsWindow::CallsWindow(CallListModel &calls, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , calls_(calls)
    , shown_(new CallFilterModel(this))
    , tally_(new QLabel(this))
    , timeline_(new CallTimeline(calls, this))
    , filter_(new QComboBox(this))
    , dropped_(new QLabel(this))
    , table_(new QTableView(this))
{
    setObjectName(QStringLiteral("CallsWindow"));
    setWindowTitle(QStringLiteral("Calls"));
    resize(900, 560);

    tally_->setObjectName(QStringLiteral("Tally"));
    tally_->setAccessibleName(QStringLiteral("Tally"));
    tally_->setWordWrap(true);
    tally_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    timeline_->setObjectName(QStringLiteral("Timeline"));

    auto *show = new QLabel(QStringLiteral("&Show"), this);
    filter_->setObjectName(QStringLiteral("Filter"));
    // Each entry carries its Filter value as data, so the handler below does not depend on the
    // order of the entries.
    filter_->addItem(QStringLiteral("All calls"),
                     static_cast<int>(CallFilterModel::Filter::AllCalls));
    filter_->addItem(QStringLiteral("Failed only"),
                     static_cast<int>(CallFilterModel::Filter::FailedOnly));
    filter_->addItem(QStringLiteral("Without audio or voice only"),
                     static_cast<int>(CallFilterModel::Filter::WithoutAudioOrVoice));
    filter_->setAccessibleName(QStringLiteral("Show"));
    show->setBuddy(filter_);
    dropped_->setObjectName(QStringLiteral("Dropped"));
    dropped_->setAccessibleName(QStringLiteral("Calls no longer listed"));
    dropped_->hide();

    shown_->setSourceModel(&calls_);
    table_->setObjectName(QStringLiteral("CallTable"));
    table_->setAccessibleName(QStringLiteral("Calls"));
    table_->setModel(shown_);
    table_->setSortingEnabled(true);
    // Has to follow setSortingEnabled(true), which sorts at once by the column the header
    // indicates. Column -1 gives the list's own order.
    table_->sortByColumn(-1, Qt::AscendingOrder); // the order the calls ended, until asked
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setAlternatingRowColors(true);
    table_->setWordWrap(false);
    table_->verticalHeader()->hide();
    // Every row has one height: the view then never measures rows, however many there are.
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 6);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table_->horizontalHeader()->setStretchLastSection(true);

    auto *copy = new QAction(QStringLiteral("Copy"), table_);
    copy->setShortcut(QKeySequence::Copy);
    // The shortcut works while the table or a child of it has the focus, and leaves copying from
    // the tally to the label.
    copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(copy, &QAction::triggered, this, &CallsWindow::copySelection);
    table_->addAction(copy);

    auto *choice = new QHBoxLayout;
    choice->addWidget(show);
    choice->addWidget(filter_);
    choice->addStretch(1);
    choice->addWidget(dropped_);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(tally_);
    layout->addWidget(timeline_);
    layout->addLayout(choice);
    layout->addWidget(table_, 1);

    // Connected after the entries are added, so filling the box does not set it off; the first
    // entry and the model both start at all calls.
    connect(filter_, &QComboBox::currentIndexChanged, this, [this](int index) {
        shown_->setFilter(static_cast<CallFilterModel::Filter>(filter_->itemData(index).toInt()));
    });
    connect(&calls_, &CallListModel::droppedChanged, this, &CallsWindow::showDropped);
    connect(timeline_, &CallTimeline::callClicked, this, &CallsWindow::selectCall);
    // The view follows the newest call while it shows the last row, as a log's tail does.
    connect(shown_, &QAbstractItemModel::rowsAboutToBeInserted, this, [this] {
        const QScrollBar *bar = table_->verticalScrollBar();
        follow_ = bar->value() == bar->maximum();
    });
    connect(shown_, &QAbstractItemModel::rowsInserted, this, [this] {
        sizeColumnsOnce();
        if (follow_)
            table_->scrollToBottom();
    });
    // The list may already hold calls when the window is made, and no signal comes for those.
    showDropped(calls_.dropped());
    sizeColumnsOnce();
    setTabOrder(filter_, table_);
}

// The first calls listed give the columns their widths; the user's own stay after that.
void CallsWindow::sizeColumnsOnce()
{
    // Counts the rows shown, not those listed: while the filter hides every call, the sizing
    // waits.
    if (sized_ || shown_->rowCount() == 0)
        return;
    sized_ = true;
    table_->resizeColumnsToContents();
}

void CallsWindow::setTally(const QString &tally)
{
    tally_->setText(tally);
    // The timeline is only painted, so assistive tools get the tally as its description.
    timeline_->setAccessibleDescription(tally);
}

void CallsWindow::showDropped(int dropped)
{
    // A cleared list reports 0, which hides the note again.
    dropped_->setVisible(dropped > 0);
    dropped_->setText(QStringLiteral("The %1 oldest calls are no longer listed (at most %2 are); "
                                     "the call log keeps every call.")
                          .arg(dropped)
                          .arg(CallListModel::kMaxCalls));
}

// Takes a row of the list, as the timeline sends it. A call the filter hides has no index in the
// view, and the selection then stays as it was.
void CallsWindow::selectCall(int sourceRow)
{
    const QModelIndex index = shown_->mapFromSource(calls_.index(sourceRow, 0));
    if (!index.isValid())
        return; // not among the calls shown
    table_->selectionModel()->select(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Makes the row current too, so that the arrow keys go on from it.
    table_->setCurrentIndex(index);
    table_->scrollTo(index);
}

QString CallsWindow::selectedAsCsv() const
{
    QModelIndexList rows = table_->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return {};
    // Selected rows come in no promised order; sorting by view row gives the order on screen.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) {
        return a.row() < b.row();
    });
    QString csv = QString::fromLatin1(CsvCallLog::kHeader);
    // The record is looked up by the list's row: with a filter on, the first row shown may be row
    // 17 of the list.
    for (const QModelIndex &row : rows)
        csv += CsvCallLog::row(calls_.record(shown_->mapToSource(row).row()));
    return csv;
}

void CallsWindow::copySelection() const
{
    const QString csv = selectedAsCsv();
    // With nothing selected, the clipboard keeps what it holds.
    if (!csv.isEmpty())
        QApplication::clipboard()->setText(csv);
}

#pragma once

#include "call_column.h"
#include "call_record.h"

#include <QAbstractTableModel>

#include <deque>
#include <span>

// The calls since the last Start, one row each, oldest first, with every column of the call
// table. It keeps at most kMaxCalls: a call that comes when it is full makes the oldest
// kDropBatch go, and dropped() counts them (the call log, when there is one, keeps every call).
class CallListModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    // A night of the shortest cycles makes about 150 000 calls; this many stay within a few
    // tens of megabytes.
    static constexpr int kMaxCalls = 100000;
    // How many of the oldest go at once when the list is full.
    static constexpr int kDropBatch = 1000;

    // A value that sorts the column as it reads: a number for a figure or a time, the text
    // otherwise, and nothing for an empty cell.
    static constexpr int SortRole = Qt::UserRole;
    // The call's outcome, as an int of CallOutcome.
    static constexpr int OutcomeRole = Qt::UserRole + 1;

    explicit CallListModel(QObject *parent = nullptr);

    void add(const CallRecord &record);
    void clear();

    const CallRecord &record(int row) const { return calls_[static_cast<std::size_t>(row)]; }
    int dropped() const { return dropped_; }
    static std::span<const CallColumn> columns() { return CallColumn::all(); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant
    headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

signals:
    void droppedChanged(int dropped);

private:
    std::deque<CallRecord> calls_;
    int dropped_ = 0;
};

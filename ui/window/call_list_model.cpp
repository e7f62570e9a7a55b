/*
 * Holds the calls as table rows, oldest first, and gives views their text, colours and sort keys.
 * A new call goes through add(), which first drops a batch of the oldest if the list is full and
 * then appends the new one. Each change sits between the begin and end calls of
 * QAbstractTableModel, on whose signals proxies and the timeline rely. A row plus dropped() is a
 * number that stays with a call while rows shift, until clear() starts again at 0.
 */
#include "call_list_model.h"

#include <QBrush>
#include <QColor>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

// Tinted, never the only cue: the outcome is always said in words too.
QColor outcomeColour(CallOutcome outcome)
{
    switch (outcome) {
    case CallOutcome::Answered:
        return QColor(0xd8, 0xf0, 0xd8);
    case CallOutcome::FarEndEnded:
    case CallOutcome::NotAnswered:
        return QColor(0xf8, 0xe8, 0xc8);
    case CallOutcome::Failed:
        return QColor(0xf8, 0xd0, 0xd0);
    case CallOutcome::Stopped:
        return QColor(0xe4, 0xe4, 0xe4);
    }
    return {};
}

// The dial time sorts as whole milliseconds, not as its text. Elsewhere "12" becomes the number
// 12, unless the column is marked as words, and text that is no number stays text.
QVariant sortKey(const CallColumn &column, const CallRecord &record)
{
    if (std::strcmp(column.name, "dialled") == 0) {
        return QVariant::fromValue(
            std::chrono::duration_cast<std::chrono::milliseconds>(record.dialled.time_since_epoch())
                .count());
    }
    const QString text = QString::fromStdString(column.value(record));
    if (text.isEmpty())
        return {};
    bool number = false;
    const double value = text.toDouble(&number);
    return column.words || !number ? QVariant(text) : QVariant(value);
}

} // namespace

CallListModel::CallListModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

void CallListModel::add(const CallRecord &record)
{
    if (static_cast<int>(calls_.size()) >= kMaxCalls) {
        // The oldest go a batch at a time: a view takes a removal at the top of a long list in
        // time that grows with the list, and so, once per batch, costs each call little.
        const int batch = std::min(kDropBatch, static_cast<int>(calls_.size()));
        // The signal sent here lets listeners read the rows that go, so it has to come before the
        // erase.
        beginRemoveRows(QModelIndex(), 0, batch - 1);
        calls_.erase(calls_.begin(), calls_.begin() + batch);
        endRemoveRows();
        // Counted before the new call is inserted: with 100 000 calls listed, 1000 go, the new one
        // gets row 99 000, and 1000 + 99 000 is again its number since the start.
        dropped_ += batch;
        emit droppedChanged(dropped_);
    }
    const int row = static_cast<int>(calls_.size());
    beginInsertRows(QModelIndex(), row, row);
    calls_.push_back(record);
    endInsertRows();
}

void CallListModel::clear()
{
    if (calls_.empty() && dropped_ == 0)
        return;
    beginResetModel();
    calls_.clear();
    // Set to 0 before endResetModel(), whose listeners read dropped() as they rebuild.
    dropped_ = 0;
    endResetModel();
    emit droppedChanged(0);
}

int CallListModel::rowCount(const QModelIndex &parent) const
{
    // A table's cells have no children, so any valid parent has no rows.
    return parent.isValid() ? 0 : static_cast<int>(calls_.size());
}

int CallListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(columns().size());
}

QVariant CallListModel::data(const QModelIndex &index, int role) const
{
    // record() and columns() are indexed unchecked below, so a foreign or outdated index has to
    // stop here.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const CallRecord &r = record(index.row());
    const CallColumn &column = columns()[static_cast<std::size_t>(index.column())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return QString::fromStdString(column.value(r));
    case Qt::TextAlignmentRole: // figures to the right, as a spreadsheet has them
        // Only keys of type double go right; the dial time's key is an integer, so it keeps the
        // default alignment.
        return sortKey(column, r).typeId() == QMetaType::Double
                   ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                   : QVariant();
    case Qt::BackgroundRole:
        return std::strcmp(column.name, "outcome") == 0 ? QBrush(outcomeColour(r.outcome))
                                                        : QVariant();
    case SortRole:
        return sortKey(column, r);
    case OutcomeRole:
        return static_cast<int>(r.outcome);
    default:
        return {};
    }
}

QVariant CallListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0
        || section >= columnCount())
        return {};
    return QString::fromLatin1(columns()[static_cast<std::size_t>(section)].name);
}

/*
 * Chooses and orders the rows of a CallListModel for a view, leaving the list itself untouched.
 * The filter decides from the call's record, while sorting compares the keys the list gives for
 * SortRole.
 */
#include "call_filter_model.h"
#include "call_list_model.h"

#include <QString>

namespace {

// Empty cells, then figures, then words: one order for any mix a column holds.
int rank(const QVariant &key)
{
    if (!key.isValid())
        return 0;
    return key.typeId() == QMetaType::QString ? 2 : 1;
}

} // namespace

CallFilterModel::CallFilterModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    // Sorting by the displayed text would put "10" before "9"; the keys of SortRole are numbers
    // where the cell is one.
    setSortRole(CallListModel::SortRole);
}

void CallFilterModel::setFilter(Filter filter)
{
    if (filter == filter_)
        return;
    filter_ = filter;
    invalidateRowsFilter();
}

bool CallFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex &) const
{
    if (filter_ == Filter::AllCalls)
        return true;
    // The cast is unchecked, so the source model has to be a CallListModel.
    const auto *calls = static_cast<const CallListModel *>(sourceModel());
    const CallRecord &r = calls->record(sourceRow);
    if (filter_ == Filter::FailedOnly)
        return countsAsFailed(r);
    return r.audio == false || r.voiceCheck.voice == false;
}

bool CallFilterModel::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    const QVariant a = left.data(sortRole());
    const QVariant b = right.data(sortRole());
    const int rankA = rank(a);
    const int rankB = rank(b);
    // Keys of different kinds are settled by rank alone: an empty cell comes before 7, and 7
    // before a word.
    if (rankA != rankB)
        return rankA < rankB;
    // Equal cells keep the order the calls ended in, whatever order was shown before.
    const int order = rankA == 0   ? 0
                      : rankA == 2 ? QString::localeAwareCompare(a.toString(), b.toString())
                      : a.toDouble() < b.toDouble() ? -1
                      : b.toDouble() < a.toDouble() ? 1
                                                    : 0;
    return order != 0 ? order < 0 : left.row() < right.row();
}

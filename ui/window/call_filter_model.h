#pragma once

#include <QSortFilterProxyModel>

// The calls view's order and choice of calls over a CallListModel: sorted by any column as it
// reads (figures as numbers, empty cells first), and all calls, the failed ones only, or those
// whose audio or voice was missing only.
class CallFilterModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    enum class Filter { AllCalls, FailedOnly, WithoutAudioOrVoice };

    explicit CallFilterModel(QObject *parent = nullptr);

    void setFilter(Filter filter);
    Filter filter() const { return filter_; }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    Filter filter_ = Filter::AllCalls;
};

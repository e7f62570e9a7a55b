#pragma once

#include <QWidget>

class CallFilterModel;
class CallListModel;
class CallTimeline;
class QComboBox;
class QLabel;
class QTableView;

// "Calls": the calls since the last Start, live, beside the main window, which it leaves as it
// is. At the top the tally in words (also the timeline's text alternative), then the timeline,
// the choice of calls, and the table, sortable by any column, which follows the newest call
// unless the user has scrolled away from it. Ctrl+C copies the selected rows as CSV with the
// call log's header. Closing it hides it; the calls and the cycle go on.
class CallsWindow : public QWidget
{
    Q_OBJECT

public:
    explicit CallsWindow(CallListModel &calls, QWidget *parent = nullptr);

    void setTally(const QString &tally);

    // The selected rows as the call log has them, header first, in the order shown.
    QString selectedAsCsv() const;
    void copySelection() const;

    QTableView *table() const { return table_; }
    CallTimeline *timeline() const { return timeline_; }
    CallFilterModel *filterModel() const { return shown_; }

private:
    void showDropped(int dropped);
    void sizeColumnsOnce();
    void selectCall(int sourceRow);

    CallListModel &calls_;
    CallFilterModel *shown_;
    QLabel *tally_;
    CallTimeline *timeline_;
    QComboBox *filter_;
    QLabel *dropped_;
    QTableView *table_;
    bool follow_ = true;
    bool sized_ = false;
};

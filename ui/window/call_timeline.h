#pragma once

#include <QWidget>

#include <optional>
#include <vector>

class CallListModel;

// The calls along their time, above the calls view's table: one mark per call at its dial,
// coloured by its outcome, as tall as its answer time (a call never answered is a short mark
// at the foot), and a line through the MOS of the calls that have one. Where more calls fall
// on one column of pixels than can be told apart, the column shows the longest answer time and
// the worst outcome among them. Hovering over a mark shows its call; a click picks it.
class CallTimeline : public QWidget
{
    Q_OBJECT

public:
    explicit CallTimeline(const CallListModel &calls, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The row of the call nearest to x, if any lies within a few pixels of it.
    std::optional<int> callAt(int x) const;

signals:
    void callClicked(int row);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    // What one column of pixels shows.
    struct Column
    {
        int calls = 0;
        int worst = -1;       // the worst CallOutcome's rank among the calls there
        double answerMs = -1; // the longest answer time there; -1: none answered
        double mosSum = 0;    // for the mean MOS there
        int mosCount = 0;
        int lastRow = -1; // the latest call there
    };

    void invalidate();
    void build() const;
    qint64 dialledMs(int row) const;
    int xOf(qint64 ms) const;

    const CallListModel &calls_;
    mutable std::vector<Column> columns_;
    mutable bool stale_ = true;
    mutable double maxAnswerMs_ = 0;
    mutable qint64 firstMs_ = 0;
    mutable qint64 lastMs_ = 0;
};

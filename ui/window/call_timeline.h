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
//
// Each column of pixels is a span of time, the same for all, from the first call's dial; when
// the calls outgrow the width, the span doubles and the columns merge in pairs. So a new call
// costs the same however many are listed, and a repaint goes over the columns, not the calls.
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
        qint64 latest = -1; // the latest call there, counted from the list's first call ever

        void merge(const Column &other);
    };

    void rebuild();
    void add(int row);
    void forget(int row);
    std::size_t columnOf(int row) const;
    std::size_t capacity() const;
    qint64 dialledMs(int row) const;

    const CallListModel &calls_;
    std::vector<Column> columns_;
    qint64 originMs_ = 0; // the dial of the first call placed
    qint64 spanMs_ = 1;   // the time one column stands for
    double maxAnswerMs_ = 0;
    bool placed_ = false;
};

/*
 * Draws the calls as a strip of marks along time, one summary Column per pixel of width. The
 * list's signals drive it: inserted rows go through add(), rows about to go through forget(), and
 * a reset or a new width through rebuild(). When a call falls past the right edge, add() doubles
 * the time per column and merges the columns in pairs until it fits. Painting and hit testing read
 * these summaries, and callAt() turns a column back into a row of the list, for the tooltip and
 * for callClicked().
 */
#include "call_timeline.h"
#include "call_list_model.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>
#include <chrono>

namespace {

constexpr int kMargin = 4;
constexpr int kFoot = 4;  // how tall the mark of a call never answered is
constexpr int kReach = 3; // how far from a mark a pointer still picks it, in pixels
constexpr double kLowestMos = 1.0;
constexpr double kHighestMos = 4.5;

// From best to worst: a column of many calls shows its worst.
int badness(CallOutcome outcome)
{
    switch (outcome) {
    case CallOutcome::Answered:
        return 0;
    case CallOutcome::Stopped:
        return 1;
    case CallOutcome::NotAnswered:
        return 2;
    case CallOutcome::FarEndEnded:
        return 3;
    case CallOutcome::Failed:
        return 4;
    }
    return 4;
}

QColor markColour(int badness)
{
    static const QColor colours[] = {
        QColor(0x2e, 0x8b, 0x57), // answered
        QColor(0x80, 0x80, 0x80), // stopped
        QColor(0xe0, 0x8a, 0x00), // not answered
        QColor(0xc0, 0x60, 0x00), // ended by the far end
        QColor(0xc8, 0x20, 0x20), // failed
    };
    return colours[std::clamp(badness, 0, 4)];
}

} // namespace

CallTimeline::CallTimeline(const CallListModel &calls, QWidget *parent)
    : QWidget(parent)
    , calls_(calls)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAccessibleName(QStringLiteral("Timeline of the calls"));
    // Inserted rows are read after they are in the list, removed ones before they leave it,
    // because add() and forget() both look at the call's record. The list has to outlive this
    // widget, which keeps a reference.
    connect(&calls_,
            &QAbstractItemModel::rowsInserted,
            this,
            [this](const QModelIndex &, int first, int last) {
                for (int row = first; row <= last; ++row)
                    add(row);
                update();
            });
    connect(&calls_,
            &QAbstractItemModel::rowsAboutToBeRemoved,
            this,
            [this](const QModelIndex &, int first, int last) {
                for (int row = first; row <= last; ++row)
                    forget(row);
                update();
            });
    connect(&calls_, &QAbstractItemModel::modelReset, this, [this] {
        rebuild();
        update();
    });
    rebuild();
}

// An empty column's defaults change nothing here. The MOS is kept as sum and count because means
// do not merge: one call at 4.0 and three at 3.0 give 13 / 4 = 3.25, not 3.5.
void CallTimeline::Column::merge(const Column &other)
{
    calls += other.calls;
    worst = std::max(worst, other.worst);
    answerMs = std::max(answerMs, other.answerMs);
    mosSum += other.mosSum;
    mosCount += other.mosCount;
    latest = std::max(latest, other.latest);
}

QSize CallTimeline::sizeHint() const
{
    return QSize(640, 120);
}

QSize CallTimeline::minimumSizeHint() const
{
    return QSize(120, 60);
}

qint64 CallTimeline::dialledMs(int row) const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               calls_.record(row).dialled.time_since_epoch())
        .count();
}

// At least 1 even for a very narrow widget: with no columns at all, the loop in add() would never
// end. A width of 640 gives 632.
std::size_t CallTimeline::capacity() const
{
    return static_cast<std::size_t>(std::max(1, width() - 2 * kMargin));
}

// A call dialled before the first one placed (one whose end came late) goes in the first
// column.
std::size_t CallTimeline::columnOf(int row) const
{
    // With the origin at 1000 and a span of 4 ms, a call dialled at 1009 falls in column 9 / 4 =
    // 2.
    const qint64 since = std::max<qint64>(0, dialledMs(row) - originMs_);
    return static_cast<std::size_t>(since / spanMs_);
}

// Every call again: at a new width, or when the list starts again.
void CallTimeline::rebuild()
{
    columns_.assign(capacity(), Column());
    // Makes the first call added below set the origin anew.
    placed_ = false;
    spanMs_ = 1;
    maxAnswerMs_ = 0;
    for (int row = 0; row < calls_.rowCount(); ++row)
        add(row);
}

void CallTimeline::add(int row)
{
    if (!placed_) {
        originMs_ = dialledMs(row);
        placed_ = true;
    }
    std::size_t at = columnOf(row);
    // With four columns of 1 ms, a call 5 ms after the origin does not fit: columns 0 and 1 become
    // 0, 2 and 3 become 1, the rest are emptied, and at 2 ms each the call lands in column 2.
    // Older calls end up just where columnOf() now puts them, which forget() needs to find them
    // again.
    while (at >= columns_.size()) {
        // Twice the time to a column: each pair of columns becomes one.
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            // Merging in place works because column i is written only after the columns from i * 2
            // on have been read. With an odd width the last column has no partner and is copied
            // alone.
            Column merged = i * 2 < columns_.size() ? columns_[i * 2] : Column();
            if (i * 2 + 1 < columns_.size())
                merged.merge(columns_[i * 2 + 1]);
            columns_[i] = merged;
        }
        spanMs_ *= 2;
        at = columnOf(row);
    }
    const CallRecord &r = calls_.record(row);
    Column call;
    call.calls = 1;
    call.worst = badness(r.outcome);
    // A call without an answer time or MOS leaves the column's longest time and its mean as they
    // were.
    call.answerMs = r.answerMs.value_or(-1);
    call.mosSum = r.mos.value_or(0);
    call.mosCount = r.mos ? 1 : 0;
    // Numbered from the first call since the list was cleared, so it stays right when older rows
    // go.
    call.latest = calls_.dropped() + row;
    columns_[at].merge(call);
    maxAnswerMs_ = std::max(maxAnswerMs_, call.answerMs);
}

// A call dropped from the list leaves its column's count; the rest of what it showed stays
// until the column is empty.
void CallTimeline::forget(int row)
{
    // maxAnswerMs_ is not lowered here; the marks keep their scale until the next rebuild().
    Column &column = columns_[std::min(columnOf(row), columns_.size() - 1)];
    if (--column.calls <= 0)
        column = Column();
}

void CallTimeline::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A change of height alone needs no new columns, as the heights are worked out at each paint.
    if (capacity() != columns_.size())
        rebuild();
}

void CallTimeline::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The widget is marked as painting all of itself, so the whole area has to be filled first.
    painter.fillRect(rect(), palette().color(QPalette::Base));
    const int bottom = height() - kMargin;
    const int tall = std::max(kFoot, height() - 2 * kMargin);
    for (std::size_t x = 0; x < columns_.size(); ++x) {
        const Column &column = columns_[x];
        if (column.calls == 0)
            continue;
        // At a height of 120, tall is 112: a call answered in half the longest time is 4 + 54 = 58
        // pixels high. The test of maxAnswerMs_ also avoids a division by zero.
        const int h
            = column.answerMs < 0 || maxAnswerMs_ <= 0
                  ? kFoot
                  : kFoot + static_cast<int>(column.answerMs / maxAnswerMs_ * (tall - kFoot));
        // Two pixels wide, so that a lone call shows; a neighbour drawn after covers the second.
        painter.fillRect(kMargin + static_cast<int>(x), bottom - h, 2, h, markColour(column.worst));
    }
    QPainterPath mos;
    for (std::size_t x = 0; x < columns_.size(); ++x) {
        const Column &column = columns_[x];
        if (column.calls == 0 || column.mosCount == 0)
            continue;
        const double mean = column.mosSum / column.mosCount;
        // A mean of 2.75 lies halfway between the two limits, and so at half the height.
        const double y = bottom - (mean - kLowestMos) / (kHighestMos - kLowestMos) * tall;
        const QPointF point(kMargin + static_cast<double>(x), y);
        // Columns without a MOS are skipped, and the line runs straight on to the next one that
        // has it.
        if (mos.elementCount() == 0)
            mos.moveTo(point);
        else
            mos.lineTo(point);
    }
    if (mos.elementCount() > 0) {
        painter.setPen(QPen(palette().color(QPalette::Text), 1, Qt::DashLine));
        painter.drawPath(mos);
    }
}

std::optional<int> CallTimeline::callAt(int x) const
{
    std::optional<int> nearest;
    int nearestDistance = kReach + 1;
    for (int dx = -kReach; dx <= kReach; ++dx) {
        const int at = x - kMargin + dx;
        if (at < 0 || at >= static_cast<int>(columns_.size()))
            continue;
        const Column &column = columns_[static_cast<std::size_t>(at)];
        // A latest call numbered 1500 is row 500 after 1000 were dropped. A negative result means
        // that it is no longer listed, so the column cannot be picked.
        const qint64 row = column.latest - calls_.dropped();
        if (column.calls > 0 && row >= 0 && row < calls_.rowCount()
            && std::abs(dx) < nearestDistance) {
            nearestDistance = std::abs(dx);
            nearest = static_cast<int>(row);
        }
    }
    return nearest;
}

bool CallTimeline::event(QEvent *event)
{
    if (event->type() != QEvent::ToolTip)
        return QWidget::event(event);
    const auto *help = static_cast<QHelpEvent *>(event);
    const std::optional<int> row = callAt(help->pos().x());
    if (!row) {
        QToolTip::hideText();
        event->ignore();
        // The event is handled even when no call is near; ignoring it tells Qt that no tooltip is
        // shown.
        return true;
    }
    const CallRecord &r = calls_.record(*row);
    QString text;
    for (const char *name : {"call", "dialled", "outcome", "reason", "answer_ms", "mos"}) {
        const std::string value = CallColumn::named(name).value(r);
        if (!value.empty())
            text += QStringLiteral("%1: %2\n")
                        .arg(QLatin1String(name), QString::fromStdString(value));
    }
    QToolTip::showText(help->globalPos(), text.trimmed(), this);
    return true;
}

void CallTimeline::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    // The row sent is the list's own, not that of a sorted or filtered view.
    if (const std::optional<int> row = callAt(static_cast<int>(event->position().x())))
        emit callClicked(*row);
}

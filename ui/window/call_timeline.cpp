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
    setMouseTracking(false);
    setAccessibleName(QStringLiteral("Timeline of the calls"));
    for (const auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(&calls_, signal, this, &CallTimeline::invalidate);
    connect(&calls_, &QAbstractItemModel::modelReset, this, &CallTimeline::invalidate);
    connect(&calls_, &QAbstractItemModel::dataChanged, this, &CallTimeline::invalidate);
}

QSize CallTimeline::sizeHint() const
{
    return QSize(640, 120);
}

QSize CallTimeline::minimumSizeHint() const
{
    return QSize(120, 60);
}

void CallTimeline::invalidate()
{
    stale_ = true;
    update();
}

qint64 CallTimeline::dialledMs(int row) const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               calls_.record(row).dialled.time_since_epoch())
        .count();
}

int CallTimeline::xOf(qint64 ms) const
{
    const int span = std::max(1, width() - 2 * kMargin - 1);
    if (lastMs_ <= firstMs_)
        return 0;
    return static_cast<int>(static_cast<double>(ms - firstMs_) * span
                            / static_cast<double>(lastMs_ - firstMs_));
}

// One pass over the calls, as many as there are: a repaint of the whole list stays short.
void CallTimeline::build() const
{
    stale_ = false;
    columns_.assign(static_cast<std::size_t>(std::max(1, width() - 2 * kMargin)), Column());
    maxAnswerMs_ = 0;
    const int rows = calls_.rowCount();
    if (rows == 0)
        return;
    firstMs_ = dialledMs(0);
    lastMs_ = std::max(firstMs_, dialledMs(rows - 1));
    for (int row = 0; row < rows; ++row) {
        const CallRecord &r = calls_.record(row);
        const auto x = static_cast<std::size_t>(
            std::clamp(xOf(dialledMs(row)), 0, static_cast<int>(columns_.size()) - 1));
        Column &column = columns_[x];
        ++column.calls;
        column.worst = std::max(column.worst, badness(r.outcome));
        column.lastRow = row;
        if (r.answerMs) {
            column.answerMs = std::max(column.answerMs, *r.answerMs);
            maxAnswerMs_ = std::max(maxAnswerMs_, *r.answerMs);
        }
        if (r.mos) {
            column.mosSum += *r.mos;
            ++column.mosCount;
        }
    }
}

void CallTimeline::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    stale_ = true;
}

void CallTimeline::paintEvent(QPaintEvent *)
{
    if (stale_)
        build();
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    const int bottom = height() - kMargin;
    const int tall = std::max(kFoot, height() - 2 * kMargin);
    for (std::size_t x = 0; x < columns_.size(); ++x) {
        const Column &column = columns_[x];
        if (column.calls == 0)
            continue;
        const int h
            = column.answerMs < 0 || maxAnswerMs_ <= 0
                  ? kFoot
                  : kFoot + static_cast<int>(column.answerMs / maxAnswerMs_ * (tall - kFoot));
        painter.fillRect(kMargin + static_cast<int>(x), bottom - h, 1, h, markColour(column.worst));
    }
    QPainterPath mos;
    for (std::size_t x = 0; x < columns_.size(); ++x) {
        const Column &column = columns_[x];
        if (column.mosCount == 0)
            continue;
        const double mean = column.mosSum / column.mosCount;
        const double y = bottom - (mean - kLowestMos) / (kHighestMos - kLowestMos) * tall;
        const QPointF point(kMargin + static_cast<double>(x), y);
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
    if (stale_)
        build();
    std::optional<int> nearest;
    int nearestDistance = kReach + 1;
    for (int dx = -kReach; dx <= kReach; ++dx) {
        const int column = x - kMargin + dx;
        if (column < 0 || column >= static_cast<int>(columns_.size()))
            continue;
        if (columns_[static_cast<std::size_t>(column)].calls > 0
            && std::abs(dx) < nearestDistance) {
            nearestDistance = std::abs(dx);
            nearest = columns_[static_cast<std::size_t>(column)].lastRow;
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
    if (const std::optional<int> row = callAt(static_cast<int>(event->position().x())))
        emit callClicked(*row);
}

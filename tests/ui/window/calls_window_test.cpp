#include "call_filter_model.h"
#include "call_list_model.h"
#include "call_timeline.h"
#include "calls_window.h"
#include "csv_call_log.h"
#include "main_window.h"
#include "provider_registry.h"
#include "status_label.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <chrono>
#include <optional>
#include <vector>

namespace {

using std::chrono::milliseconds;

CallRecord Call(std::uint64_t dial,
                CallOutcome outcome,
                std::optional<double> answerMs,
                std::optional<bool> audio = true,
                std::optional<bool> voice = std::nullopt)
{
    CallRecord r;
    r.dial = dial;
    r.dialled = std::chrono::system_clock::time_point(milliseconds(1765900800000 + 1000 * dial));
    r.number = "10";
    r.outcome = outcome;
    r.answerMs = answerMs;
    r.audio = outcome == CallOutcome::Answered ? audio : std::nullopt;
    r.voiceCheck.voice = voice;
    if (answerMs)
        r.mos = 4.0 + 0.01 * static_cast<double>(dial % 40);
    return r;
}

int ColumnNamed(const char *name)
{
    const auto columns = CallListModel::columns();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (QLatin1String(columns[i].name) == QLatin1String(name))
            return static_cast<int>(i);
    }
    return -1;
}

// The Calls window over its own list, without a main window.
class CallsWindowTest : public testing::Test
{
protected:
    void SetUp() override
    {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // The dial numbers of the rows shown, top to bottom.
    std::vector<std::uint64_t> Shown() const
    {
        std::vector<std::uint64_t> dials;
        const QAbstractItemModel *shown = window.table()->model();
        for (int row = 0; row < shown->rowCount(); ++row)
            dials.push_back(shown->index(row, ColumnNamed("call")).data().toULongLong());
        return dials;
    }

    QScrollBar *Bar() const { return window.table()->verticalScrollBar(); }

    CallListModel calls;
    QAbstractItemModelTester listTester{&calls,
                                        QAbstractItemModelTester::FailureReportingMode::Fatal};
    CallsWindow window{calls};
    QAbstractItemModelTester shownTester{window.filterModel(),
                                         QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(CallsWindowTest, HasEveryColumnOfTheCallLogWithItsText)
{
    calls.add(Call(7, CallOutcome::NotAnswered, std::nullopt));
    const QAbstractItemModel *shown = window.table()->model();
    ASSERT_EQ(shown->columnCount(), static_cast<int>(CallColumn::all().size()));
    for (const CallColumn &column : CallColumn::all()) {
        const int at = ColumnNamed(column.name);
        EXPECT_EQ(shown->headerData(at, Qt::Horizontal).toString(), QLatin1String(column.name));
        EXPECT_EQ(shown->index(0, at).data().toString().toStdString(),
                  column.value(calls.record(0)));
    }
    // The outcome in words, and tinted: the colour is not the only cue.
    EXPECT_EQ(shown->index(0, ColumnNamed("outcome")).data().toString(),
              QStringLiteral("not answered"));
    EXPECT_TRUE(shown->index(0, ColumnNamed("outcome")).data(Qt::BackgroundRole).isValid());
}

// The newest call comes in at the bottom and the view follows it, until the user scrolls away
// from the bottom; back at the bottom, it follows again.
TEST_F(CallsWindowTest, FollowsTheNewestCallUnlessScrolledAway)
{
    for (std::uint64_t dial = 1; dial <= 200; ++dial)
        calls.add(Call(dial, CallOutcome::Answered, 50.0));
    QCoreApplication::processEvents();
    ASSERT_GT(Bar()->maximum(), 0);
    EXPECT_EQ(Bar()->value(), Bar()->maximum());
    EXPECT_EQ(Shown().back(), 200u);

    Bar()->setValue(0);
    calls.add(Call(201, CallOutcome::Answered, 50.0));
    QCoreApplication::processEvents();
    EXPECT_EQ(Bar()->value(), 0);

    Bar()->setValue(Bar()->maximum());
    calls.add(Call(202, CallOutcome::Answered, 50.0));
    QCoreApplication::processEvents();
    EXPECT_EQ(Bar()->value(), Bar()->maximum());
}

// Figures sort as numbers (9 before 10 before 100), empty cells first; words as words.
TEST_F(CallsWindowTest, SortsByAnyColumnAsItReads)
{
    calls.add(Call(1, CallOutcome::Answered, 100.0));
    calls.add(Call(2, CallOutcome::NotAnswered, std::nullopt));
    calls.add(Call(3, CallOutcome::Answered, 9.0));
    calls.add(Call(4, CallOutcome::Failed, std::nullopt));
    calls.add(Call(5, CallOutcome::Answered, 10.0));
    window.table()->sortByColumn(ColumnNamed("answer_ms"), Qt::AscendingOrder);
    EXPECT_THAT(Shown(), testing::ElementsAre(2, 4, 3, 5, 1));
    window.table()->sortByColumn(ColumnNamed("answer_ms"), Qt::DescendingOrder);
    EXPECT_THAT(Shown(), testing::ElementsAre(1, 5, 3, 4, 2)); // the whole order reversed
    window.table()->sortByColumn(ColumnNamed("outcome"), Qt::AscendingOrder);
    EXPECT_THAT(Shown(), testing::ElementsAre(1, 3, 5, 4, 2));
    // A call that comes in while sorted goes where the order puts it.
    calls.add(Call(6, CallOutcome::Failed, std::nullopt));
    EXPECT_THAT(Shown(), testing::ElementsAre(1, 3, 5, 4, 6, 2));
    window.table()->sortByColumn(-1, Qt::AscendingOrder);
    EXPECT_THAT(Shown(), testing::ElementsAre(1, 2, 3, 4, 5, 6));
}

TEST_F(CallsWindowTest, FilterShowsAllCallsFailedOnesOrThoseWithoutAudioOrVoice)
{
    calls.add(Call(1, CallOutcome::Answered, 50.0, true, true));
    calls.add(Call(2, CallOutcome::Answered, 50.0, false));
    calls.add(Call(3, CallOutcome::NotAnswered, std::nullopt));
    calls.add(Call(4, CallOutcome::Answered, 50.0, true, false));
    calls.add(Call(5, CallOutcome::Stopped, 50.0));
    calls.add(Call(6, CallOutcome::Answered, 50.0, std::nullopt));
    auto *filter = window.findChild<QComboBox *>(QStringLiteral("Filter"));
    const struct
    {
        int index;
        std::vector<std::uint64_t> shown;
    } cases[] = {
        {1, {2, 3, 4}}, // failed, as a headless run counts them
        {2, {2, 4}},    // no audio, or audio without voice
        {0, {1, 2, 3, 4, 5, 6}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.index);
        filter->setCurrentIndex(c.index);
        EXPECT_EQ(Shown(), c.shown);
    }
    // The choice holds for calls that come later.
    filter->setCurrentIndex(1);
    calls.add(Call(7, CallOutcome::Failed, std::nullopt));
    calls.add(Call(8, CallOutcome::Answered, 50.0));
    EXPECT_THAT(Shown(), testing::ElementsAre(2, 3, 4, 7));
}

// Ctrl+C on the table: the selected rows as the call log writes them, header first, in the
// order shown.
TEST_F(CallsWindowTest, CopyGivesTheSelectedRowsAsCsv)
{
    for (std::uint64_t dial = 1; dial <= 4; ++dial)
        calls.add(Call(dial, CallOutcome::Answered, 60.0 - static_cast<double>(dial)));
    calls.add(Call(5, CallOutcome::Failed, std::nullopt));
    window.table()->sortByColumn(ColumnNamed("answer_ms"), Qt::AscendingOrder);
    ASSERT_THAT(Shown(), testing::ElementsAre(5, 4, 3, 2, 1));
    QItemSelectionModel *selection = window.table()->selectionModel();
    for (int row : {3, 1})
        selection->select(window.table()->model()->index(row, 0),
                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    window.table()->setFocus();
    QApplication::clipboard()->clear();
    QTest::keyClick(window.table(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(),
              QString::fromLatin1(CsvCallLog::kHeader) + CsvCallLog::row(calls.record(3))
                  + CsvCallLog::row(calls.record(1)));
}

// The list keeps at most 100 000 calls: one more drops the oldest (a thousand at once), and the
// window says so.
// Without the model testers, which check the whole model at each change.
TEST(CallsWindowAtItsBound, KeepsAtMostItsBoundAndSaysHowManyWentBeyondIt)
{
    CallListModel calls;
    CallsWindow window(calls);
    window.show();
    for (int i = 1; i <= CallListModel::kMaxCalls; ++i)
        calls.add(Call(static_cast<std::uint64_t>(i), CallOutcome::Answered, 1.0));
    auto *dropped = window.findChild<QLabel *>(QStringLiteral("Dropped"));
    EXPECT_TRUE(dropped->isHidden());
    QSignalSpy said(&calls, &CallListModel::droppedChanged);
    calls.add(Call(CallListModel::kMaxCalls + 1, CallOutcome::Failed, std::nullopt));
    constexpr int kLeft = CallListModel::kMaxCalls - CallListModel::kDropBatch + 1;
    EXPECT_EQ(calls.rowCount(), kLeft);
    EXPECT_EQ(calls.record(0).dial, CallListModel::kDropBatch + 1u);
    EXPECT_EQ(calls.record(kLeft - 1).dial, CallListModel::kMaxCalls + 1u);
    EXPECT_EQ(calls.dropped(), CallListModel::kDropBatch);
    EXPECT_EQ(said.count(), 1);
    EXPECT_FALSE(dropped->isHidden());
    EXPECT_THAT(dropped->text().toStdString(), testing::HasSubstr("The 1000 oldest calls"));
    calls.clear(); // a new Start
    EXPECT_EQ(calls.rowCount(), 0);
    EXPECT_TRUE(dropped->isHidden());
}

// A mark stands for its call: across the timeline, the calls are found in the order of their
// dials, and a click on one selects its row.
TEST_F(CallsWindowTest, ClickOnATimelineMarkSelectsItsCall)
{
    for (std::uint64_t dial = 1; dial <= 3; ++dial)
        calls.add(Call(dial, dial == 2 ? CallOutcome::Failed : CallOutcome::Answered, 80.0));
    CallTimeline *timeline = window.timeline();
    std::vector<int> found;
    int second = -1;
    for (int x = 0; x < timeline->width(); ++x) {
        const std::optional<int> row = timeline->callAt(x);
        if (row && (found.empty() || found.back() != *row))
            found.push_back(*row);
        if (row == 1 && second < 0)
            second = x;
    }
    EXPECT_THAT(found, testing::ElementsAre(0, 1, 2));
    ASSERT_GE(second, 0);
    QTest::mouseClick(timeline, Qt::LeftButton, {}, QPoint(second, 10));
    const QModelIndexList selected = window.table()->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0].row(), 1);
}

// Every control has a name a screen reader gives; the timeline's text is the tally.
TEST_F(CallsWindowTest, ControlsAreNamedAndTheTimelineIsDescribedByTheTally)
{
    window.setTally(QStringLiteral("3 calls: 3 answered"));
    for (QWidget *widget : window.findChildren<QWidget *>()) {
        if (widget->focusPolicy() == Qt::NoFocus || !widget->isVisibleTo(&window)
            || widget->parentWidget() != &window)
            continue;
        EXPECT_FALSE(widget->accessibleName().isEmpty()) << widget->metaObject()->className();
    }
    EXPECT_EQ(window.timeline()->accessibleDescription(), QStringLiteral("3 calls: 3 answered"));
    EXPECT_EQ(window.findChild<QLabel *>(QStringLiteral("Tally"))->text(),
              QStringLiteral("3 calls: 3 answered"));
}

// The main window's side: the Calls window opens with Ctrl+L and with a click on the status
// line, gets each call as it ends and the tally, and leaves the main window exactly as it was.
class CallsFromTheMainWindow : public testing::Test
{
protected:
    void SetUp() override
    {
        QString error;
        main = std::make_unique<MainWindow>(
            ProviderRegistry::factoryFor(QStringLiteral("sim:ring=0,answer=0,release=0"), &error));
        ASSERT_TRUE(error.isEmpty());
        ASSERT_TRUE(main->Load(false));
        main->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return main->control().loggedIn(); }, 10000));
    }

    std::unique_ptr<MainWindow> main;
};

TEST_F(CallsFromTheMainWindow, OpensWithTheShortcutOrAClickAndLeavesTheMainWindowAsItWas)
{
    // Grabbed while it is the active window each time: an inactive window is drawn in the
    // inactive colours on a desktop, whatever the Calls window does.
    const auto grab = [&] {
        main->activateWindow();
        (void)QTest::qWaitForWindowActive(main.get());
        return main->grab().toImage();
    };
    const QImage before = grab();
    QTest::keyClick(main.get(), Qt::Key_L, Qt::ControlModifier);
    ASSERT_NE(main->callsWindow(), nullptr);
    EXPECT_TRUE(main->callsWindow()->isVisible());
    main->callsWindow()->close();
    EXPECT_FALSE(main->callsWindow()->isVisible());
    EXPECT_EQ(grab(), before);

    QTest::mouseClick(main->findChild<StatusLabel *>(QStringLiteral("StatusText")), Qt::LeftButton);
    EXPECT_TRUE(main->callsWindow()->isVisible());
    EXPECT_EQ(grab(), before); // with the Calls window open beside it
}

TEST_F(CallsFromTheMainWindow, ListsTheCallsSinceStartLiveAndTheirTally)
{
    main->openCalls();
    CallsWindow *calls = main->callsWindow();
    main->findChild<QLineEdit *>(QStringLiteral("Text2"))->setText(QStringLiteral("0.1"));
    main->findChild<QLineEdit *>(QStringLiteral("Text3"))->setText(QStringLiteral("0.1"));
    auto *start = main->findChild<QPushButton *>(QStringLiteral("Command1"));
    start->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls->table()->model()->rowCount() >= 2; }, 10000));
    const auto *tally = calls->findChild<QLabel *>(QStringLiteral("Tally"));
    EXPECT_EQ(tally->text(),
              main->findChild<StatusLabel *>(QStringLiteral("StatusText"))->toolTip());
    EXPECT_EQ(main->calls().rowCount(), main->tally().calls());
    // Closing the Calls window leaves the cycle running.
    calls->close();
    const int seen = main->tally().calls();
    ASSERT_TRUE(QTest::qWaitFor([&] { return main->tally().calls() > seen; }, 10000));
    // A new Start starts the list again.
    start->click();
    EXPECT_EQ(main->calls().rowCount(), 0);
    main->findChild<QPushButton *>(QStringLiteral("Command2"))->click();
}

} // namespace

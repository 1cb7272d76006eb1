// grid_bench.cpp — what the data grid costs on a table, beside a plain QTableView over a
// QSqlTableModel reading the same SQLite file: the time to the first painted window, a held
// Page Down through 10,000 rows (10,000 / visible rows key presses, each painted), and a
// drag of the vertical thumb to the middle of the bar (20 mouse steps, each painted), with
// the process's peak memory. Every case runs in a process of its own, so peak memory is
// per case. For the grid alone, what one key press costs inside it: the engine calls and the
// paints (of the grid and its parts) that Down on an edited record and one typed character
// in an edited row cause, counted after the events they set off have been processed. Both
// sides run under the same platform (QT_QPA_PLATFORM=offscreen in make bench)
// in an 800×600 window. And the time from another cursor's confirmed post of a visible record
// to the grid's first paint showing it ("others"; the grid only: the view does not look).
//
// The same grid on a PostgreSQL server's copy of a table beside the grid on the local file,
// over loopback and through a relay that makes the round trip 50 ms (a server across a city):
// first paint, the first key of an edit, its post (Down), Ctrl+End, page down, a thumb drag at
// a mouse's pace (a position every 16 ms, paints not waited for; timed from the release to
// the settled window), Page Down held for three seconds (screen changes per second, longest
// gap) and another's post shown (another cursor, a connection of its own, through the same
// relay) at each size,
// with the round trips to the server each costs (the engine's own count, read from the
// loaded engine).
//
// Usage:
//   grid_bench TABLE_10K TABLE_10M          runs every case five times, prints the medians
//                                           (GRID_BENCH_CASES="down type", GRID_BENCH_RUNS=1
//                                           narrow it while developing)
//   grid_bench case KIND CASE TABLE         one case: KIND grid|view, CASE open|pagedown|drag|held,
//                                           or (grid only) down|type|keys|glide|others
//   grid_bench server CLUSTER TABLETOOL N=FILE...
//                                           the grid on the server beside the file, five runs
//                                           of open, keys, pagedown, glide, held and others at each size
//                                           (GRID_BENCH_CASES narrows them): starts a
//                                           server on the kept cluster CLUSTER, where the
//                                           copies of the demo tables FILE are (made there
//                                           once, as the server benchmark does)
// TABLE is the host path of a table file, or the engine's path C:\B<N>\DEMO.DB of a server
// table (server mode). The grid opens a file as the program opens its table,
// by a drive path: the driver points the engine's drive C: at the table's folder (through
// XDG_DATA_HOME) and the grid opens "C:\" + file name. The view opens the same file
// read-only and shows its data table.
// GRID_BENCH_SHOT=FILE.png saves the window after its first paint (to look at it).
// Paints are not throttled to a frame rate (QT_QPA_UPDATE_IDLE_TIME=0), on both sides, so the
// figures measure work rather than waiting for the next frame.
#include <widgets/dbgrid.h>

#include <datasets/errors.h>
#include <datasets/session.h>
#include <datasets/table.h>

#include "delay_proxy.h"
#include "kept_server.h"
#include "round_trips.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QMap>
#include <QProcess>
#include <QScrollBar>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlTableModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace {

constexpr int kPageDownRows = 10000;
constexpr int kDragSteps = 20;
const QSize kWindowSize(800, 600);

long peakKilobytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

void report(const char* figure, double value) {
    std::printf("%s\t%.3f\n", figure, value);
    std::fflush(stdout);
}

bool isServerTable(const QString& table) { return table.startsWith(QLatin1String("C:\\")); }

/// Counts paints of one widget, so a step can wait until it has been painted.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
    /// Processes events until a paint more than `before` has happened.
    void waitForPaint(int before) {
        QElapsedTimer guard;
        guard.start();
        while (paints <= before && guard.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
};

/// Counts paints of a widget and every widget inside it (scroll bars, the cell editor).
class TreePaintCounter : public QObject {
public:
    explicit TreePaintCounter(QWidget* root) : root_(root) { qApp->installEventFilter(this); }
    ~TreePaintCounter() override { qApp->removeEventFilter(this); }
    int paints = 0;
    std::map<QString, int> byWidget;  ///< paints by the painted widget's class
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Paint && o->isWidgetType() &&
            (o == root_ || root_->isAncestorOf(static_cast<QWidget*>(o)))) {
            ++paints;
            ++byWidget[QString::fromLatin1(o->metaObject()->className())];
            if (qEnvironmentVariableIsSet("GRID_BENCH_TRACE")) {  // which paints, where
                const QRect r = static_cast<QPaintEvent*>(e)->rect();
                std::fprintf(stderr, "paint %s %d,%d %dx%d\n", o->metaObject()->className(), r.x(), r.y(), r.width(),
                             r.height());
            }
        }
        return false;
    }

private:
    QWidget* root_;
};

/// Lets every event a key press set off run, paints included.
void settle() {
    QElapsedTimer idle;
    idle.start();
    while (idle.elapsed() < 200) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

/// One side of the comparison: builds its window, and says where keys and the bar are.
struct Subject {
    std::unique_ptr<QWidget> window;
    QWidget* keyTarget = nullptr;
    QWidget* paintTarget = nullptr;
    QScrollBar* bar = nullptr;
    std::function<int()> visibleRows;
    std::function<long long()> position;  ///< the current record / top row, 1-based
    std::function<long long()> total;
    std::function<void()> teardown;
    TDBGrid* grid = nullptr;  ///< the grid side only
    TTable* table = nullptr;
};

Subject makeGrid(const QString& hostPath) {
    Subject s;
    s.window = std::make_unique<QWidget>();
    s.window->resize(kWindowSize);
    Session().start();
    auto* t = new TTable(nullptr);
    if (isServerTable(hostPath)) {  // C:\B<N>\DEMO.DB
        const int slash = hostPath.lastIndexOf('\\');
        t->setDatabaseName(hostPath.left(slash));
        t->setTableName(hostPath.mid(slash + 1));
    } else {
        t->setDatabaseName(QStringLiteral("C:\\"));
        t->setTableName(QFileInfo(hostPath).fileName());
    }
    auto* source = new TDataSource(nullptr);
    source->setDataSet(t);
    auto* grid = new TDBGrid(nullptr);
    grid->setParentWidget(s.window.get());
    grid->setBounds(0, 0, kWindowSize.width(), kWindowSize.height());
    grid->setDataSource(source);
    QElapsedTimer opening;
    opening.start();
    t->open();
    report("open: of which the table's open (ms)", opening.nsecsElapsed() / 1e6);
    s.keyTarget = grid->widget();
    s.paintTarget = grid->viewport();
    s.bar = grid->verticalScrollBar();
    s.visibleRows = [grid] { return grid->visibleRowCount(); };
    s.position = [t] { return t->recNo(); };
    s.total = [t] { return t->recordCount(); };
    s.teardown = [grid, source, t] {
        delete grid;
        delete source;
        delete t;
    };
    s.grid = grid;
    s.table = t;
    return s;
}

Subject makeView(const QString& path) {
    Subject s;
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    if (!db.open()) throw EDatabaseError(db.lastError().text());
    auto* model = new QSqlTableModel(nullptr, db);
    model->setTable(QStringLiteral("data"));
    QElapsedTimer opening;
    opening.start();
    model->select();
    report("open: of which the table's open (ms)", opening.nsecsElapsed() / 1e6);
    auto* view = new QTableView;
    view->setModel(model);
    view->hideColumn(0);  // _rid and _ver: the engine's bookkeeping, not fields
    view->hideColumn(1);
    view->resize(kWindowSize);
    view->setCurrentIndex(model->index(0, 2));
    s.window.reset(view);
    s.keyTarget = view;
    s.paintTarget = view->viewport();
    s.bar = view->verticalScrollBar();
    s.visibleRows = [view] { return view->viewport()->height() / view->verticalHeader()->defaultSectionSize(); };
    s.position = [view] { return (long long)view->currentIndex().row() + 1; };
    s.total = [model] { return (long long)model->rowCount(); };
    s.teardown = [model] { delete model; };
    return s;
}

/// Selects the grid's column of field `name`; its index.
int selectColumn(TDBGrid* grid, const char* name) {
    int column = 0;
    while (column < grid->columnCount() && grid->columnField(column)->fieldName() != name) ++column;
    grid->setSelectedIndex(column);
    return column;
}

/// The times at which a widget's paints showed a scroll bar at a new value: the screen
/// changes of a held key, and the longest wait for one.
class ChangeClock : public QObject {
public:
    ChangeClock(QWidget* painted, QScrollBar* bar) : bar_(bar), last_(bar->value()) {
        painted->installEventFilter(this);
    }
    void start(const QElapsedTimer* clock) {
        clock_ = clock;
        times_ = {0};
    }
    void stop() {
        if (clock_) ends_ = clock_->nsecsElapsed() / 1e6;
        clock_ = nullptr;
    }
    int count() const { return static_cast<int>(times_.size()) - 1; }
    /// Between the start and the first change, between changes, and from the last to the stop.
    double longestGapMs() const {
        double longest = 0;
        for (std::size_t i = 1; i < times_.size(); ++i) longest = std::max(longest, times_[i] - times_[i - 1]);
        return times_.empty() ? 0 : std::max(longest, ends_ - times_.back());
    }
    bool eventFilter(QObject*, QEvent* e) override {
        if (clock_ && e->type() == QEvent::Paint && bar_->value() != last_) {
            last_ = bar_->value();
            times_.push_back(clock_->nsecsElapsed() / 1e6);
        }
        return false;
    }

private:
    QScrollBar* bar_;
    int last_;
    const QElapsedTimer* clock_ = nullptr;
    std::vector<double> times_;
    double ends_ = 0;
};

/// The time of a widget's first paint at which `value()` reads what is expected.
class ShownClock : public QObject {
public:
    ShownClock(QWidget* painted, std::function<QString()> value) : value_(std::move(value)) {
        painted->installEventFilter(this);
    }
    void expect(const QString& wanted, const QElapsedTimer* clock) {
        wanted_ = wanted;
        clock_ = clock;
        at_ = -1;
    }
    bool seen() const { return at_ >= 0; }
    double at() const { return at_; }
    bool eventFilter(QObject*, QEvent* e) override {
        if (clock_ && at_ < 0 && e->type() == QEvent::Paint && value_() == wanted_) at_ = clock_->nsecsElapsed() / 1e6;
        return false;
    }

private:
    std::function<QString()> value_;
    QString wanted_;
    const QElapsedTimer* clock_ = nullptr;
    double at_ = -1;
};

double cpuMilliseconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

int runCase(const QString& kind, const QString& which, const QString& table) {
    QElapsedTimer clock;
    clock.start();
    // The engine's count of round trips, for a table on a server.
    const bool onServer = isServerTable(table);
    auto tripsNow = [&]() -> std::uint64_t { return onServer ? test_pg::serverRoundTrips() : 0; };
    auto reportTrips = [&](const char* figure, std::uint64_t before) {
        if (onServer) report(figure, double(tripsNow() - before));
    };
    Subject s = kind == QLatin1String("grid") ? makeGrid(table) : makeView(table);
    PaintCounter counter(s.paintTarget);
    s.window->show();
    counter.waitForPaint(0);
    const double openMs = clock.nsecsElapsed() / 1e6;
    if (which == QLatin1String("open")) {
        report("first painted window (ms)", openMs);
        reportTrips("open: round trips", 0);  // all of the process's trips are the open's
        if (qEnvironmentVariableIsSet("GRID_BENCH_SHOT"))
            s.window->grab().save(qEnvironmentVariable("GRID_BENCH_SHOT"));
    }
    const std::uint64_t tripsBefore = tripsNow();
    s.keyTarget->setFocus();
    QCoreApplication::processEvents();

    if (which == QLatin1String("pagedown")) {
        const int rows = s.visibleRows();
        const int presses = kPageDownRows / rows;
        const double cpu = cpuMilliseconds();
        clock.restart();
        for (int i = 0; i < presses; ++i) {
            const int before = counter.paints;
            QTest::keyClick(s.keyTarget, Qt::Key_PageDown);
            counter.waitForPaint(before);
        }
        report("page down through 10,000 rows (ms)", clock.nsecsElapsed() / 1e6);
        report("page down: processor time (ms)", cpuMilliseconds() - cpu);
        report("page down: presses", presses);
        reportTrips("page down: round trips", tripsBefore);
        report("page down: position reached", double(s.position()));
    }
    if (which == QLatin1String("drag")) {
        const int from = s.bar->value();
        const int to = (s.bar->minimum() + s.bar->maximum()) / 2;
        const double cpu = cpuMilliseconds();
        clock.restart();
        s.bar->setSliderDown(true);
        for (int step = 1; step <= kDragSteps; ++step) {
            const int before = counter.paints;
            s.bar->setSliderPosition(from + (to - from) * step / kDragSteps);
            counter.waitForPaint(before);
        }
        s.bar->setSliderDown(false);
        QCoreApplication::processEvents();
        report("thumb drag to the middle (ms)", clock.nsecsElapsed() / 1e6);
        reportTrips("drag: round trips", tripsBefore);
        report("drag: processor time (ms)", cpuMilliseconds() - cpu);
        // The grid's bar spans the table; the model's only the rows fetched so far.
        report("drag: bar maximum", s.bar->maximum());
        report("drag: records in table", double(s.total()));
    }
    if (which == QLatin1String("glide") && s.grid) {
        // The thumb dragged to the middle as a mouse drags it: a new position every 16 ms,
        // whether or not the last one's rows are painted, then let go. Timed from the release
        // to the window settled: no move pending, and what that set off painted.
        constexpr int kMouseMs = 16;
        const int from = s.bar->value();
        const int to = (s.bar->minimum() + s.bar->maximum()) / 2;
        const int paintsBefore = counter.paints;
        QElapsedTimer dragging;
        dragging.start();
        s.bar->setSliderDown(true);
        for (int step = 1; step <= kDragSteps; ++step) {
            s.bar->setSliderPosition(from + (to - from) * step / kDragSteps);
            while (dragging.elapsed() < step * kMouseMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        }
        clock.restart();
        s.bar->setSliderDown(false);
        while (s.table->recNoPending() && clock.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QCoreApplication::processEvents();  // the paint the landing asked for
        report("drag at a mouse's pace: release to settled window (ms)", clock.nsecsElapsed() / 1e6);
        report("drag at a mouse's pace: first move to settled window (ms)", dragging.nsecsElapsed() / 1e6);
        reportTrips("drag at a mouse's pace: round trips", tripsBefore);
        report("drag at a mouse's pace: grid paints", counter.paints - paintsBefore);
        report("drag at a mouse's pace: off the final record", double(std::llabs(s.position() - to)));
    }
    if (which == QLatin1String("keys") && s.grid) {
        // What a user does first on the current record's Visits cell: the first typed digit
        // (the edit begins: the record's lock), the rest typed, Down (the post, and the move),
        // then Ctrl+End. Each is timed from the key to the grid painted, and its round trips
        // counted once what it set off has run. The old value is typed back afterwards.
        const int column = selectColumn(s.grid, "Visits");
        const QString old = s.grid->columnField(column)->displayText();
        QString typed = old.isEmpty() ? QStringLiteral("1") : old;
        typed.back() = typed.back() == QLatin1Char('9') ? QLatin1Char('8') : QChar(typed.back().unicode() + 1);
        auto focus = [] { return QApplication::focusWidget(); };
        auto timed = [&](const char* figure, const char* tripsFigure, const std::function<void()>& press) {
            const std::uint64_t before = tripsNow();
            const int paints = counter.paints;
            clock.restart();
            press();
            counter.waitForPaint(paints);
            report(figure, clock.nsecsElapsed() / 1e6);
            settle();
            reportTrips(tripsFigure, before);
        };
        // The first key shows without waiting for the record's lock, whose answer comes
        // after: both are timed from the key.
        {
            const std::uint64_t before = tripsNow();
            const int paints = counter.paints;
            TDataSet* ds = s.grid->dataSource()->dataSet();
            clock.restart();
            QTest::keyClick(focus(), typed.front().toLatin1());
            counter.waitForPaint(paints);
            report("first key (ms)", clock.nsecsElapsed() / 1e6);
            while (ds->lockPending() && clock.elapsed() < 10000)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            report("first key: lock answered (ms)", clock.nsecsElapsed() / 1e6);
            settle();
            reportTrips("first key: round trips", before);
        }
        QTest::keyClicks(focus(), typed.mid(1));
        settle();
        timed("post: Down after typing (ms)", "post: round trips", [&] { QTest::keyClick(focus(), Qt::Key_Down); });
        // Back on the record, its cell's editor holds what was typed, the caret at its end.
        QTest::keyClick(focus(), Qt::Key_Up);
        for (int i = 0; i < typed.size(); ++i) QTest::keyClick(focus(), Qt::Key_Backspace);
        QTest::keyClicks(focus(), old);
        QTest::keyClick(focus(), Qt::Key_Down);
        QTest::keyClick(focus(), Qt::Key_Up);
        settle();
        if (s.grid->columnField(column)->displayText() != old)
            std::fprintf(stderr, "grid_bench: the Visits value %s was not restored\n", qPrintable(old));
        timed("Ctrl+End (ms)", "Ctrl+End: round trips",
              [&] { QTest::keyClick(focus(), Qt::Key_End, Qt::ControlModifier); });
    }
    if (which == QLatin1String("others") && s.grid) {
        // Another cursor on the table (on a server, a connection of its own, through the same
        // relay) posts a change to the record the grid shows first; timed from its confirmed
        // commit to the grid's first paint showing the new value, with the round trips the
        // grid made meanwhile. The old value is posted back afterwards, and shown.
        TTable writer(nullptr);
        writer.setDatabaseName(s.table->databaseName());
        writer.setTableName(s.table->tableName());
        writer.open();
        const QString old = writer.fieldByName("Visits")->asString();
        const QString changed = QString::number(old.toLongLong() + 1);
        ShownClock shown(s.paintTarget, [&] { return s.table->fieldByName("Visits")->asString(); });
        auto post = [&](const QString& value, const char* figure, const char* tripsFigure) {
            clock.restart();
            shown.expect(value, &clock);
            writer.edit();
            writer.fieldByName("Visits")->setAsString(value);
            writer.post();
            const double committed = clock.nsecsElapsed() / 1e6;
            const std::uint64_t before = tripsNow();
            while (!shown.seen() && clock.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (figure) {
                report(figure, shown.seen() ? std::max(0.0, shown.at() - committed) : -1);
                reportTrips(tripsFigure, before);
            }
        };
        post(changed, "others: another's post shown (ms)", "others: round trips");
        post(old, nullptr, nullptr);
        writer.close();
    }
    if (which == QLatin1String("held")) {
        // Page Down held for three seconds: presses arrive at a keyboard's repeat rate (30 a
        // second) whether or not the last was handled, as a held key's do. A screen change is
        // a paint that shows the bar moved; the longest gap runs between two of them (or from
        // the first press to the first).
        constexpr int kHeldMs = 3000, kRepeatMs = 33;
        QTimer repeat;
        repeat.setInterval(kRepeatMs);
        int sent = 0;
        QObject::connect(&repeat, &QTimer::timeout, [&] {
            for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
                QCoreApplication::postEvent(s.keyTarget,
                                            new QKeyEvent(type, Qt::Key_PageDown, Qt::NoModifier, QString(), sent > 0));
            ++sent;
        });
        ChangeClock changes(s.paintTarget, s.bar);
        clock.restart();
        changes.start(&clock);
        repeat.start();
        while (clock.elapsed() < kHeldMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        repeat.stop();
        const double seconds = clock.nsecsElapsed() / 1e9;
        changes.stop();
        report("held Page Down: screen changes per second", changes.count() / seconds);
        report("held Page Down: longest gap (ms)", changes.longestGapMs());
        report("held Page Down: presses sent", sent);
        reportTrips("held Page Down: round trips", tripsBefore);
        settle();  // the presses still queued run out before the case ends
    }
    if ((which == QLatin1String("down") || which == QLatin1String("type")) && s.grid) {
        // The record in edit state with its "Visits" value typed over itself, so the post that
        // Down makes writes what was there.
        TDBGrid* grid = s.grid;
        const int column = selectColumn(grid, "Visits");
        const QString text = grid->columnField(column)->displayText();
        auto focus = [] { return QApplication::focusWidget(); };
        QTest::keyClicks(focus(), text);
        QTest::keyClick(focus(), Qt::Key_Backspace);
        settle();
        const QString label =
            which == QLatin1String("down") ? "Down on an edited record" : "a typed character in an edited row";
        if (which == QLatin1String("down")) {  // the row is edited with its text typed
            QTest::keyClick(focus(), text.back().toLatin1());
            settle();
        }
        TreePaintCounter paints(grid->widget());
        const auto before = s.table->engineCalls();
        if (which == QLatin1String("down"))
            QTest::keyClick(focus(), Qt::Key_Down);
        else
            QTest::keyClick(focus(), text.back().toLatin1());
        settle();
        long long calls = 0;
        QString detail;
        for (const auto& [name, count] : s.table->engineCalls()) {
            const auto it = before.find(name);
            const long long n = count - (it == before.end() ? 0 : it->second);
            if (n == 0) continue;
            calls += n;
            detail += QString("%1%2 %3").arg(detail.isEmpty() ? "" : ", ").arg(n).arg(name.c_str());
        }
        report(qPrintable(label + ": engine calls"), double(calls));
        report(qPrintable(label + ": paints"), paints.paints);
        QString painted;
        for (const auto& [name, count] : paints.byWidget)
            painted += QString("%1%2 %3").arg(painted.isEmpty() ? "" : ", ").arg(count).arg(name);
        std::printf("detail\t%s\n", qPrintable(label + ": engine: " + detail + "; paints: " + painted));
        if (which == QLatin1String("type")) {
            QTest::keyClick(focus(), Qt::Key_Escape);  // nothing is written
            QTest::keyClick(focus(), Qt::Key_Escape);
        }
    }
    report("peak memory (MiB)", peakKilobytes() / 1024.0);
    std::fflush(stdout);
    s.teardown();  // the grid before the window that holds its widget
    s.window.reset();
    return 0;
}

/// Runs one case in a child process and returns its figures.
QMap<QString, double> runChild(const QString& kind, const QString& which, const QString& table,
                               const QProcessEnvironment& env, QStringList* details) {
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("case"), kind, which, table});
    child.waitForFinished(-1);
    QMap<QString, double> figures;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split('\t');
        if (parts.size() == 2 && parts[0] == "detail")
            details->append(QString::fromUtf8(parts[1]));
        else if (parts.size() == 2)
            figures.insert(QString::fromUtf8(parts[0]), parts[1].toDouble());
    }
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        std::fprintf(stderr, "grid_bench: %s %s on %s failed\n", qPrintable(kind), qPrintable(which),
                     qPrintable(table));
    return figures;
}

double median(QList<double> values) {
    if (values.isEmpty()) return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

/// The children's environment: drive C: of the engine's path mapping is `folder` (through
/// a link in `home`), paints unthrottled, offscreen unless told otherwise.
QProcessEnvironment caseEnvironment(const QTemporaryDir& home, const QString& folder) {
    QDir(home.path()).mkpath(QStringLiteral("browse"));
    QFile::link(folder, home.filePath(QStringLiteral("browse/drive_c")));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
    env.insert(QStringLiteral("QT_QPA_UPDATE_IDLE_TIME"), QStringLiteral("0"));
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

int runAll(const QString& small, const QString& large) {
    const QString folder = QFileInfo(small).absolutePath();
    if (QFileInfo(large).absolutePath() != folder) {
        std::fprintf(stderr, "grid_bench: both tables must be in one folder\n");
        return 2;
    }
    QTemporaryDir home;
    const QProcessEnvironment env = caseEnvironment(home, folder);

    struct Row {
        const char* kase;
        const char* figure;
    };
    const Row rows[] = {
        {"open", "first painted window (ms)"},
        {"open", "open: of which the table's open (ms)"},
        {"open", "peak memory (MiB)"},
        {"pagedown", "page down through 10,000 rows (ms)"},
        {"pagedown", "page down: processor time (ms)"},
        {"pagedown", "page down: presses"},
        {"pagedown", "peak memory (MiB)"},
        {"drag", "thumb drag to the middle (ms)"},
        {"drag", "drag: processor time (ms)"},
        {"drag", "drag: bar maximum"},
        {"drag", "peak memory (MiB)"},
        {"down", "Down on an edited record: engine calls"},
        {"down", "Down on an edited record: paints"},
        {"type", "a typed character in an edited row: engine calls"},
        {"type", "a typed character in an edited row: paints"},
        {"others", "others: another's post shown (ms)"},
    };
    // GRID_BENCH_CASES (e.g. "down type") and GRID_BENCH_RUNS narrow a run while developing.
    const int kRuns =
        qEnvironmentVariableIntValue("GRID_BENCH_RUNS") > 0 ? qEnvironmentVariableIntValue("GRID_BENCH_RUNS") : 5;
    const QStringList only = qEnvironmentVariable("GRID_BENCH_CASES").split(' ', Qt::SkipEmptyParts);
    QMap<QString, QMap<QString, QList<double>>> results;  // "kind/case/table" -> runs
    QMap<QString, QStringList> details;  // "case/table" -> the grid's calls
    for (int run = 0; run < kRuns; ++run)
        for (const char* kind : {"grid", "view"})
            for (const char* kase : {"open", "pagedown", "drag", "down", "type", "others"})
                for (const QString& table : {small, large}) {
                    if (!only.isEmpty() && !only.contains(QLatin1String(kase))) continue;
                    if (kind != QLatin1String("grid") &&
                        (kase == QLatin1String("down") || kase == QLatin1String("type") ||
                         kase == QLatin1String("others")))
                        continue;  // engine calls, the grid's paints, others' posts: the grid only
                    QStringList lines;
                    const auto figures = runChild(kind, kase, table, env, &lines);
                    if (!lines.isEmpty()) details[QString("%1/%2").arg(kase, table)] = lines;
                    for (auto it = figures.begin(); it != figures.end(); ++it)
                        results[QString("%1/%2/%3").arg(kind, kase, table)][it.key()] << it.value();
                }

    std::printf(
        "Data grid beside QTableView over QSqlTableModel: medians of %d runs, one process per "
        "run; %dx%d window\n  small = %s\n  large = %s\n",
        kRuns, kWindowSize.width(), kWindowSize.height(), qPrintable(small), qPrintable(large));
    std::printf("%-52s %11s %11s %6s %11s %11s %6s\n", "figure", "grid small", "grid large", "ratio", "view small",
                "view large", "ratio");
    for (const Row& r : rows) {
        double v[4];
        int i = 0;
        for (const char* kind : {"grid", "view"})
            for (const QString& table : {small, large})
                v[i++] = median(results[QString("%1/%2/%3").arg(kind, r.kase, table)].value(r.figure));
        QString figure = QString::fromLatin1(r.figure);
        if (figure.startsWith(QLatin1String("peak"))) figure += QString(" [%1]").arg(r.kase);
        std::printf("%-52s %11.1f %11.1f %6.2f %11.1f %11.1f %6.2f\n", qPrintable(figure), v[0], v[1],
                    v[0] > 0 ? v[1] / v[0] : 0.0, v[2], v[3], v[2] > 0 ? v[3] / v[2] : 0.0);
    }
    for (const char* kase : {"down", "type"})
        for (const QString& table : {small, large})
            for (const QString& line : details.value(QString("%1/%2").arg(kase, table)))
                std::printf("grid %s: %s\n", table == small ? "small" : "large", qPrintable(line));
    std::printf(
        "(The view's figures for key presses in an edited row are not measured, nor does it show others' posts:"
        " -1.)\n");
    std::printf(
        "(The view's bar spans only the rows its model has fetched: its drag stays "
        "within them.)\n");
    return 0;
}

/// The grid on each server copy beside the grid on its local file: open, the first keys of an
/// edit, page down, thumb drag and a held Page Down, medians of the runs, with the round
/// trips of the server's; on the server over loopback and through a relay that makes its
/// round trip 50 ms, as across a city.
int runServer(const std::string& cluster, const std::string& tool,
              const std::vector<std::pair<std::string, std::string>>& tables) {
    QString folder;
    for (const auto& [n, file] : tables) {
        const QString in = QFileInfo(QString::fromStdString(file)).absolutePath();
        if (!folder.isEmpty() && in != folder) {
            std::fprintf(stderr, "grid_bench: all tables must be in one folder\n");
            return 2;
        }
        folder = in;
    }
    bench_server::KeptServer kept(cluster, tool, tables);  // its configuration in our environment
    constexpr int kOneWayMs = 25;
    test_pg::DelayProxy relay(kept.server().port(), std::chrono::milliseconds(kOneWayMs));
    kept.addRelay(relay.port());
    QTemporaryDir home;
    const QProcessEnvironment env = caseEnvironment(home, folder);
    const int kRuns =
        qEnvironmentVariableIntValue("GRID_BENCH_RUNS") > 0 ? qEnvironmentVariableIntValue("GRID_BENCH_RUNS") : 5;
    struct Row {
        const char* kase;
        const char* figure;
        const char* trips;
    };
    const Row rows[] = {
        {"open", "first painted window (ms)", "open: round trips"},
        {"open", "open: of which the table's open (ms)", nullptr},
        {"open", "peak memory (MiB)", nullptr},
        {"keys", "first key (ms)", "first key: round trips"},
        {"keys", "first key: lock answered (ms)", nullptr},
        {"keys", "post: Down after typing (ms)", "post: round trips"},
        {"keys", "Ctrl+End (ms)", "Ctrl+End: round trips"},
        {"pagedown", "page down through 10,000 rows (ms)", "page down: round trips"},
        {"pagedown", "page down: processor time (ms)", nullptr},
        {"pagedown", "page down: presses", nullptr},
        {"glide", "drag at a mouse's pace: release to settled window (ms)", "drag at a mouse's pace: round trips"},
        {"glide", "drag at a mouse's pace: first move to settled window (ms)", nullptr},
        {"glide", "drag at a mouse's pace: grid paints", nullptr},
        {"glide", "drag at a mouse's pace: off the final record", nullptr},
        {"held", "held Page Down: screen changes per second", "held Page Down: round trips"},
        {"held", "held Page Down: longest gap (ms)", nullptr},
        {"others", "others: another's post shown (ms)", "others: round trips"},
    };
    // Every table of a size: the file, the server over loopback, the server through the relay.
    auto placesOf = [](const std::string& n, const std::string& file) {
        return QStringList{QString::fromStdString(file), QString::fromStdString(bench_server::KeptServer::table(n)),
                           QString::fromStdString(bench_server::KeptServer::relayedTable(n))};
    };
    const QStringList only = qEnvironmentVariable("GRID_BENCH_CASES").split(' ', Qt::SkipEmptyParts);
    QMap<QString, QMap<QString, QList<double>>> results;  // "case/table" -> figure -> runs
    for (int run = 0; run < kRuns; ++run)
        for (const char* kase : {"open", "keys", "pagedown", "glide", "held", "others"}) {
            if (!only.isEmpty() && !only.contains(QLatin1String(kase))) continue;
            for (const auto& [n, file] : tables)
                for (const QString& table : placesOf(n, file)) {
                    QStringList lines;
                    const auto figures = runChild(QStringLiteral("grid"), QLatin1String(kase), table, env, &lines);
                    for (auto it = figures.begin(); it != figures.end(); ++it)
                        results[QString("%1/%2").arg(kase, table)][it.key()] << it.value();
                }
        }

    std::string load;
    std::ifstream loadavg("/proc/loadavg");
    std::getline(loadavg, load);
    std::printf(
        "Data grid on a PostgreSQL server, over loopback TCP and through a relay holding each direction %d ms"
        " (a %d ms round trip), beside the same grid on the local file: medians of %d runs, one process per run;"
        " %dx%d window; load %s",
        kOneWayMs, 2 * kOneWayMs, kRuns, kWindowSize.width(), kWindowSize.height(), load.substr(0, 14).c_str());
    std::printf("\n%-42s", "figure");
    for (const auto& [n, file] : tables)
        std::printf(" %10s %10s %6s %10s %6s", ("file " + n).c_str(), ("server " + n).c_str(), "trips",
                    ("50ms " + n).c_str(), "trips");
    std::printf("\n");
    for (const Row& r : rows) {
        QString figure = QString::fromLatin1(r.figure);
        if (figure.startsWith(QLatin1String("peak"))) figure += QString(" [%1]").arg(r.kase);
        std::printf("%-42s", qPrintable(figure));
        for (const auto& [n, file] : tables) {
            const QStringList places = placesOf(n, file);
            for (int i = 0; i < places.size(); ++i) {
                const auto& figures = results[QString("%1/%2").arg(r.kase, places[i])];
                std::printf(" %10.1f", median(figures.value(r.figure)));
                if (i == 0) continue;
                const double t = r.trips ? median(figures.value(r.trips)) : -1;
                std::printf(" %6s", t >= 0 ? qPrintable(QString::number(t, 'f', 0)) : "-");
            }
        }
        std::printf("\n");
    }
    std::printf("(trips: round trips to the server for the whole step, counted by the engine; -1: not measured)\n");
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    try {
        if (argc == 5 && std::string(argv[1]) == "case") {
            QApplication app(argc, argv);
            QApplication::setCursorFlashTime(0);  // no caret blinking among the counted paints
            const QStringList args = app.arguments();
            return runCase(args[2], args[3], args[4]);
        }
        if (argc >= 5 && std::string(argv[1]) == "server") {
            QCoreApplication app(argc, argv);
            return runServer(argv[2], argv[3], bench_server::tablesFromArgs(4, argc, argv));
        }
        if (argc == 3) {
            QCoreApplication app(argc, argv);  // the driver shows nothing
            const QStringList args = app.arguments();
            return runAll(args[1], args[2]);
        }
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(e.className()), qPrintable(e.message()));
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "grid_bench: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr,
                 "usage: grid_bench TABLE_10K TABLE_10M\n"
                 "       grid_bench server CLUSTER TABLETOOL N=FILE...\n"
                 "       grid_bench case grid|view open|pagedown|drag|held|down|type|keys|glide|others TABLE\n");
    return 2;
}

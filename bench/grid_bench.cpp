// grid_bench.cpp — what the data grid costs on a table, beside a plain QTableView over a
// QSqlTableModel reading the same SQLite file: the time to the first painted window, a held
// Page Down through 10,000 rows (10,000 / visible rows key presses, each painted), and a
// drag of the vertical thumb to the middle of the bar (20 mouse steps, each painted), with
// the process's peak memory. Every case runs in a process of its own, so peak memory is
// per case. Both sides run under the same platform (QT_QPA_PLATFORM=offscreen in make bench)
// in an 800×600 window.
//
// Usage:
//   grid_bench DIRECTORY TABLE_10K TABLE_10M     runs every case, prints the table
//   grid_bench case KIND CASE DIRECTORY TABLE    one case: KIND grid|view, CASE open|pagedown|drag
// DIRECTORY is written as the program writes it (C:\BENCH); the view opens the host file the
// engine maps it to, read-only, and shows its data table.
#include <widgets/dbgrid.h>

#include <datasets/errors.h>
#include <datasets/session.h>
#include <datasets/table.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QMap>
#include <QProcess>
#include <QScrollBar>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlTableModel>
#include <QTableView>
#include <QTest>

#include <cstdio>
#include <fstream>
#include <functional>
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
        while (paints <= before && guard.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
};

/// One side of the comparison: builds its window, and says where keys and the bar are.
struct Subject {
    std::unique_ptr<QWidget> window;
    QWidget* keyTarget = nullptr;
    QWidget* paintTarget = nullptr;
    QScrollBar* bar = nullptr;
    std::function<int()> visibleRows;
    std::function<long long()> position;   ///< the current record / top row, 1-based
    std::function<long long()> total;
    std::function<void()> teardown;
};

Subject makeGrid(const QString& dir, const QString& table) {
    Subject s;
    s.window = std::make_unique<QWidget>();
    s.window->resize(kWindowSize);
    Session().start();
    auto* t = new TTable(nullptr);
    t->setDatabaseName(dir);
    t->setTableName(table);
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
    s.teardown = [grid, source, t] { delete grid; delete source; delete t; };
    return s;
}

Subject makeView(const QString& dir, const QString& table) {
    Subject s;
    Session().start();
    const QString path = QString::fromStdString(
        Session().engine().mapPath((dir + QLatin1Char('\\') + table).toStdString()));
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
    view->hideColumn(0);   // _rid and _ver: the engine's bookkeeping, not fields
    view->hideColumn(1);
    view->resize(kWindowSize);
    view->setCurrentIndex(model->index(0, 2));
    s.window.reset(view);
    s.keyTarget = view;
    s.paintTarget = view->viewport();
    s.bar = view->verticalScrollBar();
    s.visibleRows = [view] {
        return view->viewport()->height() / view->verticalHeader()->defaultSectionSize();
    };
    s.position = [view] { return (long long)view->currentIndex().row() + 1; };
    s.total = [model] { return (long long)model->rowCount(); };
    s.teardown = [model] { delete model; };
    return s;
}

int runCase(const QString& kind, const QString& which, const QString& dir, const QString& table) {
    QElapsedTimer clock;
    clock.start();
    Subject s = kind == QLatin1String("grid") ? makeGrid(dir, table) : makeView(dir, table);
    PaintCounter counter(s.paintTarget);
    s.window->show();
    counter.waitForPaint(0);
    const double openMs = clock.nsecsElapsed() / 1e6;
    if (which == QLatin1String("open")) report("first painted window (ms)", openMs);
    s.keyTarget->setFocus();
    QCoreApplication::processEvents();

    if (which == QLatin1String("pagedown")) {
        const int rows = s.visibleRows();
        const int presses = kPageDownRows / rows;
        clock.restart();
        for (int i = 0; i < presses; ++i) {
            const int before = counter.paints;
            QTest::keyClick(s.keyTarget, Qt::Key_PageDown);
            counter.waitForPaint(before);
        }
        report("page down through 10,000 rows (ms)", clock.nsecsElapsed() / 1e6);
        report("page down: presses", presses);
        report("page down: position reached", double(s.position()));
    }
    if (which == QLatin1String("drag")) {
        const int from = s.bar->value();
        const int to = (s.bar->minimum() + s.bar->maximum()) / 2;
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
        // The grid's bar spans the table; the model's only the rows fetched so far.
        report("drag: bar maximum", s.bar->maximum());
        report("drag: records in table", double(s.total()));
    }
    report("peak memory (MiB)", peakKilobytes() / 1024.0);
    std::fflush(stdout);
    s.teardown();   // the grid before the window that holds its widget
    s.window.reset();
    return 0;
}

/// Runs one case in a child process and returns its figures.
QMap<QString, double> runChild(const QString& kind, const QString& which, const QString& dir,
                               const QString& table) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("case"), kind, which, dir, table});
    child.waitForFinished(-1);
    QMap<QString, double> figures;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split('\t');
        if (parts.size() == 2) figures.insert(QString::fromUtf8(parts[0]), parts[1].toDouble());
    }
    if (child.exitCode() != 0) std::fprintf(stderr, "%s %s failed\n", qPrintable(kind), qPrintable(which));
    return figures;
}

int runAll(const QString& dir, const QString& small, const QString& large) {
    struct Row { const char* kase; const char* figure; };
    const Row rows[] = {
        {"open", "first painted window (ms)"}, {"open", "open: of which the table's open (ms)"},
        {"open", "peak memory (MiB)"},
        {"pagedown", "page down through 10,000 rows (ms)"}, {"pagedown", "peak memory (MiB)"},
        {"drag", "thumb drag to the middle (ms)"}, {"drag", "peak memory (MiB)"},
        {"drag", "drag: bar maximum"},
    };
    QMap<QString, QMap<QString, double>> results;   // "kind/case/size" -> figures
    for (const char* kind : {"grid", "view"})
        for (const char* kase : {"open", "pagedown", "drag"})
            for (const QString& table : {small, large})
                results[QString("%1/%2/%3").arg(kind, kase, table)] =
                    runChild(kind, kase, dir, table);

    std::printf("\nData grid vs. QTableView over QSqlTableModel (%s, %s in %s; %dx%d window)\n",
                qPrintable(small), qPrintable(large), qPrintable(dir), kWindowSize.width(),
                kWindowSize.height());
    std::printf("%-36s %12s %12s %7s %12s %12s %7s\n", "figure", "grid small", "grid large",
                "ratio", "view small", "view large", "ratio");
    for (const Row& r : rows) {
        double v[4];
        int i = 0;
        for (const char* kind : {"grid", "view"})
            for (const QString& table : {small, large})
                v[i++] = results[QString("%1/%2/%3").arg(kind, r.kase, table)].value(r.figure, -1);
        const QString figure = QString::fromLatin1(r.figure)
                               + (QString::fromLatin1(r.figure).startsWith("peak")
                                      ? QString(" [%1]").arg(r.kase) : QString());
        std::printf("%-36s %12.1f %12.1f %7.2f %12.1f %12.1f %7.2f\n", qPrintable(figure), v[0],
                    v[1], v[0] > 0 ? v[1] / v[0] : 0.0, v[2], v[3], v[2] > 0 ? v[3] / v[2] : 0.0);
    }
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    try {
        if (args.size() == 6 && args[1] == QLatin1String("case"))
            return runCase(args[2], args[3], args[4], args[5]);
        if (args.size() == 4) return runAll(args[1], args[2], args[3]);
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(e.className()), qPrintable(e.message()));
        return 1;
    }
    std::fprintf(stderr, "usage: grid_bench DIRECTORY TABLE_10K TABLE_10M\n"
                         "       grid_bench case grid|view open|pagedown|drag DIRECTORY TABLE\n");
    return 2;
}

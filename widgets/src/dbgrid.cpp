// dbgrid.cpp — TDBGrid's public face: construction, properties ("DataSource", "Options",
// "TitleFont.*"), the data link's hooks, and the focus rules (what leaving the grid does).
// Painting, keys, mouse, the cell editor, columns and scroll bars live in dbgrid_*.cpp.
#include "dbgrid_p.h"

#include <datasets/errors.h>

#include <QApplication>
#include <QLocale>
#include <QMetaObject>
#include <QPointer>
#include <QScrollBar>

#include <exception>
#include <utility>

// Data-link events become deferred work: the handlers record what is stale (editor text, rows or
// the whole grid) and flush() brings it up to date, at once or when the outermost operation ends.
// That state sits in Private, which the view, the link and the public methods share. Setters such
// as setOptions() change it, recompute the layout and then call refresh(). Leaving the grid takes
// a separate path that cancels an untouched insert or stores typed text before the editor closes.
// During destruction a flag keeps the data handlers and flush() away from the view.
bool systemPrefersAlwaysShowEditor() { return QLocale::system().language() == QLocale::Korean; }

TDBGridOptions defaultGridOptions() {
    TDBGridOptions o{dgEditing,  dgTitles, dgIndicator,     dgColumnResize, dgColLines,
                     dgRowLines, dgTabs,   dgConfirmDelete, dgCancelOnExit};
    // The only default that depends on the system: it is on when the system locale's language is
    // Korean.
    o.set(dgAlwaysShowEditor, systemPrefersAlwaysShowEditor());
    return o;
}

namespace {

struct OptionName {
    const char* name;
    TDBGridOption option;
};
// Maps the names accepted by the "Options" property to their values. An option without an entry
// here cannot be set by name: setProperty() rejects it as an invalid value.
constexpr OptionName kOptionNames[] = {
    {"dgEditing", dgEditing},
    {"dgAlwaysShowEditor", dgAlwaysShowEditor},
    {"dgTitles", dgTitles},
    {"dgIndicator", dgIndicator},
    {"dgColumnResize", dgColumnResize},
    {"dgColLines", dgColLines},
    {"dgRowLines", dgRowLines},
    {"dgTabs", dgTabs},
    {"dgRowSelect", dgRowSelect},
    {"dgAlwaysShowSelection", dgAlwaysShowSelection},
    {"dgConfirmDelete", dgConfirmDelete},
    {"dgCancelOnExit", dgCancelOnExit},
    {"dgMultiSelect", dgMultiSelect},
};

}  // namespace

// --- the data link's hooks ---------------------------------------------------------------

namespace grid_detail {

void GridLink::activeChanged() { grid_->onActiveChanged(); }
void GridLink::editingChanged() { grid_->onEditingChanged(); }
void GridLink::dataSetChanged() { grid_->onDataSetChanged(); }
// The scroll distance is ignored; a scroll counts as a change of the whole data set.
void GridLink::dataSetScrolled(int) { grid_->onDataSetChanged(); }
void GridLink::recordChanged(TField* field) { grid_->onRecordChanged(field); }
void GridLink::layoutChanged() { grid_->onActiveChanged(); }
void GridLink::updateData() { grid_->storeEditorText(); }
void GridLink::focusControl(TField* field, bool* handled) { grid_->onFocusControl(field, handled); }
// Operations may nest, so they are counted. Every start needs its matching end, or the depth stays
// above zero and nothing is flushed again.
void GridLink::operationStarted() { ++grid_->actionDepth; }
void GridLink::operationEnded() { grid_->endAction(); }

}  // namespace grid_detail

// --- TDBGrid::Private: state shared by the dbgrid_*.cpp files ----------------------------

TDBGrid::Private::Private(TDBGrid* owner) : q(owner), link(this), options(defaultGridOptions()) {}

TDBGrid::Private::~Private() = default;

bool TDBGrid::Private::isGridWidget(const QWidget* w) const {
    // The null test on w comes first, so an editor that does not exist yet never matches a null
    // focus widget.
    return w && (w == view || w == view->viewport() || w == editor);
}

bool TDBGrid::Private::hasGridFocus() const { return isGridWidget(QApplication::focusWidget()); }

// Within an operation this only sets the flag, so any number of calls cost one update at the end.
void TDBGrid::Private::refresh() {
    pendingRefresh = true;
    if (actionDepth == 0) flush();
}

// Requests can only grow stronger before a flush. If editing ends (Always) and the data set then
// changes (IfUntyped) in the same operation, Always stands and typed text is replaced.
void TDBGrid::Private::requestReload(bool always) {
    if (!editorOpen) return;
    if (always)
        pendingReload = Reload::Always;
    else if (pendingReload == Reload::None)
        pendingReload = Reload::IfUntyped;
}

void TDBGrid::Private::applyPendingReload() {
    // Cleared before loading, so a request made while the text loads is not wiped out. The editor
    // and its typed text are tested now, not when the request was made, since both may have
    // changed since.
    const Reload reload = std::exchange(pendingReload, Reload::None);
    if (editorOpen && (reload == Reload::Always || (reload == Reload::IfUntyped && !hasTypedText()))) loadEditorText();
}

void TDBGrid::Private::endAction() {
    // With two nested operations the inner end brings the depth from 2 to 1 and does nothing; the
    // outer one reaches 0 and flushes.
    if (--actionDepth == 0) flush();
}

void TDBGrid::Private::flush() {
    if (destroying) return;
    applyPendingReload();
    // Both flags are taken before the work starts. A full refresh includes the rows, so a row
    // request pending alongside it causes no second update.
    const bool all = std::exchange(pendingRefresh, false);
    const bool rows = std::exchange(pendingRows, false);
    if (all) {
        updateScrollBars();
        syncEditor();
    }
    if (all || rows) updateRows();
}

void TDBGrid::Private::updateRows() {
    announceToAccessibility();
    // Changed columns repaint the whole viewport, titles included. Otherwise only the area from
    // dataTop() down is repainted, which leaves the title row alone.
    if (takeColumnsChanged()) {
        updateHorizontalScrollBar();
        view->viewport()->update();
        return;
    }
    const QRect area = view->viewport()->rect();
    view->viewport()->update(area.adjusted(0, dataTop(), 0, 0));
}

void TDBGrid::Private::storeTypedText() {
    // Exceptions from updateRecord() pass to the caller; exitGrid() relies on this to bring the
    // focus back.
    if (hasTypedText() && link.editing()) dataSet()->updateRecord();
}

// Compares the columns with those last shown and, on a difference, remembers the new ones. It
// therefore answers true once per change, and a caller that gets true must do the repainting.
bool TDBGrid::Private::takeColumnsChanged() {
    bool changed = leftColumn != shownLeftColumn || columns.size() != shownColumns.size();
    // Differing sizes have already set changed, which skips the loop, so i is valid in
    // shownColumns too.
    for (std::size_t i = 0; !changed && i < columns.size(); ++i)
        changed = columns[i].field != shownColumns[i].first || columns[i].width != shownColumns[i].second;
    if (!changed) return false;
    shownLeftColumn = leftColumn;
    shownColumns.clear();
    for (const Column& c : columns) shownColumns.emplace_back(c.field, c.width);
    return true;
}

void TDBGrid::Private::onActiveChanged() {
    if (destroying) return;
    selectedRecords.clear();
    numberingPrepared = false;
    // Columns come before layout, and both before refresh(), which may flush immediately and use
    // them.
    rebuildColumns();
    updateLayout();
    if (!link.active()) hideEditor();
    refresh();
    view->viewport()->update();  // the columns, and so the title row, may have changed
}

void TDBGrid::Private::onEditingChanged() {
    if (destroying) return;
    if (!link.editing()) {
        appended = false;
        requestReload(true);  // posted or cancelled: the editor shows the field's value
    }
    refresh();
}

void TDBGrid::Private::onDataSetChanged() {
    if (destroying) return;
    announced.recordsMoved = true;
    // A weak request: text the user has typed but not stored survives the change.
    requestReload(false);
    refresh();
}

void TDBGrid::Private::onRecordChanged(TField* field) {
    if (destroying) return;
    // A null field stands for the whole record. A change to a field other than the selected one
    // leaves the editor's text alone.
    if (!field || field == q->selectedField()) requestReload(false);
    // Only rows are marked, so the scroll bars and the editor's placement are not recomputed for a
    // change of value.
    pendingRows = true;
    if (actionDepth == 0) flush();
}

void TDBGrid::Private::onFocusControl(TField* field, bool* handled) {
    if (destroying) return;
    for (int i = 0; i < int(columns.size()); ++i) {
        if (columns[i].field != field) continue;
        // Returns with *handled untouched, as when no column shows the field; it becomes true only
        // once the grid has really asked for the focus.
        if (!view->isVisible() || !view->isEnabled()) return;
        setCurrentColumn(i);
        view->setFocus(Qt::OtherFocusReason);
        refresh();
        *handled = true;
        return;
    }
}

// The focus moved from the grid to another control of the same window. With dgCancelOnExit
// an untouched insert is cancelled; otherwise only the editor's text is stored, nothing is
// posted. When the text cannot be stored, the focus comes back and the error is raised from
// a queued call, so that the application object shows it like any other.
void TDBGrid::Private::onFocusChanged(QWidget* old, QWidget* now) {
    // A null now means that no widget of the application has the focus, for instance after
    // switching to another program, which is not an exit. Moves between view, viewport and editor
    // are not exits either.
    if (!isGridWidget(old) || !now || isGridWidget(now)) return;
    if (now->window() != view->window()) return;  // a box or another window: not an exit
    exitGrid();
}

void TDBGrid::Private::exitGrid() {
    TDataSet* ds = dataSet();
    try {
        // All three tests are needed: text still in the editor has not reached the data set, so
        // modified() alone would let a typed value be cancelled.
        if (ds && options.contains(dgCancelOnExit) && ds->state() == dsInsert && !ds->modified() && !hasTypedText()) {
            ds->cancel();
        } else if (ds) {
            storeTypedText();
        }
    } catch (...) {
        std::exception_ptr error = std::current_exception();
        QPointer<QWidget> target = view;
        // The view is the context object, so Qt drops the queued call if the view is destroyed
        // first. The focus is set before the rethrow, because nothing after it runs.
        QMetaObject::invokeMethod(
            view,
            [target, error] {
                if (target) target->setFocus(Qt::OtherFocusReason);
                std::rethrow_exception(error);
            },
            Qt::QueuedConnection);
        // Leaves the editor open with the text that could not be stored, so the user can correct
        // it.
        return;
    }
    if (!options.contains(dgAlwaysShowEditor)) hideEditor();
    view->viewport()->update();
}

// --- TDBGrid -----------------------------------------------------------------------------

TDBGrid::TDBGrid(TComponent* owner) : TControl(owner), d(std::make_unique<Private>(this)) {
    grid_detail::installAccessibleFactory();
    d->view = new grid_detail::GridView(d.get());
    setWidget(d->view);
    // The connection is kept because the destructor must cut it before the view goes away.
    d->focusConnection = QObject::connect(qApp, &QApplication::focusChanged, d->view,
                                          [g = d.get()](QWidget* old, QWidget* now) { g->onFocusChanged(old, now); });
    QObject::connect(d->view->verticalScrollBar(), &QScrollBar::actionTriggered, d->view,
                     [g = d.get()](int action) { g->verticalAction(action); });
    QObject::connect(d->view->verticalScrollBar(), &QScrollBar::sliderReleased, d->view,
                     [g = d.get()] { g->verticalReleased(); });
    QObject::connect(d->view->horizontalScrollBar(), &QScrollBar::actionTriggered, d->view,
                     [g = d.get()](int action) { g->horizontalAction(action); });
    d->updateLayout();
}

TDBGrid::~TDBGrid() {
    // The base destructor deletes the view after d has been destroyed, and the focus handler uses
    // d, so it must be disconnected here.
    QObject::disconnect(d->focusConnection);  // the view's destruction moves the focus
    d->destroying = true;  // unlinking below must not touch the view
    d->link.setDataSource(nullptr);
}

TDataSource* TDBGrid::dataSource() const { return d->link.dataSource(); }

void TDBGrid::setDataSource(TDataSource* source) {
    TDataSource* old = d->link.dataSource();
    // Setting the same source again returns early and so keeps the selected records, which
    // onActiveChanged() clears.
    if (old == source) return;
    if (old) unwatch(old);
    d->link.setDataSource(source);
    if (source) watch(source);
    d->onActiveChanged();
}

void TDBGrid::notification(TComponent* component, Operation operation) {
    TControl::notification(component, operation);
    if (operation == Operation::Remove && component == d->link.dataSource()) {
        // Goes to the link directly instead of through setDataSource(), so unwatch() is not called
        // on the component being removed.
        d->link.setDataSource(nullptr);
        d->onActiveChanged();
    }
}

TDBGridOptions TDBGrid::options() const { return d->options; }

void TDBGrid::setOptions(TDBGridOptions options) {
    // Compares the set as passed, before row selection removes anything: {dgRowSelect, dgEditing,
    // dgTabs} is stored as {dgRowSelect, dgTabs}.
    if (options == d->options) return;
    // Row selection and multi-selection exclude the cell editor; row selection wins.
    if (options.contains(dgRowSelect)) options.exclude(dgAlwaysShowEditor).exclude(dgEditing);
    d->options = options;
    // The editor stays open only if both options are set, so any other change of options closes
    // one the user had opened.
    if (!options.contains(dgEditing) || !options.contains(dgAlwaysShowEditor)) d->hideEditor();
    if (!options.contains(dgMultiSelect)) d->selectedRecords.clear();
    d->updateLayout();
    d->refresh();
}

// Until a title font is set, the titles follow the view's font.
QFont TDBGrid::titleFont() const { return d->titleFontSet ? d->titleFont : d->view->font(); }

void TDBGrid::setTitleFont(const QFont& font) {
    d->titleFont = font;
    d->titleFontSet = true;
    d->rebuildColumns();  // titles may need wider columns
    d->updateLayout();
    d->refresh();
}

void TDBGrid::scaleFontBy(int num, int den) {
    TControl::scaleFontBy(num, den);
    // A title font that was never set follows the view's font and needs no scaling of its own. One
    // set to 11 pixels and scaled by 5/4 becomes 14 (13.75 rounded).
    if (!d->titleFontSet || d->titleFont.pixelSize() <= 0) return;
    setTitleFont(scaledFont(d->titleFont, num, den));
}

int TDBGrid::columnCount() const { return int(d->columns.size()); }

TField* TDBGrid::columnField(int index) const {
    return index >= 0 && index < columnCount() ? d->columns[index].field : nullptr;
}

int TDBGrid::columnWidth(int index) const { return index >= 0 && index < columnCount() ? d->columns[index].width : 0; }

void TDBGrid::setColumnWidth(int index, int width) {
    if (index < 0 || index >= columnCount()) return;
    // Four pixels is the least width, so zero or negative values cannot make a column vanish.
    d->columns[index].width = std::max(width, 4);
    d->columns[index].userSized = true;
    d->updateLayout();
    d->refresh();
}

void TDBGrid::moveColumn(int from, int to) { d->moveColumn(from, to); }

int TDBGrid::selectedIndex() const { return d->currentColumn; }

void TDBGrid::setSelectedIndex(int index) {
    if (index < 0 || index >= columnCount()) return;
    d->selectColumn(index);
}

// Null when the current column is out of range, as in a grid without columns.
TField* TDBGrid::selectedField() const { return columnField(d->currentColumn); }

int TDBGrid::visibleRowCount() const { return d->visibleRows; }

QRect TDBGrid::cellRect(int column, int row) const { return d->cellRect(column, row); }

QString TDBGrid::cellText(int column, int row) const { return d->cellText(column, row); }

std::vector<long long> TDBGrid::selectedRows() const { return {d->selectedRecords.begin(), d->selectedRecords.end()}; }

bool TDBGrid::editorMode() const { return d->editorOpen; }

void TDBGrid::setEditorMode(bool open) {
    if (open)
        d->showEditor(true);
    else
        d->hideEditor();
}

QLineEdit* TDBGrid::inplaceEditor() const { return d->cellEditor(); }
QWidget* TDBGrid::viewport() const { return d->view->viewport(); }
QScrollBar* TDBGrid::verticalScrollBar() const { return d->view->verticalScrollBar(); }
QScrollBar* TDBGrid::horizontalScrollBar() const { return d->view->horizontalScrollBar(); }

void TDBGrid::setProperty(const QString& name, const PropertyValue& value, TFixups& fixups) {
    if (sameName(name, "DataSource")) {
        // The callback captures this, so the grid must still exist when fixups runs it.
        fixups.addReference<TDataSource>(name, value, [this](TDataSource* source) { setDataSource(source); });
        return;
    }
    if (sameName(name, "Options")) {
        if (value.kind != PropertyValue::Kind::Set) throw EPropertyError::invalidValue();
        // Starts empty, not from the defaults: options missing from the list are switched off. An
        // unknown name throws before setOptions(), leaving the grid's options as they were.
        TDBGridOptions options;
        for (const QString& item : value.items) {
            bool known = false;
            for (const OptionName& o : kOptionNames) {
                if (sameName(item, o.name)) {
                    options.include(o.option);
                    known = true;
                }
            }
            if (!known) throw EPropertyError::invalidValue();
        }
        setOptions(options);
        return;
    }
    static constexpr char kTitleFont[] = "TitleFont.";
    if (hasNamePrefix(name, kTitleFont)) {
        // Starts from the current title font, so successive sub-properties add up. The first one
        // copies the view's font, and from then on the titles no longer follow it.
        QFont font = titleFont();
        // sizeof counts the terminating null, hence the minus one: 11 - 1 = 10 characters are
        // skipped, and "TitleFont.Height" gives "Height".
        setFontProperty(font, name.mid(qsizetype(sizeof kTitleFont) - 1), value);
        setTitleFont(font);
        return;
    }
    TControl::setProperty(name, value, fixups);
}

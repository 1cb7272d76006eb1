// dbgrid.h — TDBGrid: the data grid. Shows the records of a data source's dataset, one
// column per field, with a title row, an indicator column, a cell editor with a per-type
// character filter, and the keyboard and mouse rules that drive the dataset's record
// operations. It reads only the records it shows: the dataset's buffer window is sized to
// the visible rows, and painting reads that window and nothing else.
#pragma once

#include <widgets/control.h>

#include <QFont>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

class QLineEdit;
class QScrollBar;
class QWidget;
class TDataSource;
class TField;

enum TDBGridOption {
    dgEditing,  ///< cells can be edited; Insert and the append-at-end rule
    dgAlwaysShowEditor,  ///< the cell editor stays open while the grid has the focus
    dgTitles,  ///< a title row above the records
    dgIndicator,  ///< an indicator column at the left
    dgColumnResize,  ///< columns are resized and moved by dragging their titles
    dgColLines,  ///< vertical cell lines
    dgRowLines,  ///< horizontal cell lines
    dgTabs,  ///< Tab / Shift+Tab move between cells instead of leaving
    dgRowSelect,  ///< the whole current row is selected; no cell editor
    dgAlwaysShowSelection,  ///< the current cell stays marked while the grid lacks the focus
    dgConfirmDelete,  ///< Ctrl+Delete asks first
    dgCancelOnExit,  ///< leaving the grid cancels an untouched insert
    dgMultiSelect,  ///< several rows can be selected (Ctrl+click, Shift+Up/Down)
};

/// A set of TDBGridOption values.
class TDBGridOptions {
public:
    constexpr TDBGridOptions() = default;
    constexpr TDBGridOptions(std::initializer_list<TDBGridOption> options) {
        for (TDBGridOption o : options) bits_ |= bit(o);
    }
    constexpr bool contains(TDBGridOption o) const { return (bits_ & bit(o)) != 0; }
    constexpr TDBGridOptions& include(TDBGridOption o) {
        bits_ |= bit(o);
        return *this;
    }
    constexpr TDBGridOptions& exclude(TDBGridOption o) {
        bits_ &= ~bit(o);
        return *this;
    }
    constexpr TDBGridOptions& set(TDBGridOption o, bool on) { return on ? include(o) : exclude(o); }
    constexpr bool operator==(const TDBGridOptions&) const = default;

private:
    static constexpr std::uint32_t bit(TDBGridOption o) { return std::uint32_t{1} << o; }
    std::uint32_t bits_ = 0;
};

/// True when the system's primary language is Korean; the grid then opens with
/// dgAlwaysShowEditor on.
bool systemPrefersAlwaysShowEditor();
/// dgEditing, dgTitles, dgIndicator, dgColumnResize, dgColLines, dgRowLines, dgTabs,
/// dgConfirmDelete, dgCancelOnExit, plus dgAlwaysShowEditor when
/// systemPrefersAlwaysShowEditor().
TDBGridOptions defaultGridOptions();

class TDBGrid : public TControl {
public:
    explicit TDBGrid(TComponent* owner);
    ~TDBGrid() override;
    QString className() const override { return QStringLiteral("TDBGrid"); }

    TDataSource* dataSource() const;
    /// Links the grid to `source` (null unlinks). The grid watches the source and unlinks
    /// when it is destroyed.
    void setDataSource(TDataSource* source);

    TDBGridOptions options() const;
    void setOptions(TDBGridOptions options);

    /// The font of the title row. Until set, the grid's own font.
    QFont titleFont() const;
    void setTitleFont(const QFont& font);
    /// Scales the grid's own font and a title font set in pixels alike.
    void scaleFontBy(int num, int den) override;

    // --- columns: one per field, in field order until moved -------------------------
    int columnCount() const;
    /// The field shown in column `index` (display order); null when out of range.
    TField* columnField(int index) const;
    int columnWidth(int index) const;
    void setColumnWidth(int index, int width);
    /// Moves the column at `from` to position `to` (display order).
    void moveColumn(int from, int to);

    /// The current column (display order), -1 when the grid shows no columns.
    int selectedIndex() const;
    void setSelectedIndex(int index);
    TField* selectedField() const;

    /// Fully visible record rows; the dataset's window for this grid has this size.
    int visibleRowCount() const;
    /// Row `row` of the record window and column `column` (display order), in viewport
    /// coordinates; row -1 is the title row, column -1 the indicator column. Empty when
    /// the cell is scrolled out of view.
    QRect cellRect(int column, int row) const;
    /// The text cell (column, row) shows: its field's display text in that row of the
    /// record window. Empty beyond the records.
    QString cellText(int column, int row) const;

    /// With dgMultiSelect: the record numbers of the selected rows (Ctrl+click toggles a row,
    /// Shift+Up/Down extends), ascending. Needs a dataset that numbers its records; any other
    /// move clears the selection.
    std::vector<long long> selectedRows() const;

    /// Whether the cell editor is open.
    bool editorMode() const;
    /// Opens (true) or closes (false) the cell editor on the current cell.
    void setEditorMode(bool open);
    /// The cell editor widget, made by the first call that needs it (this one included) and
    /// kept for the grid's life; hidden while closed.
    QLineEdit* inplaceEditor() const;
    /// The area the cells are painted in (a child of widget()).
    QWidget* viewport() const;
    QScrollBar* verticalScrollBar() const;
    QScrollBar* horizontalScrollBar() const;

    /// "DataSource" (reference), "Options" (set), "TitleFont.*", then TControl's.
    void setProperty(const QString& name, const PropertyValue& value, TFixups& fixups) override;

    class Private;

protected:
    void notification(TComponent* component, Operation operation) override;

private:
    std::unique_ptr<Private> const d;
};

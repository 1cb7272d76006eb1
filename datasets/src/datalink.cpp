// datalink.cpp — TDataLink: a control's view of a dataset through a data source. It keeps
// its own sub-window of the dataset's record window (bufferCount records that always hold
// the current one), turns the source's events into the control's hooks, and asks for
// edits on the control's behalf.
#include "dataset_p.h"

#include <algorithm>

namespace {

/// Keeps a link's window (first, size records) around the dataset's current record and,
/// when the dataset holds enough records, full.
void clampWindow(const TDataSet* ds, int size, int* first) {
    const int count = ds->bufferedRecordCount();
    const int current = ds->activeRecord();
    if (current < *first) *first = current;
    if (current >= *first + size) *first = current - size + 1;
    *first = std::clamp(*first, 0, std::max(0, count - size));
}

}  // namespace

TDataLink::TDataLink() = default;

TDataLink::~TDataLink() {
    if (dataSource_) {
        auto& links = dataSource_->links_;
        links.erase(std::remove(links.begin(), links.end(), this), links.end());
        if (TDataSet* ds = dataSource_->dataSet()) ds->d_func()->capacityChanged();
    }
}

void TDataLink::setDataSource(TDataSource* source) {
    if (source == dataSource_) return;
    // Leaving in the middle of an operation: its end will not reach this link.
    while (operations_ > 0) {
        --operations_;
        operationEnded();
    }
    if (dataSource_) {
        auto& links = dataSource_->links_;
        links.erase(std::remove(links.begin(), links.end(), this), links.end());
        if (TDataSet* ds = dataSource_->dataSet()) ds->d_func()->capacityChanged();
    }
    dataSource_ = source;
    firstRecord_ = 0;
    if (dataSource_) {
        dataSource_->links_.push_back(this);
        if (TDataSet* ds = dataSource_->dataSet()) ds->d_func()->capacityChanged();
    }
    updateState();
}

TDataSet* TDataLink::dataSet() const { return dataSource_ ? dataSource_->dataSet() : nullptr; }

void TDataLink::setReadOnly(bool value) {
    if (value == readOnly_) return;
    readOnly_ = value;
    updateState();
}

void TDataLink::setBufferCount(int count) {
    count = std::max(count, 1);
    if (count == bufferCount_) return;
    bufferCount_ = count;
    if (TDataSet* ds = dataSet()) {
        ds->d_func()->capacityChanged();
        if (active_) clampWindow(ds, bufferCount_, &firstRecord_);
    }
}

int TDataLink::recordCount() const {
    TDataSet* ds = dataSet();
    if (!active_ || !ds) return 0;
    const int count = ds->bufferedRecordCount() - firstRecord_;
    return std::clamp(count, 0, bufferCount_);
}

int TDataLink::activeRecord() const {
    TDataSet* ds = dataSet();
    if (!active_ || !ds) return 0;
    return ds->activeRecord() - firstRecord_;
}

void TDataLink::setActiveRecord(int index) {
    TDataSet* ds = dataSet();
    if (!active_ || !ds) return;
    ds->d_func()->active = firstRecord_ + index;
}

bool TDataLink::edit() {
    if (!readOnly_ && dataSource_) dataSource_->edit();
    return editing_;
}

void TDataLink::updateRecord() {
    updating_ = true;
    try {
        updateData();
    } catch (...) {
        updating_ = false;
        throw;
    }
    updating_ = false;
}

void TDataLink::updateState() {
    TDataSet* ds = dataSet();
    const bool active = dataSource_ && ds && dataSource_->state() != dsInactive;
    if (active != active_) {
        active_ = active;
        firstRecord_ = 0;
        if (active_) clampWindow(ds, bufferCount_, &firstRecord_);
        activeChanged();
    }
    const TDataSetState state = dataSource_ ? dataSource_->state() : dsInactive;
    const bool editing = active_ && !readOnly_ && (state == dsEdit || state == dsInsert);
    if (editing != editing_) {
        editing_ = editing;
        editingChanged();
    }
}

void TDataLink::dataEvent(DataEvent event, long long info) {
    TDataSet* ds = dataSet();
    switch (event) {
    case DataEvent::UpdateState: updateState(); return;
    case DataEvent::OperationBegin:
        ++operations_;
        operationStarted();
        return;
    case DataEvent::OperationEnd:
        // A link that joined during the operation heard no beginning: nothing to end.
        if (operations_ == 0) return;
        --operations_;
        operationEnded();
        return;
    default: break;
    }
    if (!active_ || !ds) return;
    switch (event) {
    case DataEvent::FieldChange:
    case DataEvent::RecordChange:
        if (!updating_) recordChanged(reinterpret_cast<TField*>(info));
        break;
    case DataEvent::DataSetChange:
        clampWindow(ds, bufferCount_, &firstRecord_);
        dataSetChanged();
        break;
    case DataEvent::DataSetScroll: {
        // The dataset's records moved up by `info` places; follow them, then keep the
        // current record in view. The rows this link shows moved by the difference.
        const int before = firstRecord_ - static_cast<int>(info);
        firstRecord_ = before;
        clampWindow(ds, bufferCount_, &firstRecord_);
        dataSetScrolled(firstRecord_ - before);
        break;
    }
    case DataEvent::LayoutChange: layoutChanged(); break;
    case DataEvent::UpdateRecord: updateRecord(); break;
    case DataEvent::CheckBrowseMode: checkBrowseMode(); break;
    case DataEvent::FocusControl: {
        bool handled = false;
        focusControl(reinterpret_cast<TField*>(info), &handled);
        break;
    }
    case DataEvent::UpdateState:
    case DataEvent::OperationBegin:
    case DataEvent::OperationEnd: break;
    }
}

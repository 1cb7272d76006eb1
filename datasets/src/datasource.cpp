// datasource.cpp — TDataSource: the link between one dataset and the controls bound to it.
// It passes every event of its dataset on to its links (only the state while it is
// disabled), clears its reference when the dataset goes away, and starts an edit for a
// control when AutoEdit allows it.
#include "dataset_p.h"

#include <algorithm>

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource() {
    setDataSet(nullptr);
    const std::vector<TDataLink*> links = links_;
    for (TDataLink* link : links) link->setDataSource(nullptr);
}

void TDataSource::setDataSet(TDataSet* dataSet) {
    if (dataSet == dataSet_) return;
    if (dataSet_) {
        auto& sources = dataSet_->d_func()->sources;
        sources.erase(std::remove(sources.begin(), sources.end(), this), sources.end());
        unwatch(dataSet_);
        TDataSet* old = dataSet_;
        dataSet_ = nullptr;
        old->d_func()->capacityChanged();
    }
    dataSet_ = dataSet;
    if (dataSet_) {
        dataSet_->d_func()->sources.push_back(this);
        watch(dataSet_);
        dataSet_->d_func()->capacityChanged();
    }
    dataEvent(DataEvent::UpdateState, 0);
}

void TDataSource::setEnabled(bool value) {
    if (value == enabled_) return;
    enabled_ = value;
    dataEvent(DataEvent::UpdateState, 0);
}

TDataSetState TDataSource::state() const {
    if (!enabled_ || !dataSet_) return dsInactive;
    return dataSet_->state();
}

void TDataSource::edit() {
    if (autoEdit_ && state() == dsBrowse) dataSet_->beginEdit();
}

void TDataSource::setProperty(const QString& name, const PropertyValue& value, TFixups& fixups) {
    if (sameName(name, "DataSet")) {
        fixups.addReference<TDataSet>(name, value, [this](TDataSet* dataSet) { setDataSet(dataSet); });
    } else if (sameName(name, "AutoEdit")) {
        setAutoEdit(value.toBool(name));
    } else if (sameName(name, "Enabled")) {
        setEnabled(value.toBool(name));
    } else {
        TComponent::setProperty(name, value, fixups);
    }
}

void TDataSource::dataEvent(DataEvent event, long long info) {
    // A disabled source tells its links only that they are inactive now.
    // The operation brackets always pass, so that a link sees them paired.
    if (event != DataEvent::UpdateState && event != DataEvent::OperationBegin && event != DataEvent::OperationEnd &&
        state() == dsInactive)
        return;
    const EventTargets<TDataLink> links(links_.begin(), links_.end());
    if (event == DataEvent::FocusControl) {
        bool handled = false;
        for (TDataLink* link : links) {
            link->focusControl(reinterpret_cast<TField*>(info), &handled);
            if (handled) break;
        }
        return;
    }
    for (TDataLink* link : links) link->dataEvent(event, info);
}

void TDataSource::notification(TComponent* component, Operation operation) {
    TComponent::notification(component, operation);
    if (operation == Operation::Remove && component == dataSet_) {
        // The dataset is being destroyed: drop the reference without calling into it.
        dataSet_ = nullptr;
        dataEvent(DataEvent::UpdateState, 0);
    }
}

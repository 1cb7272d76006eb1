// test_util.h — helpers shared by the dataset tests: a link that records what the data
// source tells it and can type text into a field, and a temporary data directory.
#pragma once

#include <datasets/dataset.h>

#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <string>
#include <vector>

/// A control stand-in: records every hook as a short word ("active", "change", "scroll:2",
/// "record", "layout", "editing", "update", "browse", "focus:Name") and stores `pending`
/// text into `pendingField` when asked to update the record.
class RecordingLink : public TDataLink {
public:
    std::vector<std::string> events;
    TField* pendingField = nullptr;
    QString pendingText;
    bool takesFocus = true;

    /// Like a control that had text typed into `field`: starts an edit through the source
    /// (AutoEdit) and keeps the text until the dataset asks for it.
    void type(TField* field, const QString& text) {
        edit();
        pendingField = field;
        pendingText = text;
    }
    std::string joined() const;
    void clearEvents() { events.clear(); }

protected:
    void activeChanged() override { events.push_back(active() ? "active" : "inactive"); }
    void editingChanged() override { events.push_back(editing() ? "editing" : "browsing"); }
    void dataSetChanged() override { events.push_back("change"); }
    void dataSetScrolled(int distance) override { events.push_back("scroll:" + std::to_string(distance)); }
    void recordChanged(TField* field) override;
    void layoutChanged() override { events.push_back("layout"); }
    void updateData() override;
    void focusControl(TField* field, bool* handled) override;
    void checkBrowseMode() override { events.push_back("check"); }
};

/// The message of the Error that f() raises, or "no error".
template <class Error, class F>
std::string messageOf(F f) {
    try {
        f();
    } catch (const Error& e) {
        return e.message().toStdString();
    }
    return "no error";
}

/// Points XDG_DATA_HOME at a fresh temporary directory for the life of the object, so the
/// engine's drive C: lives there.
class DataHome {
public:
    DataHome();
    ~DataHome();
    /// The host directory that "C:\TEMP" maps to (created).
    QString tempDir() const;
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    QByteArray previous_;
    bool hadPrevious_ = false;
};

// test_util.cpp — RecordingLink and DataHome (see test_util.h).
#include "test_util.h"

#include <datasets/fields.h>

#include <QDir>

#include <cstdlib>

std::string RecordingLink::joined() const {
    std::string all;
    // The space goes in only once something is there, so "update" then "record" gives "update
    // record" with no space at either end.
    for (const std::string& e : events) all += (all.empty() ? "" : " ") + e;
    return all;
}

void RecordingLink::recordChanged(TField* field) {
    // A null field stands for the whole record.
    events.push_back(field ? "field:" + field->fieldName().toStdString() : std::string("record"));
}

void RecordingLink::updateData() {
    events.push_back("update");
    if (!pendingField) return;
    TField* field = pendingField;
    // Cleared before setText, so a nested call finds nothing pending and the text is written once.
    pendingField = nullptr;
    field->setText(pendingText);
}

void RecordingLink::focusControl(TField* field, bool* handled) {
    events.push_back("focus:" + field->fieldName().toStdString());
    *handled = takesFocus;
}

DataHome::DataHome() {
    // Asked separately because qgetenv gives an empty value both for an unset variable and for one
    // set to nothing; the destructor must tell them apart.
    hadPrevious_ = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    previous_ = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", dir_.path().toLocal8Bit());
    QDir().mkpath(tempDir());
}

DataHome::~DataHome() {
    if (hadPrevious_)
        qputenv("XDG_DATA_HOME", previous_);
    else
        qunsetenv("XDG_DATA_HOME");
}

QString DataHome::tempDir() const { return dir_.path() + QStringLiteral("/browse/drive_c/TEMP"); }

// widget_test_util.h — shared by the widget tests: a main() that runs a QtTest object under
// the application object (so errors raised by event handlers are caught and shown as in the
// program), a responder that records the boxes it is asked to show, and screenshots.
#pragma once

#include <widgets/application.h>
#include <widgets/dialogs.h>

#include <QDir>
#include <QTest>
#include <QWidget>

#include <vector>

/// Answers every box with `answer` and remembers what was asked.
struct RecordingResponder {
    std::vector<MessageRequest> requests;
    ModalResult answer = ModalResult::OK;

    RecordingResponder() {
        setMessageResponder([this](const MessageRequest& r) {
            requests.push_back(r);
            return answer;
        });
    }
    ~RecordingResponder() { setMessageResponder(nullptr); }
    RecordingResponder(const RecordingResponder&) = delete;
    RecordingResponder& operator=(const RecordingResponder&) = delete;
};

/// Saves a picture of `widget` as NAME.png into $WIDGET_SCREENSHOTS, when that is set.
inline void saveScreenshot(QWidget* widget, const QString& name) {
    const QString dir = qEnvironmentVariable("WIDGET_SCREENSHOTS");
    if (dir.isEmpty()) return;
    QDir().mkpath(dir);
    widget->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

#define WIDGET_TEST_MAIN(TestClass)             \
    int main(int argc, char** argv) {           \
        TApplication app(argc, argv);           \
        TestClass test;                         \
        return QTest::qExec(&test, argc, argv); \
    }

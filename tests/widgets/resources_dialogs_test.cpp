// resources_dialogs_test.cpp — the compiled-in glyphs and icon (sizes at 1x and 2x, white
// transparent, the enabled/disabled pairs, 16 colours), the real message boxes (the delete
// confirmation centred on the screen with its captions, the error box) and the beep count.
#include "widget_test_util.h"

#include <widgets/resources.h>

#include <QAbstractButton>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QSet>
#include <QTimer>

namespace {

const char* const kNavigatorGlyphs[] = {"DBN_FIRST",  "DBN_PRIOR", "DBN_NEXT", "DBN_LAST",   "DBN_INSERT",
                                        "DBN_DELETE", "DBN_EDIT",  "DBN_POST", "DBN_CANCEL", "DBN_REFRESH"};
// Kept apart from the navigator names because these are single square images, not enabled/disabled
// pairs.
const char* const kIndicatorGlyphs[] = {"DBGARROW", "DBEDIT", "DBINSERT"};

// Converting to ARGB32 first makes the comparison exact whatever format the image had. Only fully
// opaque white counts: a transparent pixel whose colour is white, 0x00ffffff, does not.
int opaqueWhitePixels(const QImage& image) {
    const QImage img = image.convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) == 0xffffffffu) ++count;
    return count;
}

// Counts every pixel that is at all visible and ignores its colour, so a coloured glyph and a grey
// one of the same shape give the same number.
int inkPixels(const QImage& image) {
    const QImage img = image.convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) > 0) ++count;
    return count;
}

/// Runs `check` on the modal box once it is up, then presses the button with `answer`.
void answerModalBox(std::function<void(QMessageBox*)> check, const QString& answer) {
    // Must be called before the box is opened: the opening call blocks, and the zero timer fires
    // inside the box's own event loop. A failed check returns only from `check`, so the click
    // below still closes the box and the test does not hang. `answer` has to equal a button's
    // caption exactly, or nothing is pressed.
    QTimer::singleShot(0, [check, answer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        check(box);
        for (QAbstractButton* b : box->buttons())
            if (b->text() == answer) b->click();
    });
}

}  // namespace

class ResourcesDialogsTest : public QObject {
    Q_OBJECT

private slots:
    void navigatorGlyphs_data();
    void navigatorGlyphs();
    void indicatorGlyphs();
    void otherRatiosScaleTheNearest();
    void unknownNameIsNull();
    void mainIcon();
    void confirmDeleteBox_data();
    void confirmDeleteBox();
    void errorBoxUsesApplicationTitle();
    void confirmDeleteThroughResponder();
    void beepsAreCounted();
};

void ResourcesDialogsTest::navigatorGlyphs_data() {
    QTest::addColumn<QString>("name");
    for (const char* name : kNavigatorGlyphs) QTest::newRow(name) << QString::fromLatin1(name);
}

void ResourcesDialogsTest::navigatorGlyphs() {
    QFETCH(QString, name);
    for (qreal ratio : {1.0, 2.0}) {
        const QPixmap pair = resourceBitmap(name, ratio);
        QVERIFY(!pair.isNull());
        QCOMPARE(pair.devicePixelRatio(), ratio);
        // pixmap.size() is in device pixels: 32 by 16 at ratio 1, 64 by 32 at ratio 2.
        QCOMPARE(pair.size(), QSize(32, 16) * ratio);
        const QImage img = pair.toImage();
        QCOMPARE(opaqueWhitePixels(img), 0);
        // Two images side by side: both drawn, and they differ (the disabled one is grey).
        const QImage enabled = img.copy(0, 0, img.width() / 2, img.height());
        const QImage disabled = img.copy(img.width() / 2, 0, img.width() / 2, img.height());
        QVERIFY(inkPixels(enabled) > 0);
        // Equal counts show that the disabled half keeps the glyph's shape; the next check shows
        // that its pixels are not simply a copy.
        QCOMPARE(inkPixels(disabled), inkPixels(enabled));
        QVERIFY(enabled != disabled);
    }
}

void ResourcesDialogsTest::indicatorGlyphs() {
    for (const char* name : kIndicatorGlyphs) {
        const QPixmap one = resourceBitmap(QString::fromLatin1(name), 1.0);
        const QPixmap two = resourceBitmap(QString::fromLatin1(name), 2.0);
        // This test loops over the names without data rows, so the name is passed as the message
        // to tell which glyph failed.
        QVERIFY2(!one.isNull(), name);
        QCOMPARE(one.size(), QSize(11, 11));
        QCOMPARE(two.size(), QSize(22, 22));
        QCOMPARE(two.devicePixelRatio(), 2.0);
        QCOMPARE(opaqueWhitePixels(one.toImage()), 0);
        QVERIFY(inkPixels(one.toImage()) > 0);
        QCOMPARE(opaqueWhitePixels(two.toImage()), 0);
    }
}

// There are expected sizes for 1x and 2x above; a ratio in between must still give the exact size,
// here 32 * 1.5 = 48 by 16 * 1.5 = 24, and carry the requested ratio.
void ResourcesDialogsTest::otherRatiosScaleTheNearest() {
    const QPixmap p = resourceBitmap(QStringLiteral("DBN_NEXT"), 1.5);
    QCOMPARE(p.devicePixelRatio(), 1.5);
    QCOMPARE(p.size(), QSize(48, 24));
}

void ResourcesDialogsTest::unknownNameIsNull() { QVERIFY(resourceBitmap(QStringLiteral("DBN_NOTHING")).isNull()); }

void ResourcesDialogsTest::mainIcon() {
    const QIcon icon = applicationIcon();
    QVERIFY(!icon.isNull());
    QCOMPARE(icon.availableSizes(), QList<QSize>({QSize(32, 32)}));
    // Asks for the icon's own size at ratio 1, so no scaling can blend neighbouring pixels into
    // extra colours.
    const QImage img = icon.pixmap(QSize(32, 32), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
    QSet<QRgb> colours;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) == 255) colours.insert(img.pixel(x, y));
    // The lower bound rules out a blank or two-colour picture, which would meet the limit of 16
    // without showing anything useful. Only fully opaque pixels were collected.
    QVERIFY(colours.size() > 2);
    QVERIFY(colours.size() <= 16);
}

void ResourcesDialogsTest::confirmDeleteBox_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("confirmed");
    QTest::newRow("OK") << "OK" << true;
    QTest::newRow("Cancel") << "Cancel" << false;
}

void ResourcesDialogsTest::confirmDeleteBox() {
    QFETCH(QString, answer);
    QFETCH(bool, confirmed);
    // A failed or skipped check inside the callback cannot return from this function, so the flag,
    // set on the callback's last line, proves that the box appeared and every check was reached.
    bool checked = false;
    answerModalBox(
        [&](QMessageBox* box) {
            QCOMPARE(box->windowTitle(), QStringLiteral("Confirm"));
            QCOMPARE(box->text(), QStringLiteral("Delete record?"));
            QCOMPARE(box->icon(), QMessageBox::Question);
            QStringList buttons;
            for (QAbstractButton* b : box->buttons()) buttons << b->text();
            // The order of buttons in a message box depends on the platform's style, so the
            // captions are sorted before they are compared.
            buttons.sort();
            QCOMPARE(buttons, QStringList({"Cancel", "OK"}));
            const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
            // Allows two pixels in all, horizontal plus vertical, since centring odd and even
            // sizes rounds.
            QVERIFY((box->frameGeometry().center() - screenCentre).manhattanLength() <= 2);
            checked = true;
        },
        answer);
    // Blocks until the timer's callback has pressed the button, so `checked` is settled by the
    // next line.
    QCOMPARE(confirmDelete(), confirmed);
    QVERIFY(checked);
}

void ResourcesDialogsTest::errorBoxUsesApplicationTitle() {
    bool checked = false;
    answerModalBox(
        [&](QMessageBox* box) {
            QCOMPARE(box->windowTitle(), Application->title());
            QCOMPARE(box->text(), QStringLiteral("Key violation."));
            QCOMPARE(box->icon(), QMessageBox::Critical);
            QCOMPARE(box->buttons().size(), 1);
            checked = true;
        },
        QStringLiteral("OK"));
    // The title is left unset, which is what makes the box fall back to the application's title.
    MessageRequest request;
    request.text = QStringLiteral("Key violation.");
    request.type = MsgDlgType::Error;
    QCOMPARE(messageBox(request), ModalResult::OK);
    QVERIFY(checked);
}

void ResourcesDialogsTest::confirmDeleteThroughResponder() {
    // While this object lives, requests go to it and no box opens; its destructor removes the
    // responder again, so other tests get real boxes. `answer` is read at each request, so
    // changing it between calls changes the next result.
    RecordingResponder responder;
    responder.answer = ModalResult::Cancel;
    QVERIFY(!confirmDelete());
    responder.answer = ModalResult::OK;
    QVERIFY(confirmDelete());
    QCOMPARE(responder.requests.size(), size_t(2));
    QCOMPARE(responder.requests[0].title, QStringLiteral("Confirm"));
    QCOMPARE(responder.requests[0].text, QStringLiteral("Delete record?"));
    QCOMPARE(responder.requests[0].type, MsgDlgType::Confirmation);
    QVERIFY(responder.requests[0].hasCancel);
}

void ResourcesDialogsTest::beepsAreCounted() {
    // The count is kept outside this test, so it is cleared first in case something beeped earlier
    // in the run.
    resetBeepCount();
    beep();
    beep();
    QCOMPARE(beepCount(), 2);
    resetBeepCount();
    QCOMPARE(beepCount(), 0);
}

WIDGET_TEST_MAIN(ResourcesDialogsTest)
#include "resources_dialogs_test.moc"

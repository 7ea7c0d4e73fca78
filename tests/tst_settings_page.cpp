/*
 * Drives the settings page through the GUI test harness. Most tests write a settings file as an
 * earlier run would have left it, make the page in a window and wait for its asynchronous load.
 * They then edit widgets found by object name and check what is shown, what the window's status
 * bar says and what Save stored. Stored values are read back through readStored, a separate
 * SettingsService; when key order or formatting matters, the raw JSON is read with readAll.
 * Services are made in init and ended in cleanup. Language changes go through a callback that
 * records each locale in _locales and switches the interface.
 */
#include "pages/settings_page.h"

#include "pages/about_page.h"
#include "pages/desktop_opener.h"
#include "pages/language_switch.h"
#include "models/packet.h"
#include "services/diagnostics.h"
#include "services/file_service.h"
#include "services/history_store.h"
#include "services/settings_service.h"
#include "support/completion.h"
#include "support/gui_test.h"
#include "support/services.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QSpinBox>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSpinBox>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>

namespace {

// Typed lookup of a child by its object name through findNamed.
template<typename T>
T *child(QWidget *parent, const char *name)
{
    return findNamed<T>(parent, name);
}

// The stored settings, read through a service of its own as another part of the program would.
// A read that fails leaves its field at a value no test expects.
struct SavedSettings
{
    QString ip = QStringLiteral("<unread>");
    // The lowest qint64 can never be a stored port, so an unread port stays distinct from every
    // real value, including -1.
    qint64 port = std::numeric_limits<qint64>::min();
    QString protocol = QStringLiteral("<unread>");
    QString language = QStringLiteral("<unread>");
    // autoAck has no sentinel: false is both the default and the unread value, so a test learns
    // most where it expects true.
    bool autoAck = false;
    QString ackMode = QStringLiteral("<unread>");
    // "true"/"false", then the three paths; empty while unread.
    QStringList tls;
};

// Whether a label of `page` reads `text` and names `field` (its buddy, for screen readers and
// the label's shortcut).
bool labelledBy(QWidget *page, QWidget *field, const QString &text)
{
    // Every QLabel under the page is searched, and wording and buddy must match on the same label.
    const QList<QLabel *> labels = page->findChildren<QLabel *>();
    return std::any_of(labels.cbegin(), labels.cend(), [&](const QLabel *label) {
        return label->text() == text && label->buddy() == field;
    });
}

SavedSettings readStored(TestServices &services)
{
    SavedSettings saved;
    // Taken from the shared services on each call. load answers through a callback, which runs
    // while qWaitFor spins the event loop below.
    SettingsService service = services.settings();
    // A plain QObject as the callback's context. It lives until the function returns, after the
    // wait is over.
    QObject context;
    bool answered = false;
    // Each field is copied only when its own read succeeded, so one bad key leaves only that field
    // at its sentinel.
    service.load(&context, [&](const StoredSettings &stored) {
        answered = true;
        if (stored.ip.ok())
            saved.ip = stored.ip.value();
        if (stored.port.ok())
            saved.port = stored.port.value();
        if (stored.protocol.ok())
            saved.protocol = stored.protocol.value();
        if (stored.language.ok())
            saved.language = stored.language.value();
        if (stored.autoAck.ok())
            saved.autoAck = stored.autoAck.value();
        if (stored.ackMode.ok())
            saved.ackMode = ackModeText(stored.ackMode.value());
        // The TLS list is filled only when all four keys read, so a half-read state stays empty
        // and fails any comparison.
        if (stored.tls.ok() && stored.tlsCertificate.ok() && stored.tlsKey.ok() &&
            stored.tlsClientCa.ok())
            saved.tls = QStringList {stored.tls.value() ? QStringLiteral("true")
                                                        : QStringLiteral("false"),
                                     stored.tlsCertificate.value(), stored.tlsKey.value(),
                                     stored.tlsClientCa.value()};
    });
    // qWaitFor's default timeout applies. On timeout only a warning is printed, and the sentinels
    // make the caller's comparison fail.
    if (!QTest::qWaitFor([&answered] { return answered; }))
        qWarning("the settings load did not complete");
    return saved;
}

} // namespace

// services, window and the language helpers used below come from GuiTest.
class tst_SettingsPage : public GuiTest<>
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void defaultsWhenNothingStored();
    void showsStoredValues();
    void unmatchedStoredValuesShowAndSaveAsActedOn_data();
    void unmatchedStoredValuesShowAndSaveAsActedOn();
    void loadFailureAppliesNothing();
    void strayValueOfAnAddedKeyKeepsTheOthers_data();
    void strayValueOfAnAddedKeyKeepsTheOthers();
    void logPathLoadingThenKnown();
    void logPathLoadingInTurkish();
    void logPathStaysLoadingWithoutDocuments();
    void logPathShownForFolderMissingOnDisk();
    void savesPortText_data();
    void savesPortText();
    void checksTheAddressAtSave_data();
    void checksTheAddressAtSave();
    void enterAndCtrlSSave_data();
    void enterAndCtrlSSave();
    void unsavedEditsAreKnown();
    void udpTurnsOffTheAnswers();
    void ackModesAreDescribed_data();
    void ackModesAreDescribed();
    void savesChoices();
    void unwritableLocationSavesInMemoryAndSaysSo();
    void failedLoadIsNeverOverwritten();
    void languageSwitchesAtOnce();
    void copiesLogPath();
    void autoAckNamedForScreenReaders_data();
    void autoAckNamedForScreenReaders();
    void opensLogFolder();
    void ackModeRoundTrips_data();
    void ackModeRoundTrips();
    void ackModeFollowsTheAutoAckBoxAndIsSavedAfterIt();
    void ackModeTranslatedAndNamed_data();
    void ackModeTranslatedAndNamed();
    void answerFaultsFollowAutoAckAndRoundTrip_data();
    void answerFaultsFollowAutoAckAndRoundTrip();
    void answerFaultsTranslatedAndNamed();
    void tlsLoadsAndSavesAsShown_data();
    void tlsLoadsAndSavesAsShown();
    void tlsChosenAndSavedAfterAckMode();
    void tlsTranslatedAndNamed_data();
    void tlsTranslatedAndNamed();
    void historyLoadsAndSavesAsShown();
    void historyReachedByKeyboard();
    void historyNamedForScreenReaders_data();
    void historyNamedForScreenReaders();
    void historyFileShownCopiedAndDeletedAfterAsking();

private:
    // The page in a window, as the shell holds it; the window's status bar shows short messages.
    SettingsPage *makePage();
    void waitUntilLoaded(SettingsPage *page);
    void clickSave(SettingsPage *page, const QString &expectedMessage);
    // Writes a file into the test's folder and gives its path; empty when it cannot.
    QString writeFile(const QString &name, const QByteArray &bytes);
    // The settings file as a previous run left it, before the page is made.
    bool storeSettings(const QByteArray &json)
    {
        return !writeFile(QStringLiteral("settings.json"), json).isEmpty();
    }

    // Each locale the page asked to switch to, in order. It is cleared in init so a test sees only
    // its own calls.
    QStringList _locales;
};

void tst_SettingsPage::init()
{
    // Fresh services for each test, ended again in cleanup.
    makeServices();
    _locales.clear();
}

void tst_SettingsPage::cleanup()
{
    endServices();
}

SettingsPage *tst_SettingsPage::makePage()
{
    // The callback records the locale and then switches the interface. Tests expect loading alone
    // never to call it.
    return showInWindow(new SettingsPage(services->app(), [this](const QString &locale) {
        _locales << locale;
        switchInterfaceLanguage(locale);
    }));
}

void tst_SettingsPage::waitUntilLoaded(SettingsPage *page)
{
    // The port field is empty until a load succeeds and is filled even with the default 2575, so
    // text there marks a finished load. Tests of failed loads wait for settingsLoaded instead,
    // since this would time out.
    QTRY_VERIFY(!child<QLineEdit>(page, "portField")->text().isEmpty());
}

void tst_SettingsPage::clickSave(SettingsPage *page, const QString &expectedMessage)
{
    // Cleared first, so a message left from an earlier save with the same text cannot pass the
    // check at once.
    window->statusBar()->clearMessage();
    QTest::mouseClick(child<QPushButton>(page, "saveButton"), Qt::LeftButton);
    // Polled, since the save's message may come after the click returns.
    QTRY_COMPARE(window->statusBar()->currentMessage(), expectedMessage);
}

QString tst_SettingsPage::writeFile(const QString &name, const QByteArray &bytes)
{
    // The path lies in the test's own folder, as given by services.
    QFile file(services->filePath(name));
    // A short write counts as a failure too, so the caller's isEmpty check covers both cases.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return file.fileName();
}

// What the page shows for the address, port, protocol, language and Auto ACK, in that order.
static QStringList shownValues(SettingsPage *page)
{
    // Auto ACK becomes text so that all five values compare as one list.
    return {child<QLineEdit>(page, "ipField")->text(), child<QLineEdit>(page, "portField")->text(),
            child<QComboBox>(page, "protocolBox")->currentText(),
            child<QComboBox>(page, "languageBox")->currentText(),
            child<QCheckBox>(page, "autoAckBox")->isChecked() ? QStringLiteral("true")
                                                              : QStringLiteral("false")};
}

void tst_SettingsPage::defaultsWhenNothingStored()
{
    SettingsPage *page = makePage();
    waitUntilLoaded(page);
    // With no file, the defaults show: any address, port 2575, TCP, English, unticked.
    QCOMPARE(shownValues(page), QStringList({"0.0.0.0", "2575", "TCP", "English", "false"}));
    // Showing the default language does not switch the interface.
    QVERIFY(_locales.isEmpty());
}

void tst_SettingsPage::showsStoredValues()
{
    // A port of -1 is stored on purpose: the page shows it as it is and leaves range checks to
    // Save.
    QVERIFY(storeSettings(
            R"({"ip":"127.0.0.1","port":-1,"protocol":"UDP","language":"tr","autoAck":true})"));

    SettingsPage *page = makePage();
    waitUntilLoaded(page);
    // The language code tr is shown by its display name.
    QCOMPARE(shownValues(page), QStringList({"127.0.0.1", "-1", "UDP", "Türkçe", "true"}));
    // Loading shows the stored language; switching the interface is the shell's business.
    QVERIFY(_locales.isEmpty());
    QCOMPARE(currentInterfaceLanguage(), QStringLiteral("en"));
}

void tst_SettingsPage::unmatchedStoredValuesShowAndSaveAsActedOn_data()
{
    // Stored values that match no entry, the protocol shown for them, and the language code kept
    // for them.
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("language");
    // Lower-case and empty protocols both show UDP; an unknown language or a regional form of
    // Turkish falls back to English.
    QTest::newRow("lower-case udp") << QByteArray(R"({"protocol":"udp"})") << "UDP"
                                    << "en";
    QTest::newRow("empty protocol") << QByteArray(R"({"protocol":""})") << "UDP"
                                    << "en";
    QTest::newRow("de") << QByteArray(R"({"language":"de"})") << "TCP"
                        << "en";
    QTest::newRow("tr_TR") << QByteArray(R"({"language":"tr_TR"})") << "TCP"
                           << "en";
    QTest::newRow("tr-CY") << QByteArray(R"({"language":"tr-CY"})") << "TCP"
                           << "en";
}

void tst_SettingsPage::unmatchedStoredValuesShowAndSaveAsActedOn()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, protocol);
    QFETCH(QString, language);
    QVERIFY(storeSettings(stored));

    SettingsPage *page = makePage();
    waitUntilLoaded(page);
    // Language is compared by item data, the stored code, not by display text.
    QCOMPARE(child<QComboBox>(page, "protocolBox")->currentText(), protocol);
    QCOMPARE(child<QComboBox>(page, "languageBox")->currentData().toString(), language);

    // Saving stores the values as shown, not as they were stored.
    clickSave(page, QStringLiteral("Settings saved"));
    const SavedSettings saved = readStored(*services);
    QCOMPARE(saved.protocol, protocol);
    QCOMPARE(saved.language, language);
}

void tst_SettingsPage::loadFailureAppliesNothing()
{
    // A port stored as text makes its read fail after the address was read.
    QVERIFY(storeSettings(R"({"ip":"10.1.1.1","port":"2600","protocol":"UDP","autoAck":true})"));

    // The spy is made right after the page. The load answers later, so its signal has not come
    // yet.
    SettingsPage *page = makePage();
    QSignalSpy loaded(page, &SettingsPage::settingsLoaded);
    QVERIFY(loaded.wait());
    // The signal's argument is false: the load failed.
    QCOMPARE(loaded.at(0).at(0).toBool(), false);
    // Even the address, read before the failing port, is not shown: a failed load applies no
    // field.
    QCOMPARE(child<QLineEdit>(page, "ipField")->text(), QString());
    QCOMPARE(child<QLineEdit>(page, "portField")->text(), QString());
    // The protocol box and Auto ACK keep their first states.
    QCOMPARE(child<QComboBox>(page, "protocolBox")->currentText(), QStringLiteral("TCP"));
    QCOMPARE(child<QCheckBox>(page, "autoAckBox")->isChecked(), false);
}

void tst_SettingsPage::strayValueOfAnAddedKeyKeepsTheOthers_data()
{
    // A key added beside the first six, holding a value it cannot read: the key, its value, what
    // the page shows for it (the key's default; for the TLS choice, on) and what Save writes.
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QByteArray>("written");
    // An array where text belongs: the page shows fixed, and Save writes it as text.
    QTest::newRow("ackMode as a list")
            << "ackMode" << QByteArray(R"(["accept"])") << "fixed" << QByteArray(R"("fixed")");
    // Text where a truth value belongs: the box shows ticked, and Save writes true.
    QTest::newRow("tls as a text")
            << "tls" << QByteArray(R"("yes")") << "true" << QByteArray("true");
    // Each path key falls back to an empty field and is written back as an empty JSON string.
    QTest::newRow("tlsCertificate as a number")
            << "tlsCertificate" << QByteArray("5") << "" << QByteArray(R"("")");
    QTest::newRow("tlsKey as a truth value")
            << "tlsKey" << QByteArray("true") << "" << QByteArray(R"("")");
    QTest::newRow("tlsClientCa as null")
            << "tlsClientCa" << QByteArray("null") << "" << QByteArray(R"("")");
}

void tst_SettingsPage::strayValueOfAnAddedKeyKeepsTheOthers()
{
    QFETCH(QString, key);
    QFETCH(QByteArray, value);
    QFETCH(QString, shown);
    QFETCH(QByteArray, written);
    // For the tls row, the file ends in "autoLog":true,"tls":"yes"}. autoLog is a further key
    // beside those the page shows.
    QVERIFY(storeSettings(R"({"ip":"10.3.3.3","port":2601,"protocol":"TCP","language":"tr",)"
                          R"("autoAck":true,"autoLog":true,")" +
                          key.toLatin1() + "\":" + value + "}"));

    SettingsPage *page = makePage();
    QSignalSpy loaded(page, &SettingsPage::settingsLoaded);
    QVERIFY(loaded.wait());
    // A stray value is not a load failure: the page reports success and shows every other key.
    QCOMPARE(loaded.at(0).at(0).toBool(), true);
    QCOMPARE(shownValues(page), QStringList({"10.3.3.3", "2601", "TCP", "Türkçe", "true"}));
    QString shownForKey;
    // Each key has its own widget: a combo box's data, a check box, or a line edit named after the
    // key, such as tlsKeyField.
    if (key == u"ackMode")
        shownForKey = child<QComboBox>(page, "ackModeBox")->currentData().toString();
    else if (key == u"tls")
        shownForKey = child<QCheckBox>(page, "tlsBox")->isChecked() ? "true" : "false";
    else
        shownForKey = findNamed<QLineEdit>(page, key + QStringLiteral("Field"))->text();
    QCOMPARE(shownForKey, shown);

    // Save writes what is shown, never the empty fields of a page that applied nothing.
    clickSave(page, QStringLiteral("Settings saved"));
    const SavedSettings saved = readStored(*services);
    QCOMPARE(saved.ip, QStringLiteral("10.3.3.3"));
    QCOMPARE(saved.port, qint64(2601));
    QCOMPARE(saved.language, QStringLiteral("tr"));
    QVERIFY(saved.autoAck);
    const QByteArray json = readAll(services->filePath(QStringLiteral("settings.json")));
    // Checked in the raw file with a space after the colon, because readStored could not tell a
    // written default from a stray it failed to read.
    QVERIFY2(json.contains("\"" + key.toLatin1() + "\": " + written), json.constData());
}

void tst_SettingsPage::logPathLoadingThenKnown()
{
    SettingsPage *page = makePage();
    auto *path = child<QLabel>(page, "logPathLabel");
    auto *copy = child<QPushButton>(page, "copyLogPathButton");
    auto *open = child<QPushButton>(page, "openLogFolderButton");
    // Until the folder lookup answers, the label reads Loading... and both buttons are off, so no
    // path that is not yet known can be copied or opened.
    QCOMPARE(path->text(), QStringLiteral("Loading..."));
    QVERIFY(!copy->isEnabled());
    QVERIFY(!open->isEnabled());

    // The folder from services, followed by the fixed log file name.
    QTRY_COMPARE(path->text(), services->path() + QStringLiteral("/hl7_auto_log.txt"));
    QVERIFY(copy->isEnabled());
    QVERIFY(open->isEnabled());
    // Selectable, so the path can also be copied with the mouse.
    QVERIFY(path->textInteractionFlags() & Qt::TextSelectableByMouse);
}

void tst_SettingsPage::logPathLoadingInTurkish()
{
    // Switched before the page is made, so its first text is already Turkish.
    switchInterfaceLanguage(QStringLiteral("tr"));
    SettingsPage *page = makePage();
    QCOMPARE(child<QLabel>(page, "logPathLabel")->text(), QStringLiteral("Yükleniyor..."));
    QTRY_COMPARE(child<QLabel>(page, "logPathLabel")->text(),
                 services->path() + QStringLiteral("/hl7_auto_log.txt"));
}

void tst_SettingsPage::logPathStaysLoadingWithoutDocuments()
{
    // An empty documents location, so the lookup yields no folder.
    services->setDocuments(QString());
    SettingsPage *page = makePage();
    waitUntilLoaded(page);
    // The page asked for the folder when it was made; an answer asked for now, on the page's
    // loop, comes after the page's own.
    FileService files = services->files();
    bool answered = false;
    // Asked with the page as context, so this answer is queued behind the page's own.
    files.getLogDirectory(page, [&](const Outcome<QString> &) { answered = true; });
    QTRY_VERIFY(answered);
    // With no folder known, the label and both buttons stay as they were before loading.
    QCOMPARE(child<QLabel>(page, "logPathLabel")->text(), QStringLiteral("Loading..."));
    QVERIFY(!child<QPushButton>(page, "copyLogPathButton")->isEnabled());
    QVERIFY(!child<QPushButton>(page, "openLogFolderButton")->isEnabled());
}

void tst_SettingsPage::logPathShownForFolderMissingOnDisk()
{
    // A path under the test folder that is never created.
    const QString missing = services->filePath(QStringLiteral("no such folder"));
    services->setDocuments(missing);
    SettingsPage *page = makePage();
    QTRY_COMPARE(child<QLabel>(page, "logPathLabel")->text(),
                 missing + QStringLiteral("/hl7_auto_log.txt"));
    // The path is shown and can be copied although nothing exists there.
    QVERIFY(child<QPushButton>(page, "copyLogPathButton")->isEnabled());
    // Showing the path did not create the folder.
    QVERIFY(!QFileInfo::exists(missing));
}

void tst_SettingsPage::savesPortText_data()
{
    // The text typed, and the port saved; 0 when Save refuses it.
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("saved");
    QTest::newRow("blanks around") << " 2600 " << qint64(2600);
    QTest::newRow("leading plus") << "+2600" << qint64(2600);
    // 0x0A28 is 10 × 256 + 40 = 2600, so hexadecimal text is read as a number too.
    QTest::newRow("hexadecimal") << "0x0A28" << qint64(2600);
    QTest::newRow("lowest") << "1" << qint64(1);
    QTest::newRow("highest") << "65535" << qint64(65535);
    QTest::newRow("letters") << "abc" << qint64(0);
    QTest::newRow("digits and letters") << "25a" << qint64(0);
    // Zero, negatives and values above 65535 are refused, including 2^63, one past the largest
    // qint64.
    QTest::newRow("zero") << "0" << qint64(0);
    QTest::newRow("negative") << "-1" << qint64(0);
    QTest::newRow("above 65535") << "99999" << qint64(0);
    QTest::newRow("just above 65535") << "65536" << qint64(0);
    QTest::newRow("beyond 64 bits") << "9223372036854775808" << qint64(0);
    QTest::newRow("empty") << "" << qint64(0);
}

// Save checks the port: a wrong one is said beside the field and nothing at all is saved until it
// is right.
void tst_SettingsPage::savesPortText()
{
    QFETCH(QString, text);
    QFETCH(qint64, saved);

    SettingsPage *page = makePage();
    waitUntilLoaded(page);
    auto *ip = child<QLineEdit>(page, "ipField");
    // A valid address, so only the port decides whether Save goes through.
    ip->setText(QStringLiteral("127.0.0.1"));
    auto *port = child<QLineEdit>(page, "portField");
    // Cleared before typing, so the field holds exactly the row's text and not the loaded 2575
    // beside it.
    port->clear();
    QTest::keyClicks(port, text);
    auto *error = child<QLabel>(page, "portError");
    // A positive expected port means the row's text should be taken.
    if (saved > 0) {
        clickSave(page, QStringLiteral("Settings saved"));
        QCOMPARE(readStored(*services).port, saved);
        QCOMPARE(readStored(*services).ip, QStringLiteral("127.0.0.1"));
        QVERIFY(!error->isVisible());
        // A successful save makes the shown values the new baseline.
        QVERIFY(!page->hasUnsavedEdits());
        // Saving leaves the field as typed.
        QCOMPARE(port->text(), text);
        return;
    }
    // Counted from here, to show that a refused save never reports finishing.
    QSignalSpy finished(page, &SettingsPage::saveFinished);
    clickSave(page, QStringLiteral("Not saved: correct the marked fields"));
    QVERIFY(error->isVisible());
    QCOMPARE(error->text(), QStringLiteral("Enter a port from 1 to 65535"));
    // The error is also the field's accessible description, so screen readers announce it with the
    // field.
    QCOMPARE(port->accessibleDescription(), error->text());
    // Focus moves to the wrong field.
    QVERIFY(port->hasFocus());
    QVERIFY(page->hasUnsavedEdits());
    // Nothing was saved, not even the right address.
    QCOMPARE(finished.count(), 0);
    QCOMPARE(readStored(*services).port, qint64(2575));
    QCOMPARE(readStored(*services).ip, QStringLiteral("0.0.0.0"));
    // Editing the field takes the message away; a right port then saves everything.
    QTest::keyClicks(port, QStringLiteral("1"));
    QVERIFY(!error->isVisible());
    // A valid port, after which every shown value is saved together.
    port->setText(QStringLiteral("2601"));
    clickSave(page, QStringLiteral("Settings saved"));
    QCOMPARE(readStored(*services).port, qint64(2601));
    QCOMPARE(readStored(*services).ip, QStringLiteral("127.0.0.1"));
}

void tst_SettingsPage::checksTheAddressAtSave_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("taken");
    QTest::newRow("any IPv4 address") << "0.0.0.0" << true;
    QTest::newRow("IPv4") << "192.168.1.20" << true;
    QTest::newRow("IPv6 loopback") << "::1" << true;
    QTest::newRow("IPv6 any") << "::" << true;
    QTest::newRow("host name") << "localhost" << true;
    QTest::newRow("qualified host name") << "monitor-01.lab.example" << true;
    // 999 is beyond an IPv4 number's 255, and five numbers are one too many. The rows below break
    // host-name rules: a blank, a leading hyphen, an underscore, a non-ASCII letter.
    QTest::newRow("number out of range") << "999.1.1.1" << false;
    QTest::newRow("five numbers") << "10.0.0.1.5" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("inner blank") << "10.0 .0.1" << false;
    QTest::newRow("hyphen first") << "-monitor" << false;
    QTest::newRow("underscore") << "my_host" << false;
    QTest::newRow("letter beyond ASCII") << "sunucu.örnek" << false;
}

void tst_SettingsPage::checksTheAddressAtSave()
{
    QFETCH(QString, text);
    QFETCH(bool, taken);
    SettingsPage *page = makePage();
    waitUntilLoaded(page);
    auto *ip = child<QLineEdit>(page, "ipField");
    ip->setText(text);
    // A valid port, so only the address decides.
    child<QLineEdit>(page, "portField")->setText(QStringLiteral("2600"));
    auto *error = child<QLabel>(page, "ipError");
    if (taken) {
        clickSave(page, QStringLiteral("Settings saved"));
        QCOMPARE(readStored(*services).ip, text);
        QVERIFY(!error->isVisible());
        return;
    }
    clickSave(page, QStringLiteral("Not saved: correct the marked fields"));
    QVERIFY(error->isVisible());
    QCOMPARE(error->text(), QStringLiteral("Enter an IP address (such as 0.0.0.0) or a host name"));
    QVERIFY(ip->hasFocus());
    // The refused save left both defaults stored.
    QCOMPARE(readStored(*services).ip, QStringLiteral("0.0.0.0"));
    QCOMPARE(readStored(*services).port, qint64(2575));

    // In Turkish the message is said anew.
    switchInterfaceLanguage(QStringLiteral("tr"));
    // The shown error is retranslated when the language changes, without another Save.
    QCOMPARE(error->text(),
             QStringLiteral("Bir IP adresi (ör. 0.0.0.0) ya da ana bilgisayar adı girin"));
}

void tst_SettingsPage::enterAndCtrlSSave_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    // Enter from a line edit and a combo box, keypad Enter with its modifier, and Ctrl+S from two
    // different widgets.
    QTest::newRow("Enter in the address") << "ipField" << int(Qt::Key_Return) << 0;
    QTest::newRow("keypad Enter in the port")
            << "portField" << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    QTest::newRow("Enter on the protocol") << "protocolBox" << int(Qt::Key_Return) << 0;
    QTest::newRow("Ctrl+S in the port")
            << "portField" << int(Qt::Key_S) << int(Qt::ControlModifier);
    QTest::newRow("Ctrl+S on the language")
            << "languageBox" << int(Qt::Key_S) << int(Qt::ControlModifier);
}

void tst_SettingsPage::enterAndCtrlSSave()
{
    QFETCH(QString, field);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    SettingsPage *page = makePage();
    // Key events and shortcuts reach only an active window, so the test waits for it.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    waitUntilLoaded(page);
    // A changed port shows that the key saved it.
    child<QLineEdit>(page, "portField")->setText(QStringLiteral("2610"));
    auto *target = findNamed<QWidget>(page, field);
    target->setFocus();
    // Polled until focus has really arrived before the key is sent.
    QTRY_VERIFY(target->hasFocus());
    window->statusBar()->clearMessage();
    QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QTRY_COMPARE(window->statusBar()->currentMessage(), QStringLiteral("Settings saved"));
    QCOMPARE(readStored(*services).port, qint64(2610));
    // The Save button's tooltip names the shortcut.
    QVERIFY(child<QPushButton>(page, "saveButton")->toolTip().contains(QStringLiteral("Ctrl+S")));
}

void tst_SettingsPage::unsavedEditsAreKnown()
{
    QVERIFY(storeSettings(R"({"ip":"10.4.4.4","port":2604})"));
    SettingsPage *page = makePage();
    waitUntilLoaded(page);
    // Loaded values are no edits.
    QVERIFY(!page->hasUnsavedEdits());
    auto *port = child<QLineEdit>(page, "portField");
    port->setText(QStringLiteral("2605"));
    QVERIFY(page->hasUnsavedEdits());
    port->setText(QStringLiteral("2604"));
    QVERIFY(!page->hasUnsavedEdits());
    auto *protocol = child<QComboBox>(page, "protocolBox");
    protocol->setFocus();
    // Down moves the protocol from TCP to UDP.
    QTest::keyClick(protocol, Qt::Key_Down);
    QVERIFY(page->hasUnsavedEdits());
    clickSave(page, QStringLiteral("Settings saved"));
    // Save makes the shown values the new baseline.
    QVERIFY(!page->hasUnsavedEdits());
    auto *language = child<QComboBox>(page, "languageBox");
    language->setFocus();
    // Changing the language counts as an unsaved edit, although the interface switches at once.
    QTest::keyClick(language, Qt::Key_Down);
    QVERIFY(page->hasUnsavedEdits());
}

void tst_SettingsPage::udpTurnsOffTheAnswers()
{
    SettingsPage *page = makePage();
    waitUntilLoaded(page);
    auto *autoAck = child<QCheckBox>(page, "autoAckBox");
    auto *ackMode = child<QComboBox>(page, "ackModeBox");
    auto *note = child<QLabel>(page, "udpNote");
    // Auto ACK is ticked first, so the UDP state below shows that the tick is kept.
    QTest::mouseClick(autoAck, Qt::LeftButton);
    QVERIFY(autoAck->isEnabled());
    QVERIFY(ackMode->isEnabled());
    QVERIFY(!note->isVisible());
    // One line: the label does not break where the home page's narrow buttons do.
    QCOMPARE(autoAck->text(), QStringLiteral("Auto ACK"));

    auto *protocol = child<QComboBox>(page, "protocolBox");
    protocol->setFocus();
    // Down chooses UDP, which disables both answer controls and shows the note.
    QTest::keyClick(protocol, Qt::Key_Down);
    QVERIFY(!autoAck->isEnabled());
    QVERIFY(!ackMode->isEnabled());
    QVERIFY(note->isVisible());
    QCOMPARE(note->text(), QStringLiteral("UDP messages are never answered"));
    // Kept and saved as shown.
    QVERIFY(autoAck->isChecked());
    clickSave(page, QStringLiteral("Settings saved"));
    // The disabled tick is still saved as shown.
    QCOMPARE(readStored(*services).autoAck, true);

    switchInterfaceLanguage(QStringLiteral("tr"));
    QCOMPARE(note->text(), QStringLiteral("UDP mesajları hiçbir zaman yanıtlanmaz"));
    QCOMPARE(autoAck->text(), QStringLiteral("Otomatik ACK"));
    // Up returns to TCP, which re-enables the box and hides the note.
    QTest::keyClick(protocol, Qt::Key_Up);
    QVERIFY(autoAck->isEnabled());
    QVERIFY(!note->isVisible());
}

void tst_SettingsPage::ackModesAreDescribed_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("entry");
    QTest::addColumn<QString>("description");
    QTest::newRow("fixed") << "en" << 0 << "The same short acknowledgement for every message";
    QTest::newRow("accept") << "en" << 1 << "AA that mirrors each message and its control ID";
    QTest::newRow("validate") << "en" << 2
                              << "AA for a valid message, AE with the reason for an invalid one";
    QTest::newRow("reject") << "en" << 3
                            << "AR for every message, to test how a sender takes a refusal";
    QTest::newRow("validate in Turkish")
            << "tr" << 2 << "Geçerli mesaja AA, geçersiz olana nedeniyle birlikte AE";
}

void tst_SettingsPage::ackModesAreDescribed()
{
    QFETCH(QString, language);
    QFETCH(int, entry);
    QFETCH(QString, description);
    SettingsPage *page = makePage();
    waitUntilLoaded(page);
    // Switched after loading, so the Turkish row also checks that already built entries are
    // retranslated.
    switchInterfaceLanguage(language);
    // Ticking Auto ACK enables the mode box.
    QTest::mouseClick(child<QCheckBox>(page, "autoAckBox"), Qt::LeftButton);
    auto *box = child<QComboBox>(page, "ackModeBox");
    box->setFocus();
    // From Fixed at index 0, one Down per step, so Validate at index 2 takes two.
    for (int i = 0; i < entry; ++i)
        QTest::keyClick(box, Qt::Key_Down);
    QCOMPARE(box->currentIndex(), entry);
    // Under the box for the chosen mode, as each entry's tooltip, and for screen readers.
    auto *note = child<QLabel>(page, "ackModeNote");
    QVERIFY(note->isVisible());
    QCOMPARE(note->text(), description);
    QCOMPARE(box->itemData(entry, Qt::ToolTipRole).toString(), description);
    QCOMPARE(box->accessibleDescription(), description);
}

void tst_SettingsPage::savesChoices()
{
    SettingsPage *page = makePage();
    waitUntilLoaded(page);
    // Auto ACK first: with UDP chosen it is kept, and saved, but cannot be changed.
    QTest::mouseClick(child<QCheckBox>(page, "autoAckBox"), Qt::LeftButton);
    // Auto ACK is ticked before UDP is chosen.
    QVERIFY(child<QCheckBox>(page, "autoAckBox")->isChecked());
    auto *protocol = child<QComboBox>(page, "protocolBox");
    protocol->setFocus();
    // Down chooses UDP.
    QTest::keyClick(protocol, Qt::Key_Down);
    QCOMPARE(protocol->currentText(), QStringLiteral("UDP"));
    // Nothing is stored before Save.
    QCOMPARE(readStored(*services).protocol, QStringLiteral("TCP"));
    QCOMPARE(readStored(*services).autoAck, false);

    clickSave(page, QStringLiteral("Settings saved"));
    const SavedSettings stored = readStored(*services);
    // Untouched fields are saved at their defaults.
    QCOMPARE(stored.ip, QStringLiteral("0.0.0.0"));
    QCOMPARE(stored.port, qint64(2575));
    QCOMPARE(stored.protocol, QStringLiteral("UDP"));
    QCOMPARE(stored.language, QStringLiteral("en"));
    QCOMPARE(stored.autoAck, true);
}

void tst_SettingsPage::unwritableLocationSavesInMemoryAndSaysSo()
{
    SettingsPage *page = makePage();
    waitUntilLoaded(page);

    // A store whose folder's path is a regular file: no write reaches the disk, whoever runs.
    const QString blocker = writeFile(QStringLiteral("blocker"), QByteArray());
    QVERIFY(!blocker.isEmpty());
    // The store is reopened under blocker/, whose folder can never be created because a file holds
    // that name.
    services->reopenSettings(services->filePath(QStringLiteral("blocker/settings.json")));

    child<QLineEdit>(page, "ipField")->setText(QStringLiteral("10.9.9.9"));
    child<QLineEdit>(page, "portField")->setText(QStringLiteral("2600"));
    QTest::mouseClick(child<QCheckBox>(page, "autoAckBox"), Qt::LeftButton);
    auto *protocol = child<QComboBox>(page, "protocolBox");
    protocol->setFocus();
    // The edits are made after the store was reopened, so only this save meets the unwritable
    // path.
    QTest::keyClick(protocol, Qt::Key_Down);

    // The reason follows the message, shown instead of the Save confirmation.
    clickSave(page,
              QStringLiteral("Settings could not be written to disk: Cannot create the folder ") +
                      blocker);
    // Every value holds in memory for the run.
    const SavedSettings stored = readStored(*services);
    // Read back through the services, every edited value is present although nothing reached the
    // disk.
    QCOMPARE(stored.ip, QStringLiteral("10.9.9.9"));
    QCOMPARE(stored.port, qint64(2600));
    QCOMPARE(stored.protocol, QStringLiteral("UDP"));
    QCOMPARE(stored.autoAck, true);
    // The blocking file is left as a file.
    QVERIFY(QFileInfo(blocker).isFile());
}

void tst_SettingsPage::failedLoadIsNeverOverwritten()
{
    SettingsPage *page = makePage();
    waitUntilLoaded(page);

    // Truncated JSON, so loading from this path fails.
    const QByteArray corrupt = "{\"ip\": \"10.0.0.1\", \"port\": 25";
    const QString path = writeFile(QStringLiteral("corrupt.json"), corrupt);
    QVERIFY(!path.isEmpty());
    // The page keeps what it loaded from the good store; only the store behind it changes.
    services->reopenSettings(path);

    child<QLineEdit>(page, "portField")->setText(QStringLiteral("2600"));
    window->statusBar()->clearMessage();
    // Watched directly, since no status message is expected and clickSave waits for one.
    QSignalSpy saved(page, &SettingsPage::saveFinished);
    QTest::mouseClick(child<QPushButton>(page, "saveButton"), Qt::LeftButton);
    QVERIFY(saved.wait());
    // saveFinished reports false.
    QCOMPARE(saved.at(0).at(0).toBool(), false);
    // Nothing is said in the status bar.
    QCOMPARE(window->statusBar()->currentMessage(), QString());
    // The corrupt file keeps every byte.
    QCOMPARE(readAll(path), corrupt);
}

void tst_SettingsPage::languageSwitchesAtOnce()
{
    // Built by hand instead of with makePage, so an About page shares the holder and its
    // retranslation can be checked too.
    auto *holder = new QWidget;
    auto *page = new SettingsPage(
            services->app(),
            [this](const QString &locale) {
                _locales << locale;
                switchInterfaceLanguage(locale);
            },
            holder);
    auto *about = new AboutPage(holder);
    // Hidden; its texts still have to change.
    about->hide();
    window = std::make_unique<QMainWindow>();
    window->setCentralWidget(holder);
    // Routes the page's messages to this window's status bar, which clickSave reads.
    showStatusMessagesIn(page, window.get());
    window->show();
    waitUntilLoaded(page);

    auto *ip = child<QLineEdit>(page, "ipField");
    auto *port = child<QLineEdit>(page, "portField");
    ip->setText(QStringLiteral("192.168.1.20"));
    // An invalid port, so the first save below is refused.
    port->setText(QStringLiteral("abc"));

    auto *language = child<QComboBox>(page, "languageBox");
    language->setFocus();
    // Down picks Türkçe, and the switch happens at selection, before any Save.
    QTest::keyClick(language, Qt::Key_Down);
    QCOMPARE(language->currentText(), QStringLiteral("Türkçe"));
    // The callback ran once, with tr.
    QCOMPARE(_locales, QStringList {QStringLiteral("tr")});
    QCOMPARE(currentInterfaceLanguage(), QStringLiteral("tr"));

    // Every screen is Turkish at once, the typed fields unchanged, nothing stored yet.
    QCOMPARE(child<QLabel>(page, "settingsTitle")->text(), QStringLiteral("Ayarlar"));
    QCOMPARE(child<QPushButton>(page, "saveButton")->text(), QStringLiteral("Kaydet"));
    QCOMPARE(child<QPushButton>(page, "copyLogPathButton")->text(), QStringLiteral("Kopyala"));
    QCOMPARE(child<QPushButton>(page, "openLogFolderButton")->text(), QStringLiteral("Aç"));
    QCOMPARE(child<QCheckBox>(page, "autoAckBox")->text(), QStringLiteral("Otomatik ACK"));
    QCOMPARE(child<QLabel>(about, "aboutTitle")->text(), QStringLiteral("Hakkında"));
    QCOMPARE(ip->text(), QStringLiteral("192.168.1.20"));
    QCOMPARE(port->text(), QStringLiteral("abc"));
    // Switching did not store the language.
    QCOMPARE(readStored(*services).language, QStringLiteral("en"));

    // The port is refused in Turkish, beside its field; once right, everything is saved.
    clickSave(page, QStringLiteral("Kaydedilmedi: işaretli alanları düzeltin"));
    QCOMPARE(child<QLabel>(page, "portError")->text(),
             QStringLiteral("1 ile 65535 arasında bir port girin"));
    // The refused save did not store it either.
    QCOMPARE(readStored(*services).language, QStringLiteral("en"));
    port->setText(QStringLiteral("2600"));
    clickSave(page, QStringLiteral("Ayarlar kaydedildi"));
    const SavedSettings stored = readStored(*services);
    QCOMPARE(stored.language, QStringLiteral("tr"));
    QCOMPARE(stored.ip, QStringLiteral("192.168.1.20"));
    QCOMPARE(stored.port, qint64(2600));

    // And back.
    QTest::keyClick(language, Qt::Key_Up);
    // Up returns to English, and every text follows.
    QCOMPARE(child<QLabel>(page, "settingsTitle")->text(), QStringLiteral("Settings"));
    QCOMPARE(child<QLabel>(about, "aboutTitle")->text(), QStringLiteral("About"));
    // Two calls, in order.
    QCOMPARE(_locales, (QStringList {QStringLiteral("tr"), QStringLiteral("en")}));
}

void tst_SettingsPage::copiesLogPath()
{
    SettingsPage *page = makePage();
    auto *copy = child<QPushButton>(page, "copyLogPathButton");
    QTRY_VERIFY(copy->isEnabled());
    // Cleared first, so the comparison cannot pass on old contents.
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(copy, Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(),
             services->path() + QStringLiteral("/hl7_auto_log.txt"));
    // The confirmation shows in the window's status bar.
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Path copied to clipboard"));
}

void tst_SettingsPage::opensLogFolder()
{
    // File URLs go to the catcher's open slot instead of the desktop.
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    SettingsPage *page = makePage();
    auto *open = child<QPushButton>(page, "openLogFolderButton");
    QTRY_VERIFY(open->isEnabled());
    QTest::mouseClick(open, Qt::LeftButton);
    // The folder itself, as a local file address.
    QTRY_COMPARE(catcher.urls.size(), 1);
    QCOMPARE(catcher.urls.first().scheme(), QStringLiteral("file"));
    QCOMPARE(catcher.urls.first().toString(), QStringLiteral("file://") + services->path());
    // Unset, so later tests do not send file URLs to a catcher that no longer exists.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

void tst_SettingsPage::autoAckNamedForScreenReaders_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    QTest::newRow("en") << "en"
                        << "Auto ACK"
                        << "Send ACK for incoming messages";
    QTest::newRow("tr") << "tr"
                        << "Otomatik ACK"
                        << "Gelen mesajlar için ACK gönder";
}

void tst_SettingsPage::autoAckNamedForScreenReaders()
{
    QFETCH(QString, language);
    QFETCH(QString, name);
    QFETCH(QString, description);
    SettingsPage *page = makePage();
    // Switched after the page is made, so the names must be set anew on the change.
    switchInterfaceLanguage(language);
    auto *box = child<QCheckBox>(page, "autoAckBox");
    QCOMPARE(box->accessibleName(), name);
    QCOMPARE(box->accessibleDescription(), description);
}

void tst_SettingsPage::ackModeRoundTrips_data()
{
    // The value stored under "ackMode" beside other settings, the entry shown for it, and what
    // Save stores again.
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("entry");
    QTest::newRow("fixed") << QByteArray(R"("fixed")") << "fixed"
                           << "Fixed";
    QTest::newRow("accept") << QByteArray(R"("accept")") << "accept"
                            << "Accept (AA)";
    QTest::newRow("validate") << QByteArray(R"("validate")") << "validate"
                              << "Validate (AA/AE)";
    QTest::newRow("reject") << QByteArray(R"("reject")") << "reject"
                            << "Reject (AR)";
    // Unknown text, other letter case and a number all show Fixed, as does an absent key, and Save
    // writes fixed.
    QTest::newRow("unknown text") << QByteArray(R"("nak")") << "fixed"
                                  << "Fixed";
    QTest::newRow("another case") << QByteArray(R"("ACCEPT")") << "fixed"
                                  << "Fixed";
    QTest::newRow("a number") << QByteArray("1") << "fixed"
                              << "Fixed";
    QTest::newRow("not stored") << QByteArray() << "fixed"
                                << "Fixed";
}

void tst_SettingsPage::ackModeRoundTrips()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, shown);
    QFETCH(QString, entry);
    QByteArray contents = R"({"ip":"10.2.2.2","port":2600,"autoAck":true)";
    // An empty row leaves the key out altogether.
    if (!stored.isEmpty())
        contents += R"(,"ackMode":)" + stored;
    contents += "}";
    QVERIFY(storeSettings(contents));

    SettingsPage *page = makePage();
    QSignalSpy loaded(page, &SettingsPage::settingsLoaded);
    QVERIFY(loaded.wait());
    // An odd mode never keeps the other values from showing.
    QCOMPARE(loaded.at(0).at(0).toBool(), true);
    QCOMPARE(child<QLineEdit>(page, "ipField")->text(), QStringLiteral("10.2.2.2"));
    auto *box = child<QComboBox>(page, "ackModeBox");
    QCOMPARE(box->currentData().toString(), shown);
    QCOMPARE(box->currentText(), entry);
    // Auto ACK is stored on, so the box is enabled.
    QVERIFY(box->isEnabled());

    clickSave(page, QStringLiteral("Settings saved"));
    QCOMPARE(readStored(*services).ackMode, shown);
    const QByteArray json = readAll(services->filePath(QStringLiteral("settings.json")));
    // The raw file is checked too, because readStored passes the mode through ackModeText.
    QVERIFY2(json.contains("\"ackMode\": \"" + shown.toLatin1() + '"'), json.constData());
}

void tst_SettingsPage::ackModeFollowsTheAutoAckBoxAndIsSavedAfterIt()
{
    SettingsPage *page = makePage();
    waitUntilLoaded(page);
    auto *autoAck = child<QCheckBox>(page, "autoAckBox");
    auto *box = child<QComboBox>(page, "ackModeBox");
    // With nothing stored the mode is Fixed, and it is disabled because Auto ACK is off.
    QCOMPARE(box->currentData().toString(), QStringLiteral("fixed"));
    QVERIFY(!box->isEnabled());

    QTest::mouseClick(autoAck, Qt::LeftButton);
    QVERIFY(box->isEnabled());
    // Reached from the tick box with the keyboard, and chosen with it.
    autoAck->setFocus();
    QTest::keyClick(autoAck, Qt::Key_Tab);
    // The tab order goes from the tick box straight to the mode box.
    QCOMPARE(QApplication::focusWidget(), box);
    // Two Downs from Fixed reach Validate.
    QTest::keyClick(box, Qt::Key_Down);
    QTest::keyClick(box, Qt::Key_Down);
    QCOMPARE(box->currentData().toString(), QStringLiteral("validate"));
    // Nothing is stored before Save.
    QCOMPARE(readStored(*services).ackMode, QStringLiteral("fixed"));

    // Unticking disables the choice but keeps it: it is saved as shown.
    QTest::mouseClick(autoAck, Qt::LeftButton);
    QVERIFY(!box->isEnabled());
    QCOMPARE(box->currentData().toString(), QStringLiteral("validate"));
    // Ticked again before saving, so Auto ACK is saved as true.
    QTest::mouseClick(autoAck, Qt::LeftButton);

    clickSave(page, QStringLiteral("Settings saved"));
    const SavedSettings stored = readStored(*services);
    QCOMPARE(stored.autoAck, true);
    QCOMPARE(stored.ackMode, QStringLiteral("validate"));
    // Its place in the saved order: right after "autoAck", before the TLS keys.
    const QByteArray json = readAll(services->filePath(QStringLiteral("settings.json")));
    // Exact text, which also pins the four-space indent and line breaks of the file.
    QVERIFY2(json.contains("\"autoAck\": true,\n    \"ackMode\": \"validate\",\n    \"tls\""),
             json.constData());
}

void tst_SettingsPage::ackModeTranslatedAndNamed_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QStringList>("entries");
    QTest::newRow("en") << "en"
                        << "ACK mode"
                        << QStringList {"Fixed", "Accept (AA)", "Validate (AA/AE)", "Reject (AR)"};
    QTest::newRow("tr") << "tr"
                        << "ACK modu"
                        << QStringList {"Sabit", "Kabul (AA)", "Doğrula (AA/AE)", "Reddet (AR)"};
}

void tst_SettingsPage::ackModeTranslatedAndNamed()
{
    QFETCH(QString, language);
    QFETCH(QString, label);
    QFETCH(QStringList, entries);
    SettingsPage *page = makePage();
    waitUntilLoaded(page);
    auto *box = child<QComboBox>(page, "ackModeBox");
    // Chosen before the switch, to show that retranslating keeps the index.
    box->setCurrentIndex(2);
    switchInterfaceLanguage(language);
    QCOMPARE(box->accessibleName(), label);
    QStringList texts;
    QStringList data;
    for (int i = 0; i < box->count(); ++i) {
        texts << box->itemText(i);
        data << box->itemData(i).toString();
    }
    QCOMPARE(texts, entries);
    // The stored values and the choice do not depend on the language.
    QCOMPARE(data, QStringList({"fixed", "accept", "validate", "reject"}));
    QCOMPARE(box->currentIndex(), 2);
    // The visible label is the box's buddy.
    QVERIFY(labelledBy(page, box, label));
}

namespace {

// Parallel arrays: index i names the field and the Choose button of one path row, in the order
// certificate, key, client CA.
const char *const tlsFieldNames[] = {"tlsCertificateField", "tlsKeyField", "tlsClientCaField"};
const char *const tlsChooseNames[] = {"tlsCertificateChoose", "tlsKeyChoose", "tlsClientCaChoose"};

QStringList tlsFieldTexts(QWidget *page)
{
    QStringList texts;
    for (const char *name : tlsFieldNames)
        texts << findNamed<QLineEdit>(page, name)->text();
    return texts;
}

// Whether the three path rows (field and button) are enabled: all alike, or "mixed".
QString tlsRowsEnabled(QWidget *page)
{
    // One per enabled widget over all six. Fields on and buttons off gives 3, and so "mixed".
    int enabled = 0;
    for (int i = 0; i < 3; ++i) {
        enabled += findNamed<QLineEdit>(page, tlsFieldNames[i])->isEnabled();
        enabled += findNamed<QPushButton>(page, tlsChooseNames[i])->isEnabled();
    }
    return enabled == 6    ? QStringLiteral("enabled")
            : enabled == 0 ? QStringLiteral("disabled")
                           : QStringLiteral("mixed");
}

} // namespace

void tst_SettingsPage::tlsLoadsAndSavesAsShown_data()
{
    // The stored values, what the page shows for them, and what Save stores again: the choice
    // and the paths as shown, also while they are disabled.
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<bool>("boxEnabled");
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QStringList>("paths");

    QTest::newRow("nothing stored")
            << QByteArray("{}") << false << true << "disabled" << QStringList {"", "", ""};
    QTest::newRow("TLS with all three files")
            << QByteArray(R"({"tls":true,"tlsCertificate":"/srv/tls/server.pem",)"
                          R"("tlsKey":"/srv/tls/server.key","tlsClientCa":"/srv/tls/ca.pem"})")
            << true << true << "enabled"
            << QStringList {"/srv/tls/server.pem", "/srv/tls/server.key", "/srv/tls/ca.pem"};
    // Paths are kept while TLS is off. The JSON escapes leave one backslash each, matching the
    // expected C++ string.
    QTest::newRow("TLS off, files kept")
            << QByteArray(R"({"tls":false,"tlsCertificate":"C:\\tls\\server.pem"})") << false
            << true << "disabled" << QStringList {"C:\\tls\\server.pem", "", ""};
    // UDP keeps the tick as stored but disables the box and every row.
    QTest::newRow("TLS on but UDP")
            << QByteArray(R"({"protocol":"UDP","tls":true,"tlsKey":"k.pem"})") << true << false
            << "disabled" << QStringList {"", "k.pem", ""};
}

void tst_SettingsPage::tlsLoadsAndSavesAsShown()
{
    QFETCH(QByteArray, stored);
    QFETCH(bool, ticked);
    QFETCH(bool, boxEnabled);
    QFETCH(QString, rows);
    QFETCH(QStringList, paths);
    QVERIFY(storeSettings(stored));

    SettingsPage *page = makePage();
    QSignalSpy loaded(page, &SettingsPage::settingsLoaded);
    QVERIFY(loaded.wait());
    QCOMPARE(loaded.at(0).at(0).toBool(), true);
    auto *box = child<QCheckBox>(page, "tlsBox");
    QCOMPARE(box->isChecked(), ticked);
    QCOMPARE(box->isEnabled(), boxEnabled);
    QCOMPARE(tlsRowsEnabled(page), rows);
    QCOMPARE(tlsFieldTexts(page), paths);

    clickSave(page, QStringLiteral("Settings saved"));
    // Written back as shown: the tick as text, then the three paths.
    QCOMPARE(readStored(*services).tls, QStringList {ticked ? "true" : "false"} + paths);
}

void tst_SettingsPage::tlsChosenAndSavedAfterAckMode()
{
    SettingsPage *page = makePage();
    // Answers as the operator would in the dialog; an empty one is a cancelled dialog.
    QStringList answers {QStringLiteral("/home/op/tls/server.pem"), QString(),
                         QStringLiteral("/home/op/tls/server.key")};
    QStringList asked;
    // The stub answers in click order. QCOMPARE returns from its enclosing function on failure, so
    // it runs in a void lambda of its own inside this chooser, which must return a QString.
    page->setFileChooser([&](QWidget *parent, const QString &title, const QString &current) {
        [&] {
            QCOMPARE(parent, page);
        }();
        asked << title + QStringLiteral(" | ") + current;
        // The certificate click gets the certificate path, the client CA click the empty answer,
        // and the key click the key path.
        return answers.takeFirst();
    });
    waitUntilLoaded(page);
    auto *box = child<QCheckBox>(page, "tlsBox");
    QCOMPARE(tlsRowsEnabled(page), QStringLiteral("disabled"));
    // Ticking TLS enables all six widgets.
    QTest::mouseClick(box, Qt::LeftButton);
    QVERIFY(box->isChecked());
    QCOMPARE(tlsRowsEnabled(page), QStringLiteral("enabled"));

    QTest::mouseClick(child<QPushButton>(page, "tlsCertificateChoose"), Qt::LeftButton);
    // Cancelled: the typed path stays.
    auto *ca = child<QLineEdit>(page, "tlsClientCaField");
    // Typed before its chooser opens, so the dialog is given this text as its current value, and
    // the cancel keeps it.
    QTest::keyClicks(ca, QStringLiteral("typed-ca.pem"));
    QTest::mouseClick(child<QPushButton>(page, "tlsClientCaChoose"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(page, "tlsKeyChoose"), Qt::LeftButton);
    // Every answer was used, one per click.
    QVERIFY(answers.isEmpty());
    QCOMPARE(asked,
             (QStringList {"Certificate | ", "Client CA (optional) | typed-ca.pem",
                           "Private key | "}));
    // Fields read in certificate, key, client CA order, whatever order they were clicked in.
    QCOMPARE(tlsFieldTexts(page),
             (QStringList {"/home/op/tls/server.pem", "/home/op/tls/server.key", "typed-ca.pem"}));
    // Nothing is stored before Save.
    QCOMPARE(readStored(*services).tls, (QStringList {"false", "", "", ""}));

    // UDP disables the choice and keeps it.
    auto *protocol = child<QComboBox>(page, "protocolBox");
    protocol->setFocus();
    // Down chooses UDP.
    QTest::keyClick(protocol, Qt::Key_Down);
    QVERIFY(!box->isEnabled());
    QVERIFY(box->isChecked());
    QCOMPARE(tlsRowsEnabled(page), QStringLiteral("disabled"));
    // Up returns to TCP, and the rows are enabled again.
    QTest::keyClick(protocol, Qt::Key_Up);
    QVERIFY(box->isEnabled());
    QCOMPARE(tlsRowsEnabled(page), QStringLiteral("enabled"));

    clickSave(page, QStringLiteral("Settings saved"));
    // Written after the ACK mode, in this order, the history's keys after them.
    const QByteArray json = readAll(services->filePath(QStringLiteral("settings.json")));
    // The history keys follow at their defaults: off, 30 days, 1024 MB.
    QVERIFY2(json.endsWith("    \"ackMode\": \"fixed\",\n    \"tls\": true,\n"
                           "    \"tlsCertificate\": \"/home/op/tls/server.pem\",\n"
                           "    \"tlsKey\": \"/home/op/tls/server.key\",\n"
                           "    \"tlsClientCa\": \"typed-ca.pem\",\n"
                           "    \"history\": false,\n    \"historyDays\": 30,\n"
                           "    \"historyMaxMb\": 1024\n}\n"),
             json.constData());
}

void tst_SettingsPage::tlsTranslatedAndNamed_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QString>("choose");
    QTest::newRow("en") << "en"
                        << QStringList {"Certificate", "Private key", "Client CA (optional)"}
                        << "Choose…";
    QTest::newRow("tr") << "tr"
                        << QStringList {"Sertifika", "Özel anahtar", "İstemci CA (isteğe bağlı)"}
                        << "Seç…";
}

void tst_SettingsPage::tlsTranslatedAndNamed()
{
    QFETCH(QString, language);
    QFETCH(QStringList, labels);
    QFETCH(QString, choose);
    SettingsPage *page = makePage();
    switchInterfaceLanguage(language);
    auto *box = child<QCheckBox>(page, "tlsBox");
    // The check box reads TLS in both languages.
    QCOMPARE(box->text(), QStringLiteral("TLS"));
    QCOMPARE(box->accessibleName(), QStringLiteral("TLS"));
    for (int i = 0; i < 3; ++i) {
        auto *field = child<QLineEdit>(page, tlsFieldNames[i]);
        auto *button = child<QPushButton>(page, tlsChooseNames[i]);
        QCOMPARE(field->accessibleName(), labels[i]);
        QCOMPARE(button->text(), choose);
        QCOMPARE(button->accessibleName(), choose);
        // Every Choose button has the same text, so its description names its row.
        QCOMPARE(button->accessibleDescription(), labels[i]);
        QVERIFY2(labelledBy(page, field, labels[i]), qPrintable(labels[i]));
    }
}

void tst_SettingsPage::answerFaultsFollowAutoAckAndRoundTrip_data()
{
    // The fault keys as stored, and what the group shows for them.
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("every");
    // Not stored gives no delay, no fault and every first message.
    QTest::newRow("not stored") << QByteArray() << 0 << "none" << 1;
    QTest::newRow("chosen") << QByteArray(R"(,"faultDelayMs":1500,"fault":"split","faultEvery":3)")
                            << 1500 << "split" << 3;
    // A negative delay, a numeric fault and an every of 0 each fall back to those defaults.
    QTest::newRow("wrong values") << QByteArray(R"(,"faultDelayMs":-4,"fault":7,"faultEvery":0)")
                                  << 0 << "none" << 1;
}

void tst_SettingsPage::answerFaultsFollowAutoAckAndRoundTrip()
{
    QFETCH(QByteArray, stored);
    QFETCH(int, delayMs);
    QFETCH(QString, fault);
    QFETCH(int, every);
    // Auto ACK is stored off, so the group starts disabled.
    QVERIFY(storeSettings(R"({"ip":"10.2.2.2","port":2600,"autoAck":false)" + stored + "}"));
    SettingsPage *page = makePage();
    QSignalSpy loaded(page, &SettingsPage::settingsLoaded);
    QVERIFY(loaded.wait());
    QCOMPARE(loaded.at(0).at(0).toBool(), true);
    QCOMPARE(child<QLineEdit>(page, "ipField")->text(), QStringLiteral("10.2.2.2"));
    auto *group = child<QGroupBox>(page, "answerFaultsGroup");
    auto *delay = child<QSpinBox>(page, "faultDelayBox");
    auto *faultBox = child<QComboBox>(page, "faultBox");
    auto *everyBox = child<QSpinBox>(page, "faultEveryBox");
    QCOMPARE(delay->value(), delayMs);
    QCOMPARE(faultBox->currentData().toString(), fault);
    QCOMPARE(everyBox->value(), every);
    // Faults change answers: without Auto ACK there are none to change.
    QVERIFY(!group->isEnabled());
    QTest::mouseClick(child<QCheckBox>(page, "autoAckBox"), Qt::LeftButton);
    QVERIFY(group->isEnabled());
    // The every-N box is enabled only while a fault is chosen.
    QCOMPARE(everyBox->isEnabled(), fault != u"none");

    // Chosen with the keyboard: the delay typed, the fault picked, every Nth once there is one.
    delay->setFocus();
    // Everything is selected, so the typed 250 replaces the value.
    delay->selectAll();
    QTest::keyClicks(delay, "250");
    faultBox->setFocus();
    // Reset to index 0, so three Downs land on index 3, wrongControlId.
    faultBox->setCurrentIndex(0);
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(faultBox, Qt::Key_Down);
    QCOMPARE(faultBox->currentData().toString(), QStringLiteral("wrongControlId"));
    QVERIFY(everyBox->isEnabled());
    everyBox->setValue(2);
    clickSave(page, QStringLiteral("Settings saved"));
    const QByteArray json = readAll(services->filePath(QStringLiteral("settings.json")));
    // The three keys are saved in this order, one after another.
    QVERIFY2(json.contains("\"faultDelayMs\": 250,\n    \"fault\": \"wrongControlId\",\n    "
                           "\"faultEvery\": 2"),
             json.constData());
}

void tst_SettingsPage::answerFaultsTranslatedAndNamed()
{
    SettingsPage *page = makePage();
    waitUntilLoaded(page);
    auto *group = child<QGroupBox>(page, "answerFaultsGroup");
    auto *faultBox = child<QComboBox>(page, "faultBox");
    QCOMPARE(group->title(), QStringLiteral("Answer faults (for testing)"));
    QVERIFY(labelledBy(page, child<QSpinBox>(page, "faultDelayBox"),
                       QStringLiteral("Delay every answer by")));
    // Entries are reached by index: 5 is the unframed answer, 1 is noAnswer.
    QCOMPARE(faultBox->itemText(5), QStringLiteral("Answer without MLLP framing"));
    switchInterfaceLanguage(QStringLiteral("tr"));
    QCOMPARE(group->title(), QStringLiteral("Yanıt hataları (test için)"));
    QCOMPARE(faultBox->accessibleName(), QStringLiteral("Hata"));
    QCOMPARE(faultBox->itemText(1), QStringLiteral("Yanıt verme"));
    QCOMPARE(child<QSpinBox>(page, "faultEveryBox")->accessibleName(),
             QStringLiteral("Her N. mesaja uygula"));
    // Item data keeps its English codes after the switch.
    QCOMPARE(faultBox->itemData(1).toString(), QStringLiteral("noAnswer"));
}

void tst_SettingsPage::historyLoadsAndSavesAsShown()
{
    QVERIFY(storeSettings(R"({"history": true, "historyDays": 7, "historyMaxMb": 5})"));
    SettingsPage *page = makePage();
    waitUntilLoaded(page);
    auto *box = child<QCheckBox>(page, "historyBox");
    auto *days = child<QSpinBox>(page, "historyDaysBox");
    auto *size = child<QSpinBox>(page, "historyMaxMbBox");
    QTRY_VERIFY(box->isChecked());
    QCOMPARE(days->value(), 7);
    QCOMPARE(size->value(), 5);

    // Off, the limits are kept but cannot be edited; they are saved as shown.
    QTest::mouseClick(box, Qt::LeftButton);
    QVERIFY(!days->isEnabled());
    QVERIFY(!size->isEnabled());
    // Ticked again so the new limits below are taken.
    QTest::mouseClick(box, Qt::LeftButton);
    days->setValue(90);
    size->setValue(2048);
    clickSave(page, QStringLiteral("Settings saved"));
    const QByteArray json = readAll(services->filePath(QStringLiteral("settings.json")));
    QVERIFY2(json.contains("\"history\": true,\n    \"historyDays\": 90,\n"
                           "    \"historyMaxMb\": 2048"),
             json.constData());
}

void tst_SettingsPage::historyReachedByKeyboard()
{
    SettingsPage *page = makePage();
    waitUntilLoaded(page);
    auto *box = child<QCheckBox>(page, "historyBox");
    auto *days = child<QSpinBox>(page, "historyDaysBox");
    auto *size = child<QSpinBox>(page, "historyMaxMbBox");
    // By default the box is off, and the days box is disabled.
    QVERIFY(!box->isChecked());
    QVERIFY(!days->isEnabled());
    box->setFocus();
    // Space ticks the box from the keyboard.
    QTest::keyClick(box, Qt::Key_Space);
    QVERIFY(box->isChecked());
    QTest::keyClick(box, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), days);
    QTest::keyClick(days, Qt::Key_Up);
    // One Up from the default 30 gives 31.
    QCOMPARE(days->value(), 31);
    QTest::keyClick(days, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), size);
}

void tst_SettingsPage::historyNamedForScreenReaders_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("en") << "en"
                        << QStringList {"Keep every packet in the history", "Keep for (days)",
                                        "Largest size (MB)", "Copy Path", "Delete history"};
    QTest::newRow("tr") << "tr"
                        << QStringList {"Her paketi geçmişte sakla", "Saklama süresi (gün)",
                                        "En büyük boyut (MB)", "Yolu Kopyala", "Geçmişi sil"};
}

void tst_SettingsPage::historyNamedForScreenReaders()
{
    QFETCH(QString, language);
    QFETCH(QStringList, names);
    SettingsPage *page = makePage();
    switchInterfaceLanguage(language);
    // Index i of widgets goes with names[i].
    const char *const widgets[] = {"historyBox", "historyDaysBox", "historyMaxMbBox",
                                   "historyCopyPathButton", "deleteHistoryButton"};
    for (int i = 0; i < 5; ++i)
        QCOMPARE(child<QWidget>(page, widgets[i])->accessibleName(), names[i]);
    QVERIFY(labelledBy(page, child<QSpinBox>(page, "historyDaysBox"), names[1]));
    QVERIFY(labelledBy(page, child<QSpinBox>(page, "historyMaxMbBox"), names[2]));
    auto *sizeLabel = child<QLabel>(page, "historySizeLabel");
    // The size label's accessible name follows its text.
    QCOMPARE(sizeLabel->accessibleName(), sizeLabel->text());
}

void tst_SettingsPage::historyFileShownCopiedAndDeletedAfterAsking()
{
    Diagnostics diagnostics;
    HistoryConfig on;
    on.enabled = true;
    // A history store of the test's own, enabled, in the services' environment.
    HistoryStore history(services->app().environment(), diagnostics, on);
    SettingsPage *page = makePage();
    QStringList asked;
    bool agree = false;
    // The stub records each question and answers with agree, so the first delete is declined.
    page->setConfirmer([&](QWidget *, const QString &question) {
        asked << question;
        return agree;
    });
    page->setHistory(&history);
    auto *path = child<QLabel>(page, "historyPathLabel");
    auto *size = child<QLabel>(page, "historySizeLabel");
    auto *copy = child<QPushButton>(page, "historyCopyPathButton");
    auto *erase = child<QPushButton>(page, "deleteHistoryButton");
    // The store's file path shows as soon as it is set.
    QCOMPARE(path->text(), history.filePath());
    QVERIFY(!history.filePath().isEmpty());

    // One received packet, so a history file exists and has a size.
    history.record(Packet::received(Packet::currentTimestamp(), QStringLiteral("TCP"),
                                    QStringLiteral("10.0.0.7"), QStringLiteral("MSH|^~\\&|A")));
    // Waits until the write has reached the file.
    history.waitForWrites();
    // The page is shown anew after the write, and only then is its size label checked.
    page->hide();
    page->show();
    QVERIFY2(size->text().startsWith(QStringLiteral("Size: ")), qPrintable(size->text()));
    QVERIFY(erase->isEnabled());

    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(copy, Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), history.filePath());
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Path copied to clipboard"));

    // Asked first: a no keeps the file.
    QTest::mouseClick(erase, Qt::LeftButton);
    QCOMPARE(asked,
             QStringList {QStringLiteral("Delete every packet kept in the history? This "
                                         "cannot be undone.")});
    // Declined, so the file still exists.
    QVERIFY(QFileInfo::exists(history.filePath()));
    agree = true;
    QTest::mouseClick(erase, Qt::LeftButton);
    QTRY_COMPARE(window->statusBar()->currentMessage(), QStringLiteral("History deleted"));
    // Asked again on the second click.
    QCOMPARE(asked.size(), 2);
    QVERIFY(!QFileInfo::exists(history.filePath()));
    QCOMPARE(size->text(), QStringLiteral("No history file yet"));
    // With no file, there is nothing to delete.
    QVERIFY(!erase->isEnabled());
    // Detached because history is a local destroyed when the function returns, while the page
    // lives on in the window.
    page->setHistory(nullptr);
}

// A full application, needed for widgets and the clipboard.
QTEST_MAIN(tst_SettingsPage)
#include "tst_settings_page.moc"

/*
 * Drives the Send page in a window from the GuiTest harness, both against a ListenerService bound
 * to a loopback port and against bare QTcpServer peers that stay silent or are already closed.
 * Widgets are found by object name. Each test function gets fresh services in init, and cleanup
 * drops them along with the listener and any received packets. startListener routes every packet
 * the listener receives into _received, so a test can compare the bytes that arrived with what was
 * sent. makePage waits until the stored target has loaded before a test touches any field, and
 * runToEnd presses Send and blocks until runFinished. Outcomes are read through SendResultsModel
 * columns, the summary and status labels, and the preferences store.
 */
#include "harness/tls_fixture.h"
#include "l10n/app_localizations.h"
#include "models/packet.h"
#include "models/send_results_csv.h"
#include "pages/language_switch.h"
#include "pages/my_app.h"
#include "pages/send_page.h"
#include "pages/send_results_model.h"
#include "services/diagnostics.h"
#include "services/listener_service.h"
#include "services/packet_stream.h"
#include "services/preferences_store.h"
#include "services/tls_settings.h"
#include "support/gui_test.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableView>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

// Registering AckMode lets it serve as a QTest data column in runAgainstTheListener_data.
Q_DECLARE_METATYPE(AckMode)

namespace {

// Builds one ORU message whose MSH-10 is MSG plus n padded to four digits with zeros, so 3 gives
// MSG0003. Its segments end in CR.
QByteArray message(int n)
{
    return "MSH|^~\\&|MONITOR|ICU|LIS|LAB|20240101120000||ORU^R01|MSG" +
            QByteArray::number(n).rightJustified(4, '0') +
            "|P|2.5.1\rPID|1||12345||DOE^JOHN\rOBX|1|NM|8867-4^Heart rate^LN||72|/min|||||F\r";
}

// Messages as typed into the editor: lines ending in LF.
QString typed(int from, int to)
{
    QString text;
    for (int n = from; n <= to; ++n)
        text += QString::fromLatin1(message(n)).replace(u'\r', u'\n');
    return text;
}

// What a text view shows of `bytes`: its lines one under the other.
QString shown(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes).replace(u'\r', u'\n');
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // Returns false if the file cannot be opened for writing or fewer bytes were written than
    // given.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

// The Send page in a window of its own, against Quillon's own listener and against peers that
// misbehave: its names and keyboard order, the target it stores, the sources it sends, its
// results, Stop, the CSV export and the Turkish texts.
class tst_SendPage : public GuiTest<QMainWindow>
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void defaultsAndNames();
    void keyboardReachesEveryControl();
    void storesTheTargetWhenARunStarts();
    void wrongStoredValuesShowTheirDefaults();
    void runAgainstTheListener_data();
    void runAgainstTheListener();
    void pipelinedRunMatchesAnswersInOrder();
    void stopEndsTheRunAtOnce();
    void refusedConnectionSaysWhy();
    void exportWritesOneRowPerMessage();
    void largePasteIsHeldAsideAndSent();
    void filesAndFolders();
    void loadedPacketsKeepTheirBytesAndSpacing();
    void unreadableTlsFileSaysWhy();
    void tlsRunAgainstTheListener_data();
    void tlsRunAgainstTheListener();
    void turkishTexts();

private:
    SendPage *makePage();
    quint16 startListener(AckMode mode, std::optional<TlsSettings> tls = std::nullopt);
    // Presses Send now and waits for the run's end.
    bool runToEnd(SendPage *page);

    // Diagnostics passed to each listener that startListener constructs.
    Diagnostics _lines;
    // Replaced by each startListener call and released in cleanup.
    std::unique_ptr<ListenerService> _listener;
    // Packets in the order the listener's stream delivered them; the QTRY checks poll it because
    // delivery follows the page's own signals.
    QList<std::shared_ptr<const Packet>> _received;
};

void tst_SendPage::initTestCase()
{
    // Application-wide setup runs once, before the first test function.
    MyApp::setUpApplication(*qApp);
}

void tst_SendPage::init()
{
    // Fresh services per test function; exportWritesOneRowPerMessage expects its CSV under
    // Documents in the services' file path.
    makeServices(QStringLiteral("Documents"));
}

void tst_SendPage::cleanup()
{
    endServices();
    // The listener goes too, so no later test can connect to it, and _received is emptied so each
    // test's counts start at zero.
    _listener.reset();
    _received.clear();
}

SendPage *tst_SendPage::makePage()
{
    // Returns null if the stored target has not loaded within 5 s; every caller follows with
    // QVERIFY(page), which turns that into a failure.
    auto *page = showInWindow(new SendPage(services->app()), QSize(1200, 760));
    if (!QTest::qWaitFor([page] { return page->isTargetLoaded(); }, 5000))
        return nullptr;
    return page;
}

quint16 tst_SendPage::startListener(AckMode mode, std::optional<TlsSettings> tls)
{
    // A new listener replaces any earlier one made in the same test function.
    _listener = std::make_unique<ListenerService>(_lines);
    _listener->setAutoAck(true);
    _listener->setAckMode(mode);
    _listener->setTls(std::move(tls));
    // Each received packet is appended in arrival order, which the tests match to send order index
    // by index.
    _listener->packetStream()->subscribe(this, [this](const std::shared_ptr<const Packet> &packet) {
        _received.append(packet);
    });
    QString status;
    // Port 0 lets the system pick a free port, which boundPort reports afterwards.
    _listener->startTCP(QStringLiteral("127.0.0.1"), 0,
                        [&status](const QString &text) { status = text; });
    // The status callback firing marks the start attempt as over. No status within 10 s, or a
    // status with the listener not running, returns 0, which every caller rejects with
    // QVERIFY(port != 0).
    if (!QTest::qWaitFor([&status] { return !status.isEmpty(); }, 10000) || !_listener->isRunning())
        return 0;
    return _listener->boundPort();
}

bool tst_SendPage::runToEnd(SendPage *page)
{
    // The spy exists before the click, so a run that ends during the click itself is still
    // counted; that is why count is checked before waiting up to 30 s.
    QSignalSpy finished(page, &SendPage::runFinished);
    QTest::mouseClick(find<QPushButton>(QStringLiteral("sendButton")), Qt::LeftButton);
    return finished.count() > 0 || finished.wait(30000);
}

void tst_SendPage::defaultsAndNames()
{
    SendPage *page = makePage();
    QVERIFY(page);
    // Fresh services hold no stored target, so each field here shows its built-in default.
    QCOMPARE(find<QLineEdit>(QStringLiteral("sendHostField"))->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(find<QSpinBox>(QStringLiteral("sendPortField"))->value(), 2575);
    auto *framing = find<QComboBox>(QStringLiteral("sendFramingBox"));
    QCOMPARE(framing->currentText(), QStringLiteral("MLLP"));
    QCOMPARE(framing->itemText(1), QStringLiteral("Unframed"));
    QCOMPARE(find<QDoubleSpinBox>(QStringLiteral("sendTimeoutField"))->value(), 10.0);
    QVERIFY(!find<QCheckBox>(QStringLiteral("sendTlsBox"))->isChecked());
    // The CA path field stays hidden while TLS is off.
    QVERIFY(!find<QLineEdit>(QStringLiteral("sendServerCaField"))->isVisible());
    QVERIFY(!find<QCheckBox>(QStringLiteral("freshHeaderBox"))->isChecked());
    QVERIFY(!find<QCheckBox>(QStringLiteral("exactBytesBox"))->isChecked());
    // The received spacing is a choice for packets from the list alone.
    QVERIFY(!find<QComboBox>(QStringLiteral("replayBox"))->isVisible());

    auto *editor = find<QPlainTextEdit>(QStringLiteral("messageEditor"));
    QCOMPARE(editor->accessibleName(), QStringLiteral("Message to send"));
    // The editor must use the platform's fixed-width font family, not the default UI font.
    QCOMPARE(editor->font().family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    QVERIFY(!editor->isReadOnly());
    auto *send = find<QPushButton>(QStringLiteral("sendButton"));
    QCOMPARE(send->text(), QStringLiteral("Send now"));
    QCOMPARE(send->accessibleName(), QStringLiteral("Send now"));
    // Send is enabled even though the count label says nothing will be sent.
    QVERIFY(send->isEnabled());
    QVERIFY(!find<QPushButton>(QStringLiteral("stopSendingButton"))->isEnabled());
    QVERIFY(!find<QPushButton>(QStringLiteral("exportCsvButton"))->isEnabled());
    QCOMPARE(find<QLabel>(QStringLiteral("sendCount"))->text(),
             QStringLiteral("No line begins with MSH: nothing will be sent"));

    // The results are a table over a model of their own, not one item per row.
    auto *table = find<QTableView>(QStringLiteral("sendResults"));
    // qobject_cast yields null unless the table's model is a SendResultsModel.
    QVERIFY(qobject_cast<SendResultsModel *>(table->model()));
    QCOMPARE(table->accessibleName(), QStringLiteral("Results"));
    QCOMPARE(table->model()->headerData(SendResultsModel::Outcome, Qt::Horizontal).toString(),
             QStringLiteral("Outcome"));

    // Every control is named for screen readers by its visible text.
    const QList<QAbstractButton *> buttons = page->findChildren<QAbstractButton *>();
    for (QAbstractButton *button : buttons) {
        // Buttons with empty text have nothing to match and are skipped.
        if (button->text().isEmpty())
            continue;
        QVERIFY2(button->accessibleName() == button->text(), qPrintable(button->objectName()));
    }
    const QList<QLabel *> labels = page->findChildren<QLabel *>();
    for (QLabel *label : labels) {
        // Only labels with a buddy are checked: the buddy's accessible name must equal the label's
        // text.
        if (label->buddy() && !label->text().isEmpty())
            QVERIFY2(label->buddy()->accessibleName() == label->text(), qPrintable(label->text()));
    }
    // These fields need some accessible name; the checks below pin three of them exactly.
    for (const char *name : {"sendHostField", "sendPortField", "sendFramingBox", "sendTimeoutField",
                             "repeatField", "intervalField", "inFlightField", "replayBox"})
        QVERIFY2(!find<QWidget>(QString::fromLatin1(name))->accessibleName().isEmpty(), name);
    QCOMPARE(find<QSpinBox>(QStringLiteral("intervalField"))->accessibleName(),
             QStringLiteral("Interval (ms)"));
    // In flight starts at 1; pipelinedRunMatchesAnswersInOrder raises it to 4.
    QCOMPARE(find<QSpinBox>(QStringLiteral("inFlightField"))->value(), 1);
    QCOMPARE(find<QSpinBox>(QStringLiteral("inFlightField"))->accessibleName(),
             QStringLiteral("In flight"));
    QCOMPARE(find<QDoubleSpinBox>(QStringLiteral("sendTimeoutField"))->accessibleName(),
             QStringLiteral("Timeout (s)"));
}

void tst_SendPage::keyboardReachesEveryControl()
{
    SendPage *page = makePage();
    QVERIFY(page);
    // Key clicks move focus only in an active window, so the loop below would reach nothing
    // without this wait.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    // With TLS on and packets loaded, every control of the page is in use.
    find<QCheckBox>(QStringLiteral("sendTlsBox"))->setChecked(true);
    page->loadPackets(
            {Packet::received(Packet::currentTimestamp(), QStringLiteral("TCP"),
                              QStringLiteral("127.0.0.1"), QString::fromLatin1(message(1)))});
    auto *host = find<QLineEdit>(QStringLiteral("sendHostField"));
    host->setFocus(Qt::TabFocusReason);
    QVERIFY(host->hasFocus());

    QSet<QWidget *> reached {host};
    // 100 Tab presses are far more than the 23 named controls, so the chain wraps around and every
    // stop in it is recorded.
    for (int i = 0; i < 100; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached.insert(QApplication::focusWidget());
    }
    const QStringList names {"sendHostField",
                             "sendPortField",
                             "sendFramingBox",
                             "sendTimeoutField",
                             "sendTlsBox",
                             "sendServerCaField",
                             "sendServerCaChoose",
                             "sendClientCertificateField",
                             "sendClientCertificateChoose",
                             "sendClientKeyField",
                             "sendClientKeyChoose",
                             "openFilesButton",
                             "openFolderButton",
                             "useEditorButton",
                             "messageEditor",
                             "freshHeaderBox",
                             "repeatField",
                             "inFlightField",
                             "replayBox",
                             "sendButton",
                             "sendResults",
                             "sentText",
                             "answerText"};
    for (const QString &name : names)
        QVERIFY2(reached.contains(find<QWidget>(name)), qPrintable(name));
    // And nothing the keyboard could use is left out.
    const QList<QWidget *> widgets = page->findChildren<QWidget *>();
    for (QWidget *widget : widgets) {
        // Any visible, enabled widget that takes Tab focus must have been reached. Widgets with a
        // focus proxy are skipped because focus lands on the proxy instead.
        if (widget->isVisibleTo(page) && widget->isEnabled() &&
            (widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy())
            QVERIFY2(reached.contains(widget),
                     qPrintable(widget->objectName() + QLatin1Char(' ') +
                                widget->metaObject()->className()));
    }
}

void tst_SendPage::storesTheTargetWhenARunStarts()
{
    const quint16 port = startListener(AckMode::Accept);
    QVERIFY(port != 0);
    SendPage *page = makePage();
    QVERIFY(page);
    find<QLineEdit>(QStringLiteral("sendHostField"))->setText(QStringLiteral(" 127.0.0.1 "));
    find<QSpinBox>(QStringLiteral("sendPortField"))->setValue(port);
    // 2.5 s is stored in milliseconds, as 2500 under sendTimeoutMs.
    find<QDoubleSpinBox>(QStringLiteral("sendTimeoutField"))->setValue(2.5);
    find<QCheckBox>(QStringLiteral("sendTlsBox"))->setChecked(true);
    find<QLineEdit>(QStringLiteral("sendServerCaField"))->setText(QStringLiteral("/ca/none.pem"));
    find<QLineEdit>(QStringLiteral("sendClientKeyField"))->setText(QStringLiteral("client.key"));
    // TLS off again: the paths are kept all the same.
    find<QCheckBox>(QStringLiteral("sendTlsBox"))->setChecked(false);
    find<QPlainTextEdit>(QStringLiteral("messageEditor"))->setPlainText(typed(1, 1));
    QVERIFY(runToEnd(page));
    // A run against the listener with an accepting mode must complete before the stored values are
    // checked.
    QCOMPARE(page->sender().end(), SendEnd::Completed);

    PreferencesStore &store = services->store();
    // The first read polls until the host appears; the remaining keys are compared right after it.
    QTRY_COMPARE(store.text(QStringLiteral("sendHost")).value(),
                 std::optional<QString>(QStringLiteral("127.0.0.1")));
    QCOMPARE(store.integer(QStringLiteral("sendPort")).value(), std::optional<qint64>(port));
    // Framing is stored as the key mllp, not as the displayed text MLLP.
    QCOMPARE(store.text(QStringLiteral("sendFraming")).value(),
             std::optional<QString>(QStringLiteral("mllp")));
    QCOMPARE(store.integer(QStringLiteral("sendTimeoutMs")).value(), std::optional<qint64>(2500));
    QCOMPARE(store.boolean(QStringLiteral("sendTls")).value(), std::optional<bool>(false));
    QCOMPARE(store.text(QStringLiteral("sendServerCa")).value(),
             std::optional<QString>(QStringLiteral("/ca/none.pem")));
    // The client certificate field was never filled, so an empty string is stored rather than
    // nothing.
    QCOMPARE(store.text(QStringLiteral("sendClientCertificate")).value(),
             std::optional<QString>(QString()));
    QCOMPARE(store.text(QStringLiteral("sendClientKey")).value(),
             std::optional<QString>(QStringLiteral("client.key")));

    // As after a restart, a new page shows them.
    services->waitForFiles();
    window.reset();
    services->reopenSettings();
    page = makePage();
    QVERIFY(page);
    QCOMPARE(find<QSpinBox>(QStringLiteral("sendPortField"))->value(), int(port));
    QCOMPARE(find<QDoubleSpinBox>(QStringLiteral("sendTimeoutField"))->value(), 2.5);
    QCOMPARE(find<QLineEdit>(QStringLiteral("sendServerCaField"))->text(),
             QStringLiteral("/ca/none.pem"));
    // The TLS box comes back unchecked, matching the stored false, while the CA path survives.
    QVERIFY(!find<QCheckBox>(QStringLiteral("sendTlsBox"))->isChecked());
}

void tst_SendPage::wrongStoredValuesShowTheirDefaults()
{
    // Every entry but sendClientKey is unusable: an empty host, port 70000 beyond the port range,
    // an unknown framing, the timeout and TLS choice as strings, and the CA path as a number.
    QVERIFY(writeFile(services->filePath(QStringLiteral("settings.json")),
                      R"({"sendHost":"","sendPort":70000,"sendFraming":"x",)"
                      R"("sendTimeoutMs":"a","sendTls":"yes","sendServerCa":3,)"
                      R"("sendClientKey":"k.pem"})"));
    SendPage *page = makePage();
    QVERIFY(page);
    QCOMPARE(find<QLineEdit>(QStringLiteral("sendHostField"))->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(find<QSpinBox>(QStringLiteral("sendPortField"))->value(), 2575);
    QCOMPARE(find<QComboBox>(QStringLiteral("sendFramingBox"))->currentIndex(), 0);
    QCOMPARE(find<QDoubleSpinBox>(QStringLiteral("sendTimeoutField"))->value(), 10.0);
    QCOMPARE(find<QLineEdit>(QStringLiteral("sendServerCaField"))->text(), QString());
    // The one valid entry is kept even though its neighbours were rejected.
    QCOMPARE(find<QLineEdit>(QStringLiteral("sendClientKeyField"))->text(),
             QStringLiteral("k.pem"));
    // A TLS choice that cannot be read shows as on, and says so: never plain text unseen.
    auto *tls = find<QCheckBox>(QStringLiteral("sendTlsBox"));
    QVERIFY(tls->isChecked());
    auto *status = find<QLabel>(QStringLiteral("sendStatus"));
    QVERIFY2(status->text().contains(
                     QStringLiteral("The stored TLS choice could not be read: TLS is on")),
             qPrintable(status->text()));
    // The note lives in the status label, whose accessible name follows its text.
    QCOMPARE(status->accessibleName(), status->text());
    // The operator's own choice ends the note.
    tls->setChecked(false);
    // Unchecking the box removes every mention of TLS from the status.
    QVERIFY(!status->text().contains(QStringLiteral("TLS")));
}

void tst_SendPage::runAgainstTheListener_data()
{
    QTest::addColumn<AckMode>("mode");
    QTest::addColumn<QString>("summary");
    // Only the summary up to p50 is compared, because the latency figures after it change from run
    // to run.
    QTest::newRow("accept") << AckMode::Accept
                            << QStringLiteral("3 sent · 3 AA · 0 unanswered · p50 ");
    QTest::newRow("reject") << AckMode::Reject
                            << QStringLiteral("3 sent · 3 AR · 0 unanswered · p50 ");
    // In Fixed mode every answer's MSA-2 differs from the control ID sent, so each of the three
    // rows is flagged and the summary counts three.
    QTest::newRow("fixed") << AckMode::Fixed
                           << QStringLiteral("3 sent · 3 AA · 0 unanswered · 3 MSA-2 differs · "
                                             "p50 ");
}

void tst_SendPage::runAgainstTheListener()
{
    QFETCH(AckMode, mode);
    QFETCH(QString, summary);
    const quint16 port = startListener(mode);
    QVERIFY(port != 0);
    SendPage *page = makePage();
    QVERIFY(page);
    // The tester checks every signal and index the model produces during the run and fails the
    // test on any inconsistency.
    QAbstractItemModelTester tester(page->resultsModel(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    find<QSpinBox>(QStringLiteral("sendPortField"))->setValue(port);
    find<QPlainTextEdit>(QStringLiteral("messageEditor"))->setPlainText(typed(1, 3));
    // Polls until the page has counted the three messages in the new editor text.
    QTRY_COMPARE(page->messageCount(), std::optional<qint64>(3));
    QCOMPARE(find<QLabel>(QStringLiteral("sendCount"))->text(),
             QStringLiteral("3 message(s) will be sent"));

    QVERIFY(runToEnd(page));
    QCOMPARE(page->sender().end(), SendEnd::Completed);
    auto *table = find<QTableView>(QStringLiteral("sendResults"));
    QAbstractItemModel *model = table->model();
    QCOMPARE(model->rowCount(), 3);
    const QString code = mode == AckMode::Reject ? QStringLiteral("AR") : QStringLiteral("AA");
    for (int row = 0; row < 3; ++row) {
        QCOMPARE(model->index(row, SendResultsModel::Number).data().toString(),
                 QString::number(row + 1));
        QCOMPARE(model->index(row, SendResultsModel::ControlId).data().toString(),
                 QStringLiteral("MSG000%1").arg(row + 1));
        QCOMPARE(model->index(row, SendResultsModel::Code).data().toString(), code);
        QCOMPARE(model->index(row, SendResultsModel::Mismatch).data().toString(),
                 mode == AckMode::Fixed ? QStringLiteral("≠") : QString());
        QVERIFY(!model->index(row, SendResultsModel::Latency).data().toString().isEmpty());
        QCOMPARE(model->index(row, SendResultsModel::Outcome).data().toString(),
                 QStringLiteral("Answered"));
    }
    if (mode == AckMode::Fixed)
        QCOMPARE(model->index(0, SendResultsModel::Mismatch).data(Qt::AccessibleTextRole),
                 QVariant(QStringLiteral("MSA-2 differs")));
    auto *line = find<QLabel>(QStringLiteral("sendSummary"));
    QVERIFY2(line->text().startsWith(summary), qPrintable(line->text()));
    // The summary goes on to p95, so both percentiles are shown in milliseconds.
    QVERIFY(line->text().contains(QStringLiteral(" ms · p95 ")));
    QCOMPARE(line->accessibleName(), line->text());
    auto *progress = find<QProgressBar>(QStringLiteral("sendProgress"));
    QCOMPARE(progress->value(), 3);
    QCOMPARE(progress->maximum(), 3);
    QCOMPARE(find<QLabel>(QStringLiteral("sendStatus"))->text(), QStringLiteral("Done"));

    // The listener got the editor's text with its lines ending in CR.
    QTRY_COMPARE(_received.size(), 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(_received.at(i)->rawData().toLatin1(), message(i + 1));

    // A row shows what was sent and what came back, side by side.
    table->setFocus();
    table->selectRow(1);
    // sentText shows row 1's bytes with CR turned into line breaks, the same form shown() builds.
    QCOMPARE(find<QPlainTextEdit>(QStringLiteral("sentText"))->toPlainText(), shown(message(2)));
    const QString answer = find<QPlainTextEdit>(QStringLiteral("answerText"))->toPlainText();
    QVERIFY2(answer.startsWith(QStringLiteral("MSH|")), qPrintable(answer));
    // The answer pane holds the listener's full reply, header first, with the MSA code the mode
    // sets.
    QVERIFY2(answer.contains(QStringLiteral("MSA|") + code), qPrintable(answer));
    // The arrow keys go from row to row.
    QTest::keyClick(table, Qt::Key_Down);
    QCOMPARE(find<QPlainTextEdit>(QStringLiteral("sentText"))->toPlainText(), shown(message(3)));
}

void tst_SendPage::pipelinedRunMatchesAnswersInOrder()
{
    const quint16 port = startListener(AckMode::Accept);
    QVERIFY(port != 0);
    SendPage *page = makePage();
    QVERIFY(page);
    find<QSpinBox>(QStringLiteral("sendPortField"))->setValue(port);
    // Up to 4 messages may await answers at once, and five messages repeated twice make 10 sends.
    find<QSpinBox>(QStringLiteral("inFlightField"))->setValue(4);
    find<QSpinBox>(QStringLiteral("repeatField"))->setValue(2);
    find<QPlainTextEdit>(QStringLiteral("messageEditor"))->setPlainText(typed(1, 5));
    QTRY_COMPARE(page->messageCount(), std::optional<qint64>(5));
    // Ctrl+Enter sends from the editor, where Enter alone begins a new line.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    auto *editor = find<QPlainTextEdit>(QStringLiteral("messageEditor"));
    editor->setFocus();
    QSignalSpy finished(page, &SendPage::runFinished);
    QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
    // Right after the key press the run is either still going or has already finished; either way,
    // Ctrl+Enter started it.
    QVERIFY(page->isRunning() || finished.count() > 0);
    QVERIFY(finished.count() > 0 || finished.wait(30000));
    // The key press must not have added a line to the editor.
    QCOMPARE(editor->toPlainText(), typed(1, 5));
    QCOMPARE(page->sender().end(), SendEnd::Completed);
    QCOMPARE(page->sender().options().inFlight, 4);
    // Each answer belongs to its own message: MSA-2 is the control ID sent, row by row.
    SendResultsModel *model = page->resultsModel();
    QCOMPARE(model->rowCount(), 10);
    for (int row = 0; row < 10; ++row) {
        QCOMPARE(model->index(row, SendResultsModel::ControlId).data().toString(),
                 QStringLiteral("MSG000%1").arg(row % 5 + 1));
        QCOMPARE(model->index(row, SendResultsModel::Code).data().toString(), QStringLiteral("AA"));
        QCOMPARE(model->index(row, SendResultsModel::Mismatch).data().toString(), QString());
    }
    QVERIFY(find<QLabel>(QStringLiteral("sendSummary"))
                    ->text()
                    .startsWith(QStringLiteral("10 sent · 10 AA · 0 unanswered")));
    QTRY_COMPARE(_received.size(), 10);
}

void tst_SendPage::stopEndsTheRunAtOnce()
{
    // A peer that takes the messages and never answers.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    QByteArray got;
    QList<QTcpSocket *> peers;
    // Each accepted connection is kept in peers, and its bytes are appended to got. The lambdas
    // capture locals by reference, which hold until this function returns.
    connect(&silent, &QTcpServer::newConnection, this, [&] {
        QTcpSocket *peer = silent.nextPendingConnection();
        peers.append(peer);
        connect(peer, &QTcpSocket::readyRead, this, [&got, peer] { got += peer->readAll(); });
    });
    SendPage *page = makePage();
    QVERIFY(page);
    find<QSpinBox>(QStringLiteral("sendPortField"))->setValue(silent.serverPort());
    find<QPlainTextEdit>(QStringLiteral("messageEditor"))->setPlainText(typed(1, 5));
    QTRY_COMPARE(page->messageCount(), std::optional<qint64>(5));
    QSignalSpy finished(page, &SendPage::runFinished);
    auto *send = find<QPushButton>(QStringLiteral("sendButton"));
    send->setFocus();
    // Space on the focused button starts the run just as a click would.
    QTest::keyClick(send, Qt::Key_Space);
    auto *stop = find<QPushButton>(QStringLiteral("stopSendingButton"));
    QVERIFY(stop->isEnabled());
    QVERIFY(!send->isEnabled());
    // The keyboard followed the run to Stop.
    QVERIFY(stop->hasFocus());
    // Waits until the peer holds the closing bytes of one framed message; with no answer coming,
    // the run now sits waiting on it.
    QTRY_VERIFY(got.endsWith("\x1c\r"));

    QTest::keyClick(stop, Qt::Key_Space);
    // Stop ends the run within the key press: runFinished has fired exactly once, with
    // SendEnd::Stopped as its argument.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().value<SendEnd>(), SendEnd::Stopped);
    // Only the one message that went out before Stop has a row, marked Stopped and counted as
    // unanswered.
    QCOMPARE(page->resultsModel()->rowCount(), 1);
    QCOMPARE(page->resultsModel()->index(0, SendResultsModel::Outcome).data().toString(),
             QStringLiteral("Stopped"));
    QCOMPARE(find<QLabel>(QStringLiteral("sendStatus"))->text(), QStringLiteral("Stopped"));
    QCOMPARE(find<QLabel>(QStringLiteral("sendSummary"))->text(),
             QStringLiteral("1 sent · 1 unanswered"));
    QVERIFY(send->isEnabled());
    QVERIFY(!stop->isEnabled());
    // Focus returns to Send once the run is over.
    QVERIFY(send->hasFocus());
    // Nothing more goes out.
    const QByteArray before = got;
    // A 100 ms wait would let any message still queued reach got.
    QTest::qWait(100);
    QCOMPARE(got, before);
    qDeleteAll(peers);
}

void tst_SendPage::refusedConnectionSaysWhy()
{
    // A port nothing listens on: bound, then closed.
    quint16 port = 0;
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        port = closed.serverPort();
    }
    SendPage *page = makePage();
    QVERIFY(page);
    find<QSpinBox>(QStringLiteral("sendPortField"))->setValue(port);
    find<QPlainTextEdit>(QStringLiteral("messageEditor"))->setPlainText(typed(1, 2));
    QTRY_COMPARE(page->messageCount(), std::optional<qint64>(2));
    QVERIFY(runToEnd(page));
    QCOMPARE(page->sender().end(), SendEnd::ConnectionFailed);
    // The failed connection gives a single row rather than one per message, and the summary shows
    // 0 sent and 1 unanswered.
    QCOMPARE(page->resultsModel()->rowCount(), 1);
    QCOMPARE(page->resultsModel()->index(0, SendResultsModel::Outcome).data().toString(),
             QStringLiteral("Connection refused"));
    // The code column shows a dash where no answer arrived.
    QCOMPARE(page->resultsModel()->index(0, SendResultsModel::Code).data().toString(),
             QStringLiteral("—"));
    QVERIFY2(find<QLabel>(QStringLiteral("sendStatus"))
                     ->text()
                     .startsWith(QStringLiteral("The run ended: ")),
             qPrintable(find<QLabel>(QStringLiteral("sendStatus"))->text()));
    QCOMPARE(find<QLabel>(QStringLiteral("sendSummary"))->text(),
             QStringLiteral("0 sent · 1 unanswered"));
}

void tst_SendPage::exportWritesOneRowPerMessage()
{
    const quint16 port = startListener(AckMode::Accept);
    QVERIFY(port != 0);
    SendPage *page = makePage();
    QVERIFY(page);
    find<QSpinBox>(QStringLiteral("sendPortField"))->setValue(port);
    find<QPlainTextEdit>(QStringLiteral("messageEditor"))->setPlainText(typed(1, 3));
    QTRY_COMPARE(page->messageCount(), std::optional<qint64>(3));
    QVERIFY(runToEnd(page));
    // The clock is fixed only after the run, so the export's file name carries this exact number
    // and the expected path can be built from it.
    services->setClock(1700000000000);

    QSignalSpy exported(page, &SendPage::exportFinished);
    auto *button = find<QPushButton>(QStringLiteral("exportCsvButton"));
    QVERIFY(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(exported.count() > 0 || exported.wait(10000));
    // exportFinished carries an Outcome<QString>: the path on success, or an error text that the
    // next check prints.
    const auto path = exported.first().first().value<Outcome<QString>>();
    QVERIFY2(path.ok(), qPrintable(path.error()));
    const QString expectedPath =
            services->filePath(QStringLiteral("Documents/hl7_send_results_1700000000000.csv"));
    QCOMPARE(path.value(), expectedPath);
    // The window's status bar reports the saved path.
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Saved to: ") + expectedPath);

    QFile file(expectedPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Exactly the page's results, one row each.
    QByteArray expected = SendResultsCsv::header();
    // The expected bytes come from SendResultsCsv itself over the page's results, so the file must
    // match that format byte for byte.
    SendResultsCsv::appendRows(page->sender().results(), 0, 3, expected);
    QCOMPARE(bytes, expected);
    const QList<QByteArray> lines = bytes.split('\n');
    QCOMPARE(lines.size(), 5); // the header, three rows, nothing after the last line end
    // The backreference \1 ties the control ID to the row number, so row 2 must carry MSG0002.
    // Each line ends in CR because the bytes were split on LF alone.
    const QRegularExpression row(
            QStringLiteral("^(\\d),\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}"
                           "(Z|[+-]\\d\\d:\\d\\d),MSG000\\1,\\d+,AA,yes,\\d+\\.\\d{3},answered,,"
                           "\\d+,no\\r$"));
    for (int i = 1; i <= 3; ++i)
        QVERIFY2(row.match(QString::fromUtf8(lines.at(i))).hasMatch(), lines.at(i).constData());
}

void tst_SendPage::largePasteIsHeldAsideAndSent()
{
    const quint16 port = startListener(AckMode::Accept);
    QVERIFY(port != 0);
    SendPage *page = makePage();
    QVERIFY(page);
    find<QSpinBox>(QStringLiteral("sendPortField"))->setValue(port);
    auto *editor = find<QPlainTextEdit>(QStringLiteral("messageEditor"));
    editor->setPlainText(QStringLiteral("typed by hand"));

    // Past the editor's limit: held as pasted, its beginning shown.
    QByteArray pasted;
    int messages = 0;
    // Messages are added until the text is just past maxEditorPaste, so their exact count is known
    // for the checks after the run.
    while (pasted.size() <= SendPage::maxEditorPaste)
        pasted += message(++messages);
    auto *mime = new QMimeData;
    mime->setText(QString::fromLatin1(pasted));
    QApplication::clipboard()->setMimeData(mime);
    editor->setFocus();
    editor->moveCursor(QTextCursor::End);
    // The paste goes past the limit, so the source switches to Pasted and the editor turns
    // read-only. It shows at most maxShownText characters; characterCount also counts the
    // document's final paragraph separator, hence the + 1.
    editor->paste();
    QCOMPARE(page->source(), SendPage::Source::Pasted);
    QVERIFY(editor->isReadOnly());
    QVERIFY(editor->document()->characterCount() <= SendPage::maxShownText + 1);
    QVERIFY(editor->toPlainText().startsWith(QStringLiteral("MSH|")));
    QVERIFY(find<QLabel>(QStringLiteral("sendSourceLabel"))
                    ->text()
                    .startsWith(QStringLiteral("Pasted text of ")));
    QTRY_COMPARE(page->messageCount(), std::optional<qint64>(messages));

    QVERIFY(runToEnd(page));
    QCOMPARE(page->sender().end(), SendEnd::Completed);
    QCOMPARE(page->resultsModel()->rowCount(), messages);
    QCOMPARE(page->sender().results().count(SendOutcome::Answered), messages);
    QTRY_COMPARE(_received.size(), messages);
    // The last message arrived whole, so the full pasted text was sent, not just the part shown.
    QCOMPARE(_received.last()->rawData().toLatin1(), message(messages));

    // Back to the editor: the typed text is still there.
    QTest::mouseClick(find<QPushButton>(QStringLiteral("useEditorButton")), Qt::LeftButton);
    QCOMPARE(page->source(), SendPage::Source::Editor);
    QVERIFY(!editor->isReadOnly());
    // useEditorButton brings back the text typed before the paste, and messageCount drops to 0
    // since that text has no MSH line.
    QCOMPARE(editor->toPlainText(), QStringLiteral("typed by hand"));
    QTRY_COMPARE(page->messageCount(), std::optional<qint64>(0));
}

void tst_SendPage::filesAndFolders()
{
    const quint16 port = startListener(AckMode::Accept);
    QVERIFY(port != 0);
    QDir folder(services->filePath(QStringLiteral("samples")));
    QVERIFY(folder.mkpath(QStringLiteral(".")));
    // a.hl7 holds two messages back to back, b.hl7 one message with LF line ends, and c.txt no
    // message at all.
    QVERIFY(writeFile(folder.filePath(QStringLiteral("a.hl7")), message(1) + message(2)));
    QVERIFY(writeFile(folder.filePath(QStringLiteral("b.hl7")),
                      QByteArray(message(3)).replace('\r', '\n')));
    QVERIFY(writeFile(folder.filePath(QStringLiteral("c.txt")), "no message here\n"));
    SendPage *page = makePage();
    QVERIFY(page);
    QStringList asked;
    // The choosers stand in for the dialogs. The single-file chooser is not needed here; the files
    // chooser returns b before a, and the folder chooser returns the samples folder. Both record
    // the title they were asked with.
    page->setChoosers(
            {},
            [&](QWidget *, const QString &title) {
                asked << title;
                return QStringList {folder.filePath(QStringLiteral("b.hl7")),
                                    folder.filePath(QStringLiteral("a.hl7"))};
            },
            [&](QWidget *, const QString &title) {
                asked << title;
                return folder.path();
            });
    find<QSpinBox>(QStringLiteral("sendPortField"))->setValue(port);

    QTest::mouseClick(find<QPushButton>(QStringLiteral("openFilesButton")), Qt::LeftButton);
    QCOMPARE(page->source(), SendPage::Source::Files);
    // One message from b and two from a make three.
    QTRY_COMPARE(page->messageCount(), std::optional<qint64>(3));
    find<QSpinBox>(QStringLiteral("repeatField"))->setValue(2);
    // With repeat set to 2, the label shows the product: 3 × 2 = 6.
    QCOMPARE(find<QLabel>(QStringLiteral("sendCount"))->text(),
             QStringLiteral("3 message(s) × 2 = 6 will be sent"));
    QVERIFY(runToEnd(page));
    QCOMPARE(page->resultsModel()->rowCount(), 6);
    // In the order chosen: b first.
    QCOMPARE(page->resultsModel()->index(0, SendResultsModel::ControlId).data().toString(),
             QStringLiteral("MSG0003"));
    QCOMPARE(find<QProgressBar>(QStringLiteral("sendProgress"))->maximum(), 6);

    // A folder: its files in name order; one without a message is named, nothing sent from it.
    find<QSpinBox>(QStringLiteral("repeatField"))->setValue(1);
    QTest::mouseClick(find<QPushButton>(QStringLiteral("openFolderButton")), Qt::LeftButton);
    // The folder gives a.hl7 and b.hl7 in name order, three messages in all; c.txt adds none.
    QTRY_COMPARE(page->messageCount(), std::optional<qint64>(3));
    QCOMPARE(asked, (QStringList {QStringLiteral("Open files…"), QStringLiteral("Open folder…")}));
    QVERIFY(runToEnd(page));
    QCOMPARE(page->resultsModel()->rowCount(), 3);
    QCOMPARE(page->resultsModel()->index(0, SendResultsModel::ControlId).data().toString(),
             QStringLiteral("MSG0001"));
    const QString status = find<QLabel>(QStringLiteral("sendStatus"))->text();
    // The file without a message is named in the status with native separators.
    QVERIFY2(status.contains(QDir::toNativeSeparators(folder.filePath(QStringLiteral("c.txt"))) +
                             QStringLiteral(": no line begins with MSH; nothing sent from it")),
             qPrintable(status));
    // The sent text of a file's message is read back from the file.
    find<QTableView>(QStringLiteral("sendResults"))->selectRow(2);
    // Row 2 is MSG0003 from b.hl7, since a.hl7 filled rows 0 and 1. Its LF line ends show the same
    // as CR would after shown().
    QCOMPARE(find<QPlainTextEdit>(QStringLiteral("sentText"))->toPlainText(), shown(message(3)));
}

void tst_SendPage::loadedPacketsKeepTheirBytesAndSpacing()
{
    const quint16 port = startListener(AckMode::Accept);
    QVERIFY(port != 0);
    SendPage *page = makePage();
    QVERIFY(page);
    find<QSpinBox>(QStringLiteral("sendPortField"))->setValue(port);
    // A byte above 0x7F and LF line ends: sent as received, not as the editor would.
    QList<std::shared_ptr<const Packet>> packets;
    // The packets' timestamps are 50 ms and then 100 ms apart.
    const QStringList times {QStringLiteral("2024-01-01 12:00:00.000"),
                             QStringLiteral("2024-01-01 12:00:00.050"),
                             QStringLiteral("2024-01-01 12:00:00.150")};
    QList<QByteArray> bytes;
    for (int i = 0; i < 3; ++i) {
        bytes << QByteArray(message(i + 1))
                         .replace("DOE",
                                  "D\xd6"
                                  "E")
                         .replace('\r', '\n');
        packets << Packet::received(times.at(i), QStringLiteral("TCP"), QStringLiteral("127.0.0.1"),
                                    QString::fromLatin1(bytes.last()));
    }
    // RealTime selects index 1 of replayBox, which the run reports as replaySpeed 1.0.
    page->loadPackets(packets, SendPage::Replay::RealTime);
    QCOMPARE(page->source(), SendPage::Source::Packets);
    QCOMPARE(page->messageCount(), std::optional<qint64>(3));
    QCOMPARE(find<QComboBox>(QStringLiteral("replayBox"))->currentIndex(), 1);
    QVERIFY(find<QComboBox>(QStringLiteral("replayBox"))->isEnabled());
    QVERIFY(find<QComboBox>(QStringLiteral("replayBox"))->isVisible());
    // With packets as the source, the interval and exact-bytes controls are disabled, and the
    // label says the exact bytes are sent.
    QVERIFY(!find<QSpinBox>(QStringLiteral("intervalField"))->isEnabled());
    QVERIFY(!find<QCheckBox>(QStringLiteral("exactBytesBox"))->isEnabled());
    QCOMPARE(find<QLabel>(QStringLiteral("sendSourceLabel"))->text(),
             QStringLiteral("3 packet(s) from the list, sent with their exact bytes"));

    QVERIFY(runToEnd(page));
    QCOMPARE(page->sender().options().replaySpeed, 1.0);
    QTRY_COMPARE(_received.size(), 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(_received.at(i)->rawData().toLatin1(), bytes.at(i));
    // Never sooner than they came.
    const SendResults &results = page->sender().results();
    // The thresholds of 49000 and 99000 µs sit 1 ms below the recorded gaps, allowing for timer
    // rounding.
    QVERIFY(results.at(1).sentAtUs - results.at(0).sentAtUs >= 49000);
    QVERIFY(results.at(2).sentAtUs - results.at(1).sentAtUs >= 99000);

    // As fast as answers come: no spacing at all.
    find<QComboBox>(QStringLiteral("replayBox"))->setCurrentIndex(3);
    find<QSpinBox>(QStringLiteral("intervalField"))->setValue(5000);
    QVERIFY(runToEnd(page));
    QCOMPARE(page->sender().options().replaySpeed, 0.0);
    QCOMPARE(page->sender().options().intervalMs, 0);
    QCOMPARE(page->resultsModel()->rowCount(), 3);

    // Back to the editor: the interval again, and no replay.
    QTest::mouseClick(find<QPushButton>(QStringLiteral("useEditorButton")), Qt::LeftButton);
    QVERIFY(!find<QComboBox>(QStringLiteral("replayBox"))->isVisible());
    // Leaving the packets hides replayBox and enables the interval field again.
    QVERIFY(find<QSpinBox>(QStringLiteral("intervalField"))->isEnabled());
}

void tst_SendPage::unreadableTlsFileSaysWhy()
{
    SendPage *page = makePage();
    QVERIFY(page);
    find<QCheckBox>(QStringLiteral("sendTlsBox"))->setChecked(true);
    const QString ca = services->filePath(QStringLiteral("missing/ca.pem"));
    // The file chooser returns a path under a folder that does not exist, so reading the CA fails
    // once the run starts.
    page->setChoosers([&](QWidget *, const QString &, const QString &) { return ca; }, {}, {});
    QTest::mouseClick(find<QPushButton>(QStringLiteral("sendServerCaChoose")), Qt::LeftButton);
    // The field shows the chosen path with native separators.
    QCOMPARE(find<QLineEdit>(QStringLiteral("sendServerCaField"))->text(),
             QDir::toNativeSeparators(ca));
    find<QPlainTextEdit>(QStringLiteral("messageEditor"))->setPlainText(typed(1, 1));
    QVERIFY(runToEnd(page));
    QCOMPARE(page->sender().end(), SendEnd::TlsSetupFailed);
    const QString status = find<QLabel>(QStringLiteral("sendStatus"))->text();
    QVERIFY2(status.startsWith(QStringLiteral("TLS files: Cannot read the server CA file ")),
             qPrintable(status));
    // TLS setup fails before any message goes out, so no row is added.
    QCOMPARE(page->resultsModel()->rowCount(), 0);
}

void tst_SendPage::tlsRunAgainstTheListener_data()
{
    QTest::addColumn<QString>("trust");
    QTest::addColumn<QString>("client");
    QTest::addColumn<bool>("answered");
    // trust picks the CA the client checks the server against, and client the certificate and key
    // it offers; only the mutual row is answered.
    QTest::newRow("mutual") << QStringLiteral("ca") << QStringLiteral("client") << true;
    QTest::newRow("server from another CA")
            << QStringLiteral("other-ca") << QStringLiteral("client") << false;
    QTest::newRow("no client certificate") << QStringLiteral("ca") << QString() << false;
}

void tst_SendPage::tlsRunAgainstTheListener()
{
    QFETCH(QString, trust);
    QFETCH(QString, client);
    QFETCH(bool, answered);
    // The static fixture is made once for all three rows, and an error from make() fails every
    // row.
    static TlsFixture fixture;
    static const QString fixtureError = fixture.make();
    QVERIFY2(fixtureError.isEmpty(), qPrintable(fixtureError));
    // The listener asks for a client certificate from its CA.
    const quint16 port = startListener(AckMode::Accept,
                                       TlsSettings {fixture.certificate(QStringLiteral("server")),
                                                    fixture.key(QStringLiteral("server")),
                                                    fixture.certificate(QStringLiteral("ca"))});
    QVERIFY(port != 0);
    SendPage *page = makePage();
    QVERIFY(page);
    find<QSpinBox>(QStringLiteral("sendPortField"))->setValue(port);
    // A 3 s timeout bounds how long the failing rows wait.
    find<QDoubleSpinBox>(QStringLiteral("sendTimeoutField"))->setValue(3);
    find<QCheckBox>(QStringLiteral("sendTlsBox"))->setChecked(true);
    // Each file through its Choose button, as the operator picks it.
    QString chosen;
    page->setChoosers([&](QWidget *, const QString &, const QString &) { return chosen; }, {}, {});
    // Each Choose button is clicked with chosen set to its own path; the no-client row hands the
    // certificate and key buttons an empty path.
    const std::pair<const char *, QString> files[] = {
            {"sendServerCaChoose", fixture.certificate(trust)},
            {"sendClientCertificateChoose",
             client.isEmpty() ? QString() : fixture.certificate(client)},
            {"sendClientKeyChoose", client.isEmpty() ? QString() : fixture.key(client)},
    };
    for (const auto &[button, path] : files) {
        chosen = path;
        QTest::mouseClick(find<QPushButton>(QString::fromLatin1(button)), Qt::LeftButton);
    }
    QCOMPARE(find<QLineEdit>(QStringLiteral("sendServerCaField"))->text(),
             QDir::toNativeSeparators(fixture.certificate(trust)));
    find<QPlainTextEdit>(QStringLiteral("messageEditor"))->setPlainText(typed(1, 2));
    QTRY_COMPARE(page->messageCount(), std::optional<qint64>(2));
    QVERIFY(runToEnd(page));

    SendResultsModel *model = page->resultsModel();
    if (answered) {
        QCOMPARE(page->sender().end(), SendEnd::Completed);
        QCOMPARE(model->rowCount(), 2);
        for (int row = 0; row < 2; ++row) {
            QCOMPARE(model->index(row, SendResultsModel::Code).data().toString(),
                     QStringLiteral("AA"));
            QCOMPARE(model->index(row, SendResultsModel::Outcome).data().toString(),
                     QStringLiteral("Answered"));
        }
        QTRY_COMPARE(_received.size(), 2);
        QCOMPARE(_received.at(1)->rawData().toLatin1(), message(2));
    } else {
        // Each message says why it got no answer: the handshake failed, or (TLS 1.3 ends the
        // client's handshake before the server checks its certificate) the listener closed the
        // connection. Nothing reached the listener.
        QVERIFY(model->rowCount() >= 1);
        for (int row = 0; row < model->rowCount(); ++row) {
            QCOMPARE(model->index(row, SendResultsModel::Code).data().toString(),
                     QStringLiteral("—"));
            const QString outcome = model->index(row, SendResultsModel::Outcome).data().toString();
            QVERIFY2(outcome.startsWith(QStringLiteral("TLS failed")) ||
                             outcome.startsWith(QStringLiteral("Closed by peer")),
                     qPrintable(outcome));
        }
        QVERIFY(find<QLabel>(QStringLiteral("sendSummary"))
                        ->text()
                        .contains(QStringLiteral("%1 unanswered").arg(model->rowCount())));
        QVERIFY(_received.isEmpty());
    }
    // The TLS files are stored with the target.
    QTRY_COMPARE(services->store().boolean(QStringLiteral("sendTls")).value(),
                 std::optional<bool>(true));
    // The CA path is stored even when the run got no answer.
    QCOMPARE(services->store().text(QStringLiteral("sendServerCa")).value(),
             std::optional<QString>(QDir::toNativeSeparators(fixture.certificate(trust))));
}

void tst_SendPage::turkishTexts()
{
    const quint16 port = startListener(AckMode::Accept);
    QVERIFY(port != 0);
    SendPage *page = makePage();
    QVERIFY(page);
    // Switching the language retranslates the open page in place; the same page and model are
    // checked after the switch.
    switchInterfaceLanguage(QStringLiteral("tr"));
    QCOMPARE(find<QPushButton>(QStringLiteral("sendButton"))->text(),
             QStringLiteral("Şimdi gönder"));
    QCOMPARE(find<QPushButton>(QStringLiteral("sendButton"))->accessibleName(),
             QStringLiteral("Şimdi gönder"));
    QCOMPARE(find<QPlainTextEdit>(QStringLiteral("messageEditor"))->accessibleName(),
             QStringLiteral("Gönderilecek mesaj"));
    QCOMPARE(find<QPushButton>(QStringLiteral("openFilesButton"))->text(),
             QStringLiteral("Dosyaları aç…"));
    QCOMPARE(find<QComboBox>(QStringLiteral("sendFramingBox"))->itemText(1),
             QStringLiteral("Çerçevesiz"));
    QCOMPARE(find<QSpinBox>(QStringLiteral("inFlightField"))->accessibleName(),
             QStringLiteral("Eşzamanlı mesaj"));
    QCOMPARE(page->resultsModel()->headerData(SendResultsModel::Outcome, Qt::Horizontal),
             QVariant(QStringLiteral("Sonuç")));

    find<QSpinBox>(QStringLiteral("sendPortField"))->setValue(port);
    find<QPlainTextEdit>(QStringLiteral("messageEditor"))->setPlainText(typed(1, 2));
    // Polls because the count label updates after the editor's text changes.
    QTRY_COMPARE(find<QLabel>(QStringLiteral("sendCount"))->text(),
                 QStringLiteral("2 mesaj gönderilecek"));
    QVERIFY(runToEnd(page));
    const QString summary = find<QLabel>(QStringLiteral("sendSummary"))->text();
    // The Turkish summary keeps the same layout, down to the p50 that precedes the latency
    // figures.
    QVERIFY2(summary.startsWith(QStringLiteral("2 gönderildi · 2 AA · 0 yanıtsız · p50 ")),
             qPrintable(summary));
    QCOMPARE(find<QLabel>(QStringLiteral("sendStatus"))->text(), QStringLiteral("Tamamlandı"));
    QCOMPARE(page->resultsModel()->index(0, SendResultsModel::Outcome).data().toString(),
             QStringLiteral("Yanıtlandı"));

    // Back in English, every text follows at once.
    switchInterfaceLanguage(QStringLiteral("en"));
    QCOMPARE(find<QLabel>(QStringLiteral("sendStatus"))->text(), QStringLiteral("Done"));
    QVERIFY(find<QLabel>(QStringLiteral("sendSummary"))
                    ->text()
                    .startsWith(QStringLiteral("2 sent · 2 AA")));
    QCOMPARE(page->resultsModel()->index(0, SendResultsModel::Outcome).data().toString(),
             QStringLiteral("Answered"));
}

QTEST_MAIN(tst_SendPage)
#include "tst_send_page.moc"

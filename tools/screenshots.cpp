// Renders the main window offscreen with a few sample packets and writes PNG screenshots:
//
//   quillon_screenshots [output folder]     (default: docs/screenshots)
//
// Settings and the Documents folder are pointed at a temporary folder, so the operator's own
// settings are neither read nor changed.

#include "harness/app_window.h"
#include "models/packet.h"
#include "pages/compare_dialog.h"
#include "pages/hl7_detail_page.h"
#include "pages/home_page.h"
#include "pages/language_switch.h"
#include "pages/main_window.h"
#include "pages/message_text_view.h"
#include "pages/my_app.h"
#include "pages/send_page.h"
#include "services/app_services.h"
#include "services/diagnostics.h"
#include "services/file_service.h"
#include "services/listener_service.h"
#include "services/packet_stream.h"
#include "services/reception.h"
#include "services/settings_service.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSpinBox>
#include <QTableView>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeView>

#include <cstdio>
#include <functional>

namespace {

const QStringList samples = {
        QStringLiteral("MSH|^~\\&|MONITOR|ICU|LIS|LAB|20240101120000||ORU^R01|MSG00001|P|2.3\r"
                       "PID|1||100234^^^HOSP^MR||DOE^JANE^A||19800412|F\r"
                       "OBR|1||5501|VITALS^Vital signs\r"
                       "OBX|1|NM|8867-4^Heart rate^LN||72|/min|60-100|N|||F\r"
                       "OBX|2|NM|59408-5^SpO2^LN||98|%|94-100|N|||F"),
        QStringLiteral("MSH|^~\\&|ADMIT|WARD3|HIS|HOSP|20240101120500||ADT^A01|MSG00002|P|2.4\r"
                       "EVN|A01|20240101120500\r"
                       "PID|1||100577^^^HOSP^MR||ROE^RICHARD||19641102|M\r"
                       "PV1|1|I|W3^301^B"),
        QStringLiteral("OBX|1|NM|2345-7^Glucose^LN||5.4|mmol/L|||||F"),
        QStringLiteral("MSH|^~\\&|ANALYSER|LAB|LIS|LAB|20240101121000||ORU^R01|MSG00004|P|2.5.1\r"
                       "PID|1||100902^^^HOSP^MR||POE^ANNA||19911230|F\r"
                       "OBR|1||7731|CHEM^Chemistry\r"
                       "OBX|1|NM|2345-7^Glucose^LN||5.4|mmol/L|3.9-6.1|N|||F\r"
                       "OBX|2|NM|2160-0^Creatinine^LN||88|umol/L|45-90|N|||F\r"
                       "OBX|3|NM|2823-3^Potassium^LN||4.1|mmol/L|3.5-5.1|N|||F"),
        QStringLiteral("MSH|^~\\&|MONITOR|ICU|LIS|LAB|20240101121500||ORU^R01|MSG00005|P|2.5.1\r"
                       "PID|1||100234^^^HOSP^MR||DOE^JANE^A||19800412|F\r"
                       "OBX|1|NM|8310-5^Body temperature^LN||37.2|Cel|36-37.5|N|||F"),
};

void settle(int ms = 150)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

bool waitFor(const std::function<bool()> &done, int ms = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

bool save(QWidget *window, const QString &folder, const QString &name)
{
    settle();
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    const bool ok = window->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

void click(QWidget *window, const char *name)
{
    if (auto *button = window->findChild<QToolButton *>(QString::fromLatin1(name)))
        button->click();
    settle();
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    MyApp::setUpApplication(app);

    const QString folder =
            argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/screenshots");
    QDir().mkpath(folder);
    // Settings in a throw-away folder; a Documents folder of a fixed name, so that the pictures
    // show the same path on every machine.
    QTemporaryDir home;
    const QString documents = QDir::tempPath() + QStringLiteral("/quillon-sample/Documents");
    QDir().mkpath(documents);
    AppWindow shown(home.filePath(QStringLiteral("settings.json")), documents);
    MainWindow *window = shown.window();
    HomePage *page = shown.home();
    AppServices &services = shown.services();
    if (!shown.waitUntilLoaded())
        qFatal("the settings did not load");

    // Listen on a free loopback port, so the status line shows a real start.
    quint16 port = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    page->setConfiguration(QStringLiteral("127.0.0.1"), port, Protocol::Tcp);
    click(window, "startButton");
    waitFor([&] { return !page->statusText().isEmpty(); });
    click(window, "autoLogButton");
    waitFor([&] { return page->autoLogEnabled(); });

    PacketStream *stream = window->reception().packetStream();
    const QStringList sources = {QStringLiteral("192.168.1.20"), QStringLiteral("192.168.1.31"),
                                 QStringLiteral("192.168.1.20"), QStringLiteral("10.0.4.7"),
                                 QStringLiteral("192.168.1.20")};
    for (qsizetype i = 0; i < samples.size(); ++i) {
        stream->publish(Packet::received(Packet::currentTimestamp(), QStringLiteral("TCP"),
                                         sources.at(i), samples.at(i)));
        settle(20);
    }
    waitFor([&] { return page->totalCount() == samples.size(); });
    page->selectPacket(1);

    bool ok = save(window, folder, QStringLiteral("home_en"));

    switchInterfaceLanguage(QStringLiteral("tr"));
    ok &= save(window, folder, QStringLiteral("home_tr"));
    switchInterfaceLanguage(QStringLiteral("en"));

    click(window, "settingsTab");
    ok &= save(window, folder, QStringLiteral("settings_en"));
    click(window, "aboutTab");
    ok &= save(window, folder, QStringLiteral("about_en"));
    click(window, "historyTab");
    ok &= save(window, folder, QStringLiteral("history_en"));
    click(window, "homeTab");

    click(window, "detailButton");
    ok &= save(window, folder, QStringLiteral("detail_en"));

    // The detail page's fields, scrolled into view, with the patient's name opened.
    if (auto *detail = qobject_cast<HL7DetailPage *>(window->openPage())) {
        auto *tree = detail->findChild<QTreeView *>(QStringLiteral("fieldsTree"));
        auto *body = detail->findChild<QScrollArea *>(QStringLiteral("detailBody"));
        auto *card = detail->findChild<QWidget *>(QStringLiteral("fieldsCard"));
        if (tree && body && card) {
            const QModelIndexList names = tree->model()->match(
                    tree->model()->index(0, 0), Qt::DisplayRole, QStringLiteral("PID-5"), 1,
                    Qt::MatchExactly | Qt::MatchRecursive);
            if (!names.isEmpty()) {
                tree->expand(names.first());
                tree->setCurrentIndex(names.first());
            }
            tree->resizeColumnToContents(0);
            tree->resizeColumnToContents(1);
            settle();
            body->ensureWidgetVisible(card, 0, 16);
        }
        ok &= save(window, folder, QStringLiteral("fields_en"));
        Q_EMIT detail->backRequested();
        settle();
    }

    // The list filtered to one sender.
    if (auto *filter = window->findChild<QLineEdit *>(QStringLiteral("filterField"))) {
        filter->setText(QStringLiteral("192.168.1.20"));
        settle();
        // The newest packet it shows, with the text cursor on the patient's family name.
        page->selectPacket(0);
        settle();
        if (auto *view = window->findChild<MessageTextView *>(QStringLiteral("formattedView"))) {
            view->setCursorPosition(view->toPlainText().indexOf(QStringLiteral("DOE^JANE")) + 1);
            view->setFocus();
        }
        ok &= save(window, folder, QStringLiteral("filter_en"));
        filter->clear();
    }

    // A packet whose sender ends segments with LF and starts with a byte-order mark: its notes
    // under the pane's header, then its bytes on the detail page.
    stream->publish(Packet::receivedBytes(
            Packet::currentTimestamp(), QStringLiteral("TCP"), QStringLiteral("10.0.4.9"),
            QByteArray("\xEF\xBB\xBF") + samples.at(4).toLatin1().replace('\r', '\n')));
    waitFor([&] { return page->totalCount() == samples.size() + 1; });
    page->selectPacket(0);
    ok &= save(window, folder, QStringLiteral("notes_en"));
    click(window, "detailButton");
    if (auto *detail = qobject_cast<HL7DetailPage *>(window->openPage())) {
        detail->setBytesShown(true);
        ok &= save(window, folder, QStringLiteral("bytes_en"));
        Q_EMIT detail->backRequested();
        settle();
    }

    // Two results of one patient compared, the older on the left.
    page->comparePackets(page->packets().at(5), page->packets().at(1));
    settle();
    if (auto *compare = page->findChild<CompareDialog *>()) {
        ok &= save(compare, folder, QStringLiteral("compare_en"));
        compare->accept();
        settle();
    }

    // The Send page after a run against a system under test that accepts every message (a
    // listener of its own, so the home page's list stays as it was).
    Diagnostics lines;
    ListenerService peer(lines);
    peer.setAutoAck(true);
    peer.setAckMode(AckMode::Accept);
    QString peerStatus;
    peer.startTCP(QStringLiteral("127.0.0.1"), 0,
                  [&peerStatus](const QString &text) { peerStatus = text; });
    waitFor([&] { return !peerStatus.isEmpty(); });
    click(window, "sendTab");
    SendPage *send = shown.screen()->sendPage();
    if (auto *portField = send->findChild<QSpinBox *>(QStringLiteral("sendPortField")))
        portField->setValue(peer.boundPort());
    if (auto *editor = send->findChild<QPlainTextEdit *>(QStringLiteral("messageEditor"))) {
        QString text;
        for (const QString &sample : samples) {
            if (sample.startsWith(QStringLiteral("MSH")))
                text += QString(sample).replace(u'\r', u'\n') + QLatin1Char('\n');
        }
        editor->setPlainText(text);
    }
    if (auto *repeat = send->findChild<QSpinBox *>(QStringLiteral("repeatField")))
        repeat->setValue(3);
    waitFor([&] { return send->messageCount().has_value() && send->isTargetLoaded(); });
    bool sent = false;
    QObject::connect(send, &SendPage::runFinished, send, [&sent] { sent = true; });
    send->sendNow();
    waitFor([&] { return sent; }, 20000);
    if (auto *table = send->findChild<QTableView *>(QStringLiteral("sendResults")))
        table->selectRow(1);
    ok &= save(window, folder, QStringLiteral("send_en"));
    peer.stop();

    window->reception().stop();
    services.fileWriter().waitUntilIdle();
    return ok ? 0 : 1;
}

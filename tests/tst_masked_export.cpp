/*
 * Qt Test GUI tests check that exports and copies of HL7 packets with masking turned on drop every
 * identifying value but keep the message structure, and that unmasked exports reproduce the
 * packets exactly. A three-packet fixture goes through the file service's text and JSON saves by
 * way of exportFile, which blocks on the asynchronous result. The home-page test feeds one packet
 * through a live Reception stream and drives the mask toggle, Copy and Export buttons. The
 * detail-page test switches masking on directly. Qt Test calls init and cleanup around each test
 * function, so each test gets fresh services.
 */
#include "models/hl7_bytes.h"
#include "models/message_masker.h"
#include "models/packet.h"
#include "pages/hl7_detail_page.h"
#include "pages/home_page.h"
#include "pages/packet_detail_pane.h"
#include "services/file_service.h"
#include "services/packet_stream.h"
#include "services/reception.h"
#include "support/completion.h"
#include "support/gui_test.h"
#include "support/services.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <nlohmann/json.hpp>

#include <memory>

namespace {

using Packets = QList<std::shared_ptr<const Packet>>;

// Two messages of one patient and one of another: every value below that identifies a person
// must be gone from a masked export.
const QByteArray first = "MSH|^~\\&|ADT|CITY|LIS|CITY|20261214130854||ADT^A08|CTRL1|P|2.5\r"
                         "PID|1||MRN100234^^^CITY^MR||YILMAZ^AYSEGUL^K||19750412083000|F|||"
                         "ATATURK CAD 12^^ISTANBUL^^34000||^PRN^PH^^90^212^5551234\r"
                         "NTE|1||Patient lives alone with her cat\r";
// Same MRN and name as first, so the JSON test can check that one patient masks to the same values
// in two messages.
const QByteArray second = "MSH|^~\\&|ADT|CITY|LIS|CITY|20261214131000||ORU^R01|CTRL2|P|2.5\r"
                          "PID|1||MRN100234^^^CITY^MR||YILMAZ^AYSEGUL^K||19750412083000|F\r"
                          "OBX|1|NM|8867-4^Heart rate^LN||72|/min|||||F\r";
// A second patient whose masked MRN must differ from the first patient's.
const QByteArray third = "MSH|^~\\&|ADT|CITY|LIS|CITY|20261214131500||ADT^A01|CTRL3|P|2.5\r"
                         "PID|1||MRN777001^^^CITY^MR||KARACA^NURTEN||19880201|F\r";
// Substrings that must not appear anywhere in masked output, including the free-text NTE note.
const QList<QByteArray> identifying = {
        "MRN100234", "YILMAZ",      "AYSEGUL",   "19750412083000", "ATATURK", "ISTANBUL", "34000",
        "5551234",   "lives alone", "MRN777001", "KARACA",         "NURTEN",  "19880201"};

std::shared_ptr<const Packet> packetOf(const QByteArray &bytes, const char *time)
{
    return Packet::receivedBytes(QString::fromLatin1(time), QStringLiteral("TCP"),
                                 QStringLiteral("10.0.0.7"), bytes);
}

// Newest first: index 0 is third, 1 is second, 2 is first. The tests index exported entries by
// this same order.
Packets fixture()
{
    return {packetOf(third, "2026-12-14 13:15:00.000"), packetOf(second, "2026-12-14 13:10:00.000"),
            packetOf(first, "2026-12-14 13:08:54.000")};
}

// The value of field `field` of the first `segment` line of `message`.
QByteArray fieldOf(const QByteArray &message, const QByteArray &segment, int field)
{
    // Separators are read from the message's own MSH, so fields split on whatever separator the
    // message declares.
    const ByteSeparators separators = ByteSeparators::of(message);
    for (const QByteArray &line : message.split('\r')) {
        // Adding the separator keeps a longer segment name that begins with the same letters from
        // matching.
        if (!line.startsWith(segment + '|'))
            continue;
        const QList<QByteArrayView> fields = segmentFields(line, separators);
        // With the fixture's PID lines, index 3 is the MRN, 5 the name and 7 the birth date. An
        // index past the end yields an empty array.
        return field < fields.size() ? fields.at(field).toByteArray() : QByteArray();
    }
    return {};
}

} // namespace

// Masked copies of the list: exports and Copy with "Mask patient data", and the same exports
// without it, byte for byte as received.
class tst_MaskedExport : public GuiTest<>
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void maskedTextExport();
    void maskedJsonExport();
    void unmaskedExportsStayExact();
    void homePageSwitchMasksExportsAndCopy();
    void detailPageCopyMasksWhenAsked();

private:
    QString exportFile(bool json, ExportCopy copy);
};

void tst_MaskedExport::init()
{
    // The export directory; the home-page test builds its expected status message from this same
    // path.
    makeServices(QStringLiteral("Documents"));
}

void tst_MaskedExport::cleanup()
{
    endServices();
}

QString tst_MaskedExport::exportFile(bool json, ExportCopy copy)
{
    FileService files = services->files();
    Result<QString> saved;
    if (json)
        files.saveAsJson(fixture(), this, saved.sink(), copy);
    else
        files.saveAsTxt(fixture(), this, saved.sink(), copy);
    // Waits up to 10 seconds for the save to report back.
    const Outcome<QString> path = wait(saved, 10000);
    // An empty path on failure or timeout makes the callers' filename and content checks fail.
    return path.ok() ? path.value() : QString();
}

void tst_MaskedExport::maskedTextExport()
{
    const QString path = exportFile(false, ExportCopy::Masked);
    QVERIFY(!path.isEmpty());
    // Masked files get their own prefix; unmasked ones have "1" right after "hl7_packets_", which
    // tells the two apart.
    QVERIFY2(QFileInfo(path).fileName().startsWith(QStringLiteral("hl7_packets_masked_")),
             qPrintable(path));
    QVERIFY(path.endsWith(QStringLiteral(".txt")));
    const QByteArray text = readAll(path);
    QVERIFY(!text.isEmpty());
    for (const QByteArray &value : identifying)
        QVERIFY2(!text.contains(value), value.constData());
    // What does not identify anyone stays: structure, control IDs, the observation.
    QVERIFY(text.contains("MSH|^~\\&|ADT|CITY|LIS|CITY|20261214130854||ADT^A08|CTRL1|P|2.5\r"));
    // The observation carries no identity, so it survives masking unchanged.
    QVERIFY(text.contains("OBX|1|NM|8867-4^Heart rate^LN||72|/min|||||F"));
    // Each of the three packets ends with one "\n---\n" separator.
    QCOMPARE(text.count("\n---\n"), 3);
}

void tst_MaskedExport::maskedJsonExport()
{
    const QString path = exportFile(true, ExportCopy::Masked);
    QVERIFY(QFileInfo(path).fileName().startsWith(QStringLiteral("hl7_packets_masked_")));
    QVERIFY(path.endsWith(QStringLiteral(".json")));
    const QByteArray text = readAll(path);
    for (const QByteArray &value : identifying)
        QVERIFY2(!text.contains(value), value.constData());
    const auto list = nlohmann::json::parse(text.toStdString());
    QCOMPARE(int(list.size()), 3);
    QList<QByteArray> raw;
    for (const auto &entry : list) {
        // Every masked message stays a valid message with its segments.
        QVERIFY(entry["isValid"].get<bool>());
        QVERIFY(entry.contains("segments"));
        raw.append(QByteArray::fromStdString(entry["rawData"].get<std::string>()));
    }
    const Packets original = fixture();
    for (int i = 0; i < 3; ++i) {
        const QByteArray before = original.at(i)->rawData().toLatin1();
        // Equal counts of field, component and segment separators mean masking only changes values
        // and never adds or drops fields, components or segments.
        QCOMPARE(raw.at(i).count('|'), before.count('|'));
        QCOMPARE(raw.at(i).count('^'), before.count('^'));
        QCOMPARE(raw.at(i).count('\r'), before.count('\r'));
    }
    // One session for the export: the same patient masks to the same values in both messages.
    QCOMPARE(fieldOf(raw.at(1), "PID", 3), fieldOf(raw.at(2), "PID", 3));
    QCOMPARE(fieldOf(raw.at(1), "PID", 5), fieldOf(raw.at(2), "PID", 5));
    // Entry 0 is the other patient, so its masked MRN must differ.
    QVERIFY(fieldOf(raw.at(0), "PID", 3) != fieldOf(raw.at(1), "PID", 3));
    // The birth date keeps its year only.
    QCOMPARE(fieldOf(raw.at(1), "PID", 7), QByteArray("1975"));
}

void tst_MaskedExport::unmaskedExportsStayExact()
{
    // Expected layout per packet: header line, raw bytes, "\n---\n", then a blank line before the
    // next header.
    const QString text = exportFile(false, ExportCopy::AsReceived);
    QVERIFY(QFileInfo(text).fileName().startsWith(QStringLiteral("hl7_packets_1")));
    QCOMPARE(readAll(text),
             QByteArray("[2026-12-14 13:15:00.000] TCP from 10.0.0.7\n" + third +
                        "\n---\n\n[2026-12-14 13:10:00.000] TCP from 10.0.0.7\n" + second +
                        "\n---\n\n[2026-12-14 13:08:54.000] TCP from 10.0.0.7\n" + first +
                        "\n---\n"));
    const QString json = exportFile(true, ExportCopy::AsReceived);
    QVERIFY(QFileInfo(json).fileName().startsWith(QStringLiteral("hl7_packets_1")));
    // ordered_json keeps each packet's key order, so its compact dump can be compared with the
    // file byte for byte.
    nlohmann::ordered_json expected = nlohmann::ordered_json::array();
    for (const auto &packet : fixture())
        expected.push_back(packet->toJson());
    QCOMPARE(readAll(json), QByteArray::fromStdString(expected.dump()));
}

void tst_MaskedExport::homePageSwitchMasksExportsAndCopy()
{
    Reception reception(services->app());
    auto *page = showInWindow(new HomePage(services->app(), reception), QSize(1100, 700));
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // The test waits for the page to report its log file before publishing a packet.
    QTRY_VERIFY(!page->logFilePath().isEmpty());
    reception.packetStream()->publish(packetOf(first, "2026-12-14 13:08:54.000"));
    QTRY_COMPARE(page->totalCount(), 1);
    // Lets the row paint before it is selected and its pane is used.
    QVERIFY(waitForFrame(page));

    auto *mask = find<QToolButton>(QStringLiteral("maskPatientDataButton"));
    QVERIFY(mask->isCheckable());
    QVERIFY(!mask->isChecked());
    QVERIFY(!page->maskPatientData());
    QCOMPARE(mask->accessibleName(), QStringLiteral("Mask patient data"));
    // Tab focus is needed for the keyboard toggle below.
    QVERIFY(mask->focusPolicy() & Qt::TabFocus);

    page->selectPacket(0);
    QTRY_VERIFY(find<PacketDetailPane>(QStringLiteral("detailPane"))->isVisible());
    auto *copy = find<QToolButton>(QStringLiteral("copyButton"));
    QTest::mouseClick(copy, Qt::LeftButton);
    // With masking off, Copy gives the exact received bytes.
    QCOMPARE(QGuiApplication::clipboard()->text().toLatin1(), first);

    mask->setFocus();
    // Space toggles the checkable button, which exercises the keyboard path.
    QTest::keyClick(mask, Qt::Key_Space);
    QVERIFY(page->maskPatientData());
    QTest::mouseClick(copy, Qt::LeftButton);
    const QByteArray copied = QGuiApplication::clipboard()->text().toLatin1();
    QCOMPARE(copied.count('|'), first.count('|'));
    QCOMPARE(copied.count('\r'), first.count('\r'));
    for (const QByteArray &value : identifying)
        QVERIFY2(!copied.contains(value), value.constData());

    // With the switch on, the text export is saved under the masked prefix. The save completes
    // later, so the status message is polled.
    QTest::mouseClick(find<QToolButton>(QStringLiteral("exportTxtButton")), Qt::LeftButton);
    const QString saved = QStringLiteral("Saved to: ") +
            services->filePath(QStringLiteral("Documents")) +
            QStringLiteral("/hl7_packets_masked_");
    QTRY_VERIFY2(window->statusBar()->currentMessage().startsWith(saved),
                 qPrintable(window->statusBar()->currentMessage()));

    // Off again: Copy is the text as received.
    mask->click();
    QTest::mouseClick(copy, Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text().toLatin1(), first);

    switchInterfaceLanguage(QStringLiteral("tr"));
    // The accessible name follows the interface language.
    QCOMPARE(mask->accessibleName(), QStringLiteral("Hasta verilerini maskele"));
    // Destroys the window, and the page inside it, while the local reception still exists.
    window.reset();
}

void tst_MaskedExport::detailPageCopyMasksWhenAsked()
{
    // Built on its own from raw text, without the home page.
    HL7DetailPage page(QString::fromLatin1(first));
    auto *copy = findNamed<QPushButton>(&page, "detailCopyButton");
    copy->click();
    QCOMPARE(QGuiApplication::clipboard()->text().toLatin1(), first);
    page.setMaskCopies(true);
    copy->click();
    const QByteArray copied = QGuiApplication::clipboard()->text().toLatin1();
    // The MSH line holds no patient data, so the masked copy still starts with it unchanged.
    QVERIFY(copied.startsWith("MSH|^~\\&|ADT|CITY|LIS|CITY|20261214130854||ADT^A08|CTRL1|P|2.5\r"));
    for (const QByteArray &value : identifying)
        QVERIFY2(!copied.contains(value), value.constData());
}

QTEST_MAIN(tst_MaskedExport)
#include "tst_masked_export.moc"

/*
 * Drives HL7DetailPage, built from raw HL7 text, and checks what a reader sees. That covers the
 * title and error line, the information card, the observations table, the fields tree, the raw
 * text view and the copy button. Each test builds a page and finds its widgets by object name, and
 * most read the widgets' models directly. Some tests switch the interface language or the "Show
 * as" encoding and then re-read the same widgets, so those widgets must survive and update in
 * place. The last test checks that a very large message is listed in full while only the visible
 * part is read and laid out.
 */
#include "pages/hl7_detail_page.h"

#include "pages/fields_model.h"
#include "pages/language_switch.h"
#include "pages/message_text_view.h"
#include "support/gui_test.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <QComboBox>
#include <QToolButton>
#include <QTreeView>

namespace {

const QString msh =
        QStringLiteral("MSH|^~\\&|MONITOR|ICU|LIS|LAB|20240101120000||ORU^R01|MSG0001|P|2.5");
const QString pid = QStringLiteral("PID|1||12345||Doe^John||19800101|M");

QString segments(const QStringList &lines)
{
    // Joins segments with '\r' and ends with one more '\r', so two segments give "A\rB\r".
    return lines.join(u'\r') + u'\r';
}

// Display text of column col for every row of the table's model, read from the model so rows off
// screen count too.
QStringList column(const QTableView *table, int col)
{
    QStringList values;
    const QAbstractItemModel *model = table->model();
    for (int row = 0; row < model->rowCount(); ++row)
        values << model->index(row, col).data().toString();
    return values;
}

// Horizontal header captions in model column order.
QStringList headerTitles(const QAbstractItemView *view)
{
    QStringList titles;
    const QAbstractItemModel *model = view->model();
    for (int col = 0; col < model->columnCount(); ++col)
        titles << model->headerData(col, Qt::Horizontal).toString();
    return titles;
}

// Labels are returned in findChildren order, and the tests compare them position by position with
// the values from infoValues.
QStringList infoLabels(const QWidget *page)
{
    QStringList labels;
    const QWidget *card = page->findChild<QWidget *>(QStringLiteral("infoCard"));
    for (const QLabel *label : card->findChildren<QLabel *>(QStringLiteral("infoLabel")))
        labels << label->text();
    return labels;
}

QStringList infoValues(const QWidget *page)
{
    QStringList values;
    const QWidget *card = page->findChild<QWidget *>(QStringLiteral("infoCard"));
    for (const QLabel *label : card->findChildren<QLabel *>(QStringLiteral("infoValue")))
        values << label->text();
    return values;
}

// The row of `tree` whose first column reads `position`, or an invalid index.
QModelIndex itemAt(const QTreeView *tree, const QString &position)
{
    const QAbstractItemModel *model = tree->model();
    QList<QModelIndex> open;
    for (int i = 0; i < model->rowCount(); ++i)
        open << model->index(i, 0);
    // Breadth-first over the model, not the view, so collapsed rows are searched too; the first
    // match wins.
    while (!open.isEmpty()) {
        const QModelIndex item = open.takeFirst();
        if (item.data().toString() == position)
            return item;
        for (int i = 0; i < model->rowCount(item); ++i)
            open << model->index(i, 0, item);
    }
    return {};
}

QString text(const QModelIndex &item, int column)
{
    return item.siblingAtColumn(column).data().toString();
}

// Three segments with no trailing '\r': PID-3 has two repetitions split by '~', the second with
// components, and ZZZ-2 has a component with '&' subcomponents.
const QString fieldsMessage = QStringLiteral("MSH|^~\\&|APP|FAC|C|D|1||ADT^A01|C1|P|2.5\r"
                                             "PID|1||MRN1~MRN2^^^H^MR||KOWALSKI^ANNA\r"
                                             "ZZZ|a|b^c&d");

} // namespace

class tst_HL7DetailPage : public GuiTest<>
{
    Q_OBJECT
private Q_SLOTS:
    void cleanup();
    void fullMessage();
    void namedForScreenReaders_data();
    void namedForScreenReaders();
    void keysLeaveThePage_data();
    void keysLeaveThePage();
    void observationsInOrder();
    void observationsCardShownOnlyWithObservations_data();
    void observationsCardShownOnlyWithObservations();
    void secondPatientWins();
    void emptyText();
    void copyPutsExactText();
    void backButtonAsksToClose();
    void turkish();
    void switchesLanguageWhileOpen();
    void errorTextUnderTheTitle_data();
    void errorTextUnderTheTitle();
    void fieldsTree_data();
    void fieldsTree();
    void fieldsTreeNamedInBothLanguages_data();
    void fieldsTreeNamedInBothLanguages();
    void showAsDecodesEveryView_data();
    void showAsDecodesEveryView();
    void largeMessageBuildsAScreenful();
};

void tst_HL7DetailPage::cleanup()
{
    endServices();
}

void tst_HL7DetailPage::fullMessage()
{
    HL7DetailPage page(segments({msh, pid}));
    // The title is formed from MSH-9 and MSH-12.
    QCOMPARE(page.findChild<QLabel *>(QStringLiteral("detailTitle"))->text(),
             QStringLiteral("HL7 ORU^R01 v2.5"));
    // Five labels come from MSH-3 to MSH-7 and four from PID; the PID values are PID-3, PID-5,
    // PID-7 and PID-8, and the name keeps its '^'.
    QCOMPARE(infoLabels(&page),
             (QStringList {"Sending Application:", "Sending Facility:", "Receiving Application:",
                           "Receiving Facility:", "Message DateTime:", "Patient ID:",
                           "Patient Name:", "Birth Date:", "Gender:"}));
    QCOMPARE(infoValues(&page),
             (QStringList {"MONITOR", "ICU", "LIS", "LAB", "20240101120000", "12345", "Doe^John",
                           "19800101", "M"}));
    // Without OBX segments the observations card is not created at all, not merely hidden.
    QCOMPARE(page.findChild<QWidget *>(QStringLiteral("observationsCard")), nullptr);
}

void tst_HL7DetailPage::observationsInOrder()
{
    const QString text = segments({msh, pid, "OBX|1|NM|8867-4^Heart rate||72|/min|||||F",
                                   "OBX|2|NM|2708-6^SpO2||98|%|||||F", "OBX|3|ST|TEMP||36.6|Cel"});
    HL7DetailPage page(text);
    auto *table = page.findChild<QTableView *>(QStringLiteral("observationsTable"));
    QVERIFY(table);
    QVERIFY(page.findChild<QWidget *>(QStringLiteral("observationsCard")));
    QCOMPARE(table->model()->rowCount(), 3);
    // Columns come from OBX-1, OBX-3 split into code and name, OBX-5, OBX-6 and OBX-11.
    QCOMPARE(headerTitles(table), (QStringList {"Seq", "Code", "Name", "Value", "Unit", "Status"}));
    QCOMPARE(column(table, 0), (QStringList {"1", "2", "3"}));
    QCOMPARE(column(table, 1), (QStringList {"8867-4", "2708-6", "TEMP"}));
    // The third line's OBX-3 "TEMP" has no second component, so its name is empty.
    QCOMPARE(column(table, 2), (QStringList {"Heart rate", "SpO2", ""}));
    QCOMPARE(column(table, 3), (QStringList {"72", "98", "36.6"}));
    QCOMPARE(column(table, 4), (QStringList {"/min", "%", "Cel"}));
    // The third line ends at OBX-6, so its missing OBX-11 shows as empty.
    QCOMPARE(column(table, 5), (QStringList {"F", "F", ""}));
}

void tst_HL7DetailPage::observationsCardShownOnlyWithObservations_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("shown");
    QTest::newRow("no OBX lines") << segments({msh, pid}) << false;
    // "OBX|1|NM|8867-4^Heart rate|" ends with an empty OBX-4, and a line must reach OBX-5 to count
    // as an observation.
    QTest::newRow("OBX lines ending before OBX-5")
            << segments({msh, "OBX|1|NM|8867-4^Heart rate|", "OBX|2|NM"}) << false;
    QTest::newRow("OBX line ending at OBX-5") << segments({msh, "OBX|1|NM|HR||72"}) << true;
    // An OBX line still counts when no MSH precedes it.
    QTest::newRow("OBX without a header") << segments({"OBX|1|NM|HR||72"}) << true;
}

void tst_HL7DetailPage::observationsCardShownOnlyWithObservations()
{
    QFETCH(QString, text);
    QFETCH(bool, shown);
    HL7DetailPage page(text);
    QCOMPARE(page.findChild<QWidget *>(QStringLiteral("observationsCard")) != nullptr, shown);
    QCOMPARE(page.findChild<QTableView *>(QStringLiteral("observationsTable")) != nullptr, shown);
}

void tst_HL7DetailPage::secondPatientWins()
{
    HL7DetailPage page(segments({msh, pid, "PID|2||67890||Roe^Jane||19900202|F"}));
    const QStringList labels = infoLabels(&page);
    const QStringList values = infoValues(&page);
    QCOMPARE(labels.count(QStringLiteral("Patient ID:")), 1);
    // The first five values come from MSH; the last PID's fields replace the first's instead of
    // adding a second patient block.
    QCOMPARE(values.mid(5), (QStringList {"67890", "Roe^Jane", "19900202", "F"}));
}

void tst_HL7DetailPage::emptyText()
{
    HL7DetailPage page(QString {});
    QCOMPARE(page.findChild<QLabel *>(QStringLiteral("detailTitle"))->text(),
             QStringLiteral("HL7 Unknown "));
    QVERIFY(page.findChild<QWidget *>(QStringLiteral("infoCard")));
    // The card and its heading exist even when the message gives no fields to list.
    QVERIFY(infoLabels(&page).isEmpty());
    QCOMPARE(page.findChild<QLabel *>(QStringLiteral("infoHeading"))->text(),
             QStringLiteral("Message Information"));
    QCOMPARE(page.findChild<QWidget *>(QStringLiteral("observationsCard")), nullptr);
    QCOMPARE(page.findChild<MessageTextView *>(QStringLiteral("rawMessageView"))->toPlainText(),
             QString());
}

void tst_HL7DetailPage::copyPutsExactText()
{
    // Mixed line ends: "\r\n" after MSH, lone '\r' elsewhere, and a trailing '\r'.
    const QString text = QStringLiteral("MSH|^~\\&|A|B|C|D|20240101||ADT^A01|1|P|2.3\r\n"
                                        "PID|1||7||X\rEVN|A01\r");
    auto *page = showInWindow(new HL7DetailPage(text));

    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("detailCopyButton")),
                      Qt::LeftButton);
    // The clipboard gets the text exactly as given, line ends included.
    QCOMPARE(QGuiApplication::clipboard()->text(), text);
    // showInWindow places the page in a window whose status bar receives the confirmation.
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Copied to clipboard"));

    // The view shows one segment per line, in a monospaced font: narrow and wide letters take
    // the same room (what the reader sees; some monospaced fonts do not call themselves fixed).
    auto *view = page->findChild<MessageTextView *>(QStringLiteral("rawMessageView"));
    QVERIFY(view->isReadOnly());
    const QFontMetricsF metrics(view->font());
    const qreal advance = metrics.horizontalAdvance(QStringLiteral("W"));
    QVERIFY(advance > 0);
    for (const QString &narrow :
         {QStringLiteral("i"), QStringLiteral("|"), QStringLiteral("."), QString::fromUtf8("İ")})
        QCOMPARE(metrics.horizontalAdvance(narrow), advance);
    // "\r\n" is replaced first; replacing '\r' first would turn "\r\n" into two line breaks.
    QCOMPARE(view->toPlainText(), QString(text).replace("\r\n", "\n").replace('\r', '\n'));
}

void tst_HL7DetailPage::backButtonAsksToClose()
{
    HL7DetailPage page(segments({msh}));
    page.show();
    auto *back = page.findChild<QToolButton *>(QStringLiteral("backButton"));
    QVERIFY(back);
    // The button has no visible text, so its accessible name is its only label.
    QVERIFY(back->text().isEmpty());
    QCOMPARE(back->accessibleName(), QStringLiteral("Back"));
    QSignalSpy spy(&page, &HL7DetailPage::backRequested);
    QTest::mouseClick(back, Qt::LeftButton);
    QCOMPARE(spy.count(), 1);
}

void tst_HL7DetailPage::turkish()
{
    // The language is switched before the page is built here; switchesLanguageWhileOpen covers a
    // switch afterwards.
    switchInterfaceLanguage(QStringLiteral("tr"));
    auto *page = showInWindow(
            new HL7DetailPage(segments({msh, pid, "OBX|1|NM|HR^Heart rate||72|/min"})));

    QCOMPARE(page->findChild<QLabel *>(QStringLiteral("infoHeading"))->text(),
             QStringLiteral("Mesaj Bilgileri"));
    QCOMPARE(page->findChild<QLabel *>(QStringLiteral("observationsHeading"))->text(),
             QStringLiteral("Gözlemler (OBX)"));
    QCOMPARE(page->findChild<QLabel *>(QStringLiteral("rawMessageHeading"))->text(),
             QStringLiteral("Ham Mesaj"));
    QCOMPARE(headerTitles(page->findChild<QTableView *>(QStringLiteral("observationsTable"))),
             QStringList({"Sıra", "Kod", "Ad", "Değer", "Birim", "Durum"}));
    QCOMPARE(page->findChild<QPushButton *>(QStringLiteral("detailCopyButton"))->text(),
             QStringLiteral("Kopyala"));
    // The reader's labels are shown in Turkish too.
    QCOMPARE(infoLabels(page).first(), QStringLiteral("Gönderen Uygulama:"));
    QCOMPARE(infoLabels(page).last(), QStringLiteral("Cinsiyet:"));

    QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("detailCopyButton")),
                      Qt::LeftButton);
    // The status message follows the interface language too.
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Panoya kopyalandı"));
}

void tst_HL7DetailPage::switchesLanguageWhileOpen()
{
    HL7DetailPage page(segments({msh, "OBX|1|NM|HR||72"}));
    page.setErrorText(QStringLiteral("Incomplete MSH fields"));
    // The pointer is taken before the switch and used after it, so the table must be kept and
    // retranslated rather than rebuilt.
    auto *table = page.findChild<QTableView *>(QStringLiteral("observationsTable"));
    switchInterfaceLanguage(QStringLiteral("tr"));
    QCOMPARE(page.findChild<QLabel *>(QStringLiteral("infoHeading"))->text(),
             QStringLiteral("Mesaj Bilgileri"));
    QCOMPARE(headerTitles(table).first(), QStringLiteral("Sıra"));
    // The reader's labels and the packet's reason follow the language while the page is open.
    QCOMPARE(infoLabels(&page).first(), QStringLiteral("Gönderen Uygulama:"));
    // The error text was set in English and is shown translated, then in English again after the
    // switch back.
    QCOMPARE(page.errorText(), QStringLiteral("MSH alanları eksik"));
    switchInterfaceLanguage(QStringLiteral("en"));
    QCOMPARE(page.findChild<QLabel *>(QStringLiteral("infoHeading"))->text(),
             QStringLiteral("Message Information"));
    QCOMPARE(infoLabels(&page).first(), QStringLiteral("Sending Application:"));
    QCOMPARE(page.errorText(), QStringLiteral("Incomplete MSH fields"));
    QCOMPARE(headerTitles(table), (QStringList {"Seq", "Code", "Name", "Value", "Unit", "Status"}));
    QCOMPARE(page.findChild<QLabel *>(QStringLiteral("detailTitle"))->text(),
             QStringLiteral("HL7 ORU^R01 v2.5"));
}

void tst_HL7DetailPage::namedForScreenReaders_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("back");
    QTest::addColumn<QString>("raw");
    QTest::newRow("en") << "en"
                        << "Back"
                        << "Raw Message";
    QTest::newRow("tr") << "tr"
                        << "Geri"
                        << "Ham Mesaj";
}

void tst_HL7DetailPage::namedForScreenReaders()
{
    QFETCH(QString, language);
    QFETCH(QString, back);
    QFETCH(QString, raw);
    HL7DetailPage page(segments({msh, pid}));
    // The switch happens after the page is built, so the accessible names must be updated in
    // place.
    switchInterfaceLanguage(language);
    QCOMPARE(page.findChild<QToolButton *>(QStringLiteral("backButton"))->accessibleName(), back);
    QCOMPARE(page.findChild<MessageTextView *>(QStringLiteral("rawMessageView"))->accessibleName(),
             raw);
}

void tst_HL7DetailPage::keysLeaveThePage_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Escape") << int(Qt::Key_Escape) << int(Qt::NoModifier);
    QTest::newRow("Alt+Left") << int(Qt::Key_Left) << int(Qt::AltModifier);
}

void tst_HL7DetailPage::keysLeaveThePage()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    auto *page = showInWindow(new HL7DetailPage(segments({msh, pid})));
    // Keys only reach the view once its window is active.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    // From the raw text, where the focus sits while reading.
    auto *view = page->findChild<MessageTextView *>(QStringLiteral("rawMessageView"));
    view->setFocus();
    QSignalSpy back(page, &HL7DetailPage::backRequested);
    // The key goes to the child view, so the page must act on keys pressed in its children.
    QTest::keyClick(view, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(back.count(), 1);
}

void tst_HL7DetailPage::errorTextUnderTheTitle_data()
{
    QTest::addColumn<QString>("error");
    QTest::newRow("valid packet: no line") << "";
    QTest::newRow("invalid packet: its error in full") << "Incomplete MSH fields";
}

void tst_HL7DetailPage::errorTextUnderTheTitle()
{
    QFETCH(QString, error);
    // The text ends after MSH-5.
    auto *page = showInWindow(new HL7DetailPage(QStringLiteral("MSH|^~\\&|A|B|C")));
    page->setErrorText(error);
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto *label = findNamed<QLabel>(page, "errorText");
    // An empty error hides the line; otherwise the full text is shown and is also the accessible
    // name.
    QCOMPARE(label->isVisible(), !error.isEmpty());
    QCOMPARE(label->text(), error);
    QCOMPARE(label->accessibleName(), error);
    // Under the title, above the body.
    if (!error.isEmpty()) {
        // Positions are mapped into page coordinates so widgets in different parents can be
        // compared.
        QVERIFY(label->mapTo(page, QPoint(0, 0)).y() >
                findNamed<QLabel>(page, "detailTitle")->mapTo(page, QPoint(0, 0)).y());
        QVERIFY(label->mapTo(page, QPoint(0, 0)).y() <
                findNamed<QWidget>(page, "detailBody")->mapTo(page, QPoint(0, 0)).y());
    }
}

void tst_HL7DetailPage::fieldsTree_data()
{
    QTest::addColumn<QString>("position");
    // Top-level rows have an invalid parent, whose text reads as an empty string.
    QTest::addColumn<QString>("parent"); // "" for a segment
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("children");

    // A segment row holds the whole line; PID has five children, PID-1 to PID-5.
    QTest::newRow("segment") << "PID"
                             << ""
                             << ""
                             << "PID|1||MRN1~MRN2^^^H^MR||KOWALSKI^ANNA" << 5;
    QTest::newRow("MSH-1 the field separator") << "MSH-1"
                                               << "MSH"
                                               << "Field Separator"
                                               << "|" << 0;
    // MSH-2 holds the encoding characters, so it is not split on them.
    QTest::newRow("MSH-2 never split") << "MSH-2"
                                       << "MSH"
                                       << "Encoding Characters"
                                       << "^~\\&" << 0;
    QTest::newRow("MSH-3 after them") << "MSH-3"
                                      << "MSH"
                                      << "Sending Application"
                                      << "APP" << 0;
    QTest::newRow("a field with components") << "MSH-9"
                                             << "MSH"
                                             << "Message Type"
                                             << "ADT^A01" << 2;
    QTest::newRow("a component") << "MSH-9.2"
                                 << "MSH-9"
                                 << "Trigger Event"
                                 << "A01" << 0;
    // Two repetitions, PID-3[1] and PID-3[2]; each repetition keeps the field's name.
    QTest::newRow("a repeated field") << "PID-3"
                                      << "PID"
                                      << "Patient Identifier List"
                                      << "MRN1~MRN2^^^H^MR" << 2;
    // "MRN1" has no '^', so it has no component children.
    QTest::newRow("its first repetition") << "PID-3[1]"
                                          << "PID-3"
                                          << "Patient Identifier List"
                                          << "MRN1" << 0;
    QTest::newRow("a component of the second") << "PID-3[2].1"
                                               << "PID-3[2]"
                                               << "ID Number"
                                               << "MRN2" << 0;
    QTest::newRow("family name") << "PID-5.1"
                                 << "PID-5"
                                 << "Family Name"
                                 << "KOWALSKI" << 0;
    // ZZZ has no dictionary entry, so names are empty and only position and value show.
    QTest::newRow("unknown segment: position only") << "ZZZ-1"
                                                    << "ZZZ"
                                                    << ""
                                                    << "a" << 0;
    QTest::newRow("subcomponents") << "ZZZ-2.2"
                                   << "ZZZ-2"
                                   << ""
                                   << "c&d" << 2;
    QTest::newRow("a subcomponent") << "ZZZ-2.2.2"
                                    << "ZZZ-2.2"
                                    << ""
                                    << "d" << 0;
}

void tst_HL7DetailPage::fieldsTree()
{
    QFETCH(QString, position);
    QFETCH(QString, parent);
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(int, children);
    HL7DetailPage page(fieldsMessage);
    auto *tree = findNamed<QTreeView>(&page, "fieldsTree");
    // Three top-level rows: the last segment counts even without a trailing '\r'.
    QCOMPARE(tree->model()->rowCount(), 3);
    const QModelIndex item = itemAt(tree, position);
    QVERIFY(item.isValid());
    QCOMPARE(text(item.parent(), 0), parent);
    QCOMPARE(text(item, 1), name);
    QCOMPARE(text(item, 2), value);
    QCOMPARE(tree->model()->rowCount(item), children);
}

void tst_HL7DetailPage::fieldsTreeNamedInBothLanguages_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("heading");
    QTest::addColumn<QStringList>("columns");
    QTest::newRow("en") << "en"
                        << "Fields" << QStringList {"Position", "Name", "Value"};
    QTest::newRow("tr") << "tr"
                        << "Alanlar" << QStringList {"Konum", "Ad", "Değer"};
}

void tst_HL7DetailPage::fieldsTreeNamedInBothLanguages()
{
    QFETCH(QString, language);
    QFETCH(QString, heading);
    QFETCH(QStringList, columns);
    auto *page = showInWindow(new HL7DetailPage(fieldsMessage));
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    switchInterfaceLanguage(language);
    auto *tree = findNamed<QTreeView>(page, "fieldsTree");
    QCOMPARE(findNamed<QLabel>(page, "fieldsHeading")->text(), heading);
    QCOMPARE(tree->accessibleName(), heading);
    QCOMPARE(headerTitles(tree), columns);
    // The dictionary's names stay in English, like the information labels.
    QCOMPARE(text(itemAt(tree, QStringLiteral("PID-5.1")), 1), QStringLiteral("Family Name"));

    // Reached and opened from the keyboard.
    QVERIFY(tree->focusPolicy() & Qt::TabFocus);
    tree->setFocus();
    tree->setCurrentIndex(itemAt(tree, QStringLiteral("PID-5")));
    QVERIFY(!tree->isExpanded(tree->currentIndex()));
    QTest::keyClick(tree, Qt::Key_Right);
    // Right arrow on a collapsed row opens it, so the tree can be used without a mouse.
    QVERIFY(tree->isExpanded(tree->currentIndex()));
}

void tst_HL7DetailPage::showAsDecodesEveryView_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<int>("encoding");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("note");

    const QString sahin = QString::fromUtf8("ŞAHİN");
    // MSH-18 takes the charset, after six separators that follow MSH-12. The name goes into
    // PID-5.1 with "ALI" as PID-5.2. fromLatin1 maps each byte to one character of the same value,
    // so the raw text carries the bytes as received.
    const auto message = [](const QString &charset, const char *bytes) {
        return QStringLiteral("MSH|^~\\&|A|B|C|D|1||ADT^A01|C1|P|2.5||||||") + charset +
                QStringLiteral("\rPID|1||1||") + QString::fromLatin1(bytes) +
                QStringLiteral("^ALI");
    };
    // Each row pairs one byte spelling of the name and a "Show as" choice with the name the page
    // should show and the note it should write.
    QTest::newRow("ISO-8859-9 as ISO-8859-1, as received")
            << message({},
                       "\xde"
                       "AH\xdd"
                       "N")
            << int(TextEncoding::Latin1) << QString::fromUtf8("ÞAHÝN") << "";
    QTest::newRow("UTF-8, automatically") << message({},
                                                     "\xc5\x9e"
                                                     "AH\xc4\xb0"
                                                     "N")
                                          << int(TextEncoding::Automatic) << sahin << "";
    QTest::newRow("MSH-18 8859/9, automatically") << message(QStringLiteral("8859/9"),
                                                             "\xde"
                                                             "AH\xdd"
                                                             "N")
                                                  << int(TextEncoding::Automatic) << sahin << "";
    QTest::newRow("MSH-18 unknown and UTF-8, automatically")
            << message(QStringLiteral("EBCDIC"),
                       "\xc5\x9e"
                       "AH\xc4\xb0"
                       "N")
            << int(TextEncoding::Automatic) << sahin
            << "Unknown character set \"EBCDIC\" in MSH-18: shown as UTF-8";
    QTest::newRow("ISO-8859-9 as ISO-8859-9") << message({},
                                                         "\xde"
                                                         "AH\xdd"
                                                         "N")
                                              << int(TextEncoding::Iso8859_9) << sahin << "";
    QTest::newRow("UTF-8 as UTF-8") << message({},
                                               "\xc5\x9e"
                                               "AH\xc4\xb0"
                                               "N")
                                    << int(TextEncoding::Utf8) << sahin << "";
    QTest::newRow("MSH-18 8859/9") << message(QStringLiteral("8859/9"),
                                              "\xde"
                                              "AH\xdd"
                                              "N")
                                   << int(TextEncoding::FromMsh18) << sahin << "";
    QTest::newRow("MSH-18 unknown")
            << message(QStringLiteral("EBCDIC"),
                       "\xde"
                       "AH\xdd"
                       "N")
            << int(TextEncoding::FromMsh18) << QString::fromUtf8("ÞAHÝN")
            << "Unknown character set \"EBCDIC\" in MSH-18: shown as Latin-1";
    // A 300-character charset name is cut to its first 40 characters followed by an ellipsis in
    // the note.
    QTest::newRow("MSH-18 unknown and long: the name cut in the note")
            << message(QString(300, u'X'),
                       "\xde"
                       "AH\xdd"
                       "N")
            << int(TextEncoding::FromMsh18) << QString::fromUtf8("ÞAHÝN")
            << QStringLiteral("Unknown character set \"") + QString(40, u'X') + QChar(0x2026) +
                    QStringLiteral("\" in MSH-18: shown as Latin-1");
}

void tst_HL7DetailPage::showAsDecodesEveryView()
{
    QFETCH(QString, raw);
    QFETCH(int, encoding);
    QFETCH(QString, name);
    QFETCH(QString, note);
    auto *page = showInWindow(new HL7DetailPage(raw));
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QSignalSpy chosen(page, &HL7DetailPage::textEncodingChosen);
    auto *box = findNamed<QComboBox>(page, "showAsBox");
    QCOMPARE(box->accessibleName(), QStringLiteral("Show as"));
    box->setCurrentIndex(box->findData(encoding));
    // Only a choice other than Automatic is expected to emit textEncodingChosen.
    QCOMPARE(chosen.count(), encoding == int(TextEncoding::Automatic) ? 0 : 1);
    QCOMPARE(int(page->textEncoding()), encoding);

    // The cards, the fields and the raw message card read the decoded text.
    QVERIFY(infoValues(page).contains(name + QStringLiteral(" ALI")) ||
            infoValues(page).join(u' ').contains(name));
    QCOMPARE(text(itemAt(findNamed<QTreeView>(page, "fieldsTree"), QStringLiteral("PID-5.1")), 2),
             name);
    QVERIFY(findNamed<MessageTextView>(page, "rawMessageView")->toPlainText().contains(name));
    auto *noteLine = findNamed<QLabel>(page, "encodingNote");
    QCOMPARE(noteLine->text(), note);
    QCOMPARE(noteLine->isVisible(), !note.isEmpty());

    // The copy stays as received.
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(findNamed<QPushButton>(page, "detailCopyButton"), Qt::LeftButton);
    // Decoding changes only what is shown; the copy and rawText() keep the text as received.
    QCOMPARE(QGuiApplication::clipboard()->text(), raw);
    QCOMPARE(page->rawText(), raw);
}

void tst_HL7DetailPage::largeMessageBuildsAScreenful()
{
    // 20,000 observations: every one is listed, but only what is on screen is read and laid out.
    QStringList lines = {msh, pid};
    for (int n = 1; n <= 20000; ++n)
        lines << QStringLiteral("OBX|%1|NM|718-7^Hemoglobin^LN||13.5|g/dL|||||F").arg(n);
    // A window of its own so its size, and with it how much is on screen, is fixed.
    QMainWindow window;
    auto *page = new HL7DetailPage(segments(lines));
    window.setCentralWidget(page);
    window.resize(1200, 800);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    auto *table = findNamed<QTableView>(page, "observationsTable");
    QCOMPARE(table->model()->rowCount(), 20000);
    QCOMPARE(table->model()->index(19999, 0).data().toString(), QStringLiteral("20000"));
    auto *tree = findNamed<QTreeView>(page, "fieldsTree");
    // 20,002 top-level rows: MSH, PID and the 20,000 OBX segments.
    QCOMPARE(tree->model()->rowCount(), 20002);
    const auto *fields = qobject_cast<FieldsModel *>(tree->model());
    QVERIFY(fields->segmentsRead() < 50);
    // The fields of the segments in view; none of their components until they are opened.
    QVERIFY(fields->rowsMade() <= 12 + 11 * (fields->segmentsRead() - 1));
    auto *raw = findNamed<MessageTextView>(page, "rawMessageView");
    // 20,003 lines: the trailing '\r' from segments() leaves an empty last line.
    QCOMPARE(raw->lineCount(), 20003);
    QVERIFY(raw->linesLaidOut() < 100);
    // The table and the raw text scroll within themselves; the page stays a screen or so tall.
    QVERIFY(table->verticalScrollBar()->maximum() > 0);
    QVERIFY(raw->verticalScrollBar()->maximum() > 0);
    // Both views need scroll range, which shows they scroll their own content instead of growing
    // the page.
    QVERIFY(findNamed<QWidget>(page, "rawMessageCard")->height() < 1000);
}

QTEST_MAIN(tst_HL7DetailPage)
#include "tst_hl7_detail_page.moc"

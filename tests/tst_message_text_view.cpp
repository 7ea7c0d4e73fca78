/*
 * GUI tests for MessageTextView, a read-only widget that shows a MessageLines built from message
 * bytes with a text encoding and a line-break rule. Shown puts a focused view with a fixed-width
 * font in a window of its own, and each test calls setLines before checking plain text, selection,
 * cursor line and column, character rectangles or the number of lines laid out. The tests cover
 * keyboard and mouse selection, copying every line even when few are laid out, laying out only
 * what is visible, very long lines, fitting the widget's height to the text, leaving window
 * shortcuts to the window, and the accessibility text interface.
 */
#include "pages/message_text_view.h"

#include "support/gui_test.h"

#include <QAccessible>
#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

namespace {

// `count` segments, each a numbered OBX line, CR after each.
QByteArray manyLines(int count)
{
    // One header segment and then `count` OBX segments. Because the text ends in CR, the view adds
    // an empty last line, so lineCount is count + 2.
    QByteArray text = "MSH|^~\\&|LAB|FAC|LIS|HOSP|20261214||ORU^R01|1|P|2.5\r";
    for (int n = 1; n <= count; ++n)
        text += "OBX|" + QByteArray::number(n) + "|NM|718-7^Hemoglobin^LN||13.5|g/dL\r";
    return text;
}

// By default any break counts once and bytes are read as Latin1.
MessageLines linesOf(const QByteArray &bytes,
                     MessageLines::Breaks breaks = MessageLines::Breaks::AnyBreak,
                     TextEncoding encoding = TextEncoding::Latin1)
{
    return MessageLines(MessageText::fromBytes(bytes), encoding, breaks);
}

// A view in a window of its own, shown at a size, focused.
struct Shown
{
    explicit Shown(QSize size = {420, 240})
    {
        view = new MessageTextView;
        view->setObjectName(QStringLiteral("view"));
        view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        window.setCentralWidget(view);
        window.resize(size);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Focus makes the key clicks of the tests reach the view.
        view->setFocus();
    }
    QMainWindow window;
    // The window owns the view through setCentralWidget.
    MessageTextView *view = nullptr;
};

} // namespace

class tst_MessageTextView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void showsTheLines_data();
    void showsTheLines();
    void selectAllCopiesEveryLine();
    void keyboardSelection();
    void mouseSelectsWhatItPointsAt();
    void laysOutOnlyWhatIsShown();
    void longLineScrollsAndCopies();
    void fitsItsHeightToTheText();
    void windowKeysStayShortcuts_data();
    void windowKeysStayShortcuts();
    void readByScreenReaders();
};

void tst_MessageTextView::showsTheLines_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("breaks");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("lines");
    // With AnyBreak, CR LF counts as one break and a lone CR or LF also breaks. With EachBreak,
    // the CR and LF of a pair each break, which adds an empty line.
    QTest::newRow("CR LF one break") << QByteArray("A\r\nB\rC\nD")
                                     << int(MessageLines::Breaks::AnyBreak) << "A\nB\nC\nD" << 4;
    QTest::newRow("CR LF two breaks")
            << QByteArray("A\r\nB") << int(MessageLines::Breaks::EachBreak) << "A\n\nB" << 3;
    QTest::newRow("a break at the end: an empty last line")
            << QByteArray("A\r") << int(MessageLines::Breaks::AnyBreak) << "A\n"
            << 2;
    // Even with no bytes, the view holds one empty line.
    QTest::newRow("empty: one empty line")
            << QByteArray() << int(MessageLines::Breaks::AnyBreak) << "" << 1;
}

void tst_MessageTextView::showsTheLines()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, breaks);
    QFETCH(QString, shown);
    QFETCH(int, lines);
    MessageTextView view;
    view.setLines(linesOf(bytes, MessageLines::Breaks(breaks)));
    QCOMPARE(view.toPlainText(), shown);
    QCOMPARE(view.lineCount(), lines);
    // rawText keeps the original bytes with their CRs, while toPlainText joins the lines with LF.
    QCOMPARE(view.rawText(), QString::fromLatin1(bytes));
    QCOMPARE(view.property("rawText").toString(), QString::fromLatin1(bytes));
    QVERIFY(view.isReadOnly());
}

void tst_MessageTextView::selectAllCopiesEveryLine()
{
    // Far more lines than are ever laid out: the copy still holds every one, exactly.
    Shown shown;
    // Ends with two-byte UTF-8 sequences, so the copy also checks decoding of the last line, which
    // is far beyond what is laid out.
    const QByteArray bytes = manyLines(20000) +
            QByteArray("PID|1||||\xc5\x9e"
                       "AH\xc4\xb0N");
    shown.view->setLines(linesOf(bytes, MessageLines::Breaks::AnyBreak, TextEncoding::Utf8));
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(shown.view, Qt::Key_A, Qt::ControlModifier);
    QVERIFY(shown.view->hasSelection());
    QTest::keyClick(shown.view, Qt::Key_C, Qt::ControlModifier);
    QString expected = QString::fromUtf8(bytes);
    // The text has no CR LF pairs, so each CR maps to exactly one LF of the copy.
    expected.replace(u'\r', u'\n');
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);
    QCOMPARE(shown.view->selectedText(), expected);
}

void tst_MessageTextView::keyboardSelection()
{
    Shown shown;
    shown.view->setLines(linesOf("MSH|^~\\&|A\rPID|1||7\rOBX|1"));
    QSignalSpy moved(shown.view, &MessageTextView::cursorPositionChanged);
    QTest::keyClick(shown.view, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(shown.view, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(shown.view, Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(shown.view->selectedText(), QStringLiteral("MSH"));
    // One cursorPositionChanged is emitted per move.
    QCOMPARE(moved.count(), 3);
    QTest::keyClick(shown.view, Qt::Key_Down, Qt::ShiftModifier);
    // Shift+Down keeps column 3, so the selection runs to "PID" and the break shows as LF.
    QCOMPARE(shown.view->selectedText(), QStringLiteral("MSH|^~\\&|A\nPID"));
    QCOMPARE(shown.view->cursorLine(), 1);
    QTest::keyClick(shown.view, Qt::Key_End);
    QVERIFY(!shown.view->hasSelection());
    // The key press without Shift clears the selection. "PID|1||7" has 8 characters, so End puts
    // the cursor at column 8.
    QCOMPARE(shown.view->cursorColumn(), 8);
    // Right at the end of a line moves to the start of the next line.
    QTest::keyClick(shown.view, Qt::Key_Right);
    QCOMPARE(shown.view->cursorLine(), 2);
    QCOMPARE(shown.view->cursorColumn(), 0);
    QTest::keyClick(shown.view, Qt::Key_Home, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(shown.view->selectedText(), QStringLiteral("MSH|^~\\&|A\nPID|1||7\n"));
    QTest::keyClick(shown.view, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(shown.view->cursorPosition(), shown.view->toPlainText().size());
    QTest::keyClick(shown.view, Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier);
    // Ctrl+Shift+Left selects back one word, and '|' ends the word, so only "1" is taken.
    QCOMPARE(shown.view->selectedText(), QStringLiteral("1"));
    shown.view->setCursorPosition(15);
    QCOMPARE(shown.view->cursorLine(), 1);
    QCOMPARE(shown.view->cursorColumn(), 4);
}

void tst_MessageTextView::mouseSelectsWhatItPointsAt()
{
    Shown shown;
    shown.view->setLines(linesOf("MSH|^~\\&|A\rPID|1||KOWALSKI^ANNA\rOBX|1"));
    QWidget *viewport = shown.view->viewport();
    const QRect from = shown.view->characterRect(1, 7);
    const QRect to = shown.view->characterRect(2, 3);
    QVERIFY(!from.isEmpty() && !to.isEmpty());
    QTest::mousePress(viewport, Qt::LeftButton, {}, from.topLeft() + QPoint(1, from.height() / 2));
    QTest::mouseMove(viewport, to.topLeft() + QPoint(1, to.height() / 2));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, to.topLeft() + QPoint(1, to.height() / 2));
    QCOMPARE(shown.view->selectedText(), QStringLiteral("KOWALSKI^ANNA\nOBX"));
    // A double click takes the word.
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, shown.view->characterRect(1, 8).center());
    QCOMPARE(shown.view->selectedText(), QStringLiteral("KOWALSKI"));
}

void tst_MessageTextView::laysOutOnlyWhatIsShown()
{
    Shown shown;
    shown.view->setLines(linesOf(manyLines(100000)));
    QCOMPARE(shown.view->lineCount(), 100002);
    // Layout runs after setLines returns, so the wait gives it time to happen.
    QTest::qWait(50);
    QVERIFY(shown.view->linesLaidOut() > 0);
    // Only about a screenful of the 100002 lines is laid out.
    QVERIFY(shown.view->linesLaidOut() < 100);
    // To the end and back, a page at a time and at once: still no more than is kept.
    QScrollBar *bar = shown.view->verticalScrollBar();
    for (int step = 0; step < 50; ++step) {
        bar->setValue(bar->value() + bar->pageStep());
        QTest::qWait(1);
    }
    QTest::keyClick(shown.view, Qt::Key_End, Qt::ControlModifier);
    QTest::qWait(20);
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(shown.view->cursorLine(), 100001);
    // After paging through the whole text, fewer than 400 lines stay laid out, so lines that leave
    // the view are not all kept.
    QVERIFY(shown.view->linesLaidOut() < 400);
    // The last content line has been laid out where Ctrl+End stopped.
    QVERIFY(!shown.view->characterRect(100000, 0).isEmpty());
}

void tst_MessageTextView::longLineScrollsAndCopies()
{
    // One line of a million characters, laid out a screenful at a time.
    Shown shown;
    // Grows in fixed blocks until it reaches at least a million bytes, with no line break
    // anywhere.
    QByteArray bytes = "OBX|1|ED|PDF||";
    while (bytes.size() < 1000000)
        bytes += "JVBERi0xLjQKJcfsj6IKNSAwIG9iago8PC9MZW5ndGggNiAwIFI+PgpzdHJlYW0K";
    shown.view->setLines(linesOf(bytes));
    QScrollBar *bar = shown.view->verticalScrollBar();
    // A single line still needs a long vertical scroll range, so it is shown over many rows.
    QVERIFY(bar->maximum() > 1000);
    bar->setValue(bar->maximum() / 2);
    QTest::qWait(20);
    QTest::keyClick(shown.view, Qt::Key_End, Qt::ControlModifier);
    // With Latin1 each byte is one character, so the end position equals the byte count.
    QCOMPARE(shown.view->cursorPosition(), qsizetype(bytes.size()));
    QTest::keyClick(shown.view, Qt::Key_Home, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(shown.view->selectedText(), QString::fromLatin1(bytes));
}

void tst_MessageTextView::fitsItsHeightToTheText()
{
    QMainWindow window;
    auto *holder = new QWidget;
    auto *layout = new QVBoxLayout(holder);
    auto *view = new MessageTextView;
    layout->addWidget(view);
    layout->addStretch(1);
    window.setCentralWidget(holder);
    window.resize(500, 900);
    // The view grows with its text up to 300 pixels and scrolls beyond that.
    view->setMaximumFitHeight(300);
    view->setLines(linesOf("MSH|^~\\&|A\rPID|1"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const int small = view->height();
    QVERIFY(small < 300);
    QCOMPARE(view->verticalScrollBar()->maximum(), 0);
    view->setLines(linesOf(manyLines(1000)));
    // The height changes after setLines returns, so QTRY_COMPARE polls until the view reaches the
    // cap.
    QTRY_COMPARE(view->height(), 300);
    QVERIFY(view->verticalScrollBar()->maximum() > 0);
}

void tst_MessageTextView::windowKeysStayShortcuts_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Escape") << int(Qt::Key_Escape) << int(Qt::NoModifier);
    QTest::newRow("Alt+Left") << int(Qt::Key_Left) << int(Qt::AltModifier);
}

void tst_MessageTextView::windowKeysStayShortcuts()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    Shown shown;
    shown.view->setLines(linesOf("MSH|^~\\&|A\rPID|1"));
    // A window shortcut only fires in the active window, so the test waits for activation first.
    QVERIFY(QTest::qWaitForWindowActive(&shown.window));
    auto *shortcut = new QShortcut(QKeySequence(key | modifiers), &shown.window);
    QSignalSpy fired(shortcut, &QShortcut::activated);
    // The key goes to the view. It must ignore the key so the window's shortcut fires once and the
    // cursor stays at 0.
    QTest::keyClick(shown.view, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(fired.count(), 1);
    QCOMPARE(shown.view->cursorPosition(), 0);
}

void tst_MessageTextView::readByScreenReaders()
{
    Shown shown;
    shown.view->setAccessibleName(QStringLiteral("Raw Data"));
    shown.view->setLines(linesOf("MSH|^~\\&|A\r\nPID|1||KOWALSKI\rOBX|1"));
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(shown.view);
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Raw Data"));
    QVERIFY(accessible->state().readOnly);
    QAccessibleTextInterface *text = accessible->textInterface();
    QVERIFY(text);
    const QString all = shown.view->toPlainText();
    QCOMPARE(text->characterCount(), all.size());
    QCOMPARE(text->text(0, text->characterCount()), all);
    QCOMPARE(text->text(11, 16), QStringLiteral("PID|1"));
    shown.view->setCursorPosition(20);
    QCOMPARE(text->cursorPosition(), 20);
    int start = 0;
    int end = 0;
    QCOMPARE(text->textAtOffset(20, QAccessible::LineBoundary, &start, &end),
             QStringLiteral("PID|1||KOWALSKI\n"));
    QCOMPARE(start, 11);
    QCOMPARE(text->textAtOffset(20, QAccessible::WordBoundary, &start, &end),
             QStringLiteral("KOWALSKI"));
    QCOMPARE(text->textAfterOffset(20, QAccessible::LineBoundary, &start, &end),
             QStringLiteral("OBX|1"));
    // Selection 0 runs from offset 0 to 3.
    text->setSelection(0, 0, 3);
    QCOMPARE(shown.view->selectedText(), QStringLiteral("MSH"));
    QCOMPARE(text->selectionCount(), 1);
    const QRect third = shown.view->characterRect(1, 2);
    QCOMPARE(text->offsetAtPoint(shown.view->viewport()->mapToGlobal(
                     third.topLeft() + QPoint(1, third.height() / 2))),
             13);
}

QTEST_MAIN(tst_MessageTextView)
#include "tst_message_text_view.moc"

#pragma once

#include "models/message_lines.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QHash>
#include <QList>
#include <QString>

#include <memory>

class QTextLayout;

// A read-only view of a message's text that stays quick for a message of any size: it lays out
// and draws only the lines on screen, decoding them from `MessageLines` as it shows them, and
// holds no copy of the text. Lines wrap anywhere at the view's width. The text can be selected
// with the mouse and the keyboard and copied, in part or whole, exactly as shown (Ctrl+A and
// Ctrl+C copy every line, not only those laid out), and screen readers read it through the
// accessible text interface.
class MessageTextView final : public QAbstractScrollArea
{
    Q_OBJECT
    // The message as received, undecoded: made on each read, never kept.
    Q_PROPERTY(QString rawText READ rawText)

public:
    explicit MessageTextView(QWidget *parent = nullptr);
    ~MessageTextView() override;

    // Shows `lines`; the cursor goes to the start and the view to the top.
    void setLines(MessageLines lines);
    const MessageLines &lines() const { return _lines; }
    qsizetype lineCount() const { return _lines.count(); }
    // How many lines are laid out now: what the view spends on the text beside its line index.
    qsizetype linesLaidOut() const { return _laidLines.size(); }
    // Line `line` as shown (from the lines laid out when it is on screen).
    QString lineText(qsizetype line) const { return _laid(line).text; }
    QString rawText() const { return _lines.text().toString(); }

    // The text as shown: the lines joined by LF, made on each call.
    QString toPlainText() const { return _lines.joined(); }
    bool isReadOnly() const { return true; }
    bool hasSelection() const { return _anchor != _cursor; }
    QString selectedText() const;

    // The text cursor: as an offset into toPlainText(), and as a line and a column in it.
    qsizetype cursorPosition() const;
    void setCursorPosition(qsizetype position);
    qsizetype cursorLine() const { return _cursor.line; }
    qsizetype cursorColumn() const { return _cursor.column; }

    // With a height above 0 the view is as tall as its text, up to `height` pixels, and scrolls
    // beyond; with 0 (the default) it takes the height its layout gives it.
    void setMaximumFitHeight(int height);

    // The characters the lines before `line` take in toPlainText(), and the inverse: what the
    // accessible text interface counts in.
    qsizetype offsetOfLine(qsizetype line) const;
    qsizetype lineAtOffset(qsizetype offset) const;
    // The viewport rectangle of the character at `line`, `column`; empty when not in view.
    QRect characterRect(qsizetype line, qsizetype column) const;
    // The line and column under a point of the viewport.
    std::pair<qsizetype, qsizetype> positionAt(const QPoint &viewportPoint) const;
    void selectOffsets(qsizetype start, qsizetype end);
    std::pair<qsizetype, qsizetype> selectedOffsets() const;
    // Scrolls so that the line `line` is in view.
    void scrollToLine(qsizetype line);

public Q_SLOTS:
    void selectAll();
    void copy() const;

Q_SIGNALS:
    void cursorPositionChanged();
    void selectionChanged();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void changeEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct Position
    {
        qsizetype line = 0;
        qsizetype column = 0;
        // NOLINTNEXTLINE(modernize-use-nullptr): the defaulted comparison holds no pointer
        auto operator<=>(const Position &) const = default;
    };
    // One line as laid out: its decoded text, cut into chunks laid out apart (a line of a million
    // characters is laid out a screenful at a time).
    struct Laid
    {
        QString text;
        QList<std::shared_ptr<QTextLayout>> chunks; // null until needed
        QList<int> chunkRows;                       // estimated until laid out
        bool touched = false;                       // used by the last paint
    };

    void _relayout();
    void _updateScrollRange();
    void _fitToText();
    qsizetype _rowsOf(qsizetype line) const;
    qsizetype _estimatedRows(qsizetype length) const;
    qsizetype _totalRows() const { return _rowStarts.isEmpty() ? 0 : _rowStarts.last(); }
    qsizetype _lineAtRow(qsizetype row) const;
    Laid &_laid(qsizetype line) const;
    QTextLayout *_chunk(qsizetype line, qsizetype chunk) const;
    qsizetype _chunkOfColumn(const Laid &laid, qsizetype column) const;
    void _noteRows(qsizetype line, const Laid &laid) const;
    void _applyRowCorrections() const;
    qsizetype _rowOf(Position position) const;
    qreal _xOf(Position position) const;
    Position _positionAtRow(qsizetype row, qreal x) const;
    // Where row `row` starts and ends: what Home and End go to.
    std::pair<Position, Position> _rowEdges(qsizetype row) const;
    int _visibleRows() const;
    qsizetype _lineLength(qsizetype line) const;
    void _ensureOffsets() const;
    void _moveCursor(Position to, bool keepAnchor, bool keepX = false);
    void _ensureCursorVisible();
    Position _wordStart(Position from) const;
    Position _wordEnd(Position from) const;
    QString _textBetween(Position from, Position to) const;
    void _restartBlink();
    void _copyToSelectionClipboard() const;

    MessageLines _lines;
    mutable QList<qsizetype> _rowStarts; // the first row of each line, and the total at the end
    mutable QHash<qsizetype, qsizetype> _exactRows; // rows of lines laid out, where estimated wrong
    mutable bool _rowsChanged = false;
    mutable QHash<qsizetype, Laid> _laidLines; // lines on screen, and those touched lately
    mutable QList<qsizetype> _offsets;         // offsetOfLine for every line; made when asked
    Position _cursor;
    Position _anchor;
    qreal _wantedX = -1; // the column kept while moving up and down
    int _lineHeight = 1;
    qreal _charWidth = 1;
    int _columns = 1;
    int _layoutWidth = -1; // the viewport width the lines were laid out for
    int _maximumFitHeight = 0;
    bool _cursorShown = false;
    bool _selecting = false;
    QBasicTimer _blink;
    QBasicTimer _autoScroll;
    QPoint _lastMouse;
};

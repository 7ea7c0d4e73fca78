/*
 * A read-only, scrollable, multi-line text view over a MessageLines list, with keyboard and mouse
 * selection, copying and a screen-reader text interface. Lines are wrapped lazily: each line is
 * split into chunks of _columns × rowsPerChunk characters, and only chunks that are painted or
 * queried get a QTextLayout. Lines not yet laid out take an estimated row count. Exact counts
 * gathered in _exactRows are folded into _rowStarts by _applyRowCorrections, which must run before
 * row starts are trusted. The accessibility side uses flat character offsets, counting one
 * separator per line, which _offsets maps to and from (line, column) positions.
 */
#include "pages/message_text_view.h"

#include "l10n/app_localizations.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Room around the text, as a plain-text editor leaves it.
constexpr int margin = 4;
// A line is laid out this many rows at a time, so that a line of a million characters costs a
// screenful, not its length.
constexpr int rowsPerChunk = 64;
// Lines laid out and kept beside those on screen.
constexpr qsizetype keptLines = 256;

} // namespace

// --- The accessible text interface: screen readers read, select and follow the cursor ---------

class MessageTextViewAccessible final : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    // Exposed with the editable-text role; state() then marks it read-only, so readers offer text
    // navigation without editing.
    explicit MessageTextViewAccessible(MessageTextView *view)
        : QAccessibleWidget(view, QAccessible::EditableText)
    { }

    // Handing out the text interface lets readers query text, caret and selection; every other
    // interface type falls back to the widget's own.
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        state.multiLine = true;
        state.selectableText = true;
        return state;
    }

    // Selection
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = 0;
        // The view holds at most one selection, so any index but 0, or no selection, reports an
        // empty range at offset 0.
        if (selectionIndex != 0 || !view()->hasSelection())
            return;
        const auto [start, end] = view()->selectedOffsets();
        *startOffset = int(start);
        *endOffset = int(end);
    }
    int selectionCount() const override { return view()->hasSelection() ? 1 : 0; }
    void addSelection(int startOffset, int endOffset) override
    {
        // Replaces whatever selection exists, since the view keeps only one range.
        view()->selectOffsets(startOffset, endOffset);
    }
    void removeSelection(int selectionIndex) override
    {
        // Moving the cursor to where it already is, without keeping the anchor, sets the anchor
        // onto it and so collapses the selection.
        if (selectionIndex == 0)
            view()->setCursorPosition(view()->cursorPosition());
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override
    {
        if (selectionIndex == 0)
            view()->selectOffsets(startOffset, endOffset);
    }

    // Cursor
    int cursorPosition() const override { return int(view()->cursorPosition()); }
    void setCursorPosition(int position) override { view()->setCursorPosition(position); }

    // Text
    QString text(QAccessible::Text t) const override { return QAccessibleWidget::text(t); }
    QString text(int startOffset, int endOffset) const override
    {
        // Offsets are clamped to [0, characterCount]; an empty or reversed range gives an empty
        // string.
        startOffset = std::max(startOffset, 0);
        endOffset = std::min(endOffset, characterCount());
        if (endOffset <= startOffset)
            return {};
        QString text;
        qsizetype line = view()->lineAtOffset(startOffset);
        for (qsizetype at = startOffset; at < endOffset && line < view()->lineCount(); ++line) {
            const qsizetype lineStart = view()->offsetOfLine(line);
            const QString lineText = view()->lines().line(line) + QLatin1Char('\n');
            const qsizetype from = at - lineStart;
            const qsizetype take = std::min<qsizetype>(endOffset - at, lineText.size() - from);
            text += QStringView(lineText).sliced(from, take);
            at += take;
        }
        return text;
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                         int *endOffset) const override
    {
        return _around(offset, boundaryType, 0, startOffset, endOffset);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                             int *startOffset, int *endOffset) const override
    {
        return _around(offset, boundaryType, -1, startOffset, endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                            int *startOffset, int *endOffset) const override
    {
        return _around(offset, boundaryType, 1, startOffset, endOffset);
    }
    int characterCount() const override
    {
        const qsizetype lines = view()->lineCount();
        // offsetOfLine(lines) counts a separator after every line, the last one included, so one
        // is dropped. For "ab" and "c" the total is 5 and the count is 4, the length of "ab\nc".
        return lines == 0 ? 0 : int(view()->offsetOfLine(lines) - 1);
    }

    // Character <-> geometry
    QRect characterRect(int offset) const override
    {
        // The offset is split into line and column; a character off the visible rows gives an
        // empty rect, which is passed on as is rather than mapped.
        const qsizetype line = view()->lineAtOffset(offset);
        const QRect rect = view()->characterRect(line, offset - view()->offsetOfLine(line));
        if (rect.isEmpty())
            return {};
        return QRect(view()->viewport()->mapToGlobal(rect.topLeft()), rect.size());
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        const QPoint local = view()->viewport()->mapFromGlobal(point);
        // Points outside the viewport have no character and report -1.
        if (!view()->viewport()->rect().contains(local))
            return -1;
        const auto [line, column] = view()->positionAt(local);
        return int(view()->offsetOfLine(line) + column);
    }
    void scrollToSubstring(int startIndex, int) override
    {
        // Scrolls so that the line holding startIndex becomes the top row.
        view()->scrollToLine(view()->lineAtOffset(startIndex));
    }
    // The whole text is reported as a single run with no attributes.
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        *startOffset = 0;
        *endOffset = characterCount();
        Q_UNUSED(offset);
        return {};
    }

private:
    MessageTextView *view() const { return static_cast<MessageTextView *>(object()); }

    // The character, word or line at `offset`, or the one before (-1) or after (1) it. Other
    // boundaries are read as lines: a segment is the text's sentence and paragraph.
    QString _around(int offset, QAccessible::TextBoundaryType type, int step, int *startOffset,
                    int *endOffset) const
    {
        *startOffset = *endOffset = -1;
        const int count = characterCount();
        // An offset equal to the count is accepted, since it is the position after the last
        // character.
        if (offset < 0 || offset > count || view()->lineCount() == 0)
            return {};
        // With no boundary, the segment is the whole text.
        if (type == QAccessible::NoBoundary) {
            *startOffset = 0;
            *endOffset = count;
            return text(0, count);
        }
        if (type == QAccessible::CharBoundary) {
            // A character step moves one offset; stepping before 0 or onto the end gives an empty
            // result with offsets left at -1.
            const int at = offset + step;
            if (at < 0 || at >= count)
                return {};
            *startOffset = at;
            *endOffset = at + 1;
            return text(at, at + 1);
        }
        qsizetype line = view()->lineAtOffset(offset);
        if (type != QAccessible::WordBoundary) {
            line += step;
            if (line < 0 || line >= view()->lineCount())
                return {};
            *startOffset = int(view()->offsetOfLine(line));
            *endOffset = std::min(int(view()->offsetOfLine(line + 1)), count);
            return text(*startOffset, *endOffset);
        }
        // Words are found within the one line holding the offset, with the column clamped to that
        // line's length.
        const qsizetype lineStart = view()->offsetOfLine(line);
        const QString lineText = view()->lines().line(line);
        QTextBoundaryFinder words(QTextBoundaryFinder::Word, lineText);
        qsizetype at = std::min<qsizetype>(offset - lineStart, lineText.size());
        // Stepping back takes the previous boundary; a negative result means there is none in this
        // line.
        if (step < 0) {
            words.setPosition(at);
            at = words.toPreviousBoundary();
            if (at < 0)
                return {};
        } else if (step > 0) {
            words.setPosition(at);
            at = words.toNextBoundary();
            if (at < 0 || at >= lineText.size())
                return {};
        }
        words.setPosition(at);
        // Word-finder segments include the gaps between words. In "hello world", offset 2 gives
        // 0..5 ("hello") and offset 5 gives 5..6 (" "). A missing boundary on either side falls
        // back to the line's start or end.
        qsizetype start = words.isAtBoundary() ? at : words.toPreviousBoundary();
        words.setPosition(at);
        qsizetype end = words.toNextBoundary();
        start = std::max<qsizetype>(start, 0);
        end = end < 0 ? lineText.size() : end;
        *startOffset = int(lineStart + start);
        *endOffset = int(lineStart + end);
        return lineText.sliced(start, end - start);
    }
};

namespace {

// Answers only for objects whose class name is MessageTextView; a null result leaves any other
// object to Qt's other factories and defaults.
QAccessibleInterface *accessibleFor(const QString &className, QObject *object)
{
    if (className == QLatin1String("MessageTextView") && object && object->isWidgetType())
        return new MessageTextViewAccessible(static_cast<MessageTextView *>(object));
    return nullptr;
}

} // namespace

// --- The view --------------------------------------------------------------------------------

MessageTextView::MessageTextView(QWidget *parent)
    : QAbstractScrollArea(parent)
{
    // Once for the process; the factory only answers for this class.
    static const bool installed = [] {
        QAccessible::installFactory(accessibleFor);
        return true;
    }();
    Q_UNUSED(installed);
    // A strong focus policy lets both clicks and Tab give the view the keyboard it needs for
    // cursor movement.
    setFocusPolicy(Qt::StrongFocus);
    // Rows wrap at the viewport width, so no horizontal scrolling is ever needed.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setCursor(Qt::IBeamCursor);
    // The view takes no typed input, so input methods are kept off it.
    setAttribute(Qt::WA_InputMethodEnabled, false);
    // Sets font metrics, columns and a row table holding only the zero total while no lines are
    // set.
    _relayout();
}

MessageTextView::~MessageTextView() = default;

// Every position, the remembered x and the offset table belong to the old text. They are reset
// before relayout, and _ensureOffsets rebuilds the offset table on first use.
void MessageTextView::setLines(MessageLines lines)
{
    _lines = std::move(lines);
    _cursor = _anchor = Position();
    _wantedX = -1;
    _offsets.clear();
    verticalScrollBar()->setValue(0);
    _relayout();
    Q_EMIT cursorPositionChanged();
    Q_EMIT selectionChanged();
}

void MessageTextView::setMaximumFitHeight(int height)
{
    // Zero or a negative height turns fitting off and lifts the fixed height. A positive one makes
    // the view as tall as its rows, capped at that height.
    _maximumFitHeight = std::max(0, height);
    if (_maximumFitHeight == 0) {
        setMinimumHeight(0);
        setMaximumHeight(QWIDGETSIZE_MAX);
    }
    _fitToText();
}

// --- Rows: every line takes one row or more; those not laid out are estimated -----------------

qsizetype MessageTextView::_estimatedRows(qsizetype length) const
{
    // A ceiling of length over columns, never below one, so an empty line still takes a row. With
    // 80 columns, 161 characters give 3 rows and 0 characters give 1.
    return std::max<qsizetype>(1, (length + _columns - 1) / _columns);
}

// Redoes everything that depends on font or width. The '0' advance stands for one column. Every
// cached layout and exact count is dropped, and _rowStarts is refilled from estimates, with count
// + 1 entries whose last is the total. With 80 columns and line lengths 0, 100 and 80, the starts
// are 0, 1, 3, 4.
void MessageTextView::_relayout()
{
    const QFontMetricsF metrics(font());
    _lineHeight = std::max(1, int(std::ceil(metrics.lineSpacing())));
    _charWidth = std::max<qreal>(1, metrics.horizontalAdvance(QLatin1Char('0')));
    _layoutWidth = viewport()->width();
    const int width = _layoutWidth - 2 * margin;
    _columns = std::max(1, int(std::floor(width / _charWidth)));
    _laidLines.clear();
    _exactRows.clear();
    _rowsChanged = false;
    const qsizetype count = _lines.count();
    _rowStarts.resize(count + 1);
    qsizetype row = 0;
    for (qsizetype n = 0; n < count; ++n) {
        _rowStarts[n] = row;
        // The held length is used so no line text has to be fetched just to estimate its rows.
        row += _estimatedRows(_lines.heldLength(n));
    }
    _rowStarts[count] = row;
    _updateScrollRange();
    _fitToText();
    viewport()->update();
}

// Const so that const lookups can call it; it rebuilds the prefix sums with exact counts where
// known and estimates elsewhere. It then fixes the scroll range and the fit height, which are not
// const, through a cast. It does nothing unless _noteRows raised _rowsChanged.
void MessageTextView::_applyRowCorrections() const
{
    if (!_rowsChanged)
        return;
    _rowsChanged = false;
    qsizetype row = 0;
    const qsizetype count = _lines.count();
    for (qsizetype n = 0; n < count; ++n) {
        _rowStarts[n] = row;
        const auto exact = _exactRows.constFind(n);
        row += exact != _exactRows.cend() ? *exact : _estimatedRows(_lines.heldLength(n));
    }
    _rowStarts[count] = row;
    auto *self = const_cast<MessageTextView *>(this);
    self->_updateScrollRange();
    self->_fitToText();
}

int MessageTextView::_visibleRows() const
{
    // Only whole rows below the top margin count, and at least one. A 404-pixel viewport with
    // 20-pixel rows shows 20.
    return std::max(1, (viewport()->height() - margin) / _lineHeight);
}

void MessageTextView::_updateScrollRange()
{
    const qsizetype rows = _totalRows();
    const int visible = _visibleRows();
    QScrollBar *bar = verticalScrollBar();
    // The scroll value counts rows, not pixels: it runs from 0 to total rows minus visible rows,
    // clamped to int.
    bar->setRange(0, int(std::clamp<qsizetype>(rows - visible, 0, INT_MAX)));
    bar->setPageStep(visible);
    bar->setSingleStep(1);
}

void MessageTextView::_fitToText()
{
    if (_maximumFitHeight <= 0)
        return;
    // Rows times line height plus both margins and both frame edges. Three 20-pixel rows in a
    // 1-pixel frame want 60 + 8 + 2 = 70.
    const qsizetype wanted = _totalRows() * _lineHeight + qsizetype(2 * margin + 2 * frameWidth());
    const int height = int(std::min<qsizetype>(wanted, _maximumFitHeight));
    // Nothing is set when the view already has exactly that fixed height.
    if (height != this->height() || minimumHeight() != height)
        setFixedHeight(height);
}

qsizetype MessageTextView::_rowsOf(qsizetype line) const
{
    // The difference of neighbouring starts; line must lie in [0, count).
    return _rowStarts.at(line + 1) - _rowStarts.at(line);
}

qsizetype MessageTextView::_lineAtRow(qsizetype row) const
{
    const auto found = std::upper_bound(_rowStarts.cbegin(), _rowStarts.cend() - 1, row);
    return std::max<qsizetype>(0, (found - _rowStarts.cbegin()) - 1);
}

// Returns the cached entry, or creates one holding the line's text split into empty chunk slots
// with estimated rows each. With 80 columns a chunk is 5120 characters, so a 12000-character line
// gets chunks estimated at 64, 64 and 22 rows. Only the counts are noted; nothing is laid out
// here.
MessageTextView::Laid &MessageTextView::_laid(qsizetype line) const
{
    auto found = _laidLines.find(line);
    if (found != _laidLines.end())
        return *found;
    Laid laid;
    laid.text = _lines.line(line);
    const qsizetype chunkChars = qsizetype(_columns) * rowsPerChunk;
    const qsizetype chunks =
            std::max<qsizetype>(1, (laid.text.size() + chunkChars - 1) / chunkChars);
    laid.chunks.resize(chunks);
    laid.chunkRows.resize(chunks);
    for (qsizetype c = 0; c < chunks; ++c) {
        const qsizetype length = std::min(chunkChars, laid.text.size() - c * chunkChars);
        laid.chunkRows[c] = int(_estimatedRows(std::max<qsizetype>(0, length)));
    }
    found = _laidLines.emplace(line, std::move(laid));
    _noteRows(line, *found);
    return *found;
}

void MessageTextView::_noteRows(qsizetype line, const Laid &laid) const
{
    // When the chunk rows sum to what _rowStarts already gives, nothing changes. Otherwise the
    // count is recorded and folded in later by _applyRowCorrections.
    qsizetype rows = 0;
    for (const int chunkRows : laid.chunkRows)
        rows += chunkRows;
    if (rows == _rowsOf(line))
        return;
    _exactRows.insert(line, rows);
    _rowsChanged = true;
}

// Lays out a chunk the first time it is asked for, with each wrapped row placed one line height
// below the previous. The real row count replaces the estimate, with at least one row for an empty
// chunk, and the line's total is noted again.
QTextLayout *MessageTextView::_chunk(qsizetype line, qsizetype chunk) const
{
    Laid &laid = _laid(line);
    if (laid.chunks.at(chunk))
        return laid.chunks.at(chunk).get();
    const qsizetype chunkChars = qsizetype(_columns) * rowsPerChunk;
    auto layout =
            std::make_shared<QTextLayout>(laid.text.mid(chunk * chunkChars, chunkChars), font());
    QTextOption option;
    // Wrapping at any character keeps rows close to _columns characters, the same width that chunk
    // sizes and estimates assume.
    option.setWrapMode(QTextOption::WrapAnywhere);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    const qreal width = std::max(1, viewport()->width() - 2 * margin);
    layout->beginLayout();
    int rows = 0;
    for (QTextLine row = layout->createLine(); row.isValid(); row = layout->createLine()) {
        row.setLineWidth(width);
        row.setPosition(QPointF(0, qreal(rows) * _lineHeight));
        ++rows;
    }
    layout->endLayout();
    laid.chunks[chunk] = layout;
    laid.chunkRows[chunk] = std::max(1, rows);
    _noteRows(line, laid);
    return layout.get();
}

qsizetype MessageTextView::_chunkOfColumn(const Laid &laid, qsizetype column) const
{
    const qsizetype chunkChars = qsizetype(_columns) * rowsPerChunk;
    // The last chunk also takes a column at the very end of the text. With 5120-character chunks
    // and a 10240-character line, column 10240 gives 2, clamped to chunk 1.
    return std::min<qsizetype>(column / chunkChars, laid.chunks.size() - 1);
}

qsizetype MessageTextView::_rowOf(Position position) const
{
    // Corrections run before the line's start is read and again after _chunk, since laying out the
    // chunk can change this line's row count.
    _applyRowCorrections();
    const Laid &laid = _laid(position.line);
    const qsizetype chunk = _chunkOfColumn(laid, position.column);
    QTextLayout *layout = _chunk(position.line, chunk);
    _applyRowCorrections();
    // The row is the line's first row plus the rows of earlier chunks, which may still be
    // estimates, plus the row within this chunk.
    qsizetype row = _rowStarts.at(position.line);
    for (qsizetype c = 0; c < chunk; ++c)
        row += laid.chunkRows.at(c);
    const qsizetype chunkChars = qsizetype(_columns) * rowsPerChunk;
    const QTextLine textLine =
            layout->lineForTextPosition(int(position.column - chunk * chunkChars));
    return row + (textLine.isValid() ? textLine.lineNumber() : 0);
}

qreal MessageTextView::_xOf(Position position) const
{
    // The x is measured from the text's left edge, without the margin.
    const Laid &laid = _laid(position.line);
    const qsizetype chunk = _chunkOfColumn(laid, position.column);
    QTextLayout *layout = _chunk(position.line, chunk);
    const qsizetype chunkChars = qsizetype(_columns) * rowsPerChunk;
    const int inChunk = int(position.column - chunk * chunkChars);
    const QTextLine textLine = layout->lineForTextPosition(inChunk);
    return textLine.isValid() ? textLine.cursorToX(inChunk) : 0;
}

MessageTextView::Position MessageTextView::_positionAtRow(qsizetype row, qreal x) const
{
    // The row is clamped onto an existing row. Chunks of its line are laid out in turn until the
    // one containing the row is found; the last chunk takes any rows left over. The nearest gap to
    // x gives the column, which is capped at the line length.
    _applyRowCorrections();
    if (_lines.count() == 0)
        return {};
    row = std::clamp<qsizetype>(row, 0, std::max<qsizetype>(0, _totalRows() - 1));
    const qsizetype line = _lineAtRow(row);
    qsizetype inLine = row - _rowStarts.at(line);
    const Laid &laid = _laid(line);
    const qsizetype chunkChars = qsizetype(_columns) * rowsPerChunk;
    for (qsizetype chunk = 0; chunk < laid.chunks.size(); ++chunk) {
        QTextLayout *layout = _chunk(line, chunk);
        const int rows = layout->lineCount();
        if (inLine < rows || chunk + 1 == laid.chunks.size()) {
            const QTextLine textLine = layout->lineAt(int(std::min<qsizetype>(inLine, rows - 1)));
            const int at = textLine.xToCursor(x, QTextLine::CursorBetweenCharacters);
            return {line, std::min(chunk * chunkChars + at, laid.text.size())};
        }
        inLine -= rows;
    }
    return {line, laid.text.size()};
}

std::pair<MessageTextView::Position, MessageTextView::Position>
MessageTextView::_rowEdges(qsizetype row) const
{
    // The row's start is the position at x 0; its end comes from that row's text span in the
    // layout.
    const Position start = _positionAtRow(row, 0);
    const Laid &laid = _laid(start.line);
    const qsizetype chunk = _chunkOfColumn(laid, start.column);
    QTextLayout *layout = _chunk(start.line, chunk);
    const qsizetype chunkStart = chunk * qsizetype(_columns) * rowsPerChunk;
    const QTextLine textLine = layout->lineForTextPosition(int(start.column - chunkStart));
    if (!textLine.isValid())
        return {start, start};
    // A row showing columns 80..159 of a longer line ends at 159, while a line's final row keeps
    // the line length as its end.
    Position end {start.line, chunkStart + textLine.textStart() + textLine.textLength()};
    // A wrapped row ends before its last character: its end is the next row's start.
    if (end.column < laid.text.size() && end.column > start.column)
        --end.column;
    return {start, end};
}

std::pair<qsizetype, qsizetype> MessageTextView::positionAt(const QPoint &viewportPoint) const
{
    // The scroll value gives the top row, to which the whole rows below the top margin are added.
    // At scroll 10 with y 45, margin 4 and 20-pixel rows, floor(41 / 20) = 2 gives row 12. Rows
    // above or below the text are clamped later.
    const qsizetype row = verticalScrollBar()->value() +
            qsizetype(std::floor(qreal(viewportPoint.y() - margin) / _lineHeight));
    const Position position = _positionAtRow(row, viewportPoint.x() - margin);
    return {position.line, position.column};
}

QRect MessageTextView::characterRect(qsizetype line, qsizetype column) const
{
    // Lines out of range, and rows above the view or more than one row below the visible count,
    // give an empty rect. The width is one average column, not the glyph's own width.
    if (line < 0 || line >= _lines.count())
        return {};
    const qsizetype row = _rowOf({line, column}) - verticalScrollBar()->value();
    if (row < 0 || row > _visibleRows())
        return {};
    const qreal x = _xOf({line, column});
    return QRect(int(x) + margin, int(row * _lineHeight) + margin, int(std::ceil(_charWidth)),
                 _lineHeight);
}

// --- Lines, offsets and text ------------------------------------------------------------------

qsizetype MessageTextView::_lineLength(qsizetype line) const
{
    // The held length is used only when the list says it is exact; otherwise a cached layout's
    // text or the line itself gives the length.
    if (_lines.heldLengthIsExact())
        return _lines.heldLength(line);
    const auto laid = _laidLines.constFind(line);
    return laid != _laidLines.cend() ? laid->text.size() : _lines.line(line).size();
}

void MessageTextView::_ensureOffsets() const
{
    // Built once after setLines cleared it, and never for an empty list. Each line adds its length
    // plus one separator, so entry n is the offset of line n and the last entry is the total.
    if (!_offsets.isEmpty() || _lines.count() == 0)
        return;
    const qsizetype count = _lines.count();
    _offsets.resize(count + 1);
    qsizetype offset = 0;
    for (qsizetype n = 0; n < count; ++n) {
        _offsets[n] = offset;
        offset += _lineLength(n) + 1;
    }
    _offsets[count] = offset;
}

qsizetype MessageTextView::offsetOfLine(qsizetype line) const
{
    _ensureOffsets();
    if (_offsets.isEmpty())
        return 0;
    // Lines outside the range clamp, so line == count gives the total including the final
    // separator.
    return _offsets.at(std::clamp<qsizetype>(line, 0, _offsets.size() - 1));
}

qsizetype MessageTextView::lineAtOffset(qsizetype offset) const
{
    _ensureOffsets();
    if (_offsets.size() < 2)
        return 0;
    const auto found = std::upper_bound(_offsets.cbegin(), _offsets.cend() - 1, offset);
    return std::clamp<qsizetype>((found - _offsets.cbegin()) - 1, 0, _lines.count() - 1);
}

qsizetype MessageTextView::cursorPosition() const
{
    return offsetOfLine(_cursor.line) + _cursor.column;
}

void MessageTextView::setCursorPosition(qsizetype position)
{
    const qsizetype line = lineAtOffset(position);
    // The column is clamped to the line length, so an offset on a separator lands at the end of
    // its line; the move drops any selection.
    const qsizetype column =
            std::clamp<qsizetype>(position - offsetOfLine(line), 0, _lineLength(line));
    _moveCursor({line, column}, false);
}

void MessageTextView::selectOffsets(qsizetype start, qsizetype end)
{
    const qsizetype startLine = lineAtOffset(start);
    // The anchor is set directly and the cursor moved while keeping it. A start after the end
    // therefore gives a backward selection, with the cursor before the anchor.
    _anchor = {startLine,
               std::clamp<qsizetype>(start - offsetOfLine(startLine), 0, _lineLength(startLine))};
    const qsizetype endLine = lineAtOffset(end);
    _moveCursor(
            {endLine, std::clamp<qsizetype>(end - offsetOfLine(endLine), 0, _lineLength(endLine))},
            true);
}

std::pair<qsizetype, qsizetype> MessageTextView::selectedOffsets() const
{
    // Ordered with Position's own comparison, so a backward selection gives the same pair as a
    // forward one.
    const Position from = std::min(_anchor, _cursor);
    const Position to = std::max(_anchor, _cursor);
    return {offsetOfLine(from.line) + from.column, offsetOfLine(to.line) + to.column};
}

QString MessageTextView::_textBetween(Position from, Position to) const
{
    // Expects from ≤ to. On one line the result is a slice; otherwise it is the tail of the first
    // line, the whole middle lines and the head of the last, joined with '\n'.
    if (from.line == to.line)
        return _lines.line(from.line).sliced(from.column, to.column - from.column);
    QString text = _lines.line(from.line).sliced(from.column);
    for (qsizetype line = from.line + 1; line < to.line; ++line)
        text += QLatin1Char('\n') + _lines.line(line);
    text += QLatin1Char('\n') + _lines.line(to.line).first(to.column);
    return text;
}

QString MessageTextView::selectedText() const
{
    const Position from = std::min(_anchor, _cursor);
    const Position to = std::max(_anchor, _cursor);
    if (from == to)
        return {};
    const qsizetype last = _lines.count() - 1;
    // The whole text in one pass: what Ctrl+A and Ctrl+C take.
    if (from == Position() && to.line == last && to.column == _lineLength(last))
        return _lines.joined();
    return _textBetween(from, to);
}

void MessageTextView::selectAll()
{
    // Unlike _moveCursor, this neither scrolls nor restarts the blink; an empty list does nothing
    // at all.
    if (_lines.count() == 0)
        return;
    const qsizetype last = _lines.count() - 1;
    _anchor = Position();
    _cursor = {last, _lineLength(last)};
    _wantedX = -1;
    viewport()->update();
    Q_EMIT cursorPositionChanged();
    Q_EMIT selectionChanged();
}

void MessageTextView::copy() const
{
    // Without a selection the clipboard is left as it is.
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

void MessageTextView::_copyToSelectionClipboard() const
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Only platforms with a selection clipboard, such as X11's primary selection, get the text.
    if (hasSelection() && clipboard->supportsSelection())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

// --- Cursor movement -------------------------------------------------------------------------

void MessageTextView::_moveCursor(Position to, bool keepAnchor, bool keepX)
{
    const bool hadSelection = hasSelection();
    const Position was = _cursor;
    _cursor = to;
    if (!keepAnchor)
        _anchor = to;
    if (!keepX)
        _wantedX = -1;
    _restartBlink();
    _ensureCursorVisible();
    viewport()->update();
    if (was != _cursor)
        Q_EMIT cursorPositionChanged();
    if (hadSelection || hasSelection())
        Q_EMIT selectionChanged();
    if (QAccessible::isActive()) {
        QAccessibleTextCursorEvent event(this, int(cursorPosition()));
        QAccessible::updateAccessibility(&event);
    }
}

void MessageTextView::_ensureCursorVisible()
{
    if (_lines.count() == 0)
        return;
    const qsizetype row = _rowOf(_cursor);
    QScrollBar *bar = verticalScrollBar();
    // Scrolls as little as needed. With value 10, 20 visible rows and the cursor on row 35, the
    // value becomes 16 and row 35 is the bottom row.
    if (row < bar->value())
        bar->setValue(int(row));
    else if (row >= bar->value() + _visibleRows())
        bar->setValue(int(row - _visibleRows() + 1));
}

void MessageTextView::scrollToLine(qsizetype line)
{
    if (line < 0 || line >= _lines.count())
        return;
    // Corrections first, so the start row reflects every count already known.
    _applyRowCorrections();
    verticalScrollBar()->setValue(int(_rowStarts.at(line)));
}

MessageTextView::Position MessageTextView::_wordStart(Position from) const
{
    // At the start of a line, a word step goes to the end of the previous line. Otherwise it goes
    // to the previous word-finder boundary, or 0 when there is none.
    if (from.column == 0)
        return from.line > 0 ? Position {from.line - 1, _lineLength(from.line - 1)} : from;
    const QString text = _laid(from.line).text;
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
    words.setPosition(from.column);
    const qsizetype at = words.toPreviousBoundary();
    return {from.line, std::max<qsizetype>(0, at)};
}

MessageTextView::Position MessageTextView::_wordEnd(Position from) const
{
    const qsizetype length = _lineLength(from.line);
    // At the end of a line, a word step goes to the start of the next line. Otherwise it goes to
    // the next boundary, or the line end when there is none.
    if (from.column >= length)
        return from.line + 1 < _lines.count() ? Position {from.line + 1, 0} : from;
    const QString text = _laid(from.line).text;
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
    words.setPosition(from.column);
    const qsizetype at = words.toNextBoundary();
    return {from.line, at < 0 ? length : at};
}

void MessageTextView::keyPressEvent(QKeyEvent *event)
{
    // Copy and select-all are handled before the empty and Alt checks, so they also work on an
    // empty view.
    if (event == QKeySequence::Copy) {
        copy();
        return;
    }
    if (event == QKeySequence::SelectAll) {
        selectAll();
        return;
    }
    if (_lines.count() == 0 || (event->modifiers() & Qt::AltModifier)) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    // Shift keeps the anchor to extend the selection; Ctrl makes Left/Right move by word and
    // Home/End go to the document's ends.
    const bool keep = event->modifiers() & Qt::ShiftModifier;
    const bool byWord = event->modifiers() & Qt::ControlModifier;
    const qsizetype last = _lines.count() - 1;
    Position to = _cursor;
    bool keepX = false;
    switch (event->key()) {
    case Qt::Key_Left:
        if (byWord)
            to = _wordStart(_cursor);
        else if (_cursor.column > 0)
            to.column -= 1;
        else if (_cursor.line > 0)
            to = {_cursor.line - 1, _lineLength(_cursor.line - 1)};
        break;
    case Qt::Key_Right:
        if (byWord)
            to = _wordEnd(_cursor);
        else if (_cursor.column < _lineLength(_cursor.line))
            to.column += 1;
        else if (_cursor.line < last)
            to = {_cursor.line + 1, 0};
        break;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        const bool page = event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown;
        const bool up = event->key() == Qt::Key_Up || event->key() == Qt::Key_PageUp;
        const qsizetype rows = page ? _visibleRows() : 1;
        // The x is taken on the first vertical move and kept across later ones. Moving down from x
        // 120 onto a 3-character row lands at column 3, and the next Down returns to x 120 on a
        // long row.
        if (_wantedX < 0)
            _wantedX = _xOf(_cursor);
        const qsizetype row = _rowOf(_cursor) + (up ? -rows : rows);
        // Page keys scroll by the same number of rows they move, so the cursor keeps its place on
        // screen.
        if (page)
            verticalScrollBar()->setValue(verticalScrollBar()->value() + int(up ? -rows : rows));
        // Going past the first or last row lands on the very start or end of the text.
        if (row < 0)
            to = Position();
        else if (row >= _totalRows())
            to = {last, _lineLength(last)};
        else
            to = _positionAtRow(row, _wantedX);
        keepX = true;
        break;
    }
    case Qt::Key_Home:
        // The start of the row the cursor is on, as an editor's Home goes.
        to = byWord ? Position() : _rowEdges(_rowOf(_cursor)).first;
        break;
    case Qt::Key_End:
        to = byWord ? Position {last, _lineLength(last)} : _rowEdges(_rowOf(_cursor)).second;
        break;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    _moveCursor(to, keep, keepX);
    event->accept();
}

bool MessageTextView::event(QEvent *event)
{
    // The keys the view uses go to it before any shortcut of the window; the rest (Escape,
    // Alt+Left, the window's own keys) stay shortcuts.
    if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Shift and keypad are ignored, so Shift+arrow selection is claimed along with the plain
        // keys.
        const Qt::KeyboardModifiers modifiers =
                key->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
        bool used = key == QKeySequence::Copy || key == QKeySequence::SelectAll;
        switch (key->key()) {
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Home:
        case Qt::Key_End:
            // Ctrl is allowed only with Left, Right, Home and End, the keys it changes here; Up,
            // Down and the page keys are claimed only without modifiers.
            used = used || modifiers == Qt::NoModifier || modifiers == Qt::ControlModifier;
            break;
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            used = used || modifiers == Qt::NoModifier;
            break;
        default:
            break;
        }
        if (used) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

// --- Mouse -----------------------------------------------------------------------------------

void MessageTextView::mousePressEvent(QMouseEvent *event)
{
    // Only the left button places the cursor; Shift+click extends the selection from the anchor.
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const auto [line, column] = positionAt(event->position().toPoint());
    _selecting = true;
    _lastMouse = event->position().toPoint();
    _moveCursor({line, column}, event->modifiers() & Qt::ShiftModifier);
}

void MessageTextView::mouseMoveEvent(QMouseEvent *event)
{
    // Acts only during a left-button drag that began with a press in the view.
    if (!_selecting || !(event->buttons() & Qt::LeftButton))
        return;
    _lastMouse = event->position().toPoint();
    const QRect area = viewport()->rect();
    // Only the pointer's height matters. Above or below the viewport, a 50 ms timer takes over the
    // scrolling and selection; back inside, the timer stops and the cursor follows the pointer.
    if (!area.contains(QPoint(area.center().x(), _lastMouse.y()))) {
        if (!_autoScroll.isActive())
            _autoScroll.start(50, this);
        return;
    }
    _autoScroll.stop();
    const auto [line, column] = positionAt(_lastMouse);
    _moveCursor({line, column}, true);
}

void MessageTextView::mouseReleaseEvent(QMouseEvent *event)
{
    // Ending a drag puts the selection on the selection clipboard.
    if (event->button() == Qt::LeftButton && _selecting) {
        _selecting = false;
        _autoScroll.stop();
        _copyToSelectionClipboard();
    }
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void MessageTextView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // The word-finder segment around the click is selected, found the same way as the accessible
    // word lookup, so a double click on a space selects that space.
    const auto [line, column] = positionAt(event->position().toPoint());
    const QString text = _laid(line).text;
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
    words.setPosition(column);
    qsizetype start = words.isAtBoundary() ? column : words.toPreviousBoundary();
    words.setPosition(column);
    qsizetype end = words.toNextBoundary();
    start = std::max<qsizetype>(0, start);
    end = end < 0 ? text.size() : end;
    _anchor = {line, start};
    _moveCursor({line, end}, true);
    _copyToSelectionClipboard();
}

void MessageTextView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    // The actions call copy and selectAll directly; their shortcuts are set only to show them in
    // the menu, and Copy is greyed out without a selection.
    QAction *copyAction = menu.addAction(l10n::text("copy"), this, &MessageTextView::copy);
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(hasSelection());
    QAction *all = menu.addAction(l10n::text("selectAll"), this, &MessageTextView::selectAll);
    all->setShortcut(QKeySequence::SelectAll);
    menu.exec(event->globalPos());
}

void MessageTextView::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == _blink.timerId()) {
        // Each tick flips the cursor's visibility.
        _cursorShown = !_cursorShown;
        viewport()->update();
        return;
    }
    if (event->timerId() == _autoScroll.timerId()) {
        QScrollBar *bar = verticalScrollBar();
        // Each tick scrolls one row toward the side the pointer left by, then extends the
        // selection to the pointer's x on the nearest edge row. A pointer at y -30 scrolls up one
        // row and selects to the row at y 0.
        bar->setValue(bar->value() + (_lastMouse.y() < 0 ? -1 : 1));
        const QPoint inside(_lastMouse.x(),
                            std::clamp(_lastMouse.y(), 0, viewport()->height() - 1));
        const auto [line, column] = positionAt(inside);
        _moveCursor({line, column}, true);
        return;
    }
    QAbstractScrollArea::timerEvent(event);
}

// --- Focus, paint and size -------------------------------------------------------------------

void MessageTextView::_restartBlink()
{
    // Without focus the cursor is hidden and stays still.
    if (!hasFocus()) {
        _blink.stop();
        _cursorShown = false;
        return;
    }
    _cursorShown = true;
    // With focus the cursor shows at once and flips every half flash time; a flash time of zero or
    // less leaves it steady.
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (flash > 0)
        _blink.start(flash / 2, this);
    else
        _blink.stop();
}

void MessageTextView::focusInEvent(QFocusEvent *event)
{
    // The blink state and the palette group used in painting both depend on focus, so both focus
    // changes repaint.
    _restartBlink();
    viewport()->update();
    QAbstractScrollArea::focusInEvent(event);
}

void MessageTextView::focusOutEvent(QFocusEvent *event)
{
    _restartBlink();
    viewport()->update();
    QAbstractScrollArea::focusOutEvent(event);
}

void MessageTextView::changeEvent(QEvent *event)
{
    // Row height, column width and all wrapping depend on font and style.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        _relayout();
    QAbstractScrollArea::changeEvent(event);
}

void MessageTextView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // A width change rewraps every line, so the whole layout is redone and the top line's first
    // row is scrolled back to. A height-only change alters just the visible rows and the scroll
    // range.
    if (viewport()->width() != _layoutWidth) {
        // The line at the top stays at the top.
        const qsizetype top = _lines.count() > 0 ? _lineAtRow(verticalScrollBar()->value()) : 0;
        _relayout();
        verticalScrollBar()->setValue(int(_rowStarts.value(top)));
        return;
    }
    _updateScrollRange();
}

void MessageTextView::scrollContentsBy(int, int)
{
    // Painting reads the scroll value itself, so a repaint is enough.
    viewport()->update();
}

void MessageTextView::paintEvent(QPaintEvent *event)
{
    // Painting starts from the line holding the top row, shifted up by that line's rows above the
    // top. With top row 12 and the line starting at row 10, y = 4 − 2 × 20 = −36.
    QPainter painter(viewport());
    const QRect area = viewport()->rect();
    if (_lines.count() == 0)
        return;
    const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
    painter.setPen(palette().color(group, QPalette::Text));
    const Position selectionStart = std::min(_anchor, _cursor);
    const Position selectionEnd = std::max(_anchor, _cursor);
    QTextCharFormat selected;
    selected.setBackground(palette().brush(group, QPalette::Highlight));
    selected.setForeground(palette().brush(group, QPalette::HighlightedText));
    const qsizetype chunkChars = qsizetype(_columns) * rowsPerChunk;

    const qsizetype top = verticalScrollBar()->value();
    qsizetype line = _lineAtRow(top);
    qreal y = margin - qreal(top - _rowStarts.at(line)) * _lineHeight;
    // Lines reached in this paint are marked, so the cache trim below knows which ones are still
    // on screen.
    for (auto &laid : _laidLines)
        laid.touched = false;
    for (; line < _lines.count() && y < area.bottom(); ++line) {
        Laid &laid = _laid(line);
        laid.touched = true;
        for (qsizetype chunk = 0; chunk < laid.chunks.size() && y < area.bottom(); ++chunk) {
            const qreal height = qreal(laid.chunkRows.at(chunk)) * _lineHeight;
            // Chunks wholly above the exposed area are skipped using their row counts, without
            // being laid out.
            if (y + height < event->rect().top()) {
                y += height;
                continue;
            }
            QTextLayout *layout = _chunk(line, chunk);
            const qsizetype chunkStart = chunk * chunkChars;
            const qsizetype chunkEnd = chunkStart + layout->text().size();
            QList<QTextLayout::FormatRange> selections;
            const Position chunkFrom {line, chunkStart};
            const Position chunkTo {line, chunkEnd};
            // The selection is non-empty and overlaps this chunk. Its clipped part becomes a
            // format range in chunk-local columns, and the whole chunk is used when the selection
            // began on an earlier line or goes on past it.
            if (selectionStart < selectionEnd && selectionStart <= chunkTo &&
                chunkFrom <= selectionEnd) {
                const qsizetype from = selectionStart.line < line
                        ? chunkStart
                        : std::max(chunkStart, selectionStart.column);
                const qsizetype to = selectionEnd.line > line
                        ? chunkEnd
                        : std::min(chunkEnd, selectionEnd.column);
                if (to > from)
                    selections.append({int(from - chunkStart), int(to - from), selected});
                // A selection that goes on past the line's end marks the line break.
                if (selectionEnd.line > line && chunkEnd == laid.text.size()) {
                    // The mark sits just after the text of the chunk's last row and is one column
                    // wide.
                    const QTextLine lastRow = layout->lineAt(layout->lineCount() - 1);
                    const QRectF mark(margin + lastRow.naturalTextWidth(), y + lastRow.y(),
                                      _charWidth, _lineHeight);
                    painter.fillRect(mark, selected.background());
                }
            }
            layout->draw(&painter, QPointF(margin, y), selections, event->rect());
            // A column equal to a chunk's end is drawn only in the line's last chunk, so the
            // cursor never shows twice at a chunk seam.
            if (_cursorShown && _cursor.line == line && _cursor.column >= chunkStart &&
                (_cursor.column < chunkEnd || chunkEnd == laid.text.size()))
                layout->drawCursor(&painter, QPointF(margin, y), int(_cursor.column - chunkStart),
                                   1);
            y += qreal(laid.chunkRows.at(chunk)) * _lineHeight;
        }
    }
    // Lines far from the screen are laid out again when they come back.
    if (_laidLines.size() > keptLines) {
        // Once more than keptLines lines are cached, entries not painted this time and not on the
        // cursor's line are dropped.
        for (auto it = _laidLines.begin(); it != _laidLines.end();) {
            if (!it->touched && it.key() != _cursor.line)
                it = _laidLines.erase(it);
            else
                ++it;
        }
    }
    // Counts found while painting are applied later through the event loop, so row starts do not
    // move while this frame is drawn.
    if (_rowsChanged)
        QMetaObject::invokeMethod(
                this, [this] { _applyRowCorrections(); }, Qt::QueuedConnection);
}

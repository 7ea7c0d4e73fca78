/*
 * Pairs a note chooser with a monospace table over a BytesModel. setBytes keeps only the notes
 * that fall inside the bytes, passes them to the model and refills the chooser, so that entry i of
 * the chooser is _notes[i]. Choosing an entry selects and centres the row holding that note's
 * offset. A language change relabels the widgets, has the model re-emit its texts and rebuilds the
 * chooser, keeping the chosen entry.
 */
#include "pages/bytes_view.h"

#include "l10n/app_localizations.h"
#include "pages/bytes_model.h"
#include "pages/widget_parts.h"

#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableView>
#include <QVBoxLayout>

BytesView::BytesView(QWidget *parent)
    : QWidget(parent)
    , _model(new BytesModel(this))
{
    setObjectName(QStringLiteral("bytesView"));
    auto *layout = makeBoxLayout<QVBoxLayout>(this, QMargins(16, 8, 16, 8), 8);

    // Created without a parent; it is adopted when added to the outer layout below.
    auto *notesRow = makeBoxLayout<QHBoxLayout>(nullptr, QMargins(), 8);
    _notesLabel = new QLabel(this);
    notesRow->addWidget(_notesLabel);
    _noteChooser = new QComboBox(this);
    _noteChooser->setObjectName(QStringLiteral("bytesNoteChooser"));
    // The label's mnemonic moves focus to the chooser.
    _notesLabel->setBuddy(_noteChooser);
    notesRow->addWidget(_noteChooser, 1);
    layout->addLayout(notesRow);

    _table = new QTableView(this);
    _table->setObjectName(QStringLiteral("bytesTable"));
    _table->setModel(_model);
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    _table->setSelectionMode(QAbstractItemView::SingleSelection);
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _table->setWordWrap(false);
    _table->setShowGrid(false);
    _table->verticalHeader()->hide();
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    _table->setFont(mono);
    // One height for every row and widths from the font: nothing is measured row by row.
    const QFontMetrics metrics(mono);
    _table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The font height plus 4 pixels of padding, the same for every row.
    _table->verticalHeader()->setDefaultSectionSize(metrics.height() + 4);
    QHeaderView *columns = _table->horizontalHeader();
    columns->setSectionResizeMode(QHeaderView::Interactive);
    columns->setStretchLastSection(true);
    columns->resizeSection(BytesModel::OffsetColumn,
                           metrics.horizontalAdvance(QStringLiteral("0000000000")) + 16);
    columns->resizeSection(
            BytesModel::HexColumn,
            metrics.horizontalAdvance(QString(BytesModel::bytesPerRow * 3 + 1, QLatin1Char('0'))) +
                    16);
    layout->addWidget(_table, 1);

    // activated fires only on a user's choice, not on setCurrentIndex, so the restore in
    // _retranslate does not move the table.
    connect(_noteChooser, &QComboBox::activated, this, &BytesView::_goToNote);
    _retranslate();
}

void BytesView::setBytes(QByteArray bytes, const QList<ByteNote> &notes)
{
    _notes.clear();
    for (const ByteNote &note : notes) {
        // The same bounds the model applies, so the chooser's entries match the marked rows.
        if (note.offset >= 0 && note.offset < bytes.size())
            _notes.append(note);
    }
    // The bytes are moved only after the bounds check above has read their size.
    _model->setBytes(std::move(bytes), _notes);
    _fillNoteChooser();
}

void BytesView::_fillNoteChooser()
{
    _noteChooser->clear();
    for (const ByteNote &note : std::as_const(_notes))
        _noteChooser->addItem(l10n::text("byteNoteAt")
                                      .arg(note.offset)
                                      .arg(byteNoteText(note, AppLocalizations::of())));
    _noteChooser->setEnabled(!_notes.isEmpty());
    _notesLabel->setEnabled(!_notes.isEmpty());
}

void BytesView::_goToNote(int index)
{
    // Guards against -1 and against any index past the kept notes.
    if (index < 0 || index >= _notes.size())
        return;
    const QModelIndex row = _model->index(BytesModel::rowOf(_notes.at(index).offset), 0);
    _table->setCurrentIndex(row);
    _table->scrollTo(row, QAbstractItemView::PositionAtCenter);
}

void BytesView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        _retranslate();
    QWidget::changeEvent(event);
}

void BytesView::_retranslate()
{
    _notesLabel->setText(l10n::text("byteNotes") + QLatin1Char(':'));
    _noteChooser->setAccessibleName(l10n::text("byteNotes"));
    _table->setAccessibleName(l10n::text("bytes"));
    _model->retranslate();
    // clear() resets the current index, so it is saved first; before any notes exist it is -1,
    // which is restored as no selection.
    const int current = _noteChooser->currentIndex();
    _fillNoteChooser();
    _noteChooser->setCurrentIndex(current);
}

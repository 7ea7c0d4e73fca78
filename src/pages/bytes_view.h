#pragma once

#include "models/byte_notes.h"

#include <QByteArray>
#include <QList>
#include <QWidget>

class BytesModel;
class QComboBox;
class QLabel;
class QTableView;

// The "Bytes" view of a message: a hex dump of its received bytes (offset, hex, printable) with
// the rows of noted offsets marked, and a chooser that moves to each note's row. The table makes
// only the rows on screen; its rows are of one height and its columns sized from the font, never
// from the contents, so that a 10 MB message opens at once.
class BytesView final : public QWidget
{
    Q_OBJECT
public:
    explicit BytesView(QWidget *parent = nullptr);

    void setBytes(QByteArray bytes, const QList<ByteNote> &notes);
    BytesModel *model() const { return _model; }
    QTableView *table() const { return _table; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void _retranslate();
    void _fillNoteChooser();
    void _goToNote(int index);

    BytesModel *_model = nullptr;
    QList<ByteNote> _notes; // those inside the bytes, in offset order
    QLabel *_notesLabel = nullptr;
    QComboBox *_noteChooser = nullptr;
    QTableView *_table = nullptr;
};

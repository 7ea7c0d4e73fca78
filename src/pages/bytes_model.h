#pragma once

#include "models/byte_notes.h"

#include <QAbstractTableModel>
#include <QByteArray>
#include <QList>
#include <QMap>

// The received bytes of a message as a hex dump: one row per 16 bytes with the offset of its
// first byte (decimal, as the notes give it), the bytes in hex and their printable characters
// ("." for the others). Rows are made when a view asks for them, so a 10 MB message opens as
// fast as a short one. Rows holding a noted offset carry `NotedRole` and the notes' texts.
class BytesModel final : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int bytesPerRow = 16;
    enum Column { OffsetColumn, HexColumn, PrintableColumn, ColumnCount };
    enum Role {
        // The offsets (in the message) of the noted bytes in the row, a QList<qsizetype>; empty
        // for a row without notes.
        NotedRole = Qt::UserRole + 1,
    };

    explicit BytesModel(QObject *parent = nullptr);

    // Shows `bytes` with `notes`; notes of the stream around the message (offsets outside the
    // bytes) mark nothing.
    void setBytes(QByteArray bytes, const QList<ByteNote> &notes);
    const QByteArray &bytes() const { return _bytes; }

    // The row that shows the byte at `offset`.
    static int rowOf(qsizetype offset) { return int(offset / bytesPerRow); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Says the column titles and the notes again in the interface language.
    void retranslate();

private:
    QString _hex(int row) const;
    QString _printable(int row) const;
    QString _notesText(int row) const;

    QByteArray _bytes;
    QMap<int, QList<ByteNote>> _notedRows; // row → the notes at offsets in it
};

#pragma once

#include "models/hl7_structure.h"
#include "models/packet.h"
#include "models/text_decoding.h"

#include <QWidget>

#include <memory>

class MessageTextView;
class QAction;
class QLabel;
class QToolButton;
class ShowAsChooser;

// The right-hand area of the home page for the selected packet: where and when it came from, why
// it is invalid if it is, its text as received and annotated (one segment per line, with the
// position and name of the field under the text cursor), both shown in the encoding the operator
// chooses, a Copy button and a Detail button that asks for the message detail page. The views
// read the packet's own text a screenful at a time: the pane keeps no copy of it.
class PacketDetailPane final : public QWidget
{
    Q_OBJECT
public:
    explicit PacketDetailPane(QWidget *parent = nullptr);

    // Shows `packet`; nothing is redrawn when it is already the one shown.
    void setPacket(const std::shared_ptr<const Packet> &packet);
    const std::shared_ptr<const Packet> &packet() const { return _packet; }

    // The encoding the views decode the packet's bytes in, for the run; the default is
    // `TextEncoding::Automatic`.
    TextEncoding textEncoding() const;
    void setTextEncoding(TextEncoding encoding);

    // Says above the packet that the list no longer holds it (the cap dropped it).
    void setDroppedFromList(bool dropped);
    // A button for `action` in the header, before Copy.
    void addHeaderAction(QAction *action);

    // Whether Copy puts a masked copy (identifying fields replaced) on the clipboard; off by
    // default.
    void setMaskCopies(bool masked) { _maskCopies = masked; }
    bool maskCopies() const { return _maskCopies; }

    // A packet's byte notes, one line each: its byte offset and its text in the interface
    // language; "" for none.
    static QString notesText(const QList<ByteNote> &notes);

Q_SIGNALS:
    // The Detail button was pressed for `packet`.
    void detailRequested(std::shared_ptr<const Packet> packet);
    // A short message for the window's status bar, shown for `milliseconds`.
    void statusMessage(const QString &text, int milliseconds);

protected:
    void changeEvent(QEvent *event) override;

private:
    void _retranslate();
    void _showError(const QString &error);
    void _showHeader();
    void _showNotes();
    void _showText();
    void _showEncodingNote();
    void _showFieldUnderCursor();
    void _copy();
    void _openDetail();

    std::shared_ptr<const Packet> _packet;
    QLabel *_header = nullptr;
    QLabel *_errorText = nullptr; // an invalid packet's error, hidden for a valid one
    QLabel *_droppedNote = nullptr;
    QLabel *_byteNotes = nullptr; // the packet's byte notes, hidden when it has none
    QToolButton *_copyButton = nullptr;
    QToolButton *_detailButton = nullptr;
    QLabel *_rawTitle = nullptr;
    QLabel *_formattedTitle = nullptr;
    MessageTextView *_rawView = nullptr;
    MessageTextView *_formattedView = nullptr;
    ShowAsChooser *_showAs = nullptr;
    QLabel *_encodingNote = nullptr;
    QLabel *_fieldUnderCursor = nullptr;
    HL7Separators _separators;    // the shown message's, for the field under the cursor
    QString _unknownCharacterSet; // an MSH-18 name with no decoder here, for the note
    bool _unknownShownAsUtf8 = false;
    bool _maskCopies = false;
};

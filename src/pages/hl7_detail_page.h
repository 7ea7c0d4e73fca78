#pragma once

#include "models/byte_notes.h"
#include "models/hl7_message.h"
#include "models/message_text.h"
#include "models/text_decoding.h"

#include <QList>
#include <QString>
#include <QWidget>

class FieldsModel;
class MessageLines;
class FieldsTreeView;
class MessageTextView;
class ObservationsModel;
class BytesView;
class QLabel;
class QPushButton;
class QScrollArea;
class QTableView;
class QToolButton;
class ShowAsChooser;

// A full-window page over the main screen that shows one message read into header, patient,
// observations, a tree of its fields and raw text, decoded in the encoding the operator chooses.
// Its back button emits `backRequested`; whoever opened the page closes it then. The page shares
// the message's text with the packet and reads it a screenful at a time: the observations table,
// the fields tree and the raw text are views over models of the text, which make what they show.
class HL7DetailPage : public QWidget
{
    Q_OBJECT
public:
    explicit HL7DetailPage(MessageText rawText, QWidget *parent = nullptr);
    explicit HL7DetailPage(const QString &rawText, QWidget *parent = nullptr);
    ~HL7DetailPage() override;

    // The text the page shows, as received: made on each call.
    QString rawText() const { return _rawText.toString(); }
    // Why the packet is invalid, shown in full under the title; "" (the default) shows nothing.
    void setErrorText(const QString &error);
    QString errorText() const;
    // The packet's byte notes, listed under the title with their offsets and marked in the Bytes
    // view; none (the default) shows nothing.
    void setByteNotes(const QList<ByteNote> &notes);
    const QList<ByteNote> &byteNotes() const { return _byteNotes; }

    // The encoding the page decodes the message's bytes in; the default is
    // `TextEncoding::Automatic`, and the window opens it with the pane's choice.
    TextEncoding textEncoding() const;
    void setTextEncoding(TextEncoding encoding);

    // Whether Copy puts a masked copy on the clipboard (the home page's "Mask patient data").
    void setMaskCopies(bool masked) { _maskCopies = masked; }

    // The Bytes view (a hex dump of the message as received) in place of the page's body, or
    // the body again.
    void setBytesShown(bool shown);
    bool bytesShown() const;

Q_SIGNALS:
    void backRequested();
    // The operator chose another encoding (for the pane and the next page, for the run).
    void textEncodingChosen(TextEncoding encoding);
    // A short message for the window's status bar, shown for `milliseconds`.
    void statusMessage(const QString &text, int milliseconds);

protected:
    void changeEvent(QEvent *event) override;

private:
    QWidget *_buildTitleBar();
    void _buildBody();
    QWidget *_buildFieldsCard();
    QWidget *_buildInfoCard(const OrderedTextMap &info);
    QWidget *_buildObservationsCard(ObservationsModel *observations);
    QWidget *_buildRawMessageCard(const MessageLines &segments);
    void _retranslate();
    void _copyRawText();
    void _fitTableHeight();
    void _showByteNotes();
    void _showBytes(bool shown);

    MessageText _rawText;
    QString _unknownCharacterSet; // an MSH-18 name with no decoder here, for the note
    bool _unknownShownAsUtf8 = false;
    ShowAsChooser *_showAs = nullptr;
    QLabel *_encodingNote = nullptr;
    QScrollArea *_scroll = nullptr;
    QLabel *_fieldsHeading = nullptr;
    FieldsTreeView *_fieldsTree = nullptr;
    FieldsModel *_fields = nullptr;
    QToolButton *_backButton = nullptr;
    QLabel *_title = nullptr;
    QLabel *_errorText = nullptr;
    QList<ByteNote> _byteNotes;
    QLabel *_byteNotesText = nullptr;
    QToolButton *_bytesButton = nullptr;
    BytesView *_bytesView = nullptr; // made the first time the operator asks for it
    bool _maskCopies = false;
    QPushButton *_copyButton = nullptr;
    QLabel *_infoHeading = nullptr;
    QLabel *_observationsHeading = nullptr;
    QTableView *_observationsTable = nullptr;
    ObservationsModel *_observations = nullptr;
    QLabel *_rawHeading = nullptr;
    MessageTextView *_rawView = nullptr;
};

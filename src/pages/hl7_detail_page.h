#pragma once

#include "models/byte_notes.h"
#include "models/hl7_message.h"
#include "models/text_decoding.h"

#include <QList>
#include <QString>
#include <QWidget>

class BytesView;
class QLabel;
class QPushButton;
class QScrollArea;
class QTableWidget;
class QTextEdit;
class QToolButton;
class QTreeWidget;
class ShowAsChooser;

// A full-window page over the main screen that shows one message read into header, patient,
// observations, a tree of its fields and raw text, decoded in the encoding the operator chooses.
// Its back button emits `backRequested`; whoever opened the page closes it then.
class HL7DetailPage : public QWidget
{
    Q_OBJECT
public:
    explicit HL7DetailPage(QString rawText, QWidget *parent = nullptr);
    ~HL7DetailPage() override;

    const QString &rawText() const { return _rawText; }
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
    QWidget *_buildObservationsCard(const QList<Observation> &observations);
    QWidget *_buildRawMessageCard();
    void _retranslate();
    void _copyRawText();
    void _fitTableHeight();
    void _showByteNotes();
    void _showBytes(bool shown);

    QString _rawText;
    QString _shownText;           // `_rawText` decoded in the chosen encoding
    QString _unknownCharacterSet; // an MSH-18 name with no decoder here, for the note
    bool _unknownShownAsUtf8 = false;
    ShowAsChooser *_showAs = nullptr;
    QLabel *_encodingNote = nullptr;
    QScrollArea *_scroll = nullptr;
    QLabel *_fieldsHeading = nullptr;
    QTreeWidget *_fieldsTree = nullptr;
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
    QTableWidget *_observationsTable = nullptr;
    QLabel *_rawHeading = nullptr;
    QTextEdit *_rawView = nullptr;
};

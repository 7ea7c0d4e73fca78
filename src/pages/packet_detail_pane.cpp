/*
 * Shows one selected packet: a header line, byte notes, the error of an invalid packet, and two
 * text views of the same decoded text (raw, and annotated with the field under the cursor).
 * setPacket runs _showHeader, _showNotes and _showText in that order. A change in the encoding
 * chooser re-runs _showText, and a cursor move in the annotated view re-runs
 * _showFieldUnderCursor. A LanguageChange event re-runs _retranslate, which resets every
 * translated text. The header buttons copy the packet, masked or as received, and ask for its
 * detail window.
 */
#include "pages/packet_detail_pane.h"

#include "l10n/app_localizations.h"
#include "models/hl7_structure.h"
#include "models/message_lines.h"
#include "models/message_masker.h"
#include "models/packet.h"
#include "pages/divider.h"
#include "pages/message_text_view.h"
#include "pages/short_message.h"
#include "pages/show_as_chooser.h"
#include "pages/tinted_icon.h"
#include "pages/widget_parts.h"
#include "services/file_service.h"

#include <QAction>
#include <QClipboard>
#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Cap, in characters, on the field-under-cursor text. A 200-character field shows its first 80
// characters plus an ellipsis.
constexpr qsizetype longestFieldText = 80;

// A title band (icon and bold caption) above a read-only monospaced text view.
QWidget *makeTextSection(const QString &iconName, const QString &objectName, QLabel **title,
                         MessageTextView **view, QWidget *parent)
{
    // The section owns the band and the view through Qt parenting; `title` and `view` are
    // out-parameters the caller keeps as its own pointers.
    auto *section = new QWidget(parent);
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *band = new QWidget(section);
    band->setObjectName(objectName + QStringLiteral("Title"));
    // Without auto-fill the band would not paint the Window colour set below.
    band->setAutoFillBackground(true);
    QPalette bandPalette = band->palette();
    bandPalette.setColor(QPalette::Window, QColor(0xec, 0xef, 0xf1));
    band->setPalette(bandPalette);
    auto *bandLayout = new QHBoxLayout(band);
    bandLayout->setContentsMargins(8, 4, 8, 4);
    bandLayout->setSpacing(6);
    auto *icon = new QLabel(band);
    // The icon is tinted with the band's text colour, so the band's palette has to be set before
    // this line.
    icon->setPixmap(
            tintedIcon(iconName, band->palette().color(QPalette::WindowText), 16).pixmap(16, 16));
    bandLayout->addWidget(icon);
    *title = new QLabel(band);
    QFont titleFont = (*title)->font();
    titleFont.setPixelSize(12);
    titleFont.setBold(true);
    (*title)->setFont(titleFont);
    // Stretch 1: the title takes the band's spare width, keeping the icon at the left.
    bandLayout->addWidget(*title, 1);
    layout->addWidget(band);

    *view = new MessageTextView(section);
    (*view)->setObjectName(objectName);
    (*view)->setFrameShape(QFrame::NoFrame);
    // The system's fixed-width font, so that the message's columns line up.
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    (*view)->setFont(mono);
    // Stretch 1: the view takes all the height below the band.
    layout->addWidget(*view, 1);
    return section;
}

} // namespace

PacketDetailPane::PacketDetailPane(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("detailPane"));
    auto *layout = makeBoxLayout<QVBoxLayout>(this);

    auto *headerBar = new QWidget(this);
    auto *headerLayout = makeBoxLayout<QHBoxLayout>(headerBar, QMargins(12, 8, 12, 8));
    _header = makePlainLabel(QStringLiteral("detailHeader"), headerBar, 0, true);
    _header->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _header->setWordWrap(true);
    // An Ignored horizontal policy lets a long header wrap instead of widening the whole pane.
    _header->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    headerLayout->addWidget(_header, 1);

    _showAs = new ShowAsChooser(headerBar);
    headerLayout->addWidget(_showAs);
    headerLayout->addSpacing(8);

    // Taken once here: the tinted icons are made at construction only.
    const QColor iconColor = palette().color(QPalette::ButtonText);
    _copyButton = new QToolButton(headerBar);
    _copyButton->setObjectName(QStringLiteral("copyButton"));
    _copyButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    _copyButton->setIcon(tintedIcon(QStringLiteral("copy"), iconColor, 18));
    headerLayout->addWidget(_copyButton);
    headerLayout->addSpacing(8);
    _detailButton = new QToolButton(headerBar);
    _detailButton->setObjectName(QStringLiteral("detailButton"));
    _detailButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    _detailButton->setIcon(tintedIcon(QStringLiteral("open-in-new"), iconColor, 18));
    headerLayout->addWidget(_detailButton);
    layout->addWidget(headerBar);

    // A packet the list's cap dropped while it was shown stays, with a note.
    _droppedNote = makePlainLabel(QStringLiteral("droppedNote"), this, 12, true);
    _droppedNote->setWordWrap(true);
    _droppedNote->setContentsMargins(12, 0, 12, 8);
    // Stays hidden until setDroppedFromList(true).
    _droppedNote->hide();
    layout->addWidget(_droppedNote);
    // What is unusual about the bytes, under the header line: each note with its offset.
    _byteNotes = makePlainLabel(QStringLiteral("byteNotes"), this, 12);
    _byteNotes->setWordWrap(true);
    _byteNotes->setContentsMargins(12, 0, 12, 8);
    _byteNotes->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Strong focus lets a keyboard user tab into the notes and select them.
    _byteNotes->setFocusPolicy(Qt::StrongFocus);
    _byteNotes->hide();
    layout->addWidget(_byteNotes);

    // Why an invalid packet is invalid, in full: the list row has room for its start only.
    _errorText = makeErrorLabel(this, Qt::TextSelectableByMouse, QMargins(12, 0, 12, 8));
    layout->addWidget(_errorText);

    layout->addWidget(makeDivider(Qt::Horizontal, this));

    auto *splitter = new QSplitter(Qt::Vertical, this);
    // Neither view can be dragged down to zero height.
    splitter->setChildrenCollapsible(false);
    splitter->setHandleWidth(1);
    splitter->addWidget(makeTextSection(QStringLiteral("code"), QStringLiteral("rawView"),
                                        &_rawTitle, &_rawView, splitter));
    splitter->addWidget(makeTextSection(QStringLiteral("lines"), QStringLiteral("formattedView"),
                                        &_formattedTitle, &_formattedView, splitter));
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 1);
    // Equal halves from the start, whatever the texts' own size hints are.
    splitter->setSizes({1, 1});
    layout->addWidget(splitter, 1);

    // Under the annotated view: a note when MSH-18 names a character set not known here, and
    // the position and name of the field under the text cursor.
    _encodingNote = makePlainLabel(QStringLiteral("encodingNote"), this, 12);
    _encodingNote->setWordWrap(true);
    _encodingNote->setContentsMargins(8, 4, 8, 0);
    _encodingNote->hide();
    layout->addWidget(_encodingNote);
    _fieldUnderCursor = makePlainLabel(QStringLiteral("fieldUnderCursor"), this, 12);
    _fieldUnderCursor->setContentsMargins(8, 4, 8, 4);
    _fieldUnderCursor->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(_fieldUnderCursor);

    // A new encoding decodes both views again from the packet's text.
    connect(_showAs, &ShowAsChooser::encodingChanged, this, &PacketDetailPane::_showText);
    // Only the annotated view drives the field label; cursor moves in the raw view change nothing
    // here.
    connect(_formattedView, &MessageTextView::cursorPositionChanged, this,
            &PacketDetailPane::_showFieldUnderCursor);

    connect(_copyButton, &QToolButton::clicked, this, &PacketDetailPane::_copy);
    connect(_detailButton, &QToolButton::clicked, this, &PacketDetailPane::_openDetail);
    // Also runs _showHeader and _showNotes with no packet yet, which clears the header and hides
    // the notes.
    _retranslate();
}

void PacketDetailPane::setPacket(const std::shared_ptr<const Packet> &packet)
{
    // The same pointer does nothing, so the views keep their cursor and scroll position. A
    // different pointer redraws everything.
    if (packet == _packet)
        return;
    _packet = packet;
    _showHeader();
    _showNotes();
    _showText();
}

TextEncoding PacketDetailPane::textEncoding() const
{
    return _showAs->encoding();
}

void PacketDetailPane::setTextEncoding(TextEncoding encoding)
{
    _showAs->setEncoding(encoding);
    // _showText is called here directly after the chooser is set.
    _showText();
}

void PacketDetailPane::_showText()
{
    // Only the views change: the packet, its copy and every export keep the bytes as received.
    // The raw view ends a line at CR LF, CR or LF; the annotated one at every CR and every LF.
    const MessageText text = _packet ? _packet->rawText() : MessageText();
    const TextEncoding encoding = _showAs->encoding();
    MessageLines formatted(text, encoding, MessageLines::Breaks::EachBreak);
    _unknownCharacterSet = formatted.unknownCharacterSet();
    _unknownShownAsUtf8 = formatted.unknownShownAsUtf8();
    _separators = formatted.separators();
    // The raw view's lines are a recut of this one decode.
    _rawView->setLines(formatted.recut(MessageLines::Breaks::AnyBreak));
    _formattedView->setLines(std::move(formatted));
    _showEncodingNote();
    _showFieldUnderCursor();
}

void PacketDetailPane::_showEncodingNote()
{
    // An empty note means the character set is known; the label is then hidden.
    const QString note = unknownCharacterSetNote(_unknownCharacterSet, _unknownShownAsUtf8);
    _encodingNote->setText(note);
    _encodingNote->setAccessibleName(note);
    _encodingNote->setVisible(!note.isEmpty());
}

void PacketDetailPane::_showFieldUnderCursor()
{
    // The cursor's line alone: a position never reads beyond its line.
    QString field;
    // With no lines (no packet), the field text stays empty and the label is cleared. The position
    // is read with the separators of the text shown now.
    if (_formattedView->lineCount() > 0)
        field = hl7PositionAt(_formattedView->lineText(_formattedView->cursorLine()),
                              _formattedView->cursorColumn(), _separators)
                        .text();
    // A line without a field separator is one long "segment id": keep the line one pane wide.
    if (field.size() > longestFieldText)
        field = field.first(longestFieldText) + QChar(0x2026);
    _fieldUnderCursor->setText(field);
    _fieldUnderCursor->setAccessibleName(field);
}

void PacketDetailPane::_showError(const QString &error)
{
    showErrorText(_errorText, error);
}

void PacketDetailPane::_showHeader()
{
    // No packet: the header and the error text are both cleared.
    if (!_packet) {
        _header->clear();
        _showError(QString());
        return;
    }
    // %1, %2 and %3 take protocol, source IP and timestamp; a TLS packet uses its own string.
    _header->setText(l10n::text(_packet->overTls() ? "paneHeaderTls" : "paneHeader")
                             .arg(_packet->protocol(), _packet->sourceIp(), _packet->timestamp()));
    // The reason as the interface says it; the packet keeps it in English.
    _showError(_packet->isValid() ? QString()
                                  : l10n::shown(_packet->errorMessage().value_or(QString())));
}

void PacketDetailPane::setDroppedFromList(bool dropped)
{
    // Not dropped: the text is emptied and the note hidden.
    _droppedNote->setText(dropped ? l10n::text("droppedFromList") : QString());
    _droppedNote->setAccessibleName(_droppedNote->text());
    _droppedNote->setVisible(dropped);
}

void PacketDetailPane::addHeaderAction(QAction *action)
{
    // The new button goes into the header bar right before the copy button.
    auto *button = new QToolButton(_copyButton->parentWidget());
    button->setDefaultAction(action);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    auto *bar = static_cast<QBoxLayout *>(_copyButton->parentWidget()->layout());
    const int at = bar->indexOf(_copyButton);
    bar->insertWidget(at, button);
    // A gap after the new button. Since each call inserts before copy, actions appear left to
    // right in the order they were added.
    bar->insertSpacing(at + 1, 8);
}

void PacketDetailPane::_showNotes()
{
    // A packet without notes gives an empty text, and the label is hidden.
    const QString text = _packet ? notesText(_packet->notes()) : QString();
    _byteNotes->setText(text);
    _byteNotes->setAccessibleName(text);
    _byteNotes->setVisible(!text.isEmpty());
}

QString PacketDetailPane::notesText(const QList<ByteNote> &notes)
{
    QStringList lines;
    lines.reserve(notes.size());
    for (const ByteNote &note : notes)
        lines << l10n::text("byteNoteAt")
                         .arg(note.offset)
                         .arg(byteNoteText(note, AppLocalizations::of()));
    // One line per note, joined by LF with no trailing newline; no notes give an empty string.
    return lines.join(QLatin1Char('\n'));
}

void PacketDetailPane::changeEvent(QEvent *event)
{
    // The texts are rebuilt first, then the base class handles the event.
    if (event->type() == QEvent::LanguageChange)
        _retranslate();
    QWidget::changeEvent(event);
}

void PacketDetailPane::_retranslate()
{
    _copyButton->setText(l10n::text("copy"));
    _copyButton->setAccessibleName(_copyButton->text());
    _detailButton->setText(l10n::text("detail"));
    _detailButton->setAccessibleName(_detailButton->text());
    // The key is named in the platform's native text.
    _detailButton->setToolTip(
            l10n::text("detailTip")
                    .arg(QKeySequence(Qt::Key_Enter).toString(QKeySequence::NativeText)));
    _rawTitle->setText(l10n::text("rawData"));
    _formattedTitle->setText(l10n::text("formatted"));
    _rawView->setAccessibleName(_rawTitle->text());
    _formattedView->setAccessibleName(_formattedTitle->text());
    // The note, header and byte notes take their words from the string table, so they are rebuilt
    // too.
    _showEncodingNote();
    _showHeader();
    // isHidden reflects an explicit hide even while the pane itself is not shown, so a note that
    // was hidden stays hidden.
    if (!_droppedNote->isHidden())
        setDroppedFromList(true);
    _showNotes();
}

void PacketDetailPane::_copy()
{
    if (!_packet)
        return;
    // A masked copy uses a fresh MaskingSession on each copy; otherwise the bytes as received are
    // copied.
    if (_maskCopies) {
        MaskingSession session;
        QGuiApplication::clipboard()->setText(
                maskedMessage(_packet->rawText(), session).toString());
    } else {
        QGuiApplication::clipboard()->setText(_packet->rawData());
    }
    // The same confirmation follows either kind of copy.
    Q_EMIT statusMessage(l10n::text("copiedToClipboard"), copyConfirmationMs);
}

void PacketDetailPane::_openDetail()
{
    // With no packet, no detail is requested.
    if (!_packet)
        return;
    Q_EMIT detailRequested(_packet);
}

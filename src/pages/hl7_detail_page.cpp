/*
 * Builds a page that shows one received message: a title bar with back, encoding chooser, Bytes
 * toggle and Copy, then error, byte-note and encoding notes, then a scrolling body of cards for
 * header information, observations, a tree of fields and the raw text. `_buildBody` makes the body
 * from `_rawText`, at construction and again whenever the encoding changes. Each build decodes the
 * text into segment lines once, and every card and model reads those lines. `_retranslate` must
 * follow each build, because the new cards start with empty headings and it also sizes the
 * observations table. The Bytes view is made on first request and takes turns with the body in the
 * page's layout.
 */
#include "pages/hl7_detail_page.h"

#include "l10n/app_localizations.h"
#include "models/hl7_structure.h"
#include "models/message_lines.h"
#include "pages/fields_model.h"
#include "pages/fields_tree_view.h"
#include "pages/message_text_view.h"
#include "pages/observations_model.h"
#include "pages/bytes_model.h"
#include "pages/bytes_view.h"
#include "pages/packet_detail_pane.h"
#include "pages/short_message.h"
#include "pages/show_as_chooser.h"
#include "pages/widget_parts.h"
#include "models/message_masker.h"
#include "services/file_service.h"

#include <QClipboard>
#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Width in pixels of the info card's label column: both the grid's minimum column width and each
// label's fixed width, so a long label wraps rather than widening the column.
constexpr int infoLabelWidth = 150;
// The fields tree keeps this height whatever the message's size and scrolls within it.
constexpr int fieldsTreeHeight = 360;
// The observations table shows this many rows and scrolls beyond them; the raw text grows with
// the text up to this height and scrolls beyond it. A small message shows whole in both.
constexpr int shownObservationRows = 15;
constexpr int rawViewMaximumHeight = 600;

// The style sheet is scoped with `QFrame#name`, so it styles the card itself and not QFrames
// nested in it, such as the separator line in the info card.
QFrame *makeCard(const QString &objectName)
{
    auto *card = new QFrame;
    card->setObjectName(objectName);
    card->setFrameShape(QFrame::StyledPanel);
    card->setStyleSheet(QStringLiteral("QFrame#%1 { border: 1px solid palette(mid); "
                                       "border-radius: 8px; background: palette(base); }")
                                .arg(objectName));
    return card;
}

// Bold 18-pixel label, selectable with the mouse; its text stays empty until `_retranslate` sets
// it.
QLabel *makeHeading()
{
    auto *heading = new QLabel;
    QFont font = heading->font();
    font.setBold(true);
    font.setPixelSize(18);
    heading->setFont(font);
    heading->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return heading;
}

// The desktop theme's icon of that name; when the theme has none, the bundled file under
// `:/icons/` is used instead.
QIcon themedIcon(const char *themeName, const char *resourceFile)
{
    return QIcon::fromTheme(QString::fromLatin1(themeName),
                            QIcon(QStringLiteral(":/icons/") + QString::fromLatin1(resourceFile)));
}

// The MSH and PID lines of a message, which alone make its title and information card: the
// reader reads them as it reads the whole message.
QString headerLines(const MessageLines &segments)
{
    QString text;
    // Every kept line is ended with a carriage return, the HL7 segment terminator; all other
    // segments, such as OBX, are skipped, so the header never reads the rest of a long message.
    for (qsizetype n = 0; n < segments.count(); ++n) {
        if (segments.startsWith(n, QLatin1StringView("MSH")) ||
            segments.startsWith(n, QLatin1StringView("PID")))
            text += segments.line(n) + u'\r';
    }
    return text;
}

} // namespace

// Wraps the QString with `MessageText::fromText` and builds the page through the other
// constructor.
HL7DetailPage::HL7DetailPage(const QString &rawText, QWidget *parent)
    : HL7DetailPage(MessageText::fromText(rawText), parent)
{ }

// The title bar is built first because it creates `_showAs`, which the connect and `_buildBody`
// below need; the three note labels come next so that they sit between the title bar and the body.
HL7DetailPage::HL7DetailPage(MessageText rawText, QWidget *parent)
    : QWidget(parent)
    , _rawText(std::move(rawText))
{
    auto *root = makeBoxLayout<QVBoxLayout>(this);
    root->addWidget(_buildTitleBar());

    _errorText = makeErrorLabel(this, Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard,
                                QMargins(16, 8, 16, 0));
    root->addWidget(_errorText);
    // Hidden until `_showByteNotes` finds notes; strong focus lets a keyboard user reach the notes
    // and select them.
    _byteNotesText = makePlainLabel(QStringLiteral("detailByteNotes"), this);
    _byteNotesText->setWordWrap(true);
    _byteNotesText->setContentsMargins(16, 8, 16, 0);
    _byteNotesText->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                            Qt::TextSelectableByKeyboard);
    _byteNotesText->setFocusPolicy(Qt::StrongFocus);
    _byteNotesText->hide();
    root->addWidget(_byteNotesText);
    // Shown by `_retranslate` only when the decoding reports a character set it has no decoder
    // for.
    _encodingNote = makePlainLabel(QStringLiteral("encodingNote"), this);
    _encodingNote->setWordWrap(true);
    _encodingNote->setContentsMargins(16, 8, 16, 0);
    _encodingNote->hide();
    root->addWidget(_encodingNote);

    _scroll = new QScrollArea;
    _scroll->setObjectName(QStringLiteral("detailBody"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    // Sideways only when a value without blanks is wider than a narrow window.
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Stretch factor 1: the scroll area takes all the height the title bar and notes leave.
    root->addWidget(_scroll, 1);

    // An encoding chosen in the chooser rebuilds the whole body in it, then tells the window so
    // that the choice carries to the pane and later pages.
    connect(_showAs, &ShowAsChooser::encodingChanged, this, [this](TextEncoding encoding) {
        _buildBody();
        Q_EMIT textEncodingChosen(encoding);
    });
    _buildBody();
}

HL7DetailPage::~HL7DetailPage() = default;

TextEncoding HL7DetailPage::textEncoding() const
{
    // The chooser holds the current encoding; the page keeps no copy of its own.
    return _showAs->encoding();
}

void HL7DetailPage::setTextEncoding(TextEncoding encoding)
{
    // The same encoding again changes nothing: no rebuild, which would drop and remake every card
    // and model.
    if (encoding == _showAs->encoding())
        return;
    _showAs->setEncoding(encoding);
    _buildBody();
}

void HL7DetailPage::_buildBody()
{
    // Every view reads the text decoded in the chosen encoding, a line at a time; the copy
    // button keeps the text as received.
    const MessageLines segments(_rawText, _showAs->encoding(), MessageLines::Breaks::Segments);
    // Stored because `_retranslate` writes the encoding note from them after these segments are
    // gone.
    _unknownCharacterSet = segments.unknownCharacterSet();
    _unknownShownAsUtf8 = segments.unknownShownAsUtf8();
    // Parsed from the MSH and PID lines alone; it gives both the title and the info card's
    // entries.
    const HL7Message message(headerLines(segments));
    _title->setText(QStringLiteral("HL7 ") + message.summary());
    // The old body, and the widgets and models it holds, go when the new one is set.
    _observationsHeading = nullptr;
    _observationsTable = nullptr;
    _observations = nullptr;

    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);

    // Parented to the body, so the model goes with it; made before the cards because its row count
    // decides whether the observations card exists at all.
    auto *observations = new ObservationsModel(segments, body);
    auto *cards = new QHBoxLayout;
    cards->setSpacing(16);
    // Stretch 1 against 2: with observations, the info card takes a third of the row and the
    // observations card two thirds; without them the info card stands alone.
    cards->addWidget(_buildInfoCard(message.info()), 1, Qt::AlignTop);
    if (observations->rowCount() > 0)
        cards->addWidget(_buildObservationsCard(observations), 2, Qt::AlignTop);
    column->addLayout(cards);
    // Must exist before `_buildFieldsCard`, which sets it as the tree's model.
    _fields = new FieldsModel(segments, body);
    column->addWidget(_buildFieldsCard());
    column->addWidget(_buildRawMessageCard(segments));
    column->addStretch(1);
    // QScrollArea deletes the widget it held before, so the old body and every widget and model
    // parented to it go here.
    _scroll->setWidget(body);

    // Fills in the new cards' headings, labels and accessible names, and sizes the observations
    // table.
    _retranslate();
}

void HL7DetailPage::setErrorText(const QString &error)
{
    // Kept as given (in English), shown in the interface language.
    _errorText->setProperty("english", error);
    // The label shows the translation; the English text stays in the property so that a language
    // change can translate it again.
    showErrorText(_errorText, l10n::shown(error));
}

QString HL7DetailPage::errorText() const
{
    // The label's current text, that is the translated one, not the English string kept in its
    // property.
    return _errorText->text();
}

void HL7DetailPage::setByteNotes(const QList<ByteNote> &notes)
{
    // Stored even while no Bytes view exists: the view takes these notes when it is first made.
    _byteNotes = notes;
    _showByteNotes();
    // An open Bytes view is given its own bytes again with the new notes, so that only the marks
    // change.
    if (_bytesView)
        _bytesView->setBytes(_bytesView->model()->bytes(), _byteNotes);
}

void HL7DetailPage::setBytesShown(bool shown)
{
    // Goes through the checkable button, whose `toggled` signal runs `_showBytes`; asking for the
    // state it is already in emits nothing and changes nothing.
    _bytesButton->setChecked(shown);
}

bool HL7DetailPage::bytesShown() const
{
    // False until the view has been made; `isVisibleTo(this)` keeps the answer right while the
    // page itself is hidden.
    return _bytesView && _bytesView->isVisibleTo(this);
}

void HL7DetailPage::_showBytes(bool shown)
{
    // Made on the first show only; the bytes are taken from `_rawText` then and never change for
    // this page.
    if (shown && !_bytesView) {
        // A received text holds one byte per character; a wider one shows its UTF-8 bytes.
        QByteArray bytes;
        if (_rawText.isLatin1())
            bytes = _rawText.bytes();
        else
            _rawText.appendUtf8(bytes);
        _bytesView = new BytesView(this);
        _bytesView->setBytes(std::move(bytes), _byteNotes);
        // Added to the page's root layout after the scroll area; it and the body are never shown
        // together.
        layout()->addWidget(_bytesView);
    }
    if (_bytesView)
        _bytesView->setVisible(shown);
    _scroll->setVisible(!shown);
    if (shown)
        _bytesView->table()->setFocus();
}

void HL7DetailPage::_showByteNotes()
{
    const QString notes = PacketDetailPane::notesText(_byteNotes);
    // No notes gives an empty string, which hides the label; otherwise a translated title on its
    // own line above the list of notes.
    const QString text =
            notes.isEmpty() ? QString() : l10n::text("byteNotes") + QLatin1Char('\n') + notes;
    _byteNotesText->setText(text);
    _byteNotesText->setAccessibleName(text);
    _byteNotesText->setVisible(!text.isEmpty());
}

QWidget *HL7DetailPage::_buildTitleBar()
{
    auto *bar = new QFrame;
    bar->setObjectName(QStringLiteral("detailTitleBar"));
    // A line under the bar only; the selector keeps it off nested frames.
    bar->setStyleSheet(
            QStringLiteral("QFrame#detailTitleBar { border-bottom: 1px solid palette(mid); }"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 8, 8, 8);

    _backButton = new QToolButton;
    _backButton->setObjectName(QStringLiteral("backButton"));
    _backButton->setIcon(themedIcon("go-previous", "arrow-back.svg"));
    _backButton->setIconSize(QSize(24, 24));
    _backButton->setAutoRaise(true);
    // The button shows an arrow only; screen readers still need a name (set with the texts).
    connect(_backButton, &QToolButton::clicked, this, &HL7DetailPage::backRequested);
    // The keys that leave a page elsewhere leave this one too, wherever the focus is on it.
    for (const QKeySequence &keys :
         {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::ALT | Qt::Key_Left)}) {
        // `WidgetWithChildrenShortcut` makes Escape and Alt+Left fire only while the focus is on
        // this page or a widget inside it.
        auto *shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, &HL7DetailPage::backRequested);
    }
    row->addWidget(_backButton);
    // Focusing the page puts the keyboard on the back button.
    setFocusProxy(_backButton);

    _title = new QLabel;
    _title->setObjectName(QStringLiteral("detailTitle"));
    QFont titleFont = _title->font();
    titleFont.setPixelSize(20);
    titleFont.setBold(true);
    _title->setFont(titleFont);
    // Plain text, so a summary holding `<` or `&` shows as written and is never taken as markup.
    _title->setTextFormat(Qt::PlainText);
    _title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(_title, 1);

    // Made here, in the title bar, because the constructor connects to it before the first body is
    // built.
    _showAs = new ShowAsChooser;
    row->addWidget(_showAs);
    row->addSpacing(8);

    _bytesButton = new QToolButton;
    _bytesButton->setObjectName(QStringLiteral("bytesButton"));
    _bytesButton->setCheckable(true);
    _bytesButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Both a click and `setBytesShown` end here through the toggled signal.
    connect(_bytesButton, &QToolButton::toggled, this, &HL7DetailPage::_showBytes);
    row->addWidget(_bytesButton);
    row->addSpacing(8);

    _copyButton = new QPushButton;
    _copyButton->setObjectName(QStringLiteral("detailCopyButton"));
    _copyButton->setIcon(themedIcon("edit-copy", "copy.svg"));
    connect(_copyButton, &QPushButton::clicked, this, &HL7DetailPage::_copyRawText);
    row->addWidget(_copyButton);
    return bar;
}

// One row per entry of `info`, in the map's order; an empty map leaves the heading and separator
// alone.
QWidget *HL7DetailPage::_buildInfoCard(const OrderedTextMap &info)
{
    QFrame *card = makeCard(QStringLiteral("infoCard"));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);

    _infoHeading = makeHeading();
    _infoHeading->setObjectName(QStringLiteral("infoHeading"));
    column->addWidget(_infoHeading);

    auto *separator = new QFrame;
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    column->addWidget(separator);

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    grid->setColumnMinimumWidth(0, infoLabelWidth);
    grid->setColumnStretch(1, 1);
    int row = 0;
    for (const auto &[label, value] : info.entries()) {
        // The reader's own English labels, shown in the interface language.
        auto *name = new QLabel(l10n::shown(label) + u':');
        name->setObjectName(QStringLiteral("infoLabel"));
        name->setProperty("english", label);
        name->setTextFormat(Qt::PlainText);
        QFont bold = name->font();
        bold.setBold(true);
        name->setFont(bold);
        name->setFixedWidth(infoLabelWidth);
        name->setWordWrap(true);
        name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        name->setTextInteractionFlags(Qt::TextSelectableByMouse);

        // Values are shown as read from the message and are never translated.
        auto *text = new QLabel(value);
        text->setObjectName(QStringLiteral("infoValue"));
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

        grid->addWidget(name, row, 0, Qt::AlignTop);
        grid->addWidget(text, row, 1, Qt::AlignTop);
        ++row;
    }
    column->addLayout(grid);
    return card;
}

// Called only when the model has rows; keeps the model and table so `_retranslate` can translate
// the column titles and measure the columns.
QWidget *HL7DetailPage::_buildObservationsCard(ObservationsModel *observations)
{
    QFrame *card = makeCard(QStringLiteral("observationsCard"));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);

    _observationsHeading = makeHeading();
    _observationsHeading->setObjectName(QStringLiteral("observationsHeading"));
    column->addWidget(_observationsHeading);

    _observations = observations;
    _observationsTable = new QTableView;
    _observationsTable->setObjectName(QStringLiteral("observationsTable"));
    _observationsTable->setModel(observations);
    _observationsTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _observationsTable->setSelectionMode(QAbstractItemView::ExtendedSelection);
    _observationsTable->verticalHeader()->setVisible(false);
    // Rows are one line each: one height for all, so that no row is measured.
    _observationsTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    _observationsTable->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    _observationsTable->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // A few rows show whole; more scroll within the table, beside the body's own scrolling.
    _observationsTable->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _observationsTable->horizontalHeader()->setStretchLastSection(true);
    _observationsTable->horizontalHeader()->setResizeContentsPrecision(100);
    _observationsTable->setWordWrap(false);
    // The horizontal bar's range changes when the columns grow wider or narrower than the card,
    // which makes the bar appear or go; the table's height is fitted again each time.
    connect(_observationsTable->horizontalScrollBar(), &QScrollBar::rangeChanged, this,
            &HL7DetailPage::_fitTableHeight);
    column->addWidget(_observationsTable);
    return card;
}

QWidget *HL7DetailPage::_buildRawMessageCard(const MessageLines &segments)
{
    // The raw text's card; its view holds the segments cut at every kind of line break, not the
    // segment breaks the other cards read.
    QFrame *card = makeCard(QStringLiteral("rawMessageCard"));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);

    _rawHeading = makeHeading();
    _rawHeading->setObjectName(QStringLiteral("rawMessageHeading"));
    column->addWidget(_rawHeading);

    _rawView = new MessageTextView;
    _rawView->setObjectName(QStringLiteral("rawMessageView"));
    _rawView->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // One segment a line: CR LF, CR and LF each end one.
    _rawView->setLines(segments.recut(MessageLines::Breaks::AnyBreak));
    // As tall as the text, up to a screenful; the page scrolls around it.
    _rawView->setMaximumFitHeight(rawViewMaximumHeight);
    column->addWidget(_rawView);
    return card;
}

QWidget *HL7DetailPage::_buildFieldsCard()
{
    QFrame *card = makeCard(QStringLiteral("fieldsCard"));
    // Same 16-pixel margins and 8-pixel spacing as the other cards.
    auto *column = makeBoxLayout<QVBoxLayout>(card, QMargins(16, 16, 16, 16), 8);
    _fieldsHeading = makeHeading();
    _fieldsHeading->setObjectName(QStringLiteral("fieldsHeading"));
    column->addWidget(_fieldsHeading);

    _fieldsTree = new FieldsTreeView;
    _fieldsTree->setObjectName(QStringLiteral("fieldsTree"));
    _fieldsTree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // A fixed height keeps the raw card below the tree in the same place whether segments are open
    // or closed.
    _fieldsTree->setFixedHeight(fieldsTreeHeight);
    // Segments open as they come into view, their fields closed: the message reads as a list
    // of named fields.
    _fieldsTree->setModel(_fields);
    column->addWidget(_fieldsTree);
    return card;
}

void HL7DetailPage::_fitTableHeight()
{
    // Nothing to fit when the current body has no observations card.
    if (!_observationsTable)
        return;
    QTableView *table = _observationsTable;
    // Worked example: with 40 rows, a 24-pixel header, a 1-pixel frame and 30-pixel rows, rows is
    // 15 and the height 24 + 2 + 450 = 476 pixels; with 6 rows, 24 + 2 + 180 = 206, every row
    // showing whole.
    const int rows = std::min(table->model()->rowCount(), shownObservationRows);
    const int height = table->horizontalHeader()->sizeHint().height() + 2 * table->frameWidth() +
            rows * table->verticalHeader()->defaultSectionSize();
    // Room for the sideways scroll bar while the columns are wider than the card.
    if (table->horizontalScrollBar()->maximum() > 0)
        table->setFixedHeight(height + table->horizontalScrollBar()->sizeHint().height());
    else
        table->setFixedHeight(height);
}

void HL7DetailPage::_retranslate()
{
    // Rewrites the byte notes' title in the current language.
    _showByteNotes();
    _copyButton->setText(l10n::text("copy"));
    _bytesButton->setText(l10n::text("bytes"));
    _bytesButton->setAccessibleName(l10n::text("bytes"));
    _infoHeading->setText(l10n::text("messageInformation"));
    _fieldsHeading->setText(l10n::text("fields"));
    _fieldsTree->setAccessibleName(l10n::text("fields"));
    _fields->retranslate();
    // Empty when the character set is known, which hides the note.
    const QString note = unknownCharacterSetNote(_unknownCharacterSet, _unknownShownAsUtf8);
    _encodingNote->setText(note);
    _encodingNote->setAccessibleName(note);
    _encodingNote->setVisible(!note.isEmpty());
    _rawHeading->setText(l10n::text("rawMessage"));
    _rawView->setAccessibleName(l10n::text("rawMessage"));
    _backButton->setAccessibleName(l10n::text("back"));
    // Labels are found by object name because the info card's rows are not kept in members.
    for (QLabel *label : findChildren<QLabel *>(QStringLiteral("infoLabel")))
        label->setText(l10n::shown(label->property("english").toString()) + u':');
    // Before any call to `setErrorText` the property is unset and reads as an empty string.
    showErrorText(_errorText, l10n::shown(_errorText->property("english").toString()));
    // The observations card's texts exist only when the current body holds that card.
    if (_observationsTable) {
        _observationsHeading->setText(l10n::text("observations"));
        _observationsTable->setAccessibleName(_observationsHeading->text());
        _observations->retranslate();
        // Measured when the titles change only, over the rows in view and a hundred more:
        // never every row of a message with thousands.
        _observationsTable->resizeColumnsToContents();
        _fitTableHeight();
    }
}

void HL7DetailPage::changeEvent(QEvent *event)
{
    // Qt sends LanguageChange when a translator is installed or removed, so every text is set
    // again here.
    if (event->type() == QEvent::LanguageChange)
        _retranslate();
    QWidget::changeEvent(event);
}

void HL7DetailPage::_copyRawText()
{
    // Exactly as received, carriage returns included; or masked, when the operator asked so.
    if (_maskCopies) {
        // A new masking session for each copy: one copy's replacements are not carried to the
        // next.
        MaskingSession session;
        QGuiApplication::clipboard()->setText(maskedMessage(_rawText, session).toString());
    } else {
        // The text as received, not as decoded in the chosen encoding.
        QGuiApplication::clipboard()->setText(_rawText.toString());
    }
    Q_EMIT statusMessage(l10n::text("copiedToClipboard"), standardMessageMs);
}

#include "pages/hl7_detail_page.h"

#include "l10n/app_localizations.h"
#include "models/hl7_structure.h"
#include "pages/short_message.h"
#include "pages/show_as_chooser.h"
#include "pages/widget_parts.h"

#include <QAbstractTextDocumentLayout>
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
#include <QTableWidget>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>
#include <iterator>

namespace {

constexpr int infoLabelWidth = 150;
constexpr int fieldsTreeHeight = 360;

// The observation fields shown as table columns, in column order, each with the string-table key
// of its title; the value type and the time stay out.
struct ObservationColumn
{
    const char *titleKey;
    QString Observation::*field;
};
constexpr ObservationColumn observationColumns[] = {
        {"seq", &Observation::seq},   {"code", &Observation::code},
        {"name", &Observation::name}, {"value", &Observation::value},
        {"unit", &Observation::unit}, {"status", &Observation::status},
};
constexpr int observationColumnCount = int(std::size(observationColumns));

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

QIcon themedIcon(const char *themeName, const char *resourceFile)
{
    return QIcon::fromTheme(QString::fromLatin1(themeName),
                            QIcon(QStringLiteral(":/icons/") + QString::fromLatin1(resourceFile)));
}

// Carriage returns end the segments of a message; show each segment on a line of its own.
QString displayLines(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

} // namespace

HL7DetailPage::HL7DetailPage(QString rawText, QWidget *parent)
    : QWidget(parent)
    , _rawText(std::move(rawText))
{
    auto *root = makeBoxLayout<QVBoxLayout>(this);
    root->addWidget(_buildTitleBar());

    _errorText = makeErrorLabel(this, Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard,
                                QMargins(16, 8, 16, 0));
    root->addWidget(_errorText);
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
    root->addWidget(_scroll, 1);

    connect(_showAs, &ShowAsChooser::encodingChanged, this, [this](TextEncoding encoding) {
        _buildBody();
        Q_EMIT textEncodingChosen(encoding);
    });
    _buildBody();
}

HL7DetailPage::~HL7DetailPage() = default;

TextEncoding HL7DetailPage::textEncoding() const
{
    return _showAs->encoding();
}

void HL7DetailPage::setTextEncoding(TextEncoding encoding)
{
    if (encoding == _showAs->encoding())
        return;
    _showAs->setEncoding(encoding);
    _buildBody();
}

void HL7DetailPage::_buildBody()
{
    // Every view reads the text decoded in the chosen encoding; the copy button keeps the text
    // as received.
    const DecodedText decoded = decodePacketText(_rawText, _showAs->encoding());
    _shownText = decoded.text;
    _unknownCharacterSet = decoded.unknownCharacterSet;
    _unknownShownAsUtf8 = decoded.unknownShownAsUtf8;
    const HL7Message message(_shownText);
    _title->setText(QStringLiteral("HL7 ") + message.summary());
    // The old body, and the widgets it holds, go when the new one is set.
    _observationsHeading = nullptr;
    _observationsTable = nullptr;

    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);

    auto *cards = new QHBoxLayout;
    cards->setSpacing(16);
    cards->addWidget(_buildInfoCard(message.info()), 1, Qt::AlignTop);
    if (!message.observations().isEmpty())
        cards->addWidget(_buildObservationsCard(message.observations()), 2, Qt::AlignTop);
    column->addLayout(cards);
    column->addWidget(_buildFieldsCard());
    column->addWidget(_buildRawMessageCard());
    column->addStretch(1);
    _scroll->setWidget(body);

    _retranslate();
}

void HL7DetailPage::setErrorText(const QString &error)
{
    // Kept as given (in English), shown in the interface language.
    _errorText->setProperty("english", error);
    showErrorText(_errorText, l10n::shown(error));
}

QString HL7DetailPage::errorText() const
{
    return _errorText->text();
}

QWidget *HL7DetailPage::_buildTitleBar()
{
    auto *bar = new QFrame;
    bar->setObjectName(QStringLiteral("detailTitleBar"));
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
        auto *shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, &HL7DetailPage::backRequested);
    }
    row->addWidget(_backButton);
    setFocusProxy(_backButton);

    _title = new QLabel;
    _title->setObjectName(QStringLiteral("detailTitle"));
    QFont titleFont = _title->font();
    titleFont.setPixelSize(20);
    titleFont.setBold(true);
    _title->setFont(titleFont);
    _title->setTextFormat(Qt::PlainText);
    _title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(_title, 1);

    _showAs = new ShowAsChooser;
    row->addWidget(_showAs);
    row->addSpacing(8);

    _copyButton = new QPushButton;
    _copyButton->setObjectName(QStringLiteral("detailCopyButton"));
    _copyButton->setIcon(themedIcon("edit-copy", "copy.svg"));
    connect(_copyButton, &QPushButton::clicked, this, &HL7DetailPage::_copyRawText);
    row->addWidget(_copyButton);
    return bar;
}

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

QWidget *HL7DetailPage::_buildObservationsCard(const QList<Observation> &observations)
{
    QFrame *card = makeCard(QStringLiteral("observationsCard"));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);

    _observationsHeading = makeHeading();
    _observationsHeading->setObjectName(QStringLiteral("observationsHeading"));
    column->addWidget(_observationsHeading);

    _observationsTable = new QTableWidget(int(observations.size()), observationColumnCount);
    _observationsTable->setObjectName(QStringLiteral("observationsTable"));
    _observationsTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _observationsTable->setSelectionMode(QAbstractItemView::ExtendedSelection);
    _observationsTable->verticalHeader()->setVisible(false);
    _observationsTable->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    _observationsTable->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The body scrolls vertically as a whole, so the table shows all its rows and only scrolls
    // sideways.
    _observationsTable->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _observationsTable->horizontalHeader()->setStretchLastSection(true);
    _observationsTable->setWordWrap(false);
    for (int row = 0; row < observations.size(); ++row) {
        for (int col = 0; col < observationColumnCount; ++col) {
            auto *item = new QTableWidgetItem(observations.at(row).*observationColumns[col].field);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            _observationsTable->setItem(row, col, item);
        }
    }
    connect(_observationsTable->horizontalScrollBar(), &QScrollBar::rangeChanged, this,
            &HL7DetailPage::_fitTableHeight);
    column->addWidget(_observationsTable);
    return card;
}

QWidget *HL7DetailPage::_buildRawMessageCard()
{
    QFrame *card = makeCard(QStringLiteral("rawMessageCard"));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);

    _rawHeading = makeHeading();
    _rawHeading->setObjectName(QStringLiteral("rawMessageHeading"));
    column->addWidget(_rawHeading);

    _rawView = new QTextEdit;
    _rawView->setObjectName(QStringLiteral("rawMessageView"));
    _rawView->setReadOnly(true);
    _rawView->setAcceptRichText(false);
    _rawView->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    _rawView->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    _rawView->setLineWrapMode(QTextEdit::WidgetWidth);
    // Segments seldom have useful word boundaries, and searching for them in a long
    // unbroken field (an embedded document) is slow.
    _rawView->setWordWrapMode(QTextOption::WrapAnywhere);
    _rawView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _rawView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _rawView->setPlainText(displayLines(_shownText));
    // Grow with the text: the page scrolls, not the view.
    auto fitHeight = [view = _rawView] {
        const int height = int(std::ceil(view->document()->size().height()));
        view->setFixedHeight(height + 2 * view->frameWidth());
    };
    connect(_rawView->document()->documentLayout(),
            &QAbstractTextDocumentLayout::documentSizeChanged, _rawView, fitHeight);
    fitHeight();
    column->addWidget(_rawView);
    return card;
}

QWidget *HL7DetailPage::_buildFieldsCard()
{
    QFrame *card = makeCard(QStringLiteral("fieldsCard"));
    auto *column = makeBoxLayout<QVBoxLayout>(card, QMargins(16, 16, 16, 16), 8);
    _fieldsHeading = makeHeading();
    _fieldsHeading->setObjectName(QStringLiteral("fieldsHeading"));
    column->addWidget(_fieldsHeading);

    _fieldsTree = new QTreeWidget;
    _fieldsTree->setObjectName(QStringLiteral("fieldsTree"));
    _fieldsTree->setColumnCount(3);
    _fieldsTree->setUniformRowHeights(true);
    _fieldsTree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    _fieldsTree->setFixedHeight(fieldsTreeHeight);
    const auto addRow = [](QTreeWidgetItem *parent, const QString &position, const QString &name,
                           const QString &value) {
        auto *item = new QTreeWidgetItem(parent, {position, name, value});
        item->setToolTip(2, value);
        return item;
    };
    for (const HL7Segment &segment : hl7FieldTree(_shownText)) {
        auto *segmentItem = new QTreeWidgetItem(_fieldsTree, {segment.id, QString(), segment.line});
        for (const HL7Field &field : segment.fields) {
            QTreeWidgetItem *fieldItem =
                    addRow(segmentItem, field.position, field.name, field.value);
            const bool repeated = field.repetitions.size() > 1;
            for (const HL7Repetition &repetition : field.repetitions) {
                const QString at = repeated
                        ? field.position + QStringLiteral("[%1]").arg(repetition.number)
                        : field.position;
                QTreeWidgetItem *repetitionItem =
                        repeated ? addRow(fieldItem, at, field.name, repetition.value) : fieldItem;
                for (const HL7Component &component : repetition.components) {
                    const QString componentAt = at + u'.' + QString::number(component.number);
                    QTreeWidgetItem *componentItem =
                            addRow(repetitionItem, componentAt, component.name, component.value);
                    for (qsizetype n = 0; n < component.subcomponents.size(); ++n)
                        addRow(componentItem, componentAt + u'.' + QString::number(n + 1),
                               QString(), component.subcomponents.at(n));
                }
            }
        }
    }
    // Segments open, their fields closed: the message reads as a list of named fields.
    _fieldsTree->expandToDepth(0);
    column->addWidget(_fieldsTree);
    return card;
}

void HL7DetailPage::_fitTableHeight()
{
    if (!_observationsTable)
        return;
    QTableWidget *table = _observationsTable;
    // Rows are one line each (no word wrap), so the header's length is their total height.
    const int height = table->horizontalHeader()->sizeHint().height() + 2 * table->frameWidth() +
            table->verticalHeader()->length();
    // Room for the sideways scroll bar while the columns are wider than the card.
    if (table->horizontalScrollBar()->maximum() > 0)
        table->setFixedHeight(height + table->horizontalScrollBar()->sizeHint().height());
    else
        table->setFixedHeight(height);
}

void HL7DetailPage::_retranslate()
{
    _copyButton->setText(l10n::text("copy"));
    _infoHeading->setText(l10n::text("messageInformation"));
    _fieldsHeading->setText(l10n::text("fields"));
    _fieldsTree->setAccessibleName(l10n::text("fields"));
    _fieldsTree->setHeaderLabels({l10n::text("position"), l10n::text("name"), l10n::text("value")});
    const QString note = unknownCharacterSetNote(_unknownCharacterSet, _unknownShownAsUtf8);
    _encodingNote->setText(note);
    _encodingNote->setAccessibleName(note);
    _encodingNote->setVisible(!note.isEmpty());
    _rawHeading->setText(l10n::text("rawMessage"));
    _rawView->setAccessibleName(l10n::text("rawMessage"));
    _backButton->setAccessibleName(l10n::text("back"));
    for (QLabel *label : findChildren<QLabel *>(QStringLiteral("infoLabel")))
        label->setText(l10n::shown(label->property("english").toString()) + u':');
    showErrorText(_errorText, l10n::shown(_errorText->property("english").toString()));
    if (_observationsTable) {
        _observationsHeading->setText(l10n::text("observations"));
        QStringList titles;
        for (const ObservationColumn &column : observationColumns)
            titles << l10n::text(column.titleKey);
        _observationsTable->setHorizontalHeaderLabels(titles);
        // Measured when the titles change only: a resize mode that measures on every layout is
        // slow for messages with thousands of observations.
        _observationsTable->resizeColumnsToContents();
        _fitTableHeight();
    }
}

void HL7DetailPage::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        _retranslate();
    QWidget::changeEvent(event);
}

void HL7DetailPage::_copyRawText()
{
    // Exactly as received, carriage returns included.
    QGuiApplication::clipboard()->setText(_rawText);
    Q_EMIT statusMessage(l10n::text("copiedToClipboard"), standardMessageMs);
}

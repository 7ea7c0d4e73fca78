#include "pages/hl7_detail_page.h"

#include "l10n/app_localizations.h"
#include "pages/short_message.h"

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
#include <QVBoxLayout>

#include <cmath>
#include <iterator>

namespace {

constexpr int infoLabelWidth = 150;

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

QString localized(const char *key)
{
    return AppLocalizations::of().translate(QString::fromLatin1(key));
}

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
    const HL7Message message(_rawText);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(_buildTitleBar(message.summary()));

    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("detailBody"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Sideways only when a value without blanks is wider than a narrow window.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    root->addWidget(scroll, 1);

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
    column->addWidget(_buildRawMessageCard());
    column->addStretch(1);
    scroll->setWidget(body);

    _retranslate();
}

HL7DetailPage::~HL7DetailPage() = default;

QWidget *HL7DetailPage::_buildTitleBar(const QString &summary)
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

    _title = new QLabel(QStringLiteral("HL7 ") + summary);
    _title->setObjectName(QStringLiteral("detailTitle"));
    QFont titleFont = _title->font();
    titleFont.setPixelSize(20);
    titleFont.setBold(true);
    _title->setFont(titleFont);
    _title->setTextFormat(Qt::PlainText);
    _title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(_title, 1);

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
        // The labels are the reader's own English texts in every language.
        auto *name = new QLabel(label + u':');
        name->setObjectName(QStringLiteral("infoLabel"));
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
    _rawView->setPlainText(displayLines(_rawText));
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
    _copyButton->setText(localized("copy"));
    _infoHeading->setText(localized("messageInformation"));
    _rawHeading->setText(localized("rawMessage"));
    _rawView->setAccessibleName(localized("rawMessage"));
    _backButton->setAccessibleName(localized("back"));
    if (_observationsTable) {
        _observationsHeading->setText(localized("observations"));
        QStringList titles;
        for (const ObservationColumn &column : observationColumns)
            titles << localized(column.titleKey);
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
    Q_EMIT statusMessage(localized("copiedToClipboard"), standardMessageMs);
}

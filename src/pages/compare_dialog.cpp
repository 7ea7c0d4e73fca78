/*
 * Compares the raw bytes of two packets with compareMessages and shows the resulting rows through
 * a CompareModel. The bytes are read once, in the constructor. Each run of _compare builds options
 * from the Show all toggle and the ignored list, replaces the model's comparison, fits the
 * position and name columns and rewrites the summary. Editing the ignored list reruns the
 * comparison only when the parsed entries change, then emits ignoredChanged. Copy differences runs
 * its own differences-only comparison, and a language change relabels every widget and the
 * summary.
 */
#include "pages/compare_dialog.h"

#include "l10n/app_localizations.h"
#include "models/packet.h"
#include "pages/compare_model.h"
#include "pages/short_message.h"
#include "pages/widget_parts.h"

#include <QCheckBox>
#include <QClipboard>
#include <QEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QVBoxLayout>

namespace {

// A packet's bytes as received: its text is Latin-1, one character per byte.
QByteArray comparedBytes(const Packet &packet)
{
    return packet.rawBytes();
}

// Heading for one side: protocol, source IP and timestamp joined by single spaces.
QString sideText(const Packet &packet)
{
    return packet.protocol() + QStringLiteral(" ") + packet.sourceIp() + QStringLiteral(" ") +
            packet.timestamp();
}

} // namespace

CompareDialog::CompareDialog(std::shared_ptr<const Packet> left,
                             std::shared_ptr<const Packet> right, QStringList ignored,
                             QWidget *parent)
    : QDialog(parent)
    , _left(std::move(left))
    , _right(std::move(right))
    , _leftBytes(_left ? comparedBytes(*_left) : QByteArray())
    , _rightBytes(_right ? comparedBytes(*_right) : QByteArray())
    , _ignored(std::move(ignored))
    , _model(new CompareModel(this))
{
    setObjectName(QStringLiteral("compareDialog"));
    resize(900, 600);
    auto *layout = makeBoxLayout<QVBoxLayout>(this, QMargins(12, 12, 12, 12), 8);

    _sides = makePlainLabel(QStringLiteral("compareSides"), this);
    _sides->setWordWrap(true);
    _sides->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(_sides);
    _summary = makePlainLabel(QStringLiteral("compareSummary"), this, 0, true);
    _summary->setWordWrap(true);
    _summary->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(_summary);

    auto *options = makeBoxLayout<QHBoxLayout>(nullptr, QMargins(), 8);
    _showAll = new QCheckBox(this);
    _showAll->setObjectName(QStringLiteral("showAllToggle"));
    options->addWidget(_showAll);
    options->addSpacing(16);
    _ignoredLabel = new QLabel(this);
    options->addWidget(_ignoredLabel);
    _ignoredField = new QLineEdit(this);
    _ignoredField->setObjectName(QStringLiteral("ignoredFieldsField"));
    // Joined with ", ", which the separators in _takeIgnored split back into the same entries.
    _ignoredField->setText(_ignored.join(QStringLiteral(", ")));
    _ignoredLabel->setBuddy(_ignoredField);
    options->addWidget(_ignoredField, 1);
    layout->addLayout(options);

    _table = new QTableView(this);
    _table->setObjectName(QStringLiteral("compareTable"));
    _table->setModel(_model);
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _table->setWordWrap(false);
    _table->verticalHeader()->hide();
    // Rows of one height: with Show all, two large messages give many thousands of rows.
    _table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    _table->horizontalHeader()->setStretchLastSection(true);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    _table->setFont(mono);
    _table->verticalHeader()->setDefaultSectionSize(QFontMetrics(mono).height() + 6);
    // The two values share the room; a long one is cut with an ellipsis and shown in full in
    // its tooltip.
    _table->horizontalHeader()->resizeSection(CompareModel::LeftColumn, 320);
    layout->addWidget(_table, 1);

    auto *buttons = makeBoxLayout<QHBoxLayout>(nullptr, QMargins(), 8);
    buttons->addStretch(1);
    _copyButton = new QPushButton(this);
    _copyButton->setObjectName(QStringLiteral("copyDifferencesButton"));
    // With no auto-default button, Enter in the ignored field only ends the edit and presses
    // neither button.
    _copyButton->setAutoDefault(false);
    buttons->addWidget(_copyButton);
    _closeButton = new QPushButton(this);
    _closeButton->setObjectName(QStringLiteral("compareCloseButton"));
    _closeButton->setAutoDefault(false);
    buttons->addWidget(_closeButton);
    layout->addLayout(buttons);

    // The toggle's bool argument is dropped, since _compare takes none.
    connect(_showAll, &QCheckBox::toggled, this, &CompareDialog::_compare);
    connect(_ignoredField, &QLineEdit::editingFinished, this, &CompareDialog::_takeIgnored);
    connect(_copyButton, &QPushButton::clicked, this, &CompareDialog::_copyDifferences);
    connect(_closeButton, &QPushButton::clicked, this, &QDialog::accept);

    // The labels are set first; the first comparison then fills the model and the summary.
    _retranslate();
    _compare();
}

CompareDialog::~CompareDialog() = default;

const MessageComparison &CompareDialog::comparison() const
{
    return _model->comparison();
}

void CompareDialog::_compare()
{
    CompareOptions options;
    options.showAll = _showAll->isChecked();
    options.ignored = _ignored;
    _model->setComparison(compareMessages(_leftBytes, _rightBytes, options));
    // Only position and name are fitted to the new rows; left is fixed and right stretches.
    _table->resizeColumnToContents(CompareModel::PositionColumn);
    _table->resizeColumnToContents(CompareModel::NameColumn);
    _showSummary();
}

void CompareDialog::_takeIgnored()
{
    // Any run of commas, semicolons or whitespace separates entries: "MSH-7, PID-5.1;NTE" gives
    // three entries, and SkipEmptyParts drops the empty parts left by leading or doubled
    // separators.
    static const QRegularExpression separators(QStringLiteral("[,;\\s]+"));
    const QStringList entries = _ignoredField->text().split(separators, Qt::SkipEmptyParts);
    // editingFinished also fires when focus leaves an unchanged field; this check avoids a rerun
    // and a needless signal. The list comparison is order-sensitive, so the same entries in
    // another order do rerun.
    if (entries == _ignored)
        return;
    _ignored = entries;
    _compare();
    Q_EMIT ignoredChanged(_ignored);
}

QString CompareDialog::differencesText() const
{
    // The differences only, whatever the table shows.
    CompareOptions options;
    // Apart from the ignored list the options keep their defaults, independent of the toggle the
    // model's rows follow.
    options.ignored = _ignored;
    return comparisonText(compareMessages(_leftBytes, _rightBytes, options),
                          AppLocalizations::of());
}

void CompareDialog::_copyDifferences()
{
    QGuiApplication::clipboard()->setText(differencesText());
    // Asks the window to show the confirmation for copyConfirmationMs milliseconds.
    Q_EMIT statusMessage(l10n::text("copiedToClipboard"), copyConfirmationMs);
}

void CompareDialog::_showSummary()
{
    const MessageComparison &comparison = _model->comparison();
    QString summary = l10n::text("compareDifferences").arg(comparison.differences);
    // When the segment types differ, the summary is prefixed with both types, and an empty type
    // shows as the localized "missing" text.
    if (comparison.typesDiffer()) {
        const auto shown = [](const QByteArray &type) {
            return type.isEmpty() ? l10n::text("compareMissing") : QString::fromLatin1(type);
        };
        summary = l10n::text("compareTypesDiffer")
                          .arg(shown(comparison.leftType), shown(comparison.rightType)) +
                QStringLiteral(" \u2014 ") + summary;
    }
    _summary->setText(summary);
    // The accessible name mirrors the text so that a screen reader hears the new summary.
    _summary->setAccessibleName(summary);
}

void CompareDialog::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        _retranslate();
    QDialog::changeEvent(event);
}

void CompareDialog::_retranslate()
{
    setWindowTitle(l10n::text("compareTitle"));
    // Two lines, left then right, each a translated label followed by that packet's heading.
    const QString sides = l10n::text("compareLeft") + QStringLiteral(": ") +
            (_left ? sideText(*_left) : QString()) + QLatin1Char('\n') +
            l10n::text("compareRight") + QStringLiteral(": ") +
            (_right ? sideText(*_right) : QString());
    _sides->setText(sides);
    _sides->setAccessibleName(sides);
    _showAll->setText(l10n::text("showAll"));
    _showAll->setAccessibleName(l10n::text("showAll"));
    _ignoredLabel->setText(l10n::text("ignoredFields") + QLatin1Char(':'));
    _ignoredField->setAccessibleName(l10n::text("ignoredFields"));
    _table->setAccessibleName(l10n::text("compareTitle"));
    _copyButton->setText(l10n::text("copyDifferences"));
    _copyButton->setAccessibleName(l10n::text("copyDifferences"));
    _closeButton->setText(l10n::text("close"));
    _closeButton->setAccessibleName(l10n::text("close"));
    // The summary is rebuilt as well, because its wording comes from l10n.
    _model->retranslate();
    _showSummary();
}

/*
 * Builds the history page's widgets, turns the search field and filters into a HistoryQuery, and
 * hands it to a HistoryModel that the results table shows. The model's count and failure signals
 * feed one label. `_failure` is shared by the failure handler, search() and _showCount(), so a
 * failed search is shown where the count would be until the next search clears it. Opening,
 * exporting and sending a result all first load its records from the model asynchronously and act
 * in the callback. "Open file…" imports through the HistoryStore and then searches again so that
 * imported packets are listed.
 */
#include "pages/history_search_page.h"

#include "l10n/app_localizations.h"
#include "models/history_model.h"
#include "models/packet.h"
#include "pages/short_message.h"
#include "services/app_services.h"
#include "services/history_store.h"
#include "services/history_types.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A filter's label beside its field, the label naming it.
void addFilter(QGridLayout *grid, int row, int column, QLabel *label, QWidget *field)
{
    // The buddy also lets _retranslate reach the field from its label, through buddy(), to give it
    // the label's accessible name.
    label->setBuddy(field);
    grid->addWidget(label, row, column);
    grid->addWidget(field, row, column + 1);
}

// The edit shows whole seconds. query() adds 999 ms to the To value so that its last second counts
// in full.
QDateTimeEdit *makeDateTimeEdit(const QString &objectName, const QDateTime &start)
{
    auto *edit = new QDateTimeEdit(start);
    edit->setObjectName(objectName);
    edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    edit->setCalendarPopup(true);
    // It stays disabled until its check box is ticked. query() reads the edit only while that box
    // is checked, so a disabled edit never filters.
    edit->setEnabled(false);
    return edit;
}

} // namespace

// The default chooser is a modal file dialog. The model is a child of the page and is deleted with
// it.
HistorySearchPage::HistorySearchPage(AppServices &services, HistoryStore &history, QWidget *parent)
    : QWidget(parent)
    , _history(history)
    , _files(services.fileWriter(), services.environment())
    , _chooseFile([](QWidget *parent, const QString &title) {
        return QFileDialog::getOpenFileName(parent, title);
    })
    , _model(new HistoryModel(history, this))
{
    setObjectName(QStringLiteral("historyPage"));
    // The widgets must exist before _retranslate sets their texts, and before the connections
    // below use `_model`.
    _buildUi();
    _retranslate();
    connect(_model, &HistoryModel::totalCountChanged, this, &HistorySearchPage::_showCount);
    connect(_model, &HistoryModel::searchFailed, this, [this](const QString &reason) {
        // Said where the count would be, so that the line never waits for a count that will not
        // come; Search tries again.
        _failure = l10n::text("historySearchFailed") + QStringLiteral(": ") + reason;
        // _showCount reads `_failure`, which is set just above, and shows it only while the model
        // has no count.
        _showCount();
        Q_EMIT statusMessage(_failure, standardMessageMs);
    });
}

HistorySearchPage::~HistorySearchPage() = default;

void HistorySearchPage::_buildUi()
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(16, 16, 16, 8);
    root->setSpacing(8);

    _title = new QLabel;
    _title->setObjectName(QStringLiteral("historyTitle"));
    QFont titleFont = _title->font();
    titleFont.setPixelSize(22);
    titleFont.setBold(true);
    _title->setFont(titleFont);
    root->addWidget(_title);

    _offNote = new QLabel;
    _offNote->setObjectName(QStringLiteral("historyOffNote"));
    _offNote->setWordWrap(true);
    root->addWidget(_offNote);

    // The words, then the commands; Enter in any field searches.
    auto *searchRow = new QHBoxLayout;
    searchRow->setSpacing(8);
    _searchField = new QLineEdit;
    _searchField->setObjectName(QStringLiteral("historySearchField"));
    _searchField->setClearButtonEnabled(true);
    searchRow->addWidget(_searchField, 1);
    _searchButton = new QPushButton;
    _searchButton->setObjectName(QStringLiteral("historySearchButton"));
    // Enter is handled by the returnPressed connections, not by a default button.
    _searchButton->setDefault(false);
    searchRow->addWidget(_searchButton);
    _openFileButton = new QPushButton;
    _openFileButton->setObjectName(QStringLiteral("historyOpenFileButton"));
    searchRow->addWidget(_openFileButton);
    _exportTxtButton = new QPushButton;
    _exportTxtButton->setObjectName(QStringLiteral("historyExportTxtButton"));
    searchRow->addWidget(_exportTxtButton);
    _exportJsonButton = new QPushButton;
    _exportJsonButton->setObjectName(QStringLiteral("historyExportJsonButton"));
    searchRow->addWidget(_exportJsonButton);
    _sendButton = new QPushButton;
    _sendButton->setObjectName(QStringLiteral("historySendButton"));
    searchRow->addWidget(_sendButton);
    root->addLayout(searchRow);

    auto *filters = new QGridLayout;
    filters->setHorizontalSpacing(8);
    filters->setVerticalSpacing(6);
    // Today at midnight. For the To edit, adding one day and taking one second gives today
    // 23:59:59. With the 999 ms added in query(), the range ends at 23:59:59.999.
    const QDateTime today(QDate::currentDate(), QTime(0, 0));
    _fromBox = new QCheckBox;
    _fromBox->setObjectName(QStringLiteral("historyFromBox"));
    _fromEdit = makeDateTimeEdit(QStringLiteral("historyFromEdit"), today);
    connect(_fromBox, &QCheckBox::toggled, _fromEdit, &QWidget::setEnabled);
    filters->addWidget(_fromBox, 0, 0);
    filters->addWidget(_fromEdit, 0, 1);
    _toBox = new QCheckBox;
    _toBox->setObjectName(QStringLiteral("historyToBox"));
    _toEdit = makeDateTimeEdit(QStringLiteral("historyToEdit"), today.addDays(1).addSecs(-1));
    connect(_toBox, &QCheckBox::toggled, _toEdit, &QWidget::setEnabled);
    filters->addWidget(_toBox, 0, 2);
    filters->addWidget(_toEdit, 0, 3);
    _protocolLabel = new QLabel;
    _protocolBox = new QComboBox;
    _protocolBox->setObjectName(QStringLiteral("historyProtocolBox"));
    // The first item's text is set by _retranslate. Its data is an empty QString, which query()
    // passes on as the protocol.
    _protocolBox->addItem(QString(), QString());
    _protocolBox->addItem(QStringLiteral("TCP"), QStringLiteral("TCP"));
    _protocolBox->addItem(QStringLiteral("UDP"), QStringLiteral("UDP"));
    addFilter(filters, 0, 4, _protocolLabel, _protocolBox);
    _validityLabel = new QLabel;
    _validityBox = new QComboBox;
    _validityBox->setObjectName(QStringLiteral("historyValidityBox"));
    // The texts are left blank and filled by _retranslate by index. That order, Any, Valid,
    // Invalid, must match its `validityKeys`. The data is the enum as int, which query() casts
    // back.
    for (HistoryQuery::Validity validity :
         {HistoryQuery::Validity::Any, HistoryQuery::Validity::Valid,
          HistoryQuery::Validity::Invalid})
        _validityBox->addItem(QString(), int(validity));
    addFilter(filters, 0, 6, _validityLabel, _validityBox);

    // The label and field are passed as references to the member pointers, so each call fills in
    // the page's own members. Enter in any of these fields runs search().
    const auto textFilter = [&](QLabel *&label, QLineEdit *&field, const char *name, int column) {
        label = new QLabel;
        field = new QLineEdit;
        field->setObjectName(QString::fromLatin1(name));
        connect(field, &QLineEdit::returnPressed, this, &HistorySearchPage::search);
        addFilter(filters, 1, column, label, field);
    };
    textFilter(_sourceLabel, _sourceField, "historySourceField", 0);
    textFilter(_typeLabel, _typeField, "historyTypeField", 2);
    textFilter(_controlIdLabel, _controlIdField, "historyControlIdField", 4);
    textFilter(_patientLabel, _patientField, "historyPatientField", 6);
    // Only the field columns, which are the odd ones, share the spare width. The labels in the
    // even columns keep their natural width.
    for (int column : {1, 3, 5, 7})
        filters->setColumnStretch(column, 1);
    root->addLayout(filters);

    _foundLabel = new QLabel;
    _foundLabel->setObjectName(QStringLiteral("historyFoundLabel"));
    root->addWidget(_foundLabel);

    _table = new QTableView;
    _table->setObjectName(QStringLiteral("historyTable"));
    _table->setModel(_model);
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Several rows can be selected, and Export and Send use all the selected rows.
    _table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _table->setWordWrap(false);
    _table->verticalHeader()->hide();
    _table->horizontalHeader()->setStretchLastSection(true);
    // Tab leaves the table for the next widget instead of moving from cell to cell.
    _table->setTabKeyNavigation(false);
    root->addWidget(_table, 1);

    connect(_searchField, &QLineEdit::returnPressed, this, &HistorySearchPage::search);
    connect(_searchButton, &QPushButton::clicked, this, &HistorySearchPage::search);
    connect(_openFileButton, &QPushButton::clicked, this, &HistorySearchPage::_openFile);
    connect(_exportTxtButton, &QPushButton::clicked, this, [this] { _export(false); });
    connect(_exportJsonButton, &QPushButton::clicked, this, [this] { _export(true); });
    // The packets are loaded first, and the signal is emitted only when the load completes. If the
    // load fails, a status message is shown instead.
    connect(_sendButton, &QPushButton::clicked, this, [this] {
        _withPackets([this](const QList<std::shared_ptr<const Packet>> &packets) {
            Q_EMIT sendRequested(packets);
        });
    });
    connect(_table, &QTableView::activated, this,
            [this](const QModelIndex &index) { _openRow(index.row()); });
}

// This runs once at construction and again on every language change. Accessible names repeat the
// visible texts so that screen readers announce the same words.
void HistorySearchPage::_retranslate()
{
    _title->setText(l10n::text("history"));
    _offNote->setText(l10n::text("historyOff"));
    _searchField->setPlaceholderText(l10n::text("historySearch"));
    _searchField->setAccessibleName(l10n::text("historySearch"));
    const auto name = [](QWidget *widget, const char *key) {
        widget->setAccessibleName(l10n::text(key));
    };
    _searchButton->setText(l10n::text("historySearchButton"));
    name(_searchButton, "historySearchButton");
    _openFileButton->setText(l10n::text("historyOpenFile"));
    name(_openFileButton, "historyOpenFile");
    _exportTxtButton->setText(l10n::text("exportTxt"));
    name(_exportTxtButton, "exportTxt");
    _exportJsonButton->setText(l10n::text("exportJson"));
    name(_exportJsonButton, "exportJson");
    _sendButton->setText(l10n::text("sendSelected"));
    name(_sendButton, "sendSelected");
    _fromBox->setText(l10n::text("historyFrom"));
    name(_fromBox, "historyFrom");
    name(_fromEdit, "historyFrom");
    _toBox->setText(l10n::text("historyTo"));
    name(_toBox, "historyTo");
    name(_toEdit, "historyTo");
    _protocolLabel->setText(l10n::text("protocol"));
    name(_protocolBox, "protocol");
    // Only the first item needs translating, because "TCP" and "UDP" are shown as they are.
    _protocolBox->setItemText(0, l10n::text("historyAny"));
    _validityLabel->setText(l10n::text("historyValidity"));
    name(_validityBox, "historyValidity");
    const char *const validityKeys[] = {"historyAny", "historyValid", "historyInvalid"};
    // The count 3 must match the number of validity items added in _buildUi.
    for (int i = 0; i < 3; ++i)
        _validityBox->setItemText(i, l10n::text(validityKeys[i]));
    const std::pair<QLabel *, const char *> labels[] = {{_sourceLabel, "historySourceFilter"},
                                                        {_typeLabel, "historyMessageType"},
                                                        {_controlIdLabel, "historyControlId"},
                                                        {_patientLabel, "historyPatient"}};
    for (const auto &[label, key] : labels) {
        label->setText(l10n::text(key));
        // This relies on addFilter having set each label's buddy.
        name(label->buddy(), key);
    }
    name(_table, "historyResults");
    const std::pair<int, const char *> columns[] = {
            {HistoryModel::Time, "timestamp"},      {HistoryModel::Protocol, "protocol"},
            {HistoryModel::Source, "source"},       {HistoryModel::MessageType, "messageType"},
            {HistoryModel::ControlId, "controlId"}, {HistoryModel::Patient, "historyPatientColumn"},
            {HistoryModel::Status, "status"}};
    // The column titles are stored on the model, which the table's header shows.
    for (const auto &[column, key] : columns)
        _model->setHeaderData(column, Qt::Horizontal, l10n::text(key));
    // This refreshes the count line so that its words, whether found or counting, also follow the
    // language.
    _showCount();
}

void HistorySearchPage::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        _retranslate();
    QWidget::changeEvent(event);
}

void HistorySearchPage::showEvent(QShowEvent *event)
{
    // The note appears only while the history's config has it disabled. It is checked again on
    // every show, so a change made elsewhere shows up on the next visit.
    _offNote->setVisible(!_history.config().enabled);
    // The newest packets at first sight; later visits keep the operator's search as it was.
    if (_model->totalCount() < 0 && !_model->isFetching() && _model->rowCount() == 0)
        search();
    QWidget::showEvent(event);
}

HistoryQuery HistorySearchPage::query() const
{
    HistoryQuery query;
    // The words and text filters are trimmed, so a field holding only spaces sets no filter.
    query.words = _searchField->text().trimmed();
    if (_fromBox->isChecked())
        query.from = _fromEdit->dateTime();
    // The edit shows whole seconds: its second is included to its end.
    if (_toBox->isChecked())
        query.to = _toEdit->dateTime().addMSecs(999);
    query.protocol = _protocolBox->currentData().toString();
    query.source = _sourceField->text().trimmed();
    query.messageType = _typeField->text().trimmed();
    query.controlId = _controlIdField->text().trimmed();
    query.patient = _patientField->text().trimmed();
    query.validity = HistoryQuery::Validity(_validityBox->currentData().toInt());
    return query;
}

void HistorySearchPage::search()
{
    // Cleared first so that, while the new search counts, _showCount shows the counting text
    // rather than the last failure.
    _failure.clear();
    _model->setQuery(query());
}

void HistorySearchPage::_showCount()
{
    // A negative total means the count is not known yet. In that case the line shows either the
    // last failure or the counting text.
    const qint64 total = _model->totalCount();
    if (total >= 0)
        _foundLabel->setText(l10n::text("historyFound").arg(total));
    else
        _foundLabel->setText(_failure.isEmpty() ? l10n::text("historyCounting") : _failure);
    _foundLabel->setAccessibleName(_foundLabel->text());
}

void HistorySearchPage::_openRow(int row)
{
    // The callback runs with the page as context. Nothing opens if no record comes back or the
    // record has no packet.
    _model->loadRecords({row}, this, [this](const Outcome<QList<HistoryRecord>> &records) {
        if (!records.ok()) {
            Q_EMIT statusMessage(l10n::text("historySearchFailed") + QStringLiteral(": ") +
                                         records.error(),
                                 standardMessageMs);
            return;
        }
        if (!records.value().isEmpty() && records.value().first().packet)
            Q_EMIT detailRequested(records.value().first().packet);
    });
}

QList<int> HistorySearchPage::_exportRows() const
{
    QList<int> rows;
    // selectedRows() lists rows in the order they were selected. For example, picking row 5 and
    // then row 2 gives [5, 2], which the sort below turns into [2, 5].
    for (const QModelIndex &index : _table->selectionModel()->selectedRows())
        rows.append(index.row());
    if (rows.isEmpty()) {
        // These are the rows the model holds now, as counted by rowCount(), and not every match of
        // the search.
        for (int row = 0; row < _model->rowCount(); ++row)
            rows.append(row);
    }
    // Newest first, as the list and the home page's exports have them.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void HistorySearchPage::_withPackets(
        std::function<void(const QList<std::shared_ptr<const Packet>> &)> use)
{
    const QList<int> rows = _exportRows();
    // This happens only when nothing is selected and the model lists no rows.
    if (rows.isEmpty()) {
        Q_EMIT statusMessage(l10n::text("historyNothingSelected"), standardMessageMs);
        return;
    }
    // `use` is moved into the callback and runs only on success.
    _model->loadRecords(rows, this,
                        [this, use = std::move(use)](const Outcome<QList<HistoryRecord>> &records) {
                            if (!records.ok()) {
                                Q_EMIT statusMessage(l10n::text("historySearchFailed") +
                                                             QStringLiteral(": ") + records.error(),
                                                     standardMessageMs);
                                return;
                            }
                            QList<std::shared_ptr<const Packet>> packets;
                            packets.reserve(records.value().size());
                            // Records without a packet are skipped, so `use` may get fewer packets
                            // than rows, or an empty list.
                            for (const HistoryRecord &record : records.value()) {
                                if (record.packet)
                                    packets.append(record.packet);
                            }
                            use(packets);
                        });
}

void HistorySearchPage::_export(bool json)
{
    _withPackets([this, json](const QList<std::shared_ptr<const Packet>> &packets) {
        // Reports the saved path on success, or the reason the export failed.
        const auto saved = [this](const Outcome<QString> &path) {
            Q_EMIT statusMessage(
                    path.ok() ? l10n::text("savedTo") + QStringLiteral(": ") + path.value()
                              : l10n::text("exportFailed") + QStringLiteral(": ") + path.error(),
                    standardMessageMs);
        };
        if (json)
            _files.saveAsJson(packets, this, saved);
        else
            _files.saveAsTxt(packets, this, saved);
    });
}

void HistorySearchPage::_openFile()
{
    // A chooser can be replaced through setFileChooser. An empty one, like a cancelled dialog,
    // reads nothing.
    const QString path = _chooseFile ? _chooseFile(this, l10n::text("historyOpenFile")) : QString();
    if (path.isEmpty())
        return;
    // The button stays disabled until the import reports back, so this page cannot start a second
    // import meanwhile.
    _openFileButton->setEnabled(false);
    _history.importFile(path, this, [this](const Outcome<HistoryImportResult> &imported) {
        _openFileButton->setEnabled(true);
        if (!imported.ok()) {
            Q_EMIT statusMessage(l10n::text("historyImportStopped") + QStringLiteral(": ") +
                                         imported.error(),
                                 standardMessageMs);
            return;
        }
        const HistoryImportResult &result = imported.value();
        // The placeholders are filled in order: records read, records added, and records already
        // known.
        QString text =
                l10n::text("historyImported").arg(result.read).arg(result.added).arg(result.known);
        // An import that stopped part way still reports its counts, wrapped in the reason it
        // stopped.
        if (!result.ok())
            text = l10n::text("historyImportStopped") + QStringLiteral(": ") + result.error +
                    QStringLiteral(" (") + text + QLatin1Char(')');
        Q_EMIT statusMessage(text, standardMessageMs);
        // The page searches again even after a partial import, so the packets it did add are
        // listed.
        search();
    });
}

/*
 * Lays out the main screen: a command column, then a splitter holding the packet column (counters,
 * status band, filter, packet list and events) and the detail pane. Signals from the reception,
 * its packet log and the event log never redraw the page directly: `_scheduleRedraw` gathers them
 * into one call of `_redraw` per frame through a single-shot timer, and `_redraw` brings the model
 * up to date and refreshes buttons, counts, status, list and detail pane. The list views the
 * packet model through a filter proxy, so every row the list gives is mapped to a source row
 * before a packet is looked up. The selection drives the detail pane and enables the packet
 * actions; the commands go to the reception, the settings service and the file service.
 */
#include "pages/home_page.h"

#include "pages/colors.h"
#include "l10n/app_localizations.h"
#include "models/message_compare.h"
#include "models/message_masker.h"
#include "models/packet.h"
#include "pages/auto_log_path.h"
#include "pages/compare_dialog.h"
#include "pages/divider.h"
#include "pages/event_list_model.h"
#include "pages/keyboard_splitter.h"
#include "pages/packet_detail_pane.h"
#include "pages/packet_filter_proxy.h"
#include "pages/packet_list_delegate.h"
#include "pages/packet_list_model.h"
#include "pages/packet_list_view.h"
#include "pages/short_message.h"
#include "pages/tinted_icon.h"
#include "pages/widget_parts.h"
#include "services/app_services.h"
#include "services/reception_settings.h"
#include "services/settings_service.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace {

// The command column's fixed width in pixels; labels too wide for it are put on two lines with
// `wrappedInTwo`.
constexpr int commandColumnWidth = 110;
constexpr int packetColumnWidth = 300; // at the start; the operator may move the split
// The splitter never squeezes the packet column below this width.
constexpr int minimumPacketColumnWidth = 200;
// Background of the auto-log button while auto-log is on.
const QColor autoLogGreen(0x81, 0xc7, 0x84);
// The status band's tint in normal states; `errorTint` replaces it while the reception has failed.
const QColor statusTint(0xe3, 0xf2, 0xfd);
const QColor errorTint(0xff, 0xeb, 0xee);
// Set as button shortcuts in `_retranslate`, after the labels, and named in the buttons' tooltips.
const QKeySequence startKeys(Qt::Key_F5);
const QKeySequence stopKeys(Qt::SHIFT | Qt::Key_F5);

// A button of the command column: `icon` (tinted like the text; none when empty) above its label.
QToolButton *makeCommandButton(const QString &objectName, const QString &icon, QWidget *parent)
{
    // Expanding sideways so every button fills the column's width; the icon is tinted with the
    // parent's button-text colour as it is at creation.
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setIconSize(QSize(20, 20));
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QFont font = button->font();
    font.setPixelSize(12);
    button->setFont(font);
    if (!icon.isEmpty())
        button->setIcon(tintedIcon(icon, parent->palette().color(QPalette::ButtonText), 20));
    return button;
}

// A counter: the number in bold above its caption.
QWidget *makeCounter(const QString &objectName, QLabel **number, QLabel **caption, QWidget *parent)
{
    // The caller gets both labels through the out parameters; the number starts at "0" and the
    // caption stays empty until `_retranslate`. The object name goes on the number label.
    auto *counter = new QWidget(parent);
    auto *layout = makeBoxLayout<QVBoxLayout>(counter);
    *number = new QLabel(QStringLiteral("0"), counter);
    (*number)->setObjectName(objectName);
    QFont numberFont = (*number)->font();
    numberFont.setPixelSize(18);
    numberFont.setBold(true);
    (*number)->setFont(numberFont);
    (*number)->setAlignment(Qt::AlignCenter);
    layout->addWidget(*number);
    *caption = new QLabel(counter);
    QFont captionFont = (*caption)->font();
    captionFont.setPixelSize(12);
    (*caption)->setFont(captionFont);
    (*caption)->setAlignment(Qt::AlignCenter);
    layout->addWidget(*caption);
    return counter;
}

void setButtonText(QToolButton *button, const QString &label)
{
    button->setText(label);
    // Screen readers read the label as one line.
    button->setAccessibleName(QString(label).replace(QLatin1Char('\n'), QLatin1Char(' ')));
}

// `label` on two lines, cut at the space nearest its middle: the command column is narrow.
QString wrappedInTwo(const QString &label)
{
    // Worked example: "Mask patient data" has 17 characters, so its middle is 8; the spaces at 4
    // and 12 are both 4 away, and the strict `<` keeps the first, giving "Mask" over "patient
    // data".
    qsizetype best = -1;
    for (qsizetype at = label.indexOf(QLatin1Char(' ')); at >= 0;
         at = label.indexOf(QLatin1Char(' '), at + 1)) {
        if (best < 0 || std::abs(at - label.size() / 2) < std::abs(best - label.size() / 2))
            best = at;
    }
    // A label without a space is left on one line.
    if (best < 0)
        return label;
    QString wrapped = label;
    wrapped[best] = QLatin1Char('\n');
    return wrapped;
}

} // namespace

// The model catches up only on request, so new packets enter the list only when `_redraw` calls
// `catchUp`; address, port and protocol are the defaults until `setConfiguration`.
HomePage::HomePage(AppServices &services, Reception &reception, QWidget *parent)
    : QWidget(parent)
    , _reception(reception)
    , _fileService(services.fileWriter(), services.environment())
    , _settingsService(services.settings())
    , _diagnostics(services.diagnostics())
    , _ip(SettingsService::defaults().ip.value())
    , _port(SettingsService::defaults().port.value())
    , _protocol(protocolFromText(SettingsService::defaults().protocol.value()))
    , _model(new PacketListModel(&reception.log(), PacketListModel::CatchUp::OnRequest, this))
    , _proxy(new PacketFilterProxy(_model, this))
    , _events(services.events())
    , _eventModel(new EventListModel(&services.events(), this))
    , _frameTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("homePage"));
    // Single-shot: one redraw per schedule, started again by the next change; a precise timer
    // keeps the wait close to a frame.
    _frameTimer->setSingleShot(true);
    _frameTimer->setTimerType(Qt::PreciseTimer);
    connect(_frameTimer, &QTimer::timeout, this, &HomePage::_redraw);
    // The layout must exist before `addPacketAction`, which uses `_detailPane` and the list's
    // selection, and before `_retranslate` names its widgets.
    _buildLayout();
    _compareIgnored = defaultIgnoredFields();
    // Compare is enabled with exactly two packets selected, no more and no fewer.
    addPacketAction(_compareAction, 2, 2);
    _retranslate();

    _loadStoredSwitches();
    _loadLogPath();
    // A clear resets the model at once; new packets reach it at the next frame.
    connect(&_reception.log(), &PacketLog::appended, this, &HomePage::_scheduleRedraw);
    connect(&_reception.log(), &PacketLog::cleared, this, &HomePage::_scheduleRedraw);
    connect(&_reception.log(), &PacketLog::restored, this, &HomePage::_scheduleRedraw);
    // A clear (or its undo) takes the shown packet away with the rest; only the cap says so.
    for (auto signal : {&PacketLog::cleared, &PacketLog::restored}) {
        connect(&_reception.log(), signal, this, [this] {
            _detailPane->setDroppedFromList(false);
            _detailPane->setPacket(nullptr);
            _detailPane->hide();
        });
    }
    connect(&_events, &EventLog::added, this, &HomePage::_scheduleRedraw);
    connect(&_reception, &Reception::statusChanged, this, &HomePage::_scheduleRedraw);
    connect(&_reception, &Reception::autoLogChanged, this, &HomePage::_scheduleRedraw);
    // The first draw happens now, so the page shows the current state before any signal arrives.
    _redraw();
}

HomePage::~HomePage() = default;

void HomePage::setConfiguration(const QString &ip, qint64 port, Protocol protocol)
{
    // Used by the next Start only; a reception already running keeps its address, port and
    // protocol.
    _ip = ip;
    _port = port;
    _protocol = protocol;
}

void HomePage::_buildLayout()
{
    auto *row = makeBoxLayout<QHBoxLayout>(this);

    // Command column.
    auto *commands = new QWidget(this);
    commands->setObjectName(QStringLiteral("commandColumn"));
    commands->setFixedWidth(commandColumnWidth);
    auto *commandLayout = makeBoxLayout<QVBoxLayout>(commands, QMargins(4, 8, 4, 8), 4);
    _startButton =
            makeCommandButton(QStringLiteral("startButton"), QStringLiteral("play"), commands);
    _stopButton = makeCommandButton(QStringLiteral("stopButton"), QStringLiteral("stop"), commands);
    _clearButton =
            makeCommandButton(QStringLiteral("clearButton"), QStringLiteral("clear-all"), commands);
    // Its icon shows whether auto-log is on; set at each redraw.
    _autoLogButton = makeCommandButton(QStringLiteral("autoLogButton"), QString(), commands);
    // Not checkable: its state comes from the reception, shown by the icon and background that
    // `_redraw` sets.
    _autoLogButton->setCheckable(false);
    _exportTxtButton = makeCommandButton(QStringLiteral("exportTxtButton"),
                                         QStringLiteral("text-document"), commands);
    _exportJsonButton =
            makeCommandButton(QStringLiteral("exportJsonButton"), QStringLiteral("code"), commands);
    // Off by default: an export is the packets as received unless the operator asks otherwise.
    _maskButton = makeCommandButton(QStringLiteral("maskPatientDataButton"),
                                    QStringLiteral("visibility-off"), commands);
    // Its toggled state goes to the detail pane, and `maskPatientData` reads it for copies and
    // exports.
    _maskButton->setCheckable(true);
    _maskButton->setChecked(false);
    _copyPathButton =
            makeCommandButton(QStringLiteral("copyPathButton"), QStringLiteral("copy"), commands);
    _openFolderButton = makeCommandButton(QStringLiteral("openFolderButton"),
                                          QStringLiteral("open-folder"), commands);

    commandLayout->addWidget(_startButton);
    commandLayout->addWidget(_stopButton);
    commandLayout->addWidget(_clearButton);
    commandLayout->addWidget(makeDivider(Qt::Horizontal, commands));
    commandLayout->addWidget(_autoLogButton);
    commandLayout->addWidget(_exportTxtButton);
    commandLayout->addWidget(_exportJsonButton);
    commandLayout->addWidget(_maskButton);
    commandLayout->addWidget(makeDivider(Qt::Horizontal, commands));
    commandLayout->addWidget(_copyPathButton);
    commandLayout->addWidget(_openFolderButton);
    commandLayout->addStretch(1);
    row->addWidget(commands);

    row->addWidget(makeDivider(Qt::Vertical, this));

    // The packet column and the detail area, split where the operator drags (or moves with the
    // arrow keys) the handle between them; the split holds for the run.
    _splitter = new KeyboardSplitter(Qt::Horizontal, this);
    _splitter->setObjectName(QStringLiteral("listSplitter"));
    // Neither side can be dragged down to nothing.
    _splitter->setChildrenCollapsible(false);
    _splitter->setHandleWidth(5);

    // Packet column.
    auto *packetColumn = new QWidget(_splitter);
    packetColumn->setObjectName(QStringLiteral("packetColumn"));
    packetColumn->setMinimumWidth(minimumPacketColumnWidth);
    auto *packetLayout = makeBoxLayout<QVBoxLayout>(packetColumn);

    auto *counters = new QWidget(packetColumn);
    auto *counterLayout = new QHBoxLayout(counters);
    counterLayout->setContentsMargins(8, 8, 8, 8);
    counterLayout->addWidget(
            makeCounter(QStringLiteral("totalCount"), &_totalNumber, &_totalLabel, counters), 1);
    counterLayout->addWidget(
            makeCounter(QStringLiteral("errorCount"), &_errorNumber, &_errorLabel, counters), 1);
    packetLayout->addWidget(counters);

    _statusBand = new QFrame(packetColumn);
    // The band paints its own background so the palette's Window colour shows as a tint.
    _statusBand->setAutoFillBackground(true);
    QPalette bandPalette = _statusBand->palette();
    bandPalette.setColor(QPalette::Window, statusTint);
    _statusBand->setPalette(bandPalette);
    auto *statusLayout = new QHBoxLayout(_statusBand);
    statusLayout->setContentsMargins(8, 4, 8, 4);
    _statusLine = new QLabel(_statusBand);
    _statusLine->setObjectName(QStringLiteral("statusLine"));
    QFont statusFont = _statusLine->font();
    statusFont.setPixelSize(12);
    _statusLine->setFont(statusFont);
    _statusLine->setTextFormat(Qt::PlainText);
    _statusLine->setWordWrap(true);
    statusLayout->addWidget(_statusLine);
    packetLayout->addWidget(_statusBand);

    // The filter: words to look for and the errors-only switch, with what they leave shown.
    auto *filterBand = new QWidget(packetColumn);
    auto *filterLayout = makeBoxLayout<QVBoxLayout>(filterBand, QMargins(8, 6, 8, 4), 2);
    auto *filterRow = makeBoxLayout<QHBoxLayout>(nullptr, QMargins(), 6);
    _filterField = new QLineEdit(filterBand);
    _filterField->setObjectName(QStringLiteral("filterField"));
    _filterField->setClearButtonEnabled(true);
    // The event filter clears the filter field on Escape; see `eventFilter`.
    _filterField->installEventFilter(this);
    filterRow->addWidget(_filterField, 1);
    _errorsOnlyToggle = new QCheckBox(filterBand);
    _errorsOnlyToggle->setObjectName(QStringLiteral("errorsOnlyToggle"));
    filterRow->addWidget(_errorsOnlyToggle);
    _withNotesToggle = new QCheckBox(filterBand);
    _withNotesToggle->setObjectName(QStringLiteral("withNotesToggle"));
    filterRow->addWidget(_withNotesToggle);
    filterLayout->addLayout(filterRow);
    _shownOf = makePlainLabel(QStringLiteral("shownOf"), filterBand, 11);
    _shownOf->setForegroundRole(QPalette::PlaceholderText);
    filterLayout->addWidget(_shownOf);
    packetLayout->addWidget(filterBand);
    // Ctrl+F (or the platform's Find keys) anywhere in the window moves to the filter field and
    // selects its words, ready to type over.
    auto *findShortcut = new QShortcut(QKeySequence::Find, this);
    findShortcut->setContext(Qt::WindowShortcut);
    connect(findShortcut, &QShortcut::activated, this, [this] {
        _filterField->setFocus(Qt::ShortcutFocusReason);
        _filterField->selectAll();
    });

    _list = new PacketListView(packetColumn);
    _list->setObjectName(QStringLiteral("packetList"));
    _list->setModel(_proxy);
    _list->setItemDelegate(new PacketListDelegate(_list));
    // One row height for all rows, so the view measures a single row rather than every packet.
    _list->setUniformItemSizes(true);
    _list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _list->setFrameShape(QFrame::NoFrame);
    // The event filter handles Down with nothing selected and Enter on a row.
    _list->installEventFilter(this);
    _list->setContextMenuPolicy(Qt::CustomContextMenu);
    // The list and the "no packets" label share the same space with the same stretch; `_redraw`
    // shows only one of them.
    packetLayout->addWidget(_list, 2);
    _noPackets = new QLabel(packetColumn);
    _noPackets->setObjectName(QStringLiteral("noPacketsLabel"));
    _noPackets->setAlignment(Qt::AlignCenter);
    _noPackets->setForegroundRole(QPalette::PlaceholderText);
    packetLayout->addWidget(_noPackets, 2);
    _buildEvents(packetColumn, packetLayout);
    _splitter->addWidget(packetColumn);

    // What acts on the selected packets, in the list's context menu; Enter and Ctrl+C work in the
    // list itself.
    _detailAction = new QAction(this);
    _detailAction->setObjectName(QStringLiteral("detailAction"));
    connect(_detailAction, &QAction::triggered, this, &HomePage::_openCurrentDetail);
    _copyAction = new QAction(this);
    _copyAction->setObjectName(QStringLiteral("copyAction"));
    // A widget shortcut fires only while the list has the keyboard, so Ctrl+C in the filter field
    // still copies its text.
    _copyAction->setShortcut(QKeySequence::Copy);
    _copyAction->setShortcutContext(Qt::WidgetShortcut);
    _list->addAction(_copyAction);
    connect(_copyAction, &QAction::triggered, this, &HomePage::_copySelected);
    // Two packets: the older on the left, in the list's menu and as a button in the pane.
    _compareAction = new QAction(this);
    _compareAction->setObjectName(QStringLiteral("compareAction"));
    _compareAction->setIcon(
            tintedIcon(QStringLiteral("compare"), palette().color(QPalette::ButtonText), 18));
    // `selectedPackets` lists them by source row, lowest first and lowest is newest, so `at(1)` is
    // the older packet and goes on the left.
    connect(_compareAction, &QAction::triggered, this, [this] {
        const QList<std::shared_ptr<const Packet>> selected = selectedPackets();
        if (selected.size() == 2)
            comparePackets(selected.at(1), selected.at(0));
    });
    _selectAllAction = new QAction(this);
    _selectAllAction->setObjectName(QStringLiteral("selectAllAction"));
    _selectAllAction->setShortcut(QKeySequence::SelectAll);
    _selectAllAction->setShortcutContext(Qt::WidgetShortcut);
    _list->addAction(_selectAllAction);
    connect(_selectAllAction, &QAction::triggered, _list, &QListView::selectAll);
    connect(_list, &QListView::customContextMenuRequested, this, &HomePage::_showContextMenu);

    // Right-hand area: the detail pane, or nothing.
    auto *detailArea = new QWidget(_splitter);
    detailArea->setObjectName(QStringLiteral("detailArea"));
    auto *detailLayout = makeBoxLayout<QVBoxLayout>(detailArea);
    _detailPane = new PacketDetailPane(detailArea);
    detailLayout->addWidget(_detailPane);
    _splitter->addWidget(detailArea);
    // Only the detail area grows or shrinks with the window; the sizes set the starting
    // proportion, one to ten.
    _splitter->setStretchFactor(0, 0);
    _splitter->setStretchFactor(1, 1);
    _splitter->setSizes({packetColumnWidth, 10 * packetColumnWidth});
    row->addWidget(_splitter, 1);

    connect(_startButton, &QToolButton::clicked, this, &HomePage::_start);
    // Stop and Clear go straight to the reception; the page redraws from the reception's and the
    // log's signals.
    connect(_stopButton, &QToolButton::clicked, &_reception, &Reception::stop);
    connect(_clearButton, &QToolButton::clicked, &_reception, &Reception::clear);
    connect(_autoLogButton, &QToolButton::clicked, this, &HomePage::_toggleAutoLog);
    connect(_exportTxtButton, &QToolButton::clicked, this, &HomePage::_exportTxt);
    connect(_exportJsonButton, &QToolButton::clicked, this, &HomePage::_exportJson);
    connect(_maskButton, &QToolButton::toggled, _detailPane, &PacketDetailPane::setMaskCopies);
    connect(_copyPathButton, &QToolButton::clicked, this, &HomePage::_copyLogPath);
    connect(_openFolderButton, &QToolButton::clicked, this, &HomePage::_openLogFolder);
    // A changed selection redraws the detail pane and counts, and enables the actions that fit the
    // new number of selected packets.
    connect(_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        _scheduleRedraw();
        _updatePacketActions();
        Q_EMIT packetSelectionChanged();
    });
    connect(_list->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] {
        _scheduleRedraw();
        Q_EMIT packetSelectionChanged();
    });
    // Any change of words or switches filters the list again.
    connect(_filterField, &QLineEdit::textChanged, this, &HomePage::_applyFilter);
    connect(_errorsOnlyToggle, &QCheckBox::toggled, this, &HomePage::_applyFilter);
    connect(_withNotesToggle, &QCheckBox::toggled, this, &HomePage::_applyFilter);
    // Passed on to the window, which opens the full detail page.
    connect(_detailPane, &PacketDetailPane::detailRequested, this, &HomePage::detailRequested);
    connect(_detailPane, &PacketDetailPane::statusMessage, this, &HomePage::statusMessage);
}

void HomePage::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        _retranslate();
    QWidget::changeEvent(event);
}

void HomePage::_retranslate()
{
    setButtonText(_startButton, l10n::text("start"));
    setButtonText(_stopButton, l10n::text("stop"));
    setButtonText(_clearButton, l10n::text("clear"));
    setButtonText(_autoLogButton, l10n::text("autoLog"));
    // "Save" with the format on a second line, to fit the narrow column.
    setButtonText(_exportTxtButton, l10n::text("save") + QStringLiteral("\nTXT"));
    setButtonText(_exportJsonButton, l10n::text("save") + QStringLiteral("\nJSON"));
    setButtonText(_maskButton, wrappedInTwo(l10n::text("maskPatientData")));
    setButtonText(_copyPathButton, l10n::text("copyPath"));
    setButtonText(_openFolderButton, l10n::text("openFolder"));
    _totalLabel->setText(l10n::text("total"));
    _errorLabel->setText(l10n::text("errors"));
    _noPackets->setText(l10n::text("noPackets"));
    _list->setAccessibleName(l10n::text("packets"));
    _filterField->setPlaceholderText(l10n::text("filter"));
    _filterField->setAccessibleName(l10n::text("filter"));
    _errorsOnlyToggle->setText(l10n::text("errorsOnly"));
    _errorsOnlyToggle->setAccessibleName(l10n::text("errorsOnly"));
    _withNotesToggle->setText(l10n::text("withNotes"));
    _withNotesToggle->setAccessibleName(l10n::text("withNotes"));
    // Handle 1 is the one between the packet column and the detail area.
    _splitter->handle(1)->setAccessibleName(l10n::text("resizeList"));
    // Keys that work wherever the keyboard is in the window while the home page is shown; set
    // after the labels, whose setting clears a button's shortcut.
    _startButton->setShortcut(startKeys);
    _stopButton->setShortcut(stopKeys);
    _startButton->setToolTip(
            l10n::text("startTip").arg(startKeys.toString(QKeySequence::NativeText)));
    _stopButton->setToolTip(l10n::text("stopTip").arg(stopKeys.toString(QKeySequence::NativeText)));
    // Enter on a row opens it (see eventFilter); the menu names the key beside the entry.
    _detailAction->setText(l10n::text("detail") + QLatin1Char('\t') +
                           QKeySequence(Qt::Key_Enter).toString(QKeySequence::NativeText));
    _copyAction->setText(l10n::text("copy"));
    _compareAction->setText(l10n::text("compare"));
    _selectAllAction->setText(l10n::text("selectAll"));
    _eventsList->setAccessibleName(l10n::text("events"));
    // -1 never equals a count, so `_showEventsTitle` writes the title again in the new language.
    _shownEvents = -1;
    _showEventsTitle();
    _shownOfText.clear(); // said anew in this language
    _showShownOf();
    _nameCounters();
    // Shown in the new language: the status, and the rows' error reasons the filter searches.
    _shownStatusSet = false;
    // The rows' error reasons the filter searches are in the interface language, so words typed
    // are matched again; an empty filter matches everything anyway.
    if (!_filterField->text().isEmpty())
        _applyFilter();
    // A pending redraw will show the status itself.
    if (!_redrawScheduled)
        _showStatus();
}

void HomePage::_nameCounters()
{
    // A number alone means nothing to a screen reader: say what it counts.
    _totalNumber->setAccessibleName(l10n::text("total") + QLatin1Char(' ') +
                                    QString::number(totalCount()));
    _errorNumber->setAccessibleName(l10n::text("errors") + QLatin1Char(' ') +
                                    QString::number(errorCount()));
}

bool HomePage::eventFilter(QObject *watched, QEvent *event)
{
    // Escape is used here only when there are words to clear; with an empty field it passes on, so
    // it can still leave whatever the window does with it.
    if (watched == _filterField && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape &&
        !_filterField->text().isEmpty()) {
        _filterField->clear();
        return true;
    }
    if (watched == _list && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // The keypad modifier counts as plain so that the keypad's Enter opens a row too.
        const bool plain =
                key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier;
        // With nothing selected the view's current row is already the newest, so its own Down
        // would skip it.
        if (key->key() == Qt::Key_Down && plain && !selectedIndex() && _proxy->rowCount() > 0) {
            _list->selectionModel()->setCurrentIndex(_proxy->index(0, 0),
                                                     QItemSelectionModel::ClearAndSelect);
            return true;
        }
        // Enter opens the detail page only when a packet is selected; otherwise the view gets the
        // key.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && plain &&
            selectedPacket()) {
            _openCurrentDetail();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// --- creation ---------------------------------------------------------------------------------

void HomePage::_loadStoredSwitches()
{
    // Each applies when it reads well; one that cannot be read leaves the reception as it is.
    _settingsService.load(this, [this](const StoredSettings &stored) {
        // Each switch is applied on its own: one that reads badly leaves the other applied.
        if (stored.autoLog.ok())
            _reception.setAutoLog(stored.autoLog.value());
        if (stored.autoAck.ok())
            _reception.setAutoAck(stored.autoAck.value());
    });
}

void HomePage::_loadLogPath()
{
    loadAutoLogPath(_fileService, this, [this](const QString &path) {
        // Kept for Copy path and Open folder; the redraw shows those buttons once there is a path
        // and auto-log is on.
        _logFilePath = path;
        _scheduleRedraw();
    });
}

// --- packets ----------------------------------------------------------------------------------

void HomePage::selectPacket(int index)
{
    // `index` is a row of the unfiltered model; an index out of range is ignored.
    if (index < 0 || index >= _model->rowCount())
        return;
    // A packet the filter hides cannot be selected.
    const QModelIndex shown = _proxy->mapFromSource(_model->index(index));
    if (!shown.isValid())
        return;
    // Makes it the current row and the only selected one, which the selection signals turn into a
    // redraw of the detail pane.
    _list->selectionModel()->setCurrentIndex(shown, QItemSelectionModel::ClearAndSelect);
}

std::optional<int> HomePage::selectedIndex() const
{
    const QItemSelectionModel *selection = _list->selectionModel();
    const QModelIndex current = selection->currentIndex();
    // The current row wins when it is selected; otherwise the newest selected row answers, and
    // none selected gives no value.
    if (current.isValid() && selection->isSelected(current))
        return _proxy->mapToSource(current).row();
    // Rows come in selection order; the newest is the one with the lowest row.
    std::optional<int> newest;
    for (const QModelIndex &row : selection->selectedRows()) {
        const int source = _proxy->mapToSource(row).row();
        if (!newest || source < *newest)
            newest = source;
    }
    return newest;
}

// Ordered by source row, newest first; rows whose packet is no longer in the model are left out.
QList<std::shared_ptr<const Packet>> HomePage::selectedPackets() const
{
    QList<int> rows;
    for (const QModelIndex &row : _list->selectionModel()->selectedRows())
        rows.append(_proxy->mapToSource(row).row());
    std::sort(rows.begin(), rows.end());
    QList<std::shared_ptr<const Packet>> packets;
    packets.reserve(rows.size());
    for (int row : rows) {
        if (std::shared_ptr<const Packet> packet = _model->packetAt(row))
            packets.append(std::move(packet));
    }
    return packets;
}

void HomePage::addPacketAction(QAction *action, int minimumSelected, int maximumSelected)
{
    // A null action is ignored; otherwise it joins the list's menu, the detail pane's header, and
    // the enabling by selection count.
    if (!action)
        return;
    _packetActions.append({action, minimumSelected, maximumSelected});
    _detailPane->addHeaderAction(action);
    _updatePacketActions();
}

void HomePage::comparePackets(std::shared_ptr<const Packet> left,
                              std::shared_ptr<const Packet> right)
{
    if (!left || !right)
        return;
    auto *dialog = new CompareDialog(std::move(left), std::move(right), _compareIgnored, this);
    // The dialog deletes itself when closed; the fields it is told to ignore are kept on the page,
    // so the next comparison starts from the last choice.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &CompareDialog::ignoredChanged, this,
            [this](const QStringList &ignored) { _compareIgnored = ignored; });
    connect(dialog, &CompareDialog::statusMessage, this, &HomePage::statusMessage);
    dialog->open();
}

void HomePage::_updatePacketActions()
{
    // Each action is enabled only while the count lies within its bounds, both inclusive; Detail
    // and Copy need at least one.
    const qsizetype count = _list->selectionModel()->selectedRows().size();
    for (const PacketAction &entry : std::as_const(_packetActions))
        entry.action->setEnabled(count >= entry.minimumSelected && count <= entry.maximumSelected);
    _detailAction->setEnabled(count > 0);
    _copyAction->setEnabled(count > 0);
}

void HomePage::_showContextMenu(const QPoint &position)
{
    // A menu on the stack: `exec` blocks until the operator picks or dismisses, and the menu goes
    // when the method returns.
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("packetMenu"));
    menu.addAction(_detailAction);
    menu.addAction(_copyAction);
    if (!_packetActions.isEmpty()) {
        menu.addSeparator();
        for (const PacketAction &entry : std::as_const(_packetActions))
            menu.addAction(entry.action);
    }
    menu.addSeparator();
    menu.addAction(_selectAllAction);
    // The position arrives in the viewport's coordinates, so it is mapped from there.
    menu.exec(_list->viewport()->mapToGlobal(position));
}

void HomePage::_copySelected()
{
    // Each text exactly as received, one after the other in list order.
    const QList<std::shared_ptr<const Packet>> packets = selectedPackets();
    if (packets.isEmpty())
        return;
    QStringList texts;
    // Masked in one session: a patient's packets keep the same replacements.
    MaskingSession session;
    for (const std::shared_ptr<const Packet> &packet : packets)
        texts.append(maskPatientData() ? maskedMessage(packet->rawText(), session).toString()
                                       : packet->rawData());
    // Packets are joined with a line feed between them.
    QGuiApplication::clipboard()->setText(texts.join(QLatin1Char('\n')));
    Q_EMIT statusMessage(l10n::text("copiedToClipboard"), copyConfirmationMs);
}

void HomePage::_openCurrentDetail()
{
    if (std::shared_ptr<const Packet> packet = selectedPacket())
        Q_EMIT detailRequested(std::move(packet));
}

void HomePage::focusPacket(const std::shared_ptr<const Packet> &packet)
{
    // The list takes the keyboard even when the packet cannot be found or is filtered out.
    if (_list->isVisible())
        _list->setFocus(Qt::OtherFocusReason);
    const int row = packet ? _model->rowOf(packet.get()) : -1;
    if (row < 0)
        return;
    const QModelIndex shown = _proxy->mapFromSource(_model->index(row));
    if (!shown.isValid())
        return;
    // `NoUpdate` moves the current row without touching the selection, and the view scrolls to it.
    _list->selectionModel()->setCurrentIndex(shown, QItemSelectionModel::NoUpdate);
    _list->scrollTo(shown);
}

void HomePage::_applyFilter()
{
    // A selected packet that the new filter hides leaves the selection with its row.
    _proxy->setFilter(PacketFilter(_filterField->text(), _errorsOnlyToggle->isChecked(),
                                   _withNotesToggle->isChecked()));
    _scheduleRedraw();
}

void HomePage::_showShownOf()
{
    // Worked example: 12 of 40 packets shown with 3 selected gives the "shown of" text followed by
    // " · " and the selected count; with 0 or 1 selected the count is left off.
    QString shown = l10n::text("shownOf").arg(_proxy->rowCount()).arg(_model->rowCount());
    const qsizetype selected = _list->selectionModel()->selectedRows().size();
    if (selected > 1)
        shown += QStringLiteral(" \u00b7 ") + l10n::text("selectedCount").arg(selected);
    // Unchanged text is not set again: setting a label asks the page for a relayout.
    if (shown == _shownOfText)
        return;
    _shownOfText = shown;
    _shownOf->setText(shown);
    _shownOf->setAccessibleName(shown);
}

std::shared_ptr<const Packet> HomePage::selectedPacket() const
{
    const std::optional<int> row = selectedIndex();
    // No selection gives a null pointer, as does a row whose packet the model no longer has.
    return row ? _model->packetAt(*row) : nullptr;
}

// --- commands ---------------------------------------------------------------------------------

void HomePage::_start()
{
    // A saved Auto ACK, its mode and TLS apply from this start on, like every other saved
    // setting.
    startFromSettings(_reception, _settingsService, _ip, _port, _protocol);
}

void HomePage::_toggleAutoLog()
{
    // Kept in the settings first: a switch that cannot be stored does not change.
    const bool enabled = !autoLogEnabled();
    // The reception changes only after the settings service reports success; a failed save leaves
    // auto-log as it was.
    _settingsService.saveAutoLog(enabled, this, [this, enabled](const Outcome<Done> &saved) {
        if (!saved.ok())
            return;
        _reception.setAutoLog(enabled);
        // The switch holds for this run; the operator learns it will not survive a restart.
        if (!saved.value().notWritten.isEmpty())
            Q_EMIT statusMessage(l10n::text("settingsNotWritten") + QStringLiteral(": ") +
                                         saved.value().notWritten,
                                 standardMessageMs);
    });
}

bool HomePage::maskPatientData() const
{
    return _maskButton->isChecked();
}

void HomePage::_exportTxt()
{
    // Nothing to save: no dialog and no message.
    if (packets().isEmpty())
        return;
    _fileService.saveAsTxt(
            packets(), this, [this](const Outcome<QString> &path) { _showSavedTo(path); },
            maskPatientData() ? ExportCopy::Masked : ExportCopy::AsReceived);
}

void HomePage::_exportJson()
{
    if (packets().isEmpty())
        return;
    _fileService.saveAsJson(
            packets(), this, [this](const Outcome<QString> &path) { _showSavedTo(path); },
            maskPatientData() ? ExportCopy::Masked : ExportCopy::AsReceived);
}

void HomePage::_showSavedTo(const Outcome<QString> &path)
{
    // A failed export is said, not passed over: the operator asked for a file.
    if (!path.ok()) {
        // The error text follows the translated "export failed" words.
        Q_EMIT statusMessage(l10n::text("exportFailed") + QStringLiteral(": ") + path.error(),
                             standardMessageMs);
        return;
    }
    Q_EMIT statusMessage(l10n::text("savedTo") + QStringLiteral(": ") + path.value(),
                         standardMessageMs);
}

void HomePage::_copyLogPath()
{
    Q_EMIT statusMessage(copyLogPath(_logFilePath), copyConfirmationMs);
}

void HomePage::_openLogFolder()
{
    openLogFolder(_fileService, this, _diagnostics);
}

// --- drawing ----------------------------------------------------------------------------------

void HomePage::_scheduleRedraw()
{
    // Already scheduled: this change will be drawn with the pending one.
    if (_redrawScheduled)
        return;
    _redrawScheduled = true;
    // After a quiet frame the change shows in this turn; under a steady stream at most once per
    // frame, so the list repaints and the page relayouts per frame, not per packet.
    const qint64 elapsed = _sinceRedraw.isValid() ? _sinceRedraw.elapsed() : frameIntervalMs;
    _frameTimer->start(int(std::max<qint64>(0, frameIntervalMs - elapsed)));
}

void HomePage::_redraw()
{
    // The flag is cleared first so that a change arriving during the redraw schedules another one.
    _redrawScheduled = false;
    // `_redraw` also runs directly, as in the constructor, with a timer that may be pending.
    _frameTimer->stop();
    // Measures from this redraw for the next `_scheduleRedraw`.
    _sinceRedraw.start();
    // The new rows go in as one batch; the view's selection follows its packet.
    _model->catchUp();
    const bool running = _reception.isRunning();
    const bool autoLogOn = autoLogEnabled();
    const bool hasPackets = !packets().isEmpty();
    // Copy path and Open folder show only while auto-log is on and a path is known.
    const bool logButtons = autoLogOn && !_logFilePath.isEmpty();

    _showListening(running);
    _exportTxtButton->setEnabled(hasPackets);
    _exportJsonButton->setEnabled(hasPackets);
    _copyPathButton->setVisible(logButtons);
    _openFolderButton->setVisible(logButtons);

    const QColor iconColor = palette().color(QPalette::ButtonText);
    const bool shownOn = _autoLogButton->property("autoLogOn").toBool();
    // The icon and style are rebuilt only when the shown state differs from auto-log's, or on the
    // first redraw, when the button has no icon yet.
    if (_autoLogButton->icon().isNull() || shownOn != autoLogOn) {
        _autoLogButton->setProperty("autoLogOn", autoLogOn);
        _autoLogButton->setIcon(tintedIcon(
                autoLogOn ? QStringLiteral("save-filled") : QStringLiteral("save"), iconColor, 20));
        _autoLogButton->setAutoFillBackground(autoLogOn);
        _autoLogButton->setStyleSheet(
                autoLogOn ? QStringLiteral("QToolButton { background-color: %1;"
                                           " border-radius: 4px; padding: 2px; }")
                                    .arg(autoLogGreen.name())
                          : QString());
    }

    // Each of these asks for a relayout of the page: only what changed is set.
    const bool countsChanged = _shownTotal != totalCount() || _shownErrors != errorCount();
    if (_shownTotal != totalCount())
        _totalNumber->setText(QString::number(totalCount()));
    if (_shownErrors != errorCount()) {
        _errorNumber->setText(QString::number(errorCount()));
        // The number's colour changes only when the errors cross zero or when no count has been
        // shown yet (a negative shown count).
        if ((_shownErrors > 0) != (errorCount() > 0) || _shownErrors < 0) {
            QPalette errorPalette = _errorNumber->palette();
            errorPalette.setColor(QPalette::WindowText,
                                  errorCount() > 0 ? errorRed
                                                   : palette().color(QPalette::WindowText));
            _errorNumber->setPalette(errorPalette);
        }
    }
    _shownTotal = totalCount();
    _shownErrors = errorCount();
    if (countsChanged)
        _nameCounters();

    _showStatus();

    _list->setVisible(hasPackets);
    _noPackets->setVisible(!hasPackets);
    _showShownOf();
    _buildPacketDetail();
    _showEventsTitle();
    // A hidden events list is not updated; `setEventsShown` catches it up when it is opened.
    if (eventsShown())
        _eventModel->catchUp();
    Q_EMIT redrawn();
}

void HomePage::_showEventsTitle()
{
    // Redraws with no new event leave the title alone.
    if (_shownEvents == _events.totalCount())
        return;
    _shownEvents = _events.totalCount();
    const QString title = _shownEvents > 0
            ? l10n::text("events") + QStringLiteral(" (%1)").arg(_shownEvents)
            : l10n::text("events");
    _eventsToggle->setText(title);
    _eventsToggle->setAccessibleName(title);
}

void HomePage::_showListening(bool running)
{
    // The button about to be disabled hands the keyboard to its partner, not to the next button
    // in line (Clear, which one more key press would run).
    QToolButton *on = running ? _stopButton : _startButton;
    QToolButton *off = running ? _startButton : _stopButton;
    // Hands over only when the button being disabled holds the keyboard.
    const bool handOver = off->hasFocus() && off->isEnabled();
    // The partner is enabled first so it can take the focus before the other button is disabled.
    on->setEnabled(true);
    if (handOver)
        on->setFocus(Qt::OtherFocusReason);
    off->setEnabled(false);
}

void HomePage::_showStatus()
{
    // Kept as the reception says it (in English); shown in the interface language.
    const QString &status = statusText();
    // Skips an unchanged status, except right after `_retranslate` clears `_shownStatusSet`.
    if (_shownStatusSet && _shownStatus == status)
        return;
    const QString shown = l10n::shown(status);
    _statusLine->setText(shown);
    _statusLine->setAccessibleName(shown);
    // An empty status hides the band.
    _statusBand->setVisible(!status.isEmpty());
    // A failed reception turns the band's tint and the text to the error colours; any other status
    // restores the normal ones.
    const bool failed = _reception.status() == Reception::Status::Failed;
    QPalette bandPalette = _statusBand->palette();
    bandPalette.setColor(QPalette::Window, failed ? errorTint : statusTint);
    _statusBand->setPalette(bandPalette);
    QPalette linePalette = _statusLine->palette();
    linePalette.setColor(QPalette::WindowText,
                         failed ? errorRed : palette().color(QPalette::WindowText));
    _statusLine->setPalette(linePalette);
    _shownStatus = status;
    _shownStatusSet = true;
}

void HomePage::_buildPacketDetail()
{
    const std::shared_ptr<const Packet> current = selectedPacket();
    // A selected packet always fills the pane, clearing any "dropped" mark.
    if (current) {
        _detailPane->setDroppedFromList(false);
        _detailPane->setPacket(current);
        _detailPane->setVisible(true);
        return;
    }
    // A packet the cap dropped while it was shown stays, saying so, until another is chosen; one
    // that a clear or the filter took away leaves the pane empty.
    const std::shared_ptr<const Packet> &shown = _detailPane->packet();
    // Shown, visible and no longer in the model: the log's cap removed it, so the pane keeps it
    // and says so.
    const bool dropped = shown && !_detailPane->isHidden() && _model->rowOf(shown.get()) < 0;
    if (dropped) {
        _detailPane->setDroppedFromList(true);
        return;
    }
    _detailPane->setDroppedFromList(false);
    _detailPane->setPacket(nullptr);
    _detailPane->setVisible(false);
}

void HomePage::_buildEvents(QWidget *packetColumn, QVBoxLayout *packetLayout)
{
    // Collapsed at the start; its arrow points right while closed and down while open.
    _eventsToggle = new QToolButton(packetColumn);
    _eventsToggle->setObjectName(QStringLiteral("eventsToggle"));
    _eventsToggle->setCheckable(true);
    _eventsToggle->setChecked(false);
    _eventsToggle->setAutoRaise(true);
    _eventsToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    _eventsToggle->setArrowType(Qt::RightArrow);
    _eventsToggle->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    packetLayout->addWidget(makeDivider(Qt::Horizontal, packetColumn));
    packetLayout->addWidget(_eventsToggle);

    _eventsList = new QListView(packetColumn);
    _eventsList->setObjectName(QStringLiteral("eventsList"));
    _eventsList->setModel(_eventModel);
    _eventsList->setUniformItemSizes(true);
    _eventsList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    _eventsList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _eventsList->setTextElideMode(Qt::ElideRight);
    _eventsList->setWordWrap(false);
    _eventsList->setFrameShape(QFrame::NoFrame);
    QFont small = _eventsList->font();
    small.setPixelSize(11);
    _eventsList->setFont(small);
    _eventsList->hide();
    packetLayout->addWidget(_eventsList, 1);
    // The lines selected in the events, as text.
    auto *copyEvents = new QAction(_eventsList);
    copyEvents->setShortcut(QKeySequence::Copy);
    copyEvents->setShortcutContext(Qt::WidgetShortcut);
    _eventsList->addAction(copyEvents);
    connect(copyEvents, &QAction::triggered, this, [this] {
        QModelIndexList rows = _eventsList->selectionModel()->selectedRows();
        // Selected rows come in the order they were selected; sorting puts them in list order.
        std::sort(rows.begin(), rows.end());
        QStringList lines;
        for (const QModelIndex &row : rows)
            lines.append(row.data().toString());
        // Nothing selected leaves the clipboard as it was.
        if (!lines.isEmpty())
            QGuiApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
    });
    connect(_eventsToggle, &QToolButton::toggled, this, &HomePage::setEventsShown);
}

void HomePage::setEventsShown(bool shown)
{
    // Setting the button emits `toggled`, which calls this method again with the same value; that
    // second pass finds the button already matching and only repeats the steps below.
    if (_eventsToggle->isChecked() != shown)
        _eventsToggle->setChecked(shown);
    _eventsToggle->setArrowType(shown ? Qt::DownArrow : Qt::RightArrow);
    _eventsList->setVisible(shown);
    // The list missed the events that came while it was hidden, so they are caught up on opening.
    if (shown)
        _eventModel->catchUp();
}

bool HomePage::eventsShown() const
{
    // The toggle button's checked state is the only record of whether the events are shown.
    return _eventsToggle->isChecked();
}

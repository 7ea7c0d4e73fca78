/*
 * Lets the operator pick what to send (typed editor text, a paste too large for the editor, files
 * or folders, or captured packets), counts the messages it holds, and runs a Sender against the
 * host and port set at the top, showing its results as they arrive. Each source setter ends in
 * _showSource, which swaps the editor's document and calls _recount and _applyState; _source
 * decides which of _typed, _pasted, _paths or _packets is in use. sendNow saves the target through
 * _storeTarget, builds a source with _makeSource and starts the sender inside the results model's
 * reset. Results and problems only schedule _frame, which batches model catch-up, progress,
 * summary, status and enabled state. Sending needs _targetLoaded and no CSV export under way, and
 * an export is refused while a run is going.
 */
#include "pages/send_page.h"

#include "l10n/app_localizations.h"
#include "models/packet.h"
#include "models/send_results_csv.h"
#include "pages/colors.h"
#include "pages/keyboard_splitter.h"
#include "pages/send_results_model.h"
#include "pages/short_message.h"
#include "pages/widget_parts.h"
#include "services/app_services.h"
#include "services/message_counter.h"
#include "services/settings_service.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMimeData>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSpinBox>
#include <QStringDecoder>
#include <QTableView>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>
#include <utility>

namespace {

// Problems a run lists at most; the rest are counted.
constexpr qsizetype sendPageListedProblems = 100;
// Of the listed problems, the status shows this many lines; the tooltip holds every listed one,
// and a further line counts those beyond this number.
constexpr qsizetype sendPageShownProblems = 4;
// Rows of the export built in one turn of the event loop, at most.
constexpr qsizetype sendPageExportSlice = 1000;
// An export step yields to the event loop once this many milliseconds have passed, checked after
// each slice of rows.
constexpr int sendPageExportSliceMs = 8;
// The editor's count walks its lines for at most this long in one turn.
constexpr int sendPageCountSliceMs = 4;
// Editor typing restarts the count only after this pause with no further change; each change
// restarts the wait.
constexpr int sendPageCountDebounceMs = 150;

// Bytes of a message or an answer as text: UTF-8 when they are, else Latin-1 (as packets are
// read), so that every byte shows.
QString sendPageText(QByteArrayView bytes)
{
    // Stateless, so hasError speaks for the whole input: a single byte that is not valid UTF-8
    // turns all of the text into Latin-1.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        text = QString::fromLatin1(bytes);
    return text;
}

QString sendPageSize(qint64 bytes)
{
    // One decimal place, in the C locale, so the figure does not follow the system's number
    // format.
    return QLocale::c().formattedDataSize(bytes, 1);
}

// What a source could not send, in the interface language.
QString sendPageProblem(const SourceProblem &problem)
{
    // A problem with no path came from the editor or a paste, named by the "sendTheText" text.
    const QString where = problem.path.isEmpty() ? l10n::text("sendTheText")
                                                 : QDir::toNativeSeparators(problem.path);
    const QString text = l10n::text(problem.key());
    // Each kind fills the text's placeholders differently: a reason, a count, or the place alone;
    // the last three kinds fall through to the single-argument arg below.
    switch (problem.kind) {
    case SourceProblem::Kind::Unreadable:
        return text.arg(where, problem.why);
    case SourceProblem::Kind::Oversized:
    case SourceProblem::Kind::StrayLines:
        return text.arg(where, QString::number(problem.count));
    case SourceProblem::Kind::NoMessage:
    case SourceProblem::Kind::NotAFile:
    case SourceProblem::Kind::EmptyFolder:
        break;
    }
    return text.arg(where);
}

QFont sendPageMonospace()
{
    // The system's fixed-pitch font at 12 px, used by the editor, its two documents and both
    // result views.
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    return mono;
}

QTextDocument *sendPageDocument(QObject *parent)
{
    // QPlainTextEdit only takes documents laid out by QPlainTextDocumentLayout, so both editor
    // documents get one.
    auto *document = new QTextDocument(parent);
    document->setDocumentLayout(new QPlainTextDocumentLayout(document));
    document->setDefaultFont(sendPageMonospace());
    return document;
}

// The lines of an editor block (a block holds several when it has line separators) that begin
// with "MSH": each begins one message.
qint64 sendPageHeaders(const QString &block)
{
    // Checks the start of the block and the position after each line separator. Example: "MSH|a",
    // separator, "PID", separator, "MSH|b" counts 2; an empty block counts 0.
    qint64 headers = 0;
    qsizetype start = 0;
    for (;;) {
        if (QStringView(block).sliced(start).startsWith(u"MSH"))
            ++headers;
        const qsizetype next = block.indexOf(QChar::LineSeparator, start);
        if (next < 0)
            return headers;
        start = next + 1;
    }
}

// The message editor: a paste too large for a text document, and dropped files, go to the page
// instead of into the document.
class SendMessageEditor final : public QPlainTextEdit
{
public:
    using QPlainTextEdit::QPlainTextEdit;

    // When set, largePaste takes text over SendPage::maxEditorPaste and filesDropped takes local
    // file paths, each instead of insertion; left unset, insertion is the ordinary one.
    std::function<void(const QString &text)> largePaste;
    std::function<void(const QStringList &paths)> filesDropped;

protected:
    // Accepting any URL lets a file drop reach insertFromMimeData even when it carries no text.
    bool canInsertFromMimeData(const QMimeData *source) const override
    {
        return source->hasUrls() || QPlainTextEdit::canInsertFromMimeData(source);
    }

    void insertFromMimeData(const QMimeData *source) override
    {
        // Only local files count; a drop of links only, or with no filesDropped set, falls through
        // to the text handling.
        if (source->hasUrls()) {
            QStringList paths;
            const QList<QUrl> urls = source->urls();
            for (const QUrl &url : urls) {
                if (url.isLocalFile())
                    paths.append(url.toLocalFile());
            }
            if (!paths.isEmpty() && filesDropped) {
                filesDropped(paths);
                return;
            }
        }
        if (source->hasText() && largePaste) {
            const QString text = source->text();
            // The size is counted in UTF-16 code units, as QString counts it.
            if (text.size() > SendPage::maxEditorPaste) {
                largePaste(text);
                return;
            }
        }
        // The ordinary insertion, also used for text within the limit.
        QPlainTextEdit::insertFromMimeData(source);
    }
};

QPlainTextEdit *sendPageTextView(const QString &objectName, QWidget *parent)
{
    // Read-only yet selectable by mouse and keyboard, so the sent and answer texts can be copied;
    // Tab moves on and long lines do not wrap.
    auto *view = new QPlainTextEdit(parent);
    view->setObjectName(objectName);
    view->setReadOnly(true);
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    view->setTabChangesFocus(true);
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    view->setFont(sendPageMonospace());
    return view;
}

// A label before its control, named for screen readers by the label's text.
QLabel *sendPageLabel(QWidget *buddy, QWidget *parent)
{
    // The buddy lets the label's mnemonic move focus to the control; the text comes later from
    // sendPageName.
    auto *label = new QLabel(parent);
    label->setBuddy(buddy);
    return label;
}

void sendPageName(QLabel *label, QWidget *control, const QString &text)
{
    // Label and accessible name get the same text at each retranslation.
    label->setText(text);
    control->setAccessibleName(text);
}

} // namespace

// The file choosers start as QFileDialog calls; setChoosers replaces them.
SendPage::SendPage(AppServices &services, QWidget *parent)
    : QWidget(parent)
    , _settings(services.settings())
    , _files(services.fileWriter(), services.environment())
    , _sender(new Sender(this))
    , _counter(new MessageCounter(this))
    , _chooseFile([](QWidget *parent, const QString &title, const QString &current) {
        return QFileDialog::getOpenFileName(parent, title, current);
    })
    , _chooseFiles([](QWidget *parent, const QString &title) {
        return QFileDialog::getOpenFileNames(parent, title);
    })
    , _chooseFolder([](QWidget *parent, const QString &title) {
        return QFileDialog::getExistingDirectory(parent, title);
    })
{
    setObjectName(QStringLiteral("sendPage"));
    // The model reads the sender's results object directly.
    _model = new SendResultsModel(_sender->results(), this);

    // The single-shot precise timer fires the next batched frame; _scheduleFrame starts it with
    // the time left in the current interval.
    _frameTimer = new QTimer(this);
    _frameTimer->setSingleShot(true);
    _frameTimer->setTimerType(Qt::PreciseTimer);
    connect(_frameTimer, &QTimer::timeout, this, &SendPage::_frame);
    _countDebounce = new QTimer(this);
    _countDebounce->setSingleShot(true);
    _countDebounce->setInterval(sendPageCountDebounceMs);
    connect(_countDebounce, &QTimer::timeout, this, &SendPage::_recount);
    // Zero-interval single-shot timers continue the editor count and the CSV build on the next
    // turn of the event loop.
    _countStepTimer = new QTimer(this);
    _countStepTimer->setSingleShot(true);
    _countStepTimer->setInterval(0);
    connect(_countStepTimer, &QTimer::timeout, this, &SendPage::_countEditorStep);
    _exportTimer = new QTimer(this);
    _exportTimer->setSingleShot(true);
    _exportTimer->setInterval(0);
    connect(_exportTimer, &QTimer::timeout, this, &SendPage::_exportStep);

    _buildLayout();
    _retranslate();

    connect(_sender, &Sender::resultAdded, this, &SendPage::_onResult);
    connect(_sender, &Sender::problem, this, &SendPage::_onProblem);
    connect(_sender, &Sender::finished, this, &SendPage::_onFinished);
    connect(_counter, &MessageCounter::counted, this, [this](qint64 messages) {
        _count = messages;
        _showCount();
    });
    // Connected to the typed document only, so filling the preview document never resets the
    // count.
    connect(_typed, &QTextDocument::contentsChanged, this, [this] {
        // The walk over the old lines stops here; the count starts again once typing pauses.
        _countBlock = QTextBlock();
        _countStepTimer->stop();
        // Only while the typed document is in use; other sources keep their own count.
        if (_source == Source::Editor) {
            _count.reset();
            _countDebounce->start();
        }
    });

    // Until the stored target arrives, _targetLoaded stays false and Send stays disabled; the
    // first count and state are set meanwhile.
    _loadTarget();
    _recount();
    _applyState();
}

// Tears the run down before the page's children go.
SendPage::~SendPage()
{
    // The sender, and its results, go before the model and the table over them.
    _sender->disconnect(this);
    // The disconnect comes first, so any signal raised while stopping no longer reaches this
    // page's slots.
    _sender->stop();
    // The table lets go of the model so that it holds no reference to it when the page's children
    // are deleted.
    _table->setModel(nullptr);
}

// A null chooser makes its button do nothing: each caller checks for one before calling.
void SendPage::setChoosers(FileChooser file, FilesChooser files, FolderChooser folder)
{
    _chooseFile = std::move(file);
    _chooseFiles = std::move(files);
    _chooseFolder = std::move(folder);
}

// --- layout -----------------------------------------------------------------------------------

void SendPage::_buildLayout()
{
    // The whole page sits inside one vertical scroll area.
    auto *outer = makeBoxLayout<QVBoxLayout>(this);
    // On a small screen the page scrolls rather than pushing the window past it.
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("sendScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);

    auto *body = new QWidget;
    // The body: the target rows on top, then the splitter that takes the remaining height.
    auto *column = makeBoxLayout<QVBoxLayout>(body, QMargins(12, 8, 12, 8), 6);
    column->addWidget(_buildTarget());

    // The messages pane and the results pane share the height 2 to 3, and neither can be collapsed
    // to nothing.
    _splitter = new KeyboardSplitter(Qt::Vertical, body);
    _splitter->setObjectName(QStringLiteral("sendSplitter"));
    _splitter->setChildrenCollapsible(false);
    _splitter->setHandleWidth(5);
    _splitter->addWidget(_buildSourcePane());
    _splitter->addWidget(_buildResultsPane());
    _splitter->setStretchFactor(0, 2);
    _splitter->setStretchFactor(1, 3);
    column->addWidget(_splitter, 1);
    scroll->setWidget(body);

    // Ctrl+Return anywhere in the page calls sendNow, which itself refuses while running,
    // exporting or before the target is loaded.
    auto *sendShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
    sendShortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(sendShortcut, &QShortcut::activated, this, &SendPage::sendNow);

    // The keyboard goes through the page as it reads: target, messages, run, results.
    QList<QWidget *> order {_host, _port, _framing, _timeout, _tls};
    // Each TLS row adds its field, then its Choose button.
    for (PathRow &row : _tlsPaths)
        order << row.field << row.choose;
    order << _openFilesButton << _openFolderButton << _useEditorButton << _editor << _freshHeader
          << _exactBytes << _repeat << _interval << _inFlight << _replay << _sendButton
          << _stopButton << _exportButton << _table << _sentText << _answerText;
    // setTabOrder links each widget to the one after it, so the list is followed from first to
    // last.
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order.at(i - 1), order.at(i));
}

QWidget *SendPage::_buildTarget()
{
    auto *target = new QWidget;
    auto *rows = makeBoxLayout<QVBoxLayout>(target, QMargins(), 6);
    auto *line = makeBoxLayout<QHBoxLayout>(nullptr, QMargins(), 6);
    rows->addLayout(line);

    _host = new QLineEdit(target);
    _host->setObjectName(QStringLiteral("sendHostField"));
    // The defaults show until _loadTarget puts in the stored values.
    _host->setText(SettingsService::defaults().sendHost.value());
    _host->setMinimumWidth(120);
    _host->setMaximumWidth(360);
    _hostLabel = sendPageLabel(_host, target);
    line->addWidget(_hostLabel);
    line->addWidget(_host, 1);

    _port = new QSpinBox(target);
    _port->setObjectName(QStringLiteral("sendPortField"));
    // The range keeps the quint16 conversion in _storeTarget within bounds.
    _port->setRange(1, 65535);
    _port->setValue(int(SettingsService::defaults().sendPort.value()));
    _portLabel = sendPageLabel(_port, target);
    line->addWidget(_portLabel);
    line->addWidget(_port);

    _framing = new QComboBox(target);
    _framing->setObjectName(QStringLiteral("sendFramingBox"));
    // Each item carries its framing as data: _storeTarget reads currentData and _loadTarget looks
    // the stored value up with findData.
    _framing->addItem(QString(), QString(SendSettings::mllp));
    _framing->addItem(QString(), QString(SendSettings::unframed));
    _framingLabel = sendPageLabel(_framing, target);
    line->addWidget(_framingLabel);
    line->addWidget(_framing);

    _timeout = new QDoubleSpinBox(target);
    _timeout->setObjectName(QStringLiteral("sendTimeoutField"));
    _timeout->setDecimals(1);
    // From 0.1 s to 24 hours; _storeTarget turns this into milliseconds.
    _timeout->setRange(0.1, 24.0 * 3600);
    _timeout->setValue(double(SettingsService::defaults().sendTimeoutMs.value()) / 1000.0);
    _timeoutLabel = sendPageLabel(_timeout, target);
    line->addWidget(_timeoutLabel);
    line->addWidget(_timeout);

    _tls = new QCheckBox(target);
    _tls->setObjectName(QStringLiteral("sendTlsBox"));
    // Any change of the box, including the setChecked in _loadTarget, clears the unreadable-TLS
    // warning; _loadTarget sets the flag again right after, so its warning stays.
    connect(_tls, &QCheckBox::toggled, this, [this] {
        _tlsUnread = false;
        _showStatus();
        _applyState();
    });
    line->addWidget(_tls);
    line->addStretch(1);

    // The files matter only with TLS: shown while it is on.
    _tlsRows = new QWidget(target);
    auto *grid = new QGridLayout(_tlsRows);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(4);
    // The localisation key of each row and the prefix of its object names, e.g.
    // "sendServerCaField" and "sendServerCaChoose".
    const char *const keys[] = {"sendServerCa", "sendClientCertificate", "sendClientKey"};
    const char *const names[] = {"sendServerCa", "sendClientCertificate", "sendClientKey"};
    for (int i = 0; i < 3; ++i) {
        PathRow &row = _tlsPaths[i];
        row.key = keys[i];
        row.field = new QLineEdit(_tlsRows);
        row.field->setObjectName(QString::fromLatin1(names[i]) + QStringLiteral("Field"));
        row.label = sendPageLabel(row.field, _tlsRows);
        row.choose = new QPushButton(_tlsRows);
        row.choose->setObjectName(QString::fromLatin1(names[i]) + QStringLiteral("Choose"));
        // The row is captured by reference; it is an element of the member array _tlsPaths, which
        // lives as long as the page.
        connect(row.choose, &QPushButton::clicked, this, [this, &row] { _choosePath(row); });
        grid->addWidget(row.label, i, 0);
        grid->addWidget(row.field, i, 1);
        grid->addWidget(row.choose, i, 2);
    }
    grid->setColumnStretch(1, 1);
    rows->addWidget(_tlsRows);
    return target;
}

QWidget *SendPage::_buildSourcePane()
{
    auto *pane = new QWidget;
    pane->setObjectName(QStringLiteral("sendSourcePane"));
    auto *column = makeBoxLayout<QVBoxLayout>(pane, QMargins(0, 4, 0, 4), 4);

    auto *bar = makeBoxLayout<QHBoxLayout>(nullptr, QMargins(), 6);
    _openFilesButton = new QPushButton(pane);
    _openFilesButton->setObjectName(QStringLiteral("openFilesButton"));
    connect(_openFilesButton, &QPushButton::clicked, this, &SendPage::_openFiles);
    _openFolderButton = new QPushButton(pane);
    _openFolderButton->setObjectName(QStringLiteral("openFolderButton"));
    connect(_openFolderButton, &QPushButton::clicked, this, &SendPage::_openFolder);
    // The source label says what is loaded; with an ignored horizontal size policy, a long text
    // wraps instead of widening the page.
    _sourceLabel = makePlainLabel(QStringLiteral("sendSourceLabel"), pane);
    _sourceLabel->setWordWrap(true);
    // The row's buttons keep their own width; the label takes what is left.
    _sourceLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _useEditorButton = new QPushButton(pane);
    _useEditorButton->setObjectName(QStringLiteral("useEditorButton"));
    connect(_useEditorButton, &QPushButton::clicked, this, &SendPage::useEditor);
    bar->addWidget(_openFilesButton);
    bar->addWidget(_openFolderButton);
    bar->addWidget(_sourceLabel, 1);
    bar->addWidget(_useEditorButton);
    bar->addStretch(0);
    for (QPushButton *button : {_openFilesButton, _openFolderButton, _useEditorButton})
        button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    column->addLayout(bar);

    auto *editor = new SendMessageEditor(pane);
    // The editor's large pastes and dropped files go through the page's public entry points, as
    // any other caller's would.
    editor->largePaste = [this](const QString &text) {
        pasteText(text);
    };
    editor->filesDropped = [this](const QStringList &paths) {
        loadFiles(paths);
    };
    _editor = editor;
    _editor->setObjectName(QStringLiteral("messageEditor"));
    // Owned by the editor, so that it never outlives them.
    _typed = sendPageDocument(_editor);
    _preview = sendPageDocument(_editor);
    // The typed document is shown first; _showSource swaps in the preview for other sources.
    _editor->setDocument(_typed);
    _editor->setFont(sendPageMonospace());
    _editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    // HL7 has no tabs: Tab leaves the editor, as it leaves every other control.
    _editor->setTabChangesFocus(true);
    _editor->setMinimumHeight(60);
    column->addWidget(_editor, 1);

    auto *below = makeBoxLayout<QHBoxLayout>(nullptr, QMargins(), 12);
    _countLabel = makePlainLabel(QStringLiteral("sendCount"), pane);
    _countLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _freshHeader = new QCheckBox(pane);
    _freshHeader->setObjectName(QStringLiteral("freshHeaderBox"));
    _exactBytes = new QCheckBox(pane);
    _exactBytes->setObjectName(QStringLiteral("exactBytesBox"));
    below->addWidget(_countLabel, 1);
    below->addWidget(_freshHeader);
    below->addWidget(_exactBytes);
    column->addLayout(below);
    return pane;
}

QWidget *SendPage::_buildResultsPane()
{
    auto *pane = new QWidget;
    pane->setObjectName(QStringLiteral("sendResultsPane"));
    auto *column = makeBoxLayout<QVBoxLayout>(pane, QMargins(0, 4, 0, 0), 4);

    auto *run = makeBoxLayout<QHBoxLayout>(nullptr, QMargins(), 6);
    _repeat = new QSpinBox(pane);
    _repeat->setObjectName(QStringLiteral("repeatField"));
    _repeat->setRange(1, 1000 * 1000 * 1000);
    // A new repeat count redraws the count line, which shows the repeated total.
    connect(_repeat, &QSpinBox::valueChanged, this, &SendPage::_showCount);
    _repeatLabel = sendPageLabel(_repeat, pane);
    _interval = new QSpinBox(pane);
    _interval->setObjectName(QStringLiteral("intervalField"));
    // Interval in milliseconds, from 0 to 24 hours.
    _interval->setRange(0, 24 * 3600 * 1000);
    _intervalLabel = sendPageLabel(_interval, pane);
    // Messages written ahead of their answers; 1 is the closed loop.
    _inFlight = new QSpinBox(pane);
    _inFlight->setObjectName(QStringLiteral("inFlightField"));
    // Messages sent ahead of their answers, up to SendOptions::maxInFlight.
    _inFlight->setRange(1, SendOptions::maxInFlight);
    _inFlightLabel = sendPageLabel(_inFlight, pane);
    _replay = new QComboBox(pane);
    _replay->setObjectName(QStringLiteral("replayBox"));
    // Four items in the order of Replay, which replay() and loadPackets read and set by index.
    for (int i = 0; i < 4; ++i)
        _replay->addItem(QString());
    connect(_replay, &QComboBox::currentIndexChanged, this, &SendPage::_applyState);
    _replayLabel = sendPageLabel(_replay, pane);
    _sendButton = new QPushButton(pane);
    _sendButton->setObjectName(QStringLiteral("sendButton"));
    _sendButton->setDefault(false);
    connect(_sendButton, &QPushButton::clicked, this, &SendPage::sendNow);
    _stopButton = new QPushButton(pane);
    _stopButton->setObjectName(QStringLiteral("stopSendingButton"));
    connect(_stopButton, &QPushButton::clicked, this, &SendPage::stop);
    run->addWidget(_repeatLabel);
    run->addWidget(_repeat);
    run->addSpacing(6);
    run->addWidget(_intervalLabel);
    run->addWidget(_interval);
    run->addSpacing(6);
    run->addWidget(_inFlightLabel);
    run->addWidget(_inFlight);
    run->addSpacing(6);
    run->addWidget(_replayLabel);
    run->addWidget(_replay);
    run->addStretch(1);
    run->addWidget(_sendButton);
    run->addWidget(_stopButton);
    column->addLayout(run);

    _progress = new QProgressBar(pane);
    _progress->setObjectName(QStringLiteral("sendProgress"));
    // A 0 to 1 range at 0 shows an empty bar before any run.
    _progress->setRange(0, 1);
    _progress->setValue(0);
    column->addWidget(_progress);

    _status = makePlainLabel(QStringLiteral("sendStatus"), pane);
    _status->setWordWrap(true);
    // The status text can be selected with mouse or keyboard so its problem lines can be copied.
    _status->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    _status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    column->addWidget(_status);

    auto *summaryRow = makeBoxLayout<QHBoxLayout>(nullptr, QMargins(), 6);
    _summary = makePlainLabel(QStringLiteral("sendSummary"), pane, 0, true);
    _summary->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    _summary->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _summary->setWordWrap(true);
    _exportButton = new QPushButton(pane);
    _exportButton->setObjectName(QStringLiteral("exportCsvButton"));
    connect(_exportButton, &QPushButton::clicked, this, &SendPage::_exportCsv);
    summaryRow->addWidget(_summary, 1);
    summaryRow->addWidget(_exportButton);
    column->addLayout(summaryRow);

    _resultsSplitter = new KeyboardSplitter(Qt::Horizontal, pane);
    _resultsSplitter->setObjectName(QStringLiteral("sendResultsSplitter"));
    _resultsSplitter->setChildrenCollapsible(false);
    _resultsSplitter->setHandleWidth(5);

    _table = new QTableView(_resultsSplitter);
    _table->setObjectName(QStringLiteral("sendResults"));
    _table->setModel(_model);
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    _table->setSelectionMode(QAbstractItemView::SingleSelection);
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _table->setWordWrap(false);
    _table->setTabKeyNavigation(false);
    _table->verticalHeader()->hide();
    // Rows of one height, never measured one by one: a run may hold a hundred thousand.
    _table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The fixed row height is the font's height plus 6 pixels.
    _table->verticalHeader()->setDefaultSectionSize(_table->fontMetrics().height() + 6);
    _table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    _table->horizontalHeader()->setStretchLastSection(true);
    _table->horizontalHeader()->setHighlightSections(false);
    // Column widths are counted in widths of the digit 0, e.g. the number column is seven digits
    // wide.
    const int digit = _table->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    _table->setColumnWidth(SendResultsModel::Number, digit * 7);
    _table->setColumnWidth(SendResultsModel::ControlId, digit * 14);
    _table->setColumnWidth(SendResultsModel::Code, digit * 6);
    _table->setColumnWidth(SendResultsModel::Mismatch, digit * 7);
    _table->setColumnWidth(SendResultsModel::Latency, digit * 11);
    // A change of selection fills the sent and answer panes.
    connect(_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &SendPage::_showSelected);
    _resultsSplitter->addWidget(_table);

    // Adds a titled read-only text view to the results splitter; the title is its buddy and names
    // objects such as "sentTextTitle" and "sentText".
    const auto textSection = [this](const QString &name, QLabel **title, QPlainTextEdit **view) {
        auto *section = new QWidget(_resultsSplitter);
        auto *layout = makeBoxLayout<QVBoxLayout>(section, QMargins(), 2);
        *title = makePlainLabel(name + QStringLiteral("Title"), section, 0, true);
        *view = sendPageTextView(name, section);
        (*title)->setBuddy(*view);
        layout->addWidget(*title);
        layout->addWidget(*view, 1);
        _resultsSplitter->addWidget(section);
    };
    textSection(QStringLiteral("sentText"), &_sentTitle, &_sentText);
    textSection(QStringLiteral("answerText"), &_answerTitle, &_answerText);
    _resultsSplitter->setStretchFactor(0, 1);
    _resultsSplitter->setStretchFactor(1, 1);
    _resultsSplitter->setStretchFactor(2, 1);
    // Starting widths in pixels for the table and the two texts; the equal stretch factors share
    // any change.
    _resultsSplitter->setSizes({540, 300, 300});
    column->addWidget(_resultsSplitter, 1);
    return pane;
}

void SendPage::changeEvent(QEvent *event)
{
    // A language change re-sets every text before the base class handles the event.
    if (event->type() == QEvent::LanguageChange)
        _retranslate();
    QWidget::changeEvent(event);
}

// Sets every text from the current language; the constructor calls it once. It ends by redrawing
// the derived texts and running _frame, so the progress and status read in the new language too.
void SendPage::_retranslate()
{
    sendPageName(_hostLabel, _host, l10n::text("sendHostLabel"));
    sendPageName(_portLabel, _port, l10n::text("port"));
    sendPageName(_framingLabel, _framing, l10n::text("sendFraming"));
    _framing->setItemText(0, l10n::text("sendFramingMllp"));
    _framing->setItemText(1, l10n::text("sendFramingUnframed"));
    sendPageName(_timeoutLabel, _timeout, l10n::text("sendTimeout"));
    _tls->setText(l10n::text("tls"));
    _tls->setAccessibleName(l10n::text("tls"));
    for (PathRow &row : _tlsPaths) {
        sendPageName(row.label, row.field, l10n::text(row.key));
        row.choose->setText(l10n::text("choose"));
        // Three buttons read the same; the description tells which file each one picks.
        row.choose->setAccessibleName(l10n::text("choose"));
        row.choose->setAccessibleDescription(l10n::text(row.key));
    }
    // The placeholder says what an empty field means: the system's CAs, or no client certificate.
    _tlsPaths[0].field->setPlaceholderText(l10n::text("sendSystemCas"));
    _tlsPaths[1].field->setPlaceholderText(l10n::text("sendNoClientCertificate"));
    _tlsPaths[2].field->setPlaceholderText(l10n::text("sendNoClientCertificate"));

    // Each button takes its visible text as its accessible name too.
    const std::pair<QPushButton *, const char *> buttons[] = {
            {_openFilesButton, "sendOpenFiles"},
            {_openFolderButton, "sendOpenFolder"},
            {_useEditorButton, "sendUseEditor"},
            {_sendButton, "sendNow"},
            {_stopButton, "stop"},
            {_exportButton, "exportCsv"},
    };
    for (const auto &[button, key] : buttons) {
        button->setText(l10n::text(key));
        button->setAccessibleName(button->text());
    }
    _editor->setAccessibleName(l10n::text("messageToSend"));
    _editor->setPlaceholderText(l10n::text("sendEditorHint"));
    _freshHeader->setText(l10n::text("sendFreshHeader"));
    _freshHeader->setAccessibleName(_freshHeader->text());
    _exactBytes->setText(l10n::text("sendExactBytes"));
    _exactBytes->setAccessibleName(_exactBytes->text());
    sendPageName(_repeatLabel, _repeat, l10n::text("sendRepeat"));
    sendPageName(_intervalLabel, _interval, l10n::text("sendInterval"));
    sendPageName(_inFlightLabel, _inFlight, l10n::text("sendInFlight"));
    sendPageName(_replayLabel, _replay, l10n::text("sendReplay"));
    const char *const replayKeys[] = {"sendReplayOff", "sendReplayRealTime", "sendReplayTenTimes",
                                      "sendReplayFastest"};
    for (int i = 0; i < 4; ++i)
        _replay->setItemText(i, l10n::text(replayKeys[i]));
    _table->setAccessibleName(l10n::text("sendResultsName"));
    // Handle 1 lies between the first and second panes, handle 2 between the second and third.
    _splitter->handle(1)->setAccessibleName(l10n::text("sendResizeMessages"));
    _resultsSplitter->handle(1)->setAccessibleName(l10n::text("sendResizeResults"));
    _resultsSplitter->handle(2)->setAccessibleName(l10n::text("sendResizeTexts"));
    // The table's headers follow the language through the model.
    _model->retranslate();
    _sayTheSource();
    _showCount();
    _showSummary();
    _showStatus();
    _showSelected();
    _frame();
}

// --- target -----------------------------------------------------------------------------------

void SendPage::_loadTarget()
{
    // The callback fills the target fields from the stored settings and only then marks the target
    // loaded, enables Send and emits targetLoaded.
    _settings.load(this, [this](const StoredSettings &stored) {
        // Each key reads as its default when its stored value is wrong, except the TLS choice:
        // one that cannot be read shows as on, so that nothing the operator asked to encrypt is
        // sent in clear unseen. The page says so.
        _host->setText(stored.orDefault(&StoredSettings::sendHost));
        _port->setValue(int(stored.orDefault(&StoredSettings::sendPort)));
        // A stored framing with no matching item gives -1 from findData, so the first item, MLLP,
        // is chosen.
        _framing->setCurrentIndex(
                std::max(0, _framing->findData(stored.orDefault(&StoredSettings::sendFraming))));
        _timeout->setValue(double(stored.orDefault(&StoredSettings::sendTimeoutMs)) / 1000.0);
        const bool unread = !stored.sendTls.ok();
        // An unreadable value checks the box even when the stored value reads false.
        _tls->setChecked(unread || stored.sendTls.value());
        _tlsUnread = unread;
        _tlsPaths[0].field->setText(stored.orDefault(&StoredSettings::sendServerCa));
        _tlsPaths[1].field->setText(stored.orDefault(&StoredSettings::sendClientCertificate));
        _tlsPaths[2].field->setText(stored.orDefault(&StoredSettings::sendClientKey));
        _targetLoaded = true;
        _showStatus();
        _applyState();
        Q_EMIT targetLoaded();
    });
}

void SendPage::_choosePath(PathRow &row)
{
    // The dialog starts at the field's current path; a cancelled dialog returns an empty string,
    // which leaves the field as it was.
    const QString chosen =
            _chooseFile ? _chooseFile(this, row.label->text(), row.field->text()) : QString();
    if (!chosen.isEmpty())
        row.field->setText(QDir::toNativeSeparators(chosen));
}

// Checks the host, saves the target as settings and fills options from it. The only failure is an
// empty host: the status says so, the host field takes focus and nothing is saved.
bool SendPage::_storeTarget(SendOptions &options)
{
    const QString host = _host->text().trimmed();
    if (host.isEmpty()) {
        // Held as a function so the text is translated again at each showing.
        _runText = [] {
            return l10n::text("sendNoHost");
        };
        _showStatus();
        _host->setFocus(Qt::OtherFocusReason);
        return false;
    }
    SendSettings values;
    values.host = host;
    values.port = _port->value();
    values.framing = _framing->currentData().toString();
    // Seconds to whole milliseconds, clamped to 1 ms through 24 hours; e.g. 2.5 s gives 2500.
    values.timeoutMs =
            std::clamp<qint64>(qRound64(_timeout->value() * 1000.0), 1, qint64(24) * 3600 * 1000);
    values.tls = _tls->isChecked();
    values.serverCa = _tlsPaths[0].field->text();
    values.clientCertificate = _tlsPaths[1].field->text();
    values.clientKey = _tlsPaths[2].field->text();
    // The save's outcome comes back through the callback; the run does not wait for it.
    _settings.saveSend(values, this, [this](const Outcome<Done> &saved) {
        // The run goes on either way; the operator learns the target will not survive a restart.
        if (saved.ok() && !saved.value().notWritten.isEmpty())
            Q_EMIT statusMessage(l10n::text("settingsNotWritten") + QStringLiteral(": ") +
                                         saved.value().notWritten,
                                 standardMessageMs);
    });

    options.host = values.host;
    options.port = quint16(values.port);
    // Any framing other than unframed is sent as MLLP.
    options.framing = values.framing == SendSettings::unframed ? SendOptions::Framing::Unframed
                                                               : SendOptions::Framing::Mllp;
    options.timeoutMs = int(values.timeoutMs);
    // Without TLS, options.tls is left unset; with it, the three paths are passed as typed, empty
    // ones included.
    if (values.tls) {
        TlsClientSettings tls;
        tls.serverCa = values.serverCa;
        tls.certificate = values.clientCertificate;
        tls.key = values.clientKey;
        options.tls = tls;
    }
    return true;
}

// --- source -----------------------------------------------------------------------------------

void SendPage::loadPackets(const QList<std::shared_ptr<const Packet>> &packets, Replay replay)
{
    // Null packets are dropped, so the source label and count give the packets kept.
    _packets.clear();
    for (const std::shared_ptr<const Packet> &packet : packets) {
        if (packet)
            _packets.append(packet);
    }
    QString preview;
    for (const std::shared_ptr<const Packet> &packet : std::as_const(_packets)) {
        if (preview.size() >= maxShownText)
            break;
        if (!preview.isEmpty())
            preview += QStringLiteral("\n\n");
        // Only the part shown is made into text.
        const qsizetype room = maxShownText - preview.size();
        // Each packet adds its raw text cut to the room left; the loop stops once the preview
        // reaches maxShownText.
        preview +=
                packet->rawText().visit([room](auto text) { return text.left(room).toString(); });
    }
    // The caller's replay choice is set in the box, which the state then shows for packets.
    _replay->setCurrentIndex(int(replay));
    _showSource(Source::Packets, preview);
}

void SendPage::loadFiles(const QStringList &paths)
{
    // An empty list, such as a cancelled dialog, keeps the current source.
    if (paths.isEmpty())
        return;
    // Entries may be folders as well as files: _openFolder passes a folder.
    _paths = paths;
    QString preview;
    for (const QString &path : paths) {
        if (preview.size() >= maxShownText)
            break;
        preview += QDir::toNativeSeparators(path) + QLatin1Char('\n');
    }
    _showSource(Source::Files, preview);
}

void SendPage::pasteText(const QString &text)
{
    // Text within maxEditorPaste goes into the editor at its cursor; larger text is held as UTF-8
    // bytes and only its beginning is shown.
    if (text.size() <= maxEditorPaste) {
        useEditor();
        _editor->insertPlainText(text);
        return;
    }
    // Held as UTF-8, the same bytes _makeSource would take from typed text.
    _pasted = text.toUtf8();
    // The beginning, to its last whole line.
    QString preview = text.left(maxShownText);
    // Cuts at the last CR or LF; e.g. "MSH|a\rPID|b" becomes "MSH|a". Text with no line end, or
    // one only at position 0, is kept whole.
    const qsizetype lineEnd = std::max(preview.lastIndexOf(u'\r'), preview.lastIndexOf(u'\n'));
    if (lineEnd > 0)
        preview.truncate(lineEnd);
    _showSource(Source::Pasted, preview);
}

void SendPage::useEditor()
{
    // Already in the editor: nothing changes, not even focus.
    if (_source == Source::Editor)
        return;
    // The other sources are dropped; the typed document is kept, so what was typed before comes
    // back.
    _pasted.clear();
    _paths.clear();
    _packets.clear();
    _showSource(Source::Editor, QString());
    _editor->setFocus(Qt::OtherFocusReason);
}

void SendPage::_openFiles()
{
    const QStringList paths =
            _chooseFiles ? _chooseFiles(this, l10n::text("sendOpenFiles")) : QStringList();
    loadFiles(paths);
}

void SendPage::_openFolder()
{
    const QString folder =
            _chooseFolder ? _chooseFolder(this, l10n::text("sendOpenFolder")) : QString();
    if (!folder.isEmpty())
        loadFiles({folder});
}

// Makes `source` current. For the other sources the preview document gets the text and the editor
// shows it read-only; the editor source brings back the typed document, editable. The count and
// state follow.
void SendPage::_showSource(Source source, const QString &preview)
{
    _source = source;
    const bool editor = source == Source::Editor;
    if (!editor) {
        _preview->setPlainText(preview);
        _preview->setModified(false);
    }
    // Swapping documents leaves the typed text as it was.
    _editor->setDocument(editor ? _typed : _preview);
    _editor->setReadOnly(!editor);
    _sayTheSource();
    _recount();
    _applyState();
}

// Says what is loaded: the paste's size, or how many files or packets; the editor needs no label.
void SendPage::_sayTheSource()
{
    switch (_source) {
    case Source::Editor:
        _sourceLabel->clear();
        break;
    case Source::Pasted:
        _sourceLabel->setText(l10n::text("sendSourcePasted").arg(sendPageSize(_pasted.size())));
        break;
    case Source::Files:
        _sourceLabel->setText(l10n::text("sendSourceFiles").arg(_paths.size()));
        break;
    case Source::Packets:
        _sourceLabel->setText(l10n::text("sendSourcePackets").arg(_packets.size()));
        break;
    }
    _sourceLabel->setAccessibleName(_sourceLabel->text());
}

// --- counting ---------------------------------------------------------------------------------

void SendPage::_recount()
{
    // Drops every count under way (the pause, the editor walk and the counter's work) before
    // starting one for the current source, so that only this one can land.
    _count.reset();
    _countDebounce->stop();
    _countStepTimer->stop();
    _countBlock = QTextBlock();
    _counter->cancel();
    // Exact bytes keeps line ends as given; otherwise they become CR. The editor count below does
    // not use it.
    const MessageSplitter::LineEnds lineEnds = _exactBytes->isChecked()
            ? MessageSplitter::LineEnds::AsGiven
            : MessageSplitter::LineEnds::ToCr;
    switch (_source) {
    case Source::Editor:
        _countSoFar = 0;
        _countBlock = _typed->begin();
        // The first slice runs now; _countEditorStep continues itself through _countStepTimer.
        _countEditorStep();
        return;
    case Source::Pasted:
        // The paste and the files are counted by the message counter, whose counted signal sets
        // _count later.
        _counter->count({{QString(), _pasted}}, lineEnds);
        break;
    case Source::Files: {
        QList<FileSource::Entry> entries;
        for (const QString &path : std::as_const(_paths))
            entries.append({path, std::nullopt});
        _counter->count(entries, lineEnds);
        break;
    }
    case Source::Packets:
        // A packet is one message.
        _count = _packets.size();
        break;
    }
    // For the paste and the files, _count is still empty here, so the line reads "counting" until
    // the counter answers.
    _showCount();
}

// Walks the typed document's blocks, adding up their MSH lines, and yields after
// sendPageCountSliceMs. _count stays empty until the walk reaches the end, so the line shows
// "counting" meanwhile.
void SendPage::_countEditorStep()
{
    QElapsedTimer slice;
    slice.start();
    int blocks = 0;
    while (_countBlock.isValid()) {
        _countSoFar += sendPageHeaders(_countBlock.text());
        _countBlock = _countBlock.next();
        // The clock is read only every 256 blocks, to keep the check cheap against the walk
        // itself.
        if (++blocks % 256 == 0 && slice.elapsed() >= sendPageCountSliceMs) {
            _countStepTimer->start();
            _showCount();
            return;
        }
    }
    _count = _countSoFar;
    _showCount();
}

// Example: 3 messages with a repeat of 5 read as 3, 5 and 15 in the repeated text; a repeat of 1
// shows only the count.
void SendPage::_showCount()
{
    QString text;
    if (!_count) {
        text = l10n::text("sendCounting");
    } else if (*_count == 0) {
        text = l10n::text("sendCountNone");
    } else if (_repeat->value() == 1) {
        text = l10n::text("sendCount").arg(*_count);
    } else {
        text = l10n::text("sendCountRepeated")
                       .arg(*_count)
                       .arg(_repeat->value())
                       .arg(*_count * _repeat->value());
    }
    // An unchanged text leaves the label and its accessible name untouched.
    if (text == _countLabel->text())
        return;
    _countLabel->setText(text);
    _countLabel->setAccessibleName(text);
}

// --- the run ----------------------------------------------------------------------------------

bool SendPage::isRunning() const
{
    return _sender->isRunning();
}

SendPage::Replay SendPage::replay() const
{
    // With no item current (-1), the replay reads as Off.
    return Replay(std::clamp(_replay->currentIndex(), 0, 3));
}

// Builds what the sender reads: the editor's text as UTF-8 bytes taken now, the paste's bytes, or
// the file paths read by FileSource with the chosen line ends; packets go as they are, with no
// line-end choice.
std::unique_ptr<SendSource> SendPage::_makeSource() const
{
    const MessageSplitter::LineEnds lineEnds = _exactBytes->isChecked()
            ? MessageSplitter::LineEnds::AsGiven
            : MessageSplitter::LineEnds::ToCr;
    QList<FileSource::Entry> entries;
    switch (_source) {
    case Source::Editor:
        // Held as bytes and split as it is sent, like a file.
        entries.append({QString(), _typed->toPlainText().toUtf8()});
        break;
    case Source::Pasted:
        entries.append({QString(), _pasted});
        break;
    case Source::Files:
        for (const QString &path : _paths)
            entries.append({path, std::nullopt});
        break;
    case Source::Packets:
        // Packets take a list source that keeps their own bytes.
        return ListSource::fromPackets(_packets);
    }
    return std::make_unique<FileSource>(std::move(entries), lineEnds);
}

// Starts a run with the page's settings. The guard repeats the Send button's enabled state for the
// Ctrl+Return shortcut.
void SendPage::sendNow()
{
    if (isRunning() || _export || !_targetLoaded)
        return;
    SendOptions options;
    if (!_storeTarget(options))
        return;
    options.repeat = _repeat->value();
    options.intervalMs = _interval->value();
    options.inFlight = _inFlight->value();
    options.freshHeader = _freshHeader->isChecked();
    // Replay applies to packets alone: Off keeps the typed interval, RealTime and TenTimes set a
    // replay speed, and Fastest sends with no interval.
    if (_source == Source::Packets) {
        switch (replay()) {
        case Replay::Off:
            break;
        case Replay::RealTime:
            options.replaySpeed = 1;
            break;
        case Replay::TenTimes:
            options.replaySpeed = 10;
            break;
        case Replay::Fastest:
            options.intervalMs = 0;
            break;
        }
    }
    // Each run starts with no problems listed or counted.
    _problems.clear();
    _problemCount = 0;
    _runTotal.reset();
    // The total is known only with a count that fits times the repeat; e.g. 3 messages repeated
    // 1000 times give 3000. The repeat field keeps the divisor at 1 or more.
    if (_count && *_count <= std::numeric_limits<qint64>::max() / options.repeat)
        _runTotal = *_count * options.repeat;
    const QString target = options.host.contains(u':')
            ? QStringLiteral("[%1]:%2").arg(options.host).arg(options.port)
            : QStringLiteral("%1:%2").arg(options.host).arg(options.port);
    _runText = [target] {
        return l10n::text("sendStatusRunning").arg(target);
    };
    std::unique_ptr<SendSource> source = _makeSource();
    // The sender starts inside the model's reset callback, with the source moved into it.
    _model->reset([&] { _sender->start(std::move(source), options); });
    // Invalidated so the first frame shows the summary at once; -1 makes the progress redraw even
    // at zero results.
    _sinceSummary.invalidate();
    _shownResults = -1;
    // Taken before _frame, whose _applyState disables the Send button.
    const bool hadFocus = _sendButton->hasFocus();
    _frame();
    // The keyboard stays on the run: from Send now to Stop, and back when it ends.
    if (hadFocus)
        _stopButton->setFocus(Qt::OtherFocusReason);
}

// Stops the run; its end arrives through the finished signal.
void SendPage::stop()
{
    _sender->stop();
}

void SendPage::_onResult()
{
    // A result only schedules a frame; many results within one interval share it.
    _scheduleFrame();
}

void SendPage::_onProblem(const SourceProblem &problem)
{
    // Every problem is counted; only the first sendPageListedProblems are kept for the status.
    ++_problemCount;
    if (_problems.size() < sendPageListedProblems)
        _problems.append(problem);
    _scheduleFrame();
}

void SendPage::_onFinished(SendEnd end)
{
    // Said at each showing, in the language in force then.
    _runText = [end, detail = _sender->endDetail()] {
        // The end and the sender's detail are captured now; only the wording is looked up at each
        // showing.
        switch (end) {
        case SendEnd::Completed:
            return l10n::text("sendStatusDone");
        case SendEnd::Stopped:
            return l10n::text("stopped");
        case SendEnd::ConnectionFailed:
            return l10n::text("sendStatusEnded").arg(detail);
        case SendEnd::NothingToSend:
            return l10n::text("sendNothingToSend");
        case SendEnd::TlsSetupFailed:
            return l10n::text("sendStatusTlsSetup").arg(detail);
        }
        return QString();
    };
    // As in sendNow, the focus is read before _frame changes what is enabled.
    const bool hadFocus = _stopButton->hasFocus();
    _frame();
    if (hadFocus)
        _sendButton->setFocus(Qt::OtherFocusReason);
    Q_EMIT runFinished(end);
}

// Runs _frame at most once per frameIntervalMs: while a frame is pending, further calls do
// nothing.
void SendPage::_scheduleFrame()
{
    if (_framePending)
        return;
    _framePending = true;
    // With no frame yet, the elapsed time counts as a full interval, so the timer fires at once; a
    // frame 30 ms ago waits the interval less 30 ms.
    const qint64 elapsed = _sinceFrame.isValid() ? _sinceFrame.elapsed() : frameIntervalMs;
    _frameTimer->start(int(std::max<qint64>(0, frameIntervalMs - elapsed)));
}

// Catches the model up with the sender and redraws progress, summary, status and enabled state.
// Called through the timer and directly after a start, an end and a language change; each call
// cancels any pending timer.
void SendPage::_frame()
{
    _framePending = false;
    _frameTimer->stop();
    _sinceFrame.start();
    const bool running = isRunning();
    // The newest row stays in view until the operator picks one.
    const bool follow = !_table->selectionModel()->hasSelection();
    // Whether to follow is decided before the model catches up, from the selection as it stood.
    _model->catchUp();
    const int results = _model->rowCount();
    // The table scrolls to the newest row only when rows came in and nothing is selected.
    if (follow && results > 0 && results != _shownResults)
        _table->scrollToBottom();

    if (results != _shownResults || !running) {
        _shownResults = results;
        // The progress bar takes ints, so a larger total counts as unknown. Running with an
        // unknown total gives a 0 to 0 range, the busy bar; e.g. a total of 10 with 4 results
        // shows 4 of 10.
        const bool known = _runTotal && *_runTotal <= std::numeric_limits<int>::max();
        if (running && !known)
            _progress->setRange(0, 0);
        else
            _progress->setRange(0, known ? std::max(1, int(*_runTotal)) : std::max(1, results));
        // After a run with no known total, the range is the result count itself, so the bar ends
        // full; the floor of 1 keeps a zero-result run from reading as busy.
        _progress->setValue(results);
        const QString said = known ? l10n::text("sendProgressOf").arg(results).arg(*_runTotal)
                                   : QString::number(results);
        _progress->setFormat(known ? said : QStringLiteral("%v"));
        _progress->setAccessibleName(l10n::text("sendProgressName") + QStringLiteral(": ") + said);
    }
    // While running, the summary is redrawn at most once per summaryIntervalMs; when not running,
    // at every frame.
    if (!running || !_sinceSummary.isValid() || _sinceSummary.elapsed() >= summaryIntervalMs) {
        _showSummary();
        _sinceSummary.start();
    }
    _showStatus();
    _applyState();
}

void SendPage::_showSummary()
{
    // Joins the sent count, each code's count, the unanswered count and any nonzero extras with a
    // middle dot; no results give an empty line.
    const SendResults &results = _sender->results();
    QString text;
    if (!results.isEmpty()) {
        const SendSummary summary = results.summary();
        QStringList parts {l10n::text("sendSummarySent").arg(summary.sent)};
        // A result with no code is counted under its own text rather than as an empty code.
        for (const auto &[code, count] : summary.codes)
            parts.append(code.isEmpty() ? l10n::text("sendSummaryNoCode").arg(count)
                                        : QStringLiteral("%1 %2").arg(count).arg(
                                                  QString::fromLatin1(code)));
        if (summary.otherCodes > 0)
            parts.append(l10n::text("sendSummaryOtherCodes").arg(summary.otherCodes));
        parts.append(l10n::text("sendSummaryUnanswered").arg(summary.unanswered));
        if (summary.notHl7 > 0)
            parts.append(l10n::text("sendSummaryNotHl7").arg(summary.notHl7));
        if (summary.tooLarge > 0)
            parts.append(l10n::text("sendSummaryTooLarge").arg(summary.tooLarge));
        if (summary.mismatches > 0)
            parts.append(l10n::text("sendSummaryMismatch").arg(summary.mismatches));
        if (summary.p50Us)
            parts.append(l10n::text("sendSummaryPercentile")
                                 .arg(50)
                                 .arg(sendLatencyText(*summary.p50Us)));
        if (summary.p95Us)
            parts.append(l10n::text("sendSummaryPercentile")
                                 .arg(95)
                                 .arg(sendLatencyText(*summary.p95Us)));
        if (_sender->reconnects() > 0)
            parts.append(l10n::text("sendSummaryReconnects").arg(_sender->reconnects()));
        if (_sender->extraAnswers() > 0)
            parts.append(l10n::text("sendSummaryExtra").arg(_sender->extraAnswers()));
        text = parts.join(QStringLiteral(" · "));
    }
    // An unchanged summary is not set again.
    if (text == _summary->text())
        return;
    _summary->setText(text);
    _summary->setAccessibleName(text);
}

void SendPage::_showStatus()
{
    // The lines: the unreadable-TLS warning, the run's text, then problems.
    QStringList lines;
    if (_tlsUnread)
        lines.append(l10n::text("sendTlsUnread"));
    if (_runText)
        lines.append(_runText());
    QStringList problems;
    for (const SourceProblem &problem : std::as_const(_problems))
        problems.append(sendPageProblem(problem));
    // Example: 7 problems show 4 lines here and a further line counting 3 more.
    lines.append(problems.mid(0, sendPageShownProblems));
    if (_problemCount > sendPageShownProblems)
        lines.append(l10n::text("sendMoreProblems").arg(_problemCount - sendPageShownProblems));
    const QString shown = lines.join(QLatin1Char('\n'));
    if (shown == _status->text())
        return;
    _status->setText(shown);
    _status->setAccessibleName(shown);
    // The tooltip lists every kept problem, up to sendPageListedProblems.
    _status->setToolTip(problems.join(QLatin1Char('\n')));
    _status->setVisible(!shown.isEmpty());
    // The status reads in the error colour while there are problems or the TLS choice could not be
    // read. Colour and visibility change only with the text.
    const bool trouble = _problemCount > 0 || _tlsUnread;
    QPalette palette = _status->palette();
    palette.setColor(QPalette::WindowText,
                     trouble ? errorRed : this->palette().color(QPalette::WindowText));
    _status->setPalette(palette);
}

void SendPage::_applyState()
{
    // Run settings are locked while running; the source controls follow the current source.
    const bool running = isRunning();
    const bool packets = _source == Source::Packets;
    for (QWidget *widget : std::initializer_list<QWidget *> {_host, _port, _framing, _timeout, _tls,
                                                             _repeat, _inFlight, _freshHeader})
        widget->setEnabled(!running);
    // The TLS file rows show only while TLS is checked.
    _tlsRows->setVisible(_tls->isChecked());
    _tlsRows->setEnabled(!running);
    // Packets go with their exact bytes; their spacing may be the one they came with.
    _exactBytes->setEnabled(!running && !packets);
    _replay->setEnabled(!running && packets);
    // The spacing they were received with is a choice for packets alone.
    _replayLabel->setVisible(packets);
    _replay->setVisible(packets);
    // The interval is locked while packets replay with a speed of their own, or as fast as
    // possible.
    _interval->setEnabled(!running && !(packets && replay() != Replay::Off));
    _useEditorButton->setVisible(_source != Source::Editor);
    _sourceLabel->setVisible(_source != Source::Editor);
    // Send needs the target loaded and no export under way, as sendNow checks.
    _sendButton->setEnabled(!running && !_export && _targetLoaded);
    _stopButton->setEnabled(running);
    // Export needs results, no run and no export already building.
    _exportButton->setEnabled(!running && !_export && !_sender->results().isEmpty());
}

// Shows the selected result's sent bytes and answer, each cut to maxShownText, or clears both
// panes when nothing is selected.
void SendPage::_showSelected()
{
    // The selected row: the view's current row alone is not one the operator picked.
    const QModelIndexList selected = _table->selectionModel()->selectedRows();
    // The table allows a single selection, so the first selected row is the one.
    const int row = selected.isEmpty() ? -1 : selected.first().row();
    const SendResults &results = _sender->results();
    // A row beyond the results, or none, clears both panes and their titles.
    if (row < 0 || row >= results.size()) {
        _sentTitle->setText(l10n::text("sendSentText"));
        _answerTitle->setText(l10n::text("sendAnswerText"));
        _sentText->clear();
        _answerText->clear();
        _sentText->setPlaceholderText(QString());
        _answerText->setPlaceholderText(QString());
    } else {
        const SendResult result = results.at(row);
        const QByteArray sent = _sender->sentText(row);
        // Titles a pane, adding the shown and whole sizes when the text is longer than
        // maxShownText.
        const auto title = [](const char *key, qint64 total) {
            QString text = l10n::text(key);
            if (total > maxShownText)
                text += QStringLiteral(" (") +
                        l10n::text("sendShownPart")
                                .arg(sendPageSize(maxShownText), sendPageSize(total)) +
                        QLatin1Char(')');
            return text;
        };
        // An empty sent text shows a placeholder saying it is unavailable.
        _sentTitle->setText(title("sendSentText", sent.size()));
        _sentText->setPlainText(sendPageText(
                QByteArrayView(sent).first(std::min<qsizetype>(sent.size(), maxShownText))));
        _sentText->setPlaceholderText(sent.isEmpty() ? l10n::text("sendSentUnavailable")
                                                     : QString());
        _answerTitle->setText(title("sendAnswerText", result.answerSize));
        _answerText->setPlainText(
                sendPageText(result.answer.first(std::min(result.answer.size(), maxShownText))));
        QString missing;
        // An empty answer with a nonzero size was not kept, and its size is said; with no size,
        // the result's outcome is said.
        if (result.answer.isEmpty())
            missing = result.answerSize > 0
                    ? l10n::text("sendAnswerNotKept").arg(sendPageSize(result.answerSize))
                    : l10n::text(sendOutcomeKey(result.outcome));
        _answerText->setPlaceholderText(missing);
    }
    _sentText->setAccessibleName(_sentTitle->text());
    _answerText->setAccessibleName(_answerTitle->text());
}

// --- export -----------------------------------------------------------------------------------

void SendPage::_exportCsv()
{
    // Builds the results as CSV here, in slices on the event loop, then hands the bytes to the
    // file writer; while the build runs, Send and Export are disabled.
    if (isRunning() || _export || _sender->results().isEmpty())
        return;
    // Built a slice at a time here, where the results live, then written by the file writer.
    _export = std::make_unique<CsvBuild>();
    // The header goes first; the rows follow from the first step.
    _export->bytes = SendResultsCsv::header();
    _applyState();
    // The first slice runs now; the rest follow through _exportTimer.
    _exportStep();
}

// Appends rows in slices of sendPageExportSlice from _export->next, yielding after
// sendPageExportSliceMs while rows remain; a reset _export makes a late timer call do nothing.
void SendPage::_exportStep()
{
    if (!_export)
        return;
    const SendResults &results = _sender->results();
    QElapsedTimer slice;
    slice.start();
    // sendNow refuses while an export is set, so no new run can reset the results during the
    // build.
    while (_export->next < results.size()) {
        const qsizetype to = std::min(_export->next + sendPageExportSlice, results.size());
        SendResultsCsv::appendRows(results, _export->next, to, _export->bytes);
        _export->next = to;
        // The timer is started only when rows remain.
        if (_export->next < results.size() && slice.elapsed() >= sendPageExportSliceMs) {
            _exportTimer->start();
            return;
        }
    }
    // The bytes are moved out before the build state is reset; the buttons come back before the
    // file is written.
    QByteArray bytes = std::move(_export->bytes);
    _export.reset();
    _applyState();
    // The writer's outcome arrives in the callback: a status message with the path or the error,
    // then exportFinished.
    _files.saveSendResultsCsv(std::move(bytes), this, [this](const Outcome<QString> &path) {
        if (path.ok())
            Q_EMIT statusMessage(l10n::text("savedTo") + QStringLiteral(": ") + path.value(),
                                 standardMessageMs);
        else
            Q_EMIT statusMessage(l10n::text("exportFailed") + QStringLiteral(": ") + path.error(),
                                 standardMessageMs);
        Q_EMIT exportFinished(path);
    });
}

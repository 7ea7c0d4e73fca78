#pragma once

#include "services/file_service.h"
#include "services/sender.h"

#include <QElapsedTimer>
#include <QList>
#include <QStringList>
#include <QTextBlock>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AppServices;
class KeyboardSplitter;
class MessageCounter;
class Packet;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableView;
class QTextDocument;
class QTimer;
class SendResultsModel;
class SettingsService;

// The page that sends: the target (host, port, framing, timeout, TLS with its files), the
// messages (typed or pasted into the editor, files and folders read as they are sent, or packets
// loaded from the list with their exact bytes), how to send them (repeat, interval or the
// received spacing, a fresh header, the bytes exactly as given), and the run's results: a table
// over the sender's results, the sent text and the answer of the selected row side by side, a
// summary line and a CSV export into the Documents folder.
//
// A thin face over the core's Sender, which it owns: Send now stores the target and starts a run,
// Stop ends it. The run goes on the window's event loop and never waits; the table, the progress
// and the summary catch up at most once per frame, so a fast run never holds the window.
class SendPage final : public QWidget
{
    Q_OBJECT
public:
    // Where the messages come from.
    enum class Source {
        Editor,  // the editor's text, in UTF-8, its lines ending in LF as typed
        Pasted,  // a paste too large for the editor, held as pasted; its beginning is shown
        Files,   // files and folders, read as they are sent
        Packets, // packets from the list: their exact bytes, in the order loaded
    };
    // The spacing of loaded packets.
    enum class Replay {
        Off,      // the interval
        RealTime, // the gaps between their received times
        TenTimes, // those gaps divided by ten
        Fastest,  // none: each as soon as the one before was answered
    };

    // A paste past this many characters is held aside instead of going into the editor, whose
    // document would take seconds over a few megabytes.
    static constexpr qsizetype maxEditorPaste = qsizetype(128) * 1024;
    // The most of a message, an answer or a preview the page shows (the bytes sent are whole).
    static constexpr qsizetype maxShownText = qsizetype(64) * 1024;
    static constexpr int frameIntervalMs = 16;
    // While a run lasts the summary, which sorts the latencies, is said at most this often.
    static constexpr int summaryIntervalMs = 250;

    // `services` must outlive the page.
    explicit SendPage(AppServices &services, QWidget *parent = nullptr);
    ~SendPage() override;

    // The messages to send are `packets`, in the order given, with their exact bytes; `replay`
    // sets their spacing. A run in progress goes on with what it had.
    void loadPackets(const QList<std::shared_ptr<const Packet>> &packets,
                     Replay replay = Replay::Off);
    // The messages to send come from these files and folders, read as they are sent.
    void loadFiles(const QStringList &paths);
    // As a paste into the editor: a text past maxEditorPaste is held aside and sent as pasted.
    void pasteText(const QString &text);
    // Back to the editor's text (kept while another source was in use).
    void useEditor();

    // As the buttons: store the target and start a run; end it.
    void sendNow();
    void stop();

    Source source() const { return _source; }
    // Messages one pass of the source gives; none while they are being counted.
    std::optional<qint64> messageCount() const { return _count; }
    Replay replay() const;
    Sender &sender() { return *_sender; }
    bool isRunning() const;
    SendResultsModel *resultsModel() const { return _model; }
    // The stored target has reached the fields (Send now waits for it).
    bool isTargetLoaded() const { return _targetLoaded; }
    // True between a change of the run and the frame that shows it.
    bool framePending() const { return _framePending; }

    // Ask the operator for a file (a TLS file), files, or a folder; empty when cancelled. Dialogs
    // unless others are given (a test answers without a modal dialog).
    using FileChooser =
            std::function<QString(QWidget *parent, const QString &title, const QString &current)>;
    using FilesChooser = std::function<QStringList(QWidget *parent, const QString &title)>;
    using FolderChooser = std::function<QString(QWidget *parent, const QString &title)>;
    void setChoosers(FileChooser file, FilesChooser files, FolderChooser folder);

Q_SIGNALS:
    // A short message for the window's status bar, shown for `milliseconds`.
    void statusMessage(const QString &text, int milliseconds);
    // The stored target was read and shown (or the defaults, when it could not be read).
    void targetLoaded();
    // A run ended and the page shows its end.
    void runFinished(SendEnd end);
    // An export completed: the file's path, or why it could not be written.
    void exportFinished(const Outcome<QString> &path);

protected:
    void changeEvent(QEvent *event) override;

private:
    struct PathRow
    {
        const char *key = nullptr;
        QLabel *label = nullptr;
        QLineEdit *field = nullptr;
        QPushButton *choose = nullptr;
    };

    void _buildLayout();
    QWidget *_buildTarget();
    QWidget *_buildSourcePane();
    QWidget *_buildResultsPane();
    void _retranslate();
    void _loadTarget();
    void _choosePath(PathRow &row);
    void _openFiles();
    void _openFolder();
    void _showSource(Source source, const QString &preview);
    void _sayTheSource();

    void _recount();
    void _countEditorStep();
    void _showCount();

    bool _storeTarget(SendOptions &options);
    std::unique_ptr<SendSource> _makeSource() const;
    void _onResult();
    void _onProblem(const SourceProblem &problem);
    void _onFinished(SendEnd end);
    void _scheduleFrame();
    void _frame();
    void _applyState();
    void _showSummary();
    void _showStatus();
    void _showSelected();
    void _exportCsv();
    void _exportStep();

    SettingsService &_settings;
    FileService _files;
    Sender *_sender = nullptr;
    SendResultsModel *_model = nullptr;
    MessageCounter *_counter = nullptr;

    FileChooser _chooseFile;
    FilesChooser _chooseFiles;
    FolderChooser _chooseFolder;

    Source _source = Source::Editor;
    QByteArray _pasted;
    QStringList _paths;
    QList<std::shared_ptr<const Packet>> _packets;

    // The count of the source's messages, and the walk that counts the editor's lines.
    std::optional<qint64> _count;
    QTextBlock _countBlock;
    qint64 _countSoFar = 0;
    QTimer *_countDebounce = nullptr;
    QTimer *_countStepTimer = nullptr;

    bool _targetLoaded = false;
    bool _tlsUnread = false;
    std::optional<qint64> _runTotal; // messages the run sends, when known
    // What the status line says about the run, in the language in force when it is shown.
    std::function<QString()> _runText;
    QList<SourceProblem> _problems; // the first ones the run met
    qsizetype _problemCount = 0;

    // The export being built, a slice of rows per turn of the event loop.
    struct CsvBuild
    {
        QByteArray bytes;
        qsizetype next = 0;
    };
    std::unique_ptr<CsvBuild> _export;
    QTimer *_exportTimer = nullptr;

    bool _framePending = false;
    QTimer *_frameTimer = nullptr;
    QElapsedTimer _sinceFrame;
    QElapsedTimer _sinceSummary;
    int _shownResults = -1;

    QTextDocument *_typed = nullptr;   // the editor's own text
    QTextDocument *_preview = nullptr; // what another source shows in its place

    QLabel *_hostLabel = nullptr;
    QLineEdit *_host = nullptr;
    QLabel *_portLabel = nullptr;
    QSpinBox *_port = nullptr;
    QLabel *_framingLabel = nullptr;
    QComboBox *_framing = nullptr;
    QLabel *_timeoutLabel = nullptr;
    QDoubleSpinBox *_timeout = nullptr;
    QCheckBox *_tls = nullptr;
    QWidget *_tlsRows = nullptr;
    PathRow _tlsPaths[3];

    QPushButton *_openFilesButton = nullptr;
    QPushButton *_openFolderButton = nullptr;
    QLabel *_sourceLabel = nullptr;
    QPushButton *_useEditorButton = nullptr;
    QPlainTextEdit *_editor = nullptr;
    QLabel *_countLabel = nullptr;
    QCheckBox *_freshHeader = nullptr;
    QCheckBox *_exactBytes = nullptr;

    QLabel *_repeatLabel = nullptr;
    QSpinBox *_repeat = nullptr;
    QLabel *_intervalLabel = nullptr;
    QSpinBox *_interval = nullptr;
    QLabel *_inFlightLabel = nullptr;
    QSpinBox *_inFlight = nullptr;
    QLabel *_replayLabel = nullptr;
    QComboBox *_replay = nullptr;
    QPushButton *_sendButton = nullptr;
    QPushButton *_stopButton = nullptr;
    QProgressBar *_progress = nullptr;
    QLabel *_status = nullptr;
    QLabel *_summary = nullptr;
    QPushButton *_exportButton = nullptr;
    KeyboardSplitter *_splitter = nullptr;
    KeyboardSplitter *_resultsSplitter = nullptr;
    QTableView *_table = nullptr;
    QLabel *_sentTitle = nullptr;
    QPlainTextEdit *_sentText = nullptr;
    QLabel *_answerTitle = nullptr;
    QPlainTextEdit *_answerText = nullptr;
};

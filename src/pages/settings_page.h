#pragma once

#include "services/file_service.h"
#include "services/settings_service.h"

#include <QString>
#include <QWidget>

#include <array>
#include <functional>

class AppServices;
class Diagnostics;
class HistoryStore;

class QCheckBox;
class QKeyEvent;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

// The second page: edits and saves address, port, protocol with TLS and its files, auto-ACK with
// its mode and its answer faults, language and the history's switch and limits, and shows the
// auto-log file's path and the history file's path and size, with a way to delete the history.
// Choosing a language switches the interface at once, before saving. Save (the button, Enter in a
// field, Ctrl+S) first checks the address and the port: a wrong one is said beside its field and
// nothing is saved until it is right.
class SettingsPage : public QWidget
{
    Q_OBJECT
public:
    // `services` must outlive the page.
    SettingsPage(AppServices &services, std::function<void(const QString &locale)> onLocaleChange,
                 QWidget *parent = nullptr);
    ~SettingsPage() override;

    // Asks the operator for an existing file: `title` names what is asked for, `current` is the
    // path the field holds now. An empty answer (cancelled) leaves the field as it is.
    using FileChooser =
            std::function<QString(QWidget *parent, const QString &title, const QString &current)>;
    // A file dialog unless another chooser is given (a test answers without a modal dialog).
    void setFileChooser(FileChooser chooser) { _chooseFile = std::move(chooser); }
    // Asks the operator to confirm `question`; true: go ahead.
    using Confirmer = std::function<bool(QWidget *parent, const QString &question)>;
    // A message box unless another is given (a test answers without a modal dialog).
    void setConfirmer(Confirmer confirmer) { _confirm = std::move(confirmer); }
    // The history whose file the page shows and deletes; none: the history's file row stays
    // empty and its buttons disabled. `history` must outlive the page.
    void setHistory(HistoryStore *history);

    // Checks the fields and, when they are right, saves them (completing with `saveFinished`);
    // false, saving nothing, when a field is wrong (its message shows beside it).
    bool save();
    // True while the page shows values other than those it loaded or last saved.
    bool hasUnsavedEdits() const;

Q_SIGNALS:
    // A short message for the window's status bar, shown for `milliseconds`.
    void statusMessage(const QString &text, int milliseconds);

protected:
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

Q_SIGNALS:
    // The stored settings were read once the page was made: `applied` says whether address, port,
    // protocol, language and Auto ACK reached the fields (a failed read of one applies none of
    // them; the other keys never stop them).
    void settingsLoaded(bool applied);
    // A save completed: `stored` is false when the store could not be loaded and nothing was
    // written (no message then); otherwise its message has been shown.
    void saveFinished(bool stored);

private:
    void _buildUi();
    QWidget *_buildLogPanel();
    void _retranslate();
    // Shows `_protocol`, `_tls`, `_language`, `_autoAck`, `_ackMode` and `_logFilePath` in their
    // widgets.
    void _applyState();
    QWidget *_buildTlsRows();
    QWidget *_buildFaultRows();
    void _choosePath(int row);

    void _loadSettings();
    void _loadLogPath();
    void _saveSettings();
    bool _checkFields();
    void _showFieldError(QLabel *label, QLineEdit *field, const QString &message);
    // What the page's values are now, to compare with those last loaded or saved.
    QStringList _shownValues() const;
    void _showAckModeNote();
    void _copyLogPath();
    void _openLogFolder();
    QWidget *_buildHistoryPanel();
    // Shows the history file's path and size as they are now.
    void _showHistoryFile();
    void _deleteHistory();

    std::function<void(const QString &locale)> _onLocaleChange;
    SettingsService &_settingsService;
    Diagnostics &_diagnostics; // where a folder no opener took is noted
    FileService _fileService;

    FileChooser _chooseFile;
    Confirmer _confirm;
    HistoryStore *_historyStore = nullptr;

    // The defaults until the stored values are loaded.
    QString _protocol = SettingsService::defaults().protocol.value();
    bool _tls = SettingsService::defaults().tls.value();
    QString _language = SettingsService::defaults().language.value();
    bool _autoAck = SettingsService::defaults().autoAck.value();
    AckMode _ackMode = SettingsService::defaults().ackMode.value();
    bool _history = SettingsService::defaults().history.value();
    qint64 _historyDays = SettingsService::defaults().historyDays.value();
    qint64 _historyMaxMb = SettingsService::defaults().historyMaxMb.value();
    QString _logFilePath;
    QStringList _savedValues;

    QLabel *_title = nullptr;
    QLabel *_ipLabel = nullptr;
    QLineEdit *_ipController = nullptr;
    QLabel *_ipError = nullptr;
    QLabel *_portLabel = nullptr;
    QLineEdit *_portController = nullptr;
    QLabel *_portError = nullptr;
    QLabel *_protocolLabel = nullptr;
    QComboBox *_protocolBox = nullptr;
    QCheckBox *_tlsBox = nullptr;
    // The certificate, the private key and the client CA, in that order.
    struct PathRow
    {
        const char *key = nullptr;
        QLabel *label = nullptr;
        QLineEdit *field = nullptr;
        QPushButton *choose = nullptr;
    };
    std::array<PathRow, 3> _tlsPaths;
    QCheckBox *_autoAckBox = nullptr;
    QLabel *_udpNote = nullptr;
    QLabel *_autoAckSubtitle = nullptr;
    QLabel *_ackModeLabel = nullptr;
    QComboBox *_ackModeBox = nullptr;
    QLabel *_ackModeNote = nullptr;
    // Answer faults, for testing a sender: enabled while Auto ACK is ticked.
    QGroupBox *_faultGroup = nullptr;
    QLabel *_faultHint = nullptr;
    QLabel *_faultDelayLabel = nullptr;
    QSpinBox *_faultDelayBox = nullptr;
    QLabel *_faultLabel = nullptr;
    QComboBox *_faultBox = nullptr;
    QLabel *_faultEveryLabel = nullptr;
    QSpinBox *_faultEveryBox = nullptr;
    QLabel *_languageLabel = nullptr;
    QComboBox *_languageBox = nullptr;
    QLabel *_logFileHeading = nullptr;
    QLabel *_logPathLabel = nullptr;
    QPushButton *_copyLogPathButton = nullptr;
    QPushButton *_openLogFolderButton = nullptr;
    QLabel *_historyHeading = nullptr;
    QCheckBox *_historyBox = nullptr;
    QLabel *_historyDaysLabel = nullptr;
    QSpinBox *_historyDaysBox = nullptr;
    QLabel *_historyMaxMbLabel = nullptr;
    QSpinBox *_historyMaxMbBox = nullptr;
    QLabel *_historyNote = nullptr;
    QLabel *_historyFileLabel = nullptr;
    QLabel *_historyPathLabel = nullptr;
    QLabel *_historySizeLabel = nullptr;
    QPushButton *_historyCopyPathButton = nullptr;
    QPushButton *_deleteHistoryButton = nullptr;
    QPushButton *_saveButton = nullptr;
};

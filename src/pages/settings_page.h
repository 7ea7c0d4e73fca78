#pragma once

#include "services/file_service.h"
#include "services/settings_service.h"

#include <QString>
#include <QWidget>

#include <array>
#include <functional>

class AppServices;

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The second page: edits and saves address, port, protocol with TLS and its files, auto-ACK with
// its mode and language, and shows the auto-log file's path. Choosing a language switches the
// interface at once, before saving.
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

Q_SIGNALS:
    // A short message for the window's status bar, shown for `milliseconds`.
    void statusMessage(const QString &text, int milliseconds);

protected:
    void changeEvent(QEvent *event) override;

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
    void _choosePath(int row);

    void _loadSettings();
    void _loadLogPath();
    void _saveSettings();
    void _copyLogPath();
    void _openLogFolder();

    std::function<void(const QString &locale)> _onLocaleChange;
    SettingsService &_settingsService;
    FileService _fileService;

    FileChooser _chooseFile;

    // The defaults until the stored values are loaded.
    QString _protocol = SettingsService::defaults().protocol.value();
    bool _tls = SettingsService::defaults().tls.value();
    QString _language = SettingsService::defaults().language.value();
    bool _autoAck = SettingsService::defaults().autoAck.value();
    AckMode _ackMode = SettingsService::defaults().ackMode.value();
    QString _logFilePath;

    QLabel *_title = nullptr;
    QLabel *_ipLabel = nullptr;
    QLineEdit *_ipController = nullptr;
    QLabel *_portLabel = nullptr;
    QLineEdit *_portController = nullptr;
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
    QLabel *_autoAckSubtitle = nullptr;
    QLabel *_ackModeLabel = nullptr;
    QComboBox *_ackModeBox = nullptr;
    QLabel *_languageLabel = nullptr;
    QComboBox *_languageBox = nullptr;
    QLabel *_logFileHeading = nullptr;
    QLabel *_logPathLabel = nullptr;
    QPushButton *_copyLogPathButton = nullptr;
    QPushButton *_openLogFolderButton = nullptr;
    QPushButton *_saveButton = nullptr;
};

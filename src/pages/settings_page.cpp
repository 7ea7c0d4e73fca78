#include "pages/settings_page.h"

#include "l10n/app_localizations.h"
#include "pages/auto_log_path.h"
#include "pages/page_frame.h"
#include "pages/port_text.h"
#include "pages/short_message.h"
#include "pages/tinted_icon.h"
#include "services/app_services.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <memory>
#include <utility>

namespace {

// A label above its field, the two kept together.
QWidget *labelled(QLabel *label, QWidget *field)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    label->setBuddy(field);
    column->addWidget(label);
    column->addWidget(field);
    return box;
}

QString coloredButtonStyle(const char *color, const char *pressed)
{
    return QStringLiteral("QPushButton { background: %1; color: white; border: none;"
                          " border-radius: 6px; padding: 8px 12px; }"
                          "QPushButton:pressed { background: %2; }"
                          "QPushButton:focus { border: 2px solid palette(highlight); }"
                          "QPushButton:disabled { background: #bdbdbd; color: #eeeeee; }")
            .arg(QString::fromLatin1(color), QString::fromLatin1(pressed));
}

// The string-table key of a mode's entry in the drop-down.
const char *ackModeEntryKey(AckMode mode)
{
    switch (mode) {
    case AckMode::Fixed:
        break;
    case AckMode::Accept:
        return "ackModeAccept";
    case AckMode::Validate:
        return "ackModeValidate";
    case AckMode::Reject:
        return "ackModeReject";
    }
    return "ackModeFixed";
}

} // namespace

SettingsPage::SettingsPage(AppServices &services,
                           std::function<void(const QString &locale)> onLocaleChange,
                           QWidget *parent)
    : QWidget(parent)
    , _onLocaleChange(std::move(onLocaleChange))
    , _settingsService(services.settings())
    , _fileService(services.fileWriter(), services.environment())
    , _chooseFile([](QWidget *parent, const QString &title, const QString &current) {
        return QFileDialog::getOpenFileName(parent, title, current);
    })
{
    _buildUi();
    _retranslate();
    _applyState();
    _loadSettings();
    _loadLogPath();
}

SettingsPage::~SettingsPage() = default;

void SettingsPage::_buildUi()
{
    const PageFrame frame = makePageFrame(this, QStringLiteral("settingsTitle"));
    _title = frame.title;
    QScrollArea *scroll = frame.scroll;

    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);

    _ipLabel = new QLabel;
    _ipController = new QLineEdit;
    _ipController->setObjectName(QStringLiteral("ipField"));
    column->addWidget(labelled(_ipLabel, _ipController));

    // Meant for digits, but any text is accepted; saving reads it leniently.
    _portLabel = new QLabel;
    _portController = new QLineEdit;
    _portController->setObjectName(QStringLiteral("portField"));
    column->addWidget(labelled(_portLabel, _portController));

    _protocolLabel = new QLabel;
    _protocolBox = new QComboBox;
    _protocolBox->setObjectName(QStringLiteral("protocolBox"));
    _protocolBox->addItem(QStringLiteral("TCP"));
    _protocolBox->addItem(QStringLiteral("UDP"));
    connect(_protocolBox, &QComboBox::activated, this, [this](int index) {
        _protocol = _protocolBox->itemText(index);
        _applyState();
    });
    column->addWidget(labelled(_protocolLabel, _protocolBox));
    column->addWidget(_buildTlsRows());

    auto *ackRow = new QWidget;
    auto *ackColumn = new QVBoxLayout(ackRow);
    ackColumn->setContentsMargins(0, 0, 0, 0);
    ackColumn->setSpacing(2);
    _autoAckBox = new QCheckBox;
    _autoAckBox->setObjectName(QStringLiteral("autoAckBox"));
    // Only the indicator and the title react to a click: keep the box as wide as they are.
    _autoAckBox->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    connect(_autoAckBox, &QCheckBox::clicked, this, [this](bool checked) {
        _autoAck = checked;
        _applyState();
    });
    _autoAckSubtitle = new QLabel;
    _autoAckSubtitle->setObjectName(QStringLiteral("autoAckSubtitle"));
    _autoAckSubtitle->setWordWrap(true);
    QPalette subtle = _autoAckSubtitle->palette();
    subtle.setColor(QPalette::WindowText, subtle.color(QPalette::PlaceholderText));
    _autoAckSubtitle->setPalette(subtle);
    // Line the subtitle up with the title text, past the tick box's indicator.
    _autoAckSubtitle->setContentsMargins(
            _autoAckBox->style()->pixelMetric(QStyle::PM_IndicatorWidth) +
                    _autoAckBox->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing),
            0, 0, 0);
    ackColumn->addWidget(_autoAckBox);
    ackColumn->addWidget(_autoAckSubtitle);
    column->addWidget(ackRow);

    // The answer auto-ACK writes; the entries' data is the stored text of each mode.
    _ackModeLabel = new QLabel;
    _ackModeBox = new QComboBox;
    _ackModeBox->setObjectName(QStringLiteral("ackModeBox"));
    for (AckMode mode : {AckMode::Fixed, AckMode::Accept, AckMode::Validate, AckMode::Reject})
        _ackModeBox->addItem(QString(), ackModeText(mode));
    connect(_ackModeBox, &QComboBox::activated, this, [this](int index) {
        _ackMode = ackModeFromText(_ackModeBox->itemData(index).toString());
        _applyState();
    });
    column->addWidget(labelled(_ackModeLabel, _ackModeBox));

    _languageLabel = new QLabel;
    _languageBox = new QComboBox;
    _languageBox->setObjectName(QStringLiteral("languageBox"));
    _languageBox->addItem(QStringLiteral("English"), QStringLiteral("en"));
    _languageBox->addItem(QStringLiteral("Türkçe"), QStringLiteral("tr"));
    connect(_languageBox, &QComboBox::activated, this, [this](int index) {
        _language = _languageBox->itemData(index).toString();
        _applyState();
        // The interface switches now; the choice is stored only by Save.
        if (_onLocaleChange)
            _onLocaleChange(_language);
    });
    column->addWidget(labelled(_languageLabel, _languageBox));

    column->addSpacing(8);
    column->addWidget(_buildLogPanel());

    column->addSpacing(8);
    _saveButton = new QPushButton;
    _saveButton->setObjectName(QStringLiteral("saveButton"));
    _saveButton->setFixedHeight(48);
    _saveButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(_saveButton, &QPushButton::clicked, this, &SettingsPage::_saveSettings);
    column->addWidget(_saveButton);
    column->addStretch(1);

    scroll->setWidget(body);
}

QWidget *SettingsPage::_buildTlsRows()
{
    auto *box = new QWidget;
    auto *rows = new QVBoxLayout(box);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    _tlsBox = new QCheckBox;
    _tlsBox->setObjectName(QStringLiteral("tlsBox"));
    _tlsBox->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    connect(_tlsBox, &QCheckBox::clicked, this, [this](bool checked) {
        _tls = checked;
        _applyState();
    });
    rows->addWidget(_tlsBox);

    const char *const keys[] = {"tlsCertificate", "tlsKey", "tlsClientCa"};
    for (int i = 0; i < int(_tlsPaths.size()); ++i) {
        PathRow &row = _tlsPaths[i];
        const QString name = QString::fromLatin1(keys[i]);
        row.key = keys[i];
        row.label = new QLabel;
        row.field = new QLineEdit;
        row.field->setObjectName(name + QStringLiteral("Field"));
        row.choose = new QPushButton;
        row.choose->setObjectName(name + QStringLiteral("Choose"));
        connect(row.choose, &QPushButton::clicked, this, [this, i] { _choosePath(i); });
        auto *line = new QWidget;
        auto *lineLayout = new QHBoxLayout(line);
        lineLayout->setContentsMargins(0, 0, 0, 0);
        lineLayout->setSpacing(8);
        lineLayout->addWidget(row.field, 1);
        lineLayout->addWidget(row.choose);
        rows->addWidget(labelled(row.label, line));
        // The label's buddy is the text field, not the row around it.
        row.label->setBuddy(row.field);
    }
    return box;
}

void SettingsPage::_choosePath(int row)
{
    PathRow &path = _tlsPaths[row];
    const QString chosen =
            _chooseFile ? _chooseFile(this, path.label->text(), path.field->text()) : QString();
    if (!chosen.isEmpty())
        path.field->setText(QDir::toNativeSeparators(chosen));
}

QWidget *SettingsPage::_buildLogPanel()
{
    auto *panel = new QFrame;
    panel->setObjectName(QStringLiteral("logPanel"));
    panel->setStyleSheet(
            QStringLiteral("QFrame#logPanel { background: #e3f2fd; border: 1px solid #90caf9;"
                           " border-radius: 8px; }"
                           "QFrame#logPathBox { background: white; border: 1px solid #bbdefb;"
                           " border-radius: 4px; }"
                           "QLabel { color: #212121; background: transparent; }"));
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);

    auto *heading = new QHBoxLayout;
    heading->setSpacing(8);
    auto *folderIcon = new QLabel;
    folderIcon->setPixmap(
            tintedIcon(QStringLiteral("folder"), QColor(0x15, 0x65, 0xc0), 20).pixmap(20, 20));
    heading->addWidget(folderIcon);
    _logFileHeading = new QLabel;
    QFont bold = _logFileHeading->font();
    bold.setBold(true);
    _logFileHeading->setFont(bold);
    heading->addWidget(_logFileHeading, 1);
    column->addLayout(heading);

    auto *pathBox = new QFrame;
    pathBox->setObjectName(QStringLiteral("logPathBox"));
    auto *pathLayout = new QVBoxLayout(pathBox);
    pathLayout->setContentsMargins(8, 8, 8, 8);
    _logPathLabel = new QLabel;
    _logPathLabel->setObjectName(QStringLiteral("logPathLabel"));
    _logPathLabel->setTextFormat(Qt::PlainText);
    _logPathLabel->setWordWrap(true);
    _logPathLabel->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                           Qt::TextSelectableByKeyboard);
    // A long path without blanks must not widen the page.
    _logPathLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _logPathLabel->setMinimumWidth(40);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    _logPathLabel->setFont(mono);
    pathLayout->addWidget(_logPathLabel);
    column->addWidget(pathBox);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    _copyLogPathButton = new QPushButton;
    _copyLogPathButton->setObjectName(QStringLiteral("copyLogPathButton"));
    // White drawings on the coloured buttons.
    _copyLogPathButton->setIcon(tintedIcon(QStringLiteral("copy"), Qt::white, 16));
    _copyLogPathButton->setStyleSheet(coloredButtonStyle("#43a047", "#2e7d32"));
    connect(_copyLogPathButton, &QPushButton::clicked, this, &SettingsPage::_copyLogPath);
    _openLogFolderButton = new QPushButton;
    _openLogFolderButton->setObjectName(QStringLiteral("openLogFolderButton"));
    _openLogFolderButton->setIcon(tintedIcon(QStringLiteral("open-folder"), Qt::white, 16));
    _openLogFolderButton->setStyleSheet(coloredButtonStyle("#fb8c00", "#ef6c00"));
    connect(_openLogFolderButton, &QPushButton::clicked, this, &SettingsPage::_openLogFolder);
    // Equal widths whatever the texts.
    for (QPushButton *button : {_copyLogPathButton, _openLogFolderButton}) {
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        buttons->addWidget(button, 1);
    }
    column->addLayout(buttons);
    return panel;
}

void SettingsPage::_retranslate()
{
    _title->setText(l10n::text("settings"));
    _ipLabel->setText(l10n::text("ip"));
    _portLabel->setText(l10n::text("port"));
    _protocolLabel->setText(l10n::text("protocol"));
    _tlsBox->setText(l10n::text("tls"));
    _tlsBox->setAccessibleName(l10n::text("tls"));
    for (PathRow &row : _tlsPaths) {
        row.label->setText(l10n::text(row.key));
        row.field->setAccessibleName(l10n::text(row.key));
        row.choose->setText(l10n::text("choose"));
        // Three buttons read the same; the description tells which file each one picks.
        row.choose->setAccessibleName(l10n::text("choose"));
        row.choose->setAccessibleDescription(l10n::text(row.key));
    }
    _autoAckBox->setText(l10n::text("autoAck"));
    _autoAckSubtitle->setText(l10n::text("sendAckForIncoming"));
    // Read as one line, as the home page's buttons are, with the subtitle as its description.
    _autoAckBox->setAccessibleName(
            l10n::text("autoAck").replace(QLatin1Char('\n'), QLatin1Char(' ')));
    _autoAckBox->setAccessibleDescription(l10n::text("sendAckForIncoming"));
    _ackModeLabel->setText(l10n::text("ackMode"));
    _ackModeBox->setAccessibleName(l10n::text("ackMode"));
    for (int i = 0; i < _ackModeBox->count(); ++i)
        _ackModeBox->setItemText(
                i,
                l10n::text(ackModeEntryKey(ackModeFromText(_ackModeBox->itemData(i).toString()))));
    _languageLabel->setText(l10n::text("language"));
    _logFileHeading->setText(l10n::text("logFile"));
    _copyLogPathButton->setText(l10n::text("copy"));
    _openLogFolderButton->setText(l10n::text("open"));
    _saveButton->setText(l10n::text("save"));
    _logPathLabel->setText(_logFilePath.isEmpty() ? l10n::text("loading") : _logFilePath);
}

void SettingsPage::_applyState()
{
    _protocolBox->setCurrentIndex(qMax(0, _protocolBox->findText(_protocol)));
    // TLS is for the TCP listener only; its files matter only while it is on. A disabled
    // choice is kept and saved as shown.
    const bool tcp = _protocol == u"TCP";
    _tlsBox->setChecked(_tls);
    _tlsBox->setEnabled(tcp);
    for (PathRow &row : _tlsPaths) {
        row.label->setEnabled(tcp && _tls);
        row.field->setEnabled(tcp && _tls);
        row.choose->setEnabled(tcp && _tls);
    }
    _languageBox->setCurrentIndex(qMax(0, _languageBox->findData(_language)));
    _autoAckBox->setChecked(_autoAck);
    _ackModeBox->setCurrentIndex(qMax(0, _ackModeBox->findData(ackModeText(_ackMode))));
    // The mode matters only while answers are sent.
    _ackModeLabel->setEnabled(_autoAck);
    _ackModeBox->setEnabled(_autoAck);
    const bool known = !_logFilePath.isEmpty();
    _logPathLabel->setText(known ? _logFilePath : l10n::text("loading"));
    _copyLogPathButton->setEnabled(known);
    _openLogFolderButton->setEnabled(known);
}

void SettingsPage::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        _retranslate();
    QWidget::changeEvent(event);
}

void SettingsPage::_loadSettings()
{
    _settingsService.load(this, [this](const StoredSettings &stored) {
        // A failed read of any of the page's first five keys applies none of them.
        const bool applied = stored.ip.ok() && stored.port.ok() && stored.protocol.ok() &&
                stored.language.ok() && stored.autoAck.ok();
        if (applied) {
            _ipController->setText(stored.ip.value());
            _portController->setText(QString::number(stored.port.value()));
            // A stored value that no entry matches shows, and is saved again, as the entry the
            // program acts on: anything but "TCP" listens on UDP, and the interface resolves an
            // unknown language to English.
            _protocol = stored.protocol.value() == u"TCP" ? QStringLiteral("TCP")
                                                          : QStringLiteral("UDP");
            _language = AppLocalizations::resolve(stored.language.value());
            _autoAck = stored.autoAck.value();
        }
        // The keys added beside them never stop them: one that cannot be read shows its default
        // (an unknown mode has already been read as Fixed, the answer sent for it), except that a
        // TLS choice that cannot be read shows as on, so that a Save never turns TLS off unseen.
        if (stored.storeLoaded) {
            _ackMode = stored.orDefault(&StoredSettings::ackMode);
            _tls = !stored.tls.ok() || stored.tls.value();
            _tlsPaths[0].field->setText(stored.orDefault(&StoredSettings::tlsCertificate));
            _tlsPaths[1].field->setText(stored.orDefault(&StoredSettings::tlsKey));
            _tlsPaths[2].field->setText(stored.orDefault(&StoredSettings::tlsClientCa));
        }
        _applyState();
        Q_EMIT settingsLoaded(applied);
    });
}

void SettingsPage::_loadLogPath()
{
    loadAutoLogPath(_fileService, this, [this](const QString &path) {
        _logFilePath = path;
        _applyState();
    });
}

void SettingsPage::_saveSettings()
{
    // The values are written in order; when the store cannot be loaded nothing is written and
    // nothing is said. Values that hold in memory but did not reach the disk are saved all the
    // same, and the operator is told so instead of "Save".
    PageSettings values;
    values.ip = _ipController->text();
    values.port = parsePortText(_portController->text());
    values.protocol = _protocol;
    values.language = _language;
    values.autoAck = _autoAck;
    values.ackMode = _ackMode;
    values.tls = _tls;
    values.tlsCertificate = _tlsPaths[0].field->text();
    values.tlsKey = _tlsPaths[1].field->text();
    values.tlsClientCa = _tlsPaths[2].field->text();
    _settingsService.save(values, this, [this](const Outcome<Done> &saved) {
        if (!saved.ok()) {
            Q_EMIT saveFinished(false);
            return;
        }
        const QString &notWritten = saved.value().notWritten;
        if (notWritten.isEmpty())
            Q_EMIT statusMessage(l10n::text("save"), standardMessageMs);
        else
            Q_EMIT statusMessage(l10n::text("settingsNotWritten") + QStringLiteral(": ") +
                                         notWritten,
                                 standardMessageMs);
        Q_EMIT saveFinished(true);
    });
}

void SettingsPage::_copyLogPath()
{
    if (!_logFilePath.isEmpty())
        Q_EMIT statusMessage(copyLogPath(_logFilePath), copyConfirmationMs);
}

void SettingsPage::_openLogFolder()
{
    openLogFolder(_fileService, this);
}

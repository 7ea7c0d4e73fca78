/*
 * Builds and runs the settings page: listener address, port and protocol, TLS files, automatic
 * acknowledgement mode and answer faults, interface language, and panels for the log file and the
 * history file, with a Save bar below. Some choices live in member fields (protocol, TLS,
 * auto-ACK, mode, language, history and its limits) that the handlers change and `_applyState`
 * pushes into the widgets. Others are read straight from their widgets. Construction builds the
 * widgets, translates them, applies the state and records a snapshot of the shown values. It then
 * starts loading the stored settings and the log path, and their callbacks apply the state again
 * and, for the settings, take a new snapshot. Save checks the address and port and writes a
 * PageSettings through the settings service. On success it records the snapshot that
 * hasUnsavedEdits compares against. The history panel reflects the optional store given to
 * setHistory.
 */
#include "pages/settings_page.h"

#include "l10n/app_localizations.h"
#include "pages/auto_log_path.h"
#include "pages/colors.h"
#include "pages/page_frame.h"
#include "pages/port_text.h"
#include "pages/short_message.h"
#include "pages/tinted_icon.h"
#include "pages/widget_parts.h"
#include "services/answer_faults.h"
#include "services/app_services.h"
#include "services/history_store.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QShowEvent>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>

#include <limits>
#include <algorithm>
#include <memory>
#include <utility>

namespace {

// A label above its field, the two kept together, and below them `note` when given.
QWidget *labelled(QLabel *label, QWidget *field, QLabel *note = nullptr)
{
    // The wrapper widget lets the caller place the label, field and note as one item in any
    // layout.
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    // The buddy lets the label's mnemonic move keyboard focus to the field.
    label->setBuddy(field);
    column->addWidget(label);
    column->addWidget(field);
    if (note)
        column->addWidget(note);
    return box;
}

// A line under a field in a small grey text (or, for an error, red), hidden while empty.
QLabel *makeNote(const QString &objectName, bool error = false)
{
    QLabel *note = makePlainLabel(objectName, nullptr, 12);
    note->setWordWrap(true);
    QPalette palette = note->palette();
    // A plain note borrows the palette's placeholder colour, so it stays subdued in any theme.
    palette.setColor(QPalette::WindowText,
                     error ? errorRed : palette.color(QPalette::PlaceholderText));
    note->setPalette(palette);
    // Hidden at first: _showFieldError shows an error only with a message, and the mode note is
    // shown by its builder.
    note->hide();
    return note;
}

// The string-table key of a mode's one-line description.
const char *ackModeNoteKey(AckMode mode)
{
    // Fixed breaks out to the return after the switch, so a value outside the four cases also gets
    // the Fixed note.
    switch (mode) {
    case AckMode::Fixed:
        break;
    case AckMode::Accept:
        return "ackModeAcceptNote";
    case AckMode::Validate:
        return "ackModeValidateNote";
    case AckMode::Reject:
        return "ackModeRejectNote";
    }
    return "ackModeFixedNote";
}

QString coloredButtonStyle(const char *color, const char *pressed)
{
    // `color` is the normal background and `pressed` the pressed one. The focus border keeps
    // keyboard focus visible on a coloured button, and a disabled button turns grey.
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
    // The same pattern as ackModeNoteKey: Fixed and any unmatched value end at the return after
    // the switch.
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
    , _diagnostics(services.diagnostics())
    , _fileService(services.fileWriter(), services.environment())
    , _chooseFile([](QWidget *parent, const QString &title, const QString &current) {
        // File choosing goes through this stored function; _choosePath calls it only when it is
        // set, and an empty result means nothing was chosen.
        return QFileDialog::getOpenFileName(parent, title, current);
    })
    , _confirm([](QWidget *parent, const QString &question) {
        // No is the default button, so only an explicit Yes confirms the deletion.
        return QMessageBox::question(parent, l10n::text("deleteHistory"), question,
                                     QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    })
{
    // The widgets must exist before _retranslate and _applyState reach into them.
    _buildUi();
    _retranslate();
    _applyState();
    // A snapshot of the defaults, so the page has no unsaved edits before the stored settings
    // arrive.
    _savedValues = _shownValues();
    // Its callback overwrites the state and takes the snapshot again, so loaded values count as
    // saved.
    _loadSettings();
    _loadLogPath();
}

SettingsPage::~SettingsPage() = default;

void SettingsPage::_buildUi()
{
    // The frame supplies the title and the scroll area, and installs the page's layout, which the
    // Save bar is added to further down.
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
    // A red note under the address, filled only by _checkFields and emptied as soon as the field
    // is edited.
    _ipError = makeNote(QStringLiteral("ipError"), true);
    column->addWidget(labelled(_ipLabel, _ipController, _ipError));

    // Meant for digits; Save reads the text leniently and takes a port from 1 to 65535.
    _portLabel = new QLabel;
    _portController = new QLineEdit;
    _portController->setObjectName(QStringLiteral("portField"));
    _portError = makeNote(QStringLiteral("portError"), true);
    column->addWidget(labelled(_portLabel, _portController, _portError));
    // A message beside a field goes as soon as the field is edited.
    connect(_ipController, &QLineEdit::textEdited, this,
            [this] { _showFieldError(_ipError, _ipController, QString()); });
    connect(_portController, &QLineEdit::textEdited, this,
            [this] { _showFieldError(_portError, _portController, QString()); });

    _protocolLabel = new QLabel;
    _protocolBox = new QComboBox;
    _protocolBox->setObjectName(QStringLiteral("protocolBox"));
    _protocolBox->addItem(QStringLiteral("TCP"));
    _protocolBox->addItem(QStringLiteral("UDP"));
    // activated fires only for a user's choice, so the setCurrentIndex in _applyState does not
    // call back here.
    connect(_protocolBox, &QComboBox::activated, this, [this](int index) {
        // The protocol is kept as the entry's text, and _applyState finds the entry again by that
        // text.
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
    // The field changes first, then _applyState enables or disables the mode and fault rows to
    // match.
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
    // UDP is never answered: said while UDP is chosen, when the answer settings are off.
    _udpNote = makeNote(QStringLiteral("udpNote"));
    // Indented like the subtitle, so the UDP note sits under the tick box's title too.
    _udpNote->setContentsMargins(_autoAckSubtitle->contentsMargins());
    ackColumn->addWidget(_udpNote);
    column->addWidget(ackRow);

    // The answer auto-ACK writes; the entries' data is the stored text of each mode.
    _ackModeLabel = new QLabel;
    _ackModeBox = new QComboBox;
    _ackModeBox->setObjectName(QStringLiteral("ackModeBox"));
    // Each entry's data is the mode's stored text, so lookups go through findData and never depend
    // on the order of entries.
    for (AckMode mode : {AckMode::Fixed, AckMode::Accept, AckMode::Validate, AckMode::Reject})
        _ackModeBox->addItem(QString(), ackModeText(mode));
    connect(_ackModeBox, &QComboBox::activated, this, [this](int index) {
        // The entry's stored text is turned back into a mode, and the mode note follows through
        // _applyState.
        _ackMode = ackModeFromText(_ackModeBox->itemData(index).toString());
        _applyState();
    });
    _ackModeNote = makeNote(QStringLiteral("ackModeNote"));
    // Unlike the error notes, the mode note is always visible.
    _ackModeNote->show();
    column->addWidget(labelled(_ackModeLabel, _ackModeBox, _ackModeNote));
    column->addWidget(_buildFaultRows());

    _languageLabel = new QLabel;
    _languageBox = new QComboBox;
    _languageBox->setObjectName(QStringLiteral("languageBox"));
    // Language names are written in their own language and never translated. The data is the
    // locale code handed to _onLocaleChange and saved.
    _languageBox->addItem(QStringLiteral("English"), QStringLiteral("en"));
    _languageBox->addItem(QStringLiteral("Türkçe"), QStringLiteral("tr"));
    connect(_languageBox, &QComboBox::activated, this, [this](int index) {
        // The box's data is the locale code, so _language holds a code such as "en" and not the
        // visible name.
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
    column->addWidget(_buildHistoryPanel());

    column->addStretch(1);
    // Only the body scrolls; the Save bar is added beside the scroll area.
    scroll->setWidget(body);

    // Save stands below the scrolling fields, always in view.
    auto *saveBar = new QFrame;
    saveBar->setObjectName(QStringLiteral("saveBar"));
    // The rule above the Save bar uses the palette's mid colour, so it follows the theme.
    saveBar->setStyleSheet(
            QStringLiteral("QFrame#saveBar { border-top: 1px solid palette(mid); }"));
    auto *saveLayout = new QVBoxLayout(saveBar);
    saveLayout->setContentsMargins(16, 12, 16, 12);
    _saveButton = new QPushButton;
    _saveButton->setObjectName(QStringLiteral("saveButton"));
    _saveButton->setFixedHeight(48);
    // Expanding horizontally makes Save as wide as the bar, at a fixed 48 px height.
    _saveButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(_saveButton, &QPushButton::clicked, this, &SettingsPage::save);
    saveLayout->addWidget(_saveButton);
    // This relies on the frame having given the page a box layout; Save goes below the scroll
    // area, outside it.
    static_cast<QBoxLayout *>(layout())->addWidget(saveBar);
    auto *saveShortcut = new QShortcut(QKeySequence::Save, this);
    // The platform's Save key works while focus is anywhere inside this page, and not while
    // another page has focus.
    saveShortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(saveShortcut, &QShortcut::activated, this, &SettingsPage::save);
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

    // Each key is both the string-table key of the row's label and the prefix of its object names.
    // Their order must match _tlsPaths, which load and save read as certificate, key, client CA.
    // The loop runs to _tlsPaths.size(), so this table must have at least that many entries.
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
        // The index, not a reference to the row, is captured, and each button opens the chooser
        // for its own row.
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

QWidget *SettingsPage::_buildFaultRows()
{
    _faultGroup = new QGroupBox;
    _faultGroup->setObjectName(QStringLiteral("answerFaultsGroup"));
    auto *rows = new QVBoxLayout(_faultGroup);
    rows->setSpacing(8);
    _faultHint = new QLabel;
    _faultHint->setWordWrap(true);
    rows->addWidget(_faultHint);

    _faultDelayLabel = new QLabel;
    _faultDelayBox = new QSpinBox;
    _faultDelayBox->setObjectName(QStringLiteral("faultDelayBox"));
    // From 0 to AnswerFaults::maxDelayMs, stepping 100 ms per arrow press.
    _faultDelayBox->setRange(0, AnswerFaults::maxDelayMs);
    _faultDelayBox->setSingleStep(100);
    _faultDelayBox->setSuffix(QStringLiteral(" ms"));
    rows->addWidget(labelled(_faultDelayLabel, _faultDelayBox));

    // The entries' data is the stored text of each fault.
    _faultLabel = new QLabel;
    _faultBox = new QComboBox;
    _faultBox->setObjectName(QStringLiteral("faultBox"));
    // As with the modes, each entry's data is the fault's stored text, and lookups go through
    // findData.
    for (AnswerFault fault :
         {AnswerFault::None, AnswerFault::NoAnswer, AnswerFault::Close, AnswerFault::WrongControlId,
          AnswerFault::Split, AnswerFault::Unframed})
        _faultBox->addItem(QString(), answerFaultText(fault));
    // Only the enabled state of the "every" row depends on this choice; the fault itself is read
    // from the box when saving and when taking a snapshot.
    connect(_faultBox, &QComboBox::activated, this, [this] { _applyState(); });
    rows->addWidget(labelled(_faultLabel, _faultBox));

    _faultEveryLabel = new QLabel;
    _faultEveryBox = new QSpinBox;
    _faultEveryBox->setObjectName(QStringLiteral("faultEveryBox"));
    // The range starts at 1, so zero is never offered.
    _faultEveryBox->setRange(1, std::numeric_limits<int>::max());
    rows->addWidget(labelled(_faultEveryLabel, _faultEveryBox));
    return _faultGroup;
}

void SettingsPage::_choosePath(int row)
{
    PathRow &path = _tlsPaths[row];
    // The dialog's title is the row's label, and it starts at the field's current text. Without a
    // chooser, or when the dialog is cancelled, the result is empty.
    const QString chosen =
            _chooseFile ? _chooseFile(this, path.label->text(), path.field->text()) : QString();
    if (!chosen.isEmpty())
        path.field->setText(QDir::toNativeSeparators(chosen));
}

QWidget *SettingsPage::_buildLogPanel()
{
    auto *panel = new QFrame;
    panel->setObjectName(QStringLiteral("logPanel"));
    // The panel has fixed light colours, so its labels are forced to dark text on a transparent
    // background whatever the theme.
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
    // A folder icon, tinted dark blue and drawn at 20 px to match the bold heading beside it.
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
    // Plain text, so a path is never read as markup.
    _logPathLabel->setTextFormat(Qt::PlainText);
    _logPathLabel->setWordWrap(true);
    _logPathLabel->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                           Qt::TextSelectableByKeyboard);
    // A long path without blanks must not widen the page.
    _logPathLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // With the Ignored policy the label could shrink to nothing; 40 px keeps part of the path
    // visible.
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
        // An ignored width hint plus equal stretch splits the row in half.
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        buttons->addWidget(button, 1);
    }
    column->addLayout(buttons);
    return panel;
}

QWidget *SettingsPage::_buildHistoryPanel()
{
    auto *panel = new QFrame;
    panel->setObjectName(QStringLiteral("historyPanel"));
    panel->setFrameShape(QFrame::StyledPanel);
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);

    _historyHeading = new QLabel;
    QFont bold = _historyHeading->font();
    bold.setBold(true);
    _historyHeading->setFont(bold);
    column->addWidget(_historyHeading);

    _historyBox = new QCheckBox;
    _historyBox->setObjectName(QStringLiteral("historyBox"));
    _historyBox->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    connect(_historyBox, &QCheckBox::clicked, this, [this](bool checked) {
        _history = checked;
        _applyState();
    });
    column->addWidget(_historyBox);

    _historyDaysLabel = new QLabel;
    _historyDaysBox = new QSpinBox;
    _historyDaysBox->setObjectName(QStringLiteral("historyDaysBox"));
    // From 1 to the store's maximum. valueChanged also fires for setValue in _applyState, which
    // writes back the same clamped value the field holds.
    _historyDaysBox->setRange(1, HistoryConfig::mostDays);
    connect(_historyDaysBox, &QSpinBox::valueChanged, this,
            [this](int days) { _historyDays = days; });
    _historyMaxMbLabel = new QLabel;
    _historyMaxMbBox = new QSpinBox;
    _historyMaxMbBox->setObjectName(QStringLiteral("historyMaxMbBox"));
    _historyMaxMbBox->setRange(1, HistoryConfig::mostMaxMb);
    connect(_historyMaxMbBox, &QSpinBox::valueChanged, this,
            [this](int megabytes) { _historyMaxMb = megabytes; });
    auto *limits = new QHBoxLayout;
    limits->setSpacing(16);
    limits->addWidget(labelled(_historyDaysLabel, _historyDaysBox), 1);
    limits->addWidget(labelled(_historyMaxMbLabel, _historyMaxMbBox), 1);
    column->addLayout(limits);

    _historyNote = new QLabel;
    _historyNote->setWordWrap(true);
    column->addWidget(_historyNote);

    // The file: where it is and how large, read anew whenever the page is shown.
    _historyFileLabel = new QLabel;
    column->addWidget(_historyFileLabel);
    _historyPathLabel = new QLabel;
    _historyPathLabel->setObjectName(QStringLiteral("historyPathLabel"));
    _historyPathLabel->setTextFormat(Qt::PlainText);
    _historyPathLabel->setWordWrap(true);
    _historyPathLabel->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                               Qt::TextSelectableByKeyboard);
    _historyPathLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _historyPathLabel->setMinimumWidth(40);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    _historyPathLabel->setFont(mono);
    column->addWidget(_historyPathLabel);
    _historySizeLabel = new QLabel;
    _historySizeLabel->setObjectName(QStringLiteral("historySizeLabel"));
    column->addWidget(_historySizeLabel);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    _historyCopyPathButton = new QPushButton;
    _historyCopyPathButton->setObjectName(QStringLiteral("historyCopyPathButton"));
    // Nothing happens without a store or with an empty path. Otherwise copyLogPath's result is
    // shown as the status for copyConfirmationMs.
    connect(_historyCopyPathButton, &QPushButton::clicked, this, [this] {
        if (_historyStore && !_historyStore->filePath().isEmpty())
            Q_EMIT statusMessage(copyLogPath(_historyStore->filePath()), copyConfirmationMs);
    });
    _deleteHistoryButton = new QPushButton;
    _deleteHistoryButton->setObjectName(QStringLiteral("deleteHistoryButton"));
    // Red, since the button deletes the whole history file.
    _deleteHistoryButton->setStyleSheet(coloredButtonStyle("#e53935", "#c62828"));
    connect(_deleteHistoryButton, &QPushButton::clicked, this, &SettingsPage::_deleteHistory);
    for (QPushButton *button : {_historyCopyPathButton, _deleteHistoryButton}) {
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        buttons->addWidget(button, 1);
    }
    column->addLayout(buttons);
    return panel;
}

void SettingsPage::setHistory(HistoryStore *history)
{
    // Every connection from the old store to this page is dropped, so its cleared signal no longer
    // refreshes the panel.
    if (_historyStore)
        disconnect(_historyStore, nullptr, this, nullptr);
    _historyStore = history;
    if (_historyStore)
        connect(_historyStore, &HistoryStore::cleared, this, &SettingsPage::_showHistoryFile);
    // The panel is refreshed even for a null store: it then shows no path, "no file" and disabled
    // buttons.
    _showHistoryFile();
}

void SettingsPage::_showHistoryFile()
{
    // Without a store the path is empty, and everything below takes the no-file branch.
    const QString path = _historyStore ? _historyStore->filePath() : QString();
    _historyPathLabel->setText(path);
    _historyPathLabel->setAccessibleName(l10n::text("historyFile"));
    _historyPathLabel->setAccessibleDescription(path);
    // The file counts only when it is on disk. A non-empty path implies a store, so _historyStore
    // is set wherever its size is read.
    const bool exists = !path.isEmpty() && QFileInfo::exists(path);
    // The C locale with one decimal in traditional 1024-based units: 1536 bytes reads "1.5 KB",
    // whatever the interface language.
    _historySizeLabel->setText(exists ? l10n::text("historySize")
                                                .arg(QLocale::c().formattedDataSize(
                                                        _historyStore->fileSize(), 1,
                                                        QLocale::DataSizeTraditionalFormat))
                                      : l10n::text("historyNoFile"));
    _historySizeLabel->setAccessibleName(_historySizeLabel->text());
    // A known path can be copied before the file exists, but it can be deleted only once it does.
    _historyCopyPathButton->setEnabled(!path.isEmpty());
    _deleteHistoryButton->setEnabled(exists);
}

void SettingsPage::_deleteHistory()
{
    // With no store, no confirmation function or a No answer, nothing is deleted.
    if (!_historyStore || !_confirm || !_confirm(this, l10n::text("deleteHistoryAsk")))
        return;
    // The page is the callback's context. The labels are refreshed whether or not the deletion
    // succeeded, and a failure adds the store's error text to the status.
    _historyStore->deleteAll(this, [this](const Outcome<Done> &deleted) {
        _showHistoryFile();
        Q_EMIT statusMessage(deleted.ok() ? l10n::text("historyDeleted")
                                          : l10n::text("historyNotDeleted") + QStringLiteral(": ") +
                                             deleted.error(),
                             standardMessageMs);
    });
}

void SettingsPage::showEvent(QShowEvent *event)
{
    // The file's size can change while the page is hidden, so it is read again before the page
    // shows.
    _showHistoryFile();
    QWidget::showEvent(event);
}

void SettingsPage::_retranslate()
{
    // Every text on the page is set here, so a language switch only has to call this.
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
    // One line here: the two-line text is made for the home page's narrow buttons.
    _autoAckBox->setText(l10n::text("autoAck").replace(QLatin1Char('\n'), QLatin1Char(' ')));
    _autoAckSubtitle->setText(l10n::text("sendAckForIncoming"));
    // Read as one line, as the home page's buttons are, with the subtitle as its description.
    _autoAckBox->setAccessibleName(
            l10n::text("autoAck").replace(QLatin1Char('\n'), QLatin1Char(' ')));
    _autoAckBox->setAccessibleDescription(l10n::text("sendAckForIncoming"));
    _ackModeLabel->setText(l10n::text("ackMode"));
    _ackModeBox->setAccessibleName(l10n::text("ackMode"));
    // Each entry's text comes from its data, so this works in whatever order the entries were
    // added.
    for (int i = 0; i < _ackModeBox->count(); ++i)
        _ackModeBox->setItemText(
                i,
                l10n::text(ackModeEntryKey(ackModeFromText(_ackModeBox->itemData(i).toString()))));
    _faultGroup->setTitle(l10n::text("answerFaults"));
    _faultGroup->setAccessibleName(l10n::text("answerFaults"));
    _faultHint->setText(l10n::text("answerFaultsHint"));
    _faultDelayLabel->setText(l10n::text("faultDelay"));
    _faultDelayBox->setAccessibleName(l10n::text("faultDelay"));
    _faultLabel->setText(l10n::text("fault"));
    _faultBox->setAccessibleName(l10n::text("fault"));
    // Data that no fault parses from falls back to None's entry text.
    for (int i = 0; i < _faultBox->count(); ++i)
        _faultBox->setItemText(
                i,
                l10n::text(answerFaultKey(answerFaultFromText(_faultBox->itemData(i).toString())
                                                  .value_or(AnswerFault::None))));
    _faultEveryLabel->setText(l10n::text("faultEvery"));
    _faultEveryBox->setAccessibleName(l10n::text("faultEvery"));
    _languageLabel->setText(l10n::text("language"));
    _logFileHeading->setText(l10n::text("logFile"));
    _copyLogPathButton->setText(l10n::text("copy"));
    _openLogFolderButton->setText(l10n::text("open"));
    _historyHeading->setText(l10n::text("history"));
    _historyBox->setText(l10n::text("historyRecord"));
    _historyBox->setAccessibleName(l10n::text("historyRecord"));
    _historyDaysLabel->setText(l10n::text("historyDays"));
    _historyDaysBox->setAccessibleName(l10n::text("historyDays"));
    _historyMaxMbLabel->setText(l10n::text("historyMaxMb"));
    _historyMaxMbBox->setAccessibleName(l10n::text("historyMaxMb"));
    _historyNote->setText(l10n::text("historyAppliesAtStart"));
    _historyFileLabel->setText(l10n::text("historyFile"));
    _historyCopyPathButton->setText(l10n::text("historyCopyPath"));
    _historyCopyPathButton->setAccessibleName(l10n::text("historyCopyPath"));
    _deleteHistoryButton->setText(l10n::text("deleteHistory"));
    _deleteHistoryButton->setAccessibleName(l10n::text("deleteHistory"));
    // The history labels hold translated texts too, so they are built again.
    _showHistoryFile();
    _saveButton->setText(l10n::text("save"));
    // The tooltip names the platform's own key for Save, for example "Ctrl+S".
    _saveButton->setToolTip(l10n::text("saveTip").arg(
            QKeySequence(QKeySequence::Save).toString(QKeySequence::NativeText)));
    _logPathLabel->setText(_logFilePath.isEmpty() ? l10n::text("loading") : _logFilePath);
    _udpNote->setText(l10n::text("udpNeverAnswered"));
    _udpNote->setAccessibleName(_udpNote->text());
    // Each mode entry gets its note as a tooltip, so a user can compare the modes before choosing.
    for (int i = 0; i < _ackModeBox->count(); ++i)
        _ackModeBox->setItemData(
                i, l10n::text(ackModeNoteKey(ackModeFromText(_ackModeBox->itemData(i).toString()))),
                Qt::ToolTipRole);
    // The visible note and the box's description follow the chosen mode in the new language.
    _showAckModeNote();
    // A message beside a field is said anew in this language.
    if (!_ipError->isHidden())
        _showFieldError(_ipError, _ipController, l10n::text("ipInvalid"));
    if (!_portError->isHidden())
        _showFieldError(_portError, _portController, l10n::text("portInvalid"));
}

void SettingsPage::_showAckModeNote()
{
    // The note follows the stored choice `_ackMode`, not the entry under the pointer.
    const QString note = l10n::text(ackModeNoteKey(_ackMode));
    _ackModeNote->setText(note);
    _ackModeBox->setAccessibleDescription(note);
}

void SettingsPage::_applyState()
{
    // findText returns -1 when no entry matches, and qMax turns that into the first entry, TCP.
    _protocolBox->setCurrentIndex(qMax(0, _protocolBox->findText(_protocol)));
    // TLS is for the TCP listener only; its files matter only while it is on. A disabled
    // choice is kept and saved as shown.
    const bool tcp = _protocol == u"TCP";
    _tlsBox->setChecked(_tls);
    _tlsBox->setEnabled(tcp);
    for (PathRow &row : _tlsPaths) {
        // The file rows are usable only with TCP chosen and TLS ticked.
        row.label->setEnabled(tcp && _tls);
        row.field->setEnabled(tcp && _tls);
        row.choose->setEnabled(tcp && _tls);
    }
    _languageBox->setCurrentIndex(qMax(0, _languageBox->findData(_language)));
    _autoAckBox->setChecked(_autoAck);
    // A mode whose text matches no entry shows the first entry, Fixed.
    _ackModeBox->setCurrentIndex(qMax(0, _ackModeBox->findData(ackModeText(_ackMode))));
    // The mode matters only while answers are sent, and UDP is never answered; the choices are
    // kept and saved as shown.
    _autoAckBox->setEnabled(tcp);
    _autoAckSubtitle->setEnabled(tcp);
    // The UDP note is shown exactly while the answer settings are disabled by UDP.
    _udpNote->setVisible(!tcp);
    _ackModeLabel->setEnabled(tcp && _autoAck);
    _ackModeBox->setEnabled(tcp && _autoAck);
    _ackModeNote->setEnabled(tcp && _autoAck);
    _showAckModeNote();
    // So are the faults put into them; how often a fault comes matters only with a fault.
    _faultGroup->setEnabled(tcp && _autoAck);
    // Compared as stored texts: anything but None's text counts as a fault.
    const bool fault = _faultBox->currentData().toString() != answerFaultText(AnswerFault::None);
    _faultEveryLabel->setEnabled(fault);
    _faultEveryBox->setEnabled(fault);
    // An empty log path means it has not arrived yet: the label reads "loading" and both buttons
    // stay off.
    const bool known = !_logFilePath.isEmpty();
    _logPathLabel->setText(known ? _logFilePath : l10n::text("loading"));
    _copyLogPathButton->setEnabled(known);
    _openLogFolderButton->setEnabled(known);
    _historyBox->setChecked(_history);
    // Clamped to the box's range: a stored 0 days shows as 1.
    _historyDaysBox->setValue(int(std::clamp<qint64>(_historyDays, 1, HistoryConfig::mostDays)));
    _historyMaxMbBox->setValue(int(std::clamp<qint64>(_historyMaxMb, 1, HistoryConfig::mostMaxMb)));
    // The limits matter only while the history records.
    for (QWidget *limit :
         {static_cast<QWidget *>(_historyDaysLabel), static_cast<QWidget *>(_historyDaysBox),
          static_cast<QWidget *>(_historyMaxMbLabel), static_cast<QWidget *>(_historyMaxMbBox)})
        limit->setEnabled(_history);
}

void SettingsPage::changeEvent(QEvent *event)
{
    // The page's texts are rebuilt before the base class handles the event.
    if (event->type() == QEvent::LanguageChange)
        _retranslate();
    QWidget::changeEvent(event);
}

void SettingsPage::_loadSettings()
{
    // The settings are delivered to the callback, which uses the page as its context.
    _settingsService.load(this, [this](const StoredSettings &stored) {
        // A failed read of any of the page's first five keys applies none of them.
        const bool applied = stored.ip.ok() && stored.port.ok() && stored.protocol.ok() &&
                stored.language.ok() && stored.autoAck.ok();
        if (applied) {
            _ipController->setText(stored.ip.value());
            // The port is shown as a number in text, the form _checkFields and parsePortText read
            // back.
            _portController->setText(QString::number(stored.port.value()));
            // A stored value that no entry matches shows, and is saved again, as the entry the
            // program acts on: anything but "TCP" listens on UDP, and the interface resolves an
            // unknown language to English.
            _protocol = stored.protocol.value() == u"TCP" ? QStringLiteral("TCP")
                                                          : QStringLiteral("UDP");
            // The interface's own resolution, so the box shows the language actually in use.
            _language = AppLocalizations::resolve(stored.language.value());
            _autoAck = stored.autoAck.value();
        }
        // The keys added beside them never stop them: one that cannot be read shows its default
        // (an unknown mode has already been read as Fixed, the answer sent for it), except that a
        // TLS choice that cannot be read shows as on, so that a Save never turns TLS off unseen.
        if (stored.storeLoaded) {
            _ackMode = stored.orDefault(&StoredSettings::ackMode);
            // Unreadable reads as on; a readable value is taken as stored.
            _tls = !stored.tls.ok() || stored.tls.value();
            _tlsPaths[0].field->setText(stored.orDefault(&StoredSettings::tlsCertificate));
            _tlsPaths[1].field->setText(stored.orDefault(&StoredSettings::tlsKey));
            _tlsPaths[2].field->setText(stored.orDefault(&StoredSettings::tlsClientCa));
            _faultDelayBox->setValue(int(stored.orDefault(&StoredSettings::faultDelayMs)));
            // A fault whose text matches no entry shows the first entry, None.
            _faultBox->setCurrentIndex(qMax(0,
                                            _faultBox->findData(answerFaultText(
                                                    stored.orDefault(&StoredSettings::fault)))));
            _faultEveryBox->setValue(int(stored.orDefault(&StoredSettings::faultEvery)));
            _history = stored.orDefault(&StoredSettings::history);
            // Clamped here as well as in _applyState, so the snapshot and the next save hold
            // values within range.
            _historyDays = std::clamp<qint64>(stored.orDefault(&StoredSettings::historyDays), 1,
                                              HistoryConfig::mostDays);
            _historyMaxMb = std::clamp<qint64>(stored.orDefault(&StoredSettings::historyMaxMb), 1,
                                               HistoryConfig::mostMaxMb);
        }
        // The loaded values reach the widgets first, and only then is the snapshot taken, so
        // nothing counts as edited.
        _applyState();
        _savedValues = _shownValues();
        // Emitted whether or not the first five keys applied; the flag tells which.
        Q_EMIT settingsLoaded(applied);
    });
}

void SettingsPage::_loadLogPath()
{
    // The path arrives through the callback; until then _applyState shows "loading".
    loadAutoLogPath(_fileService, this, [this](const QString &path) {
        _logFilePath = path;
        _applyState();
    });
}

bool SettingsPage::save()
{
    // Invalid fields stop the save, and only a status message says so.
    if (!_checkFields()) {
        Q_EMIT statusMessage(l10n::text("settingsNotSaved"), standardMessageMs);
        return false;
    }
    _saveSettings();
    return true;
}

bool SettingsPage::_checkFields()
{
    // Both fields are judged before either error is shown, so both notes can appear at once.
    const bool ipRight = isListenAddress(_ipController->text());
    const bool portRight = listenPortFromText(_portController->text()).has_value();
    _showFieldError(_ipError, _ipController, ipRight ? QString() : l10n::text("ipInvalid"));
    // A valid field gets an empty message, which hides any old error.
    _showFieldError(_portError, _portController, portRight ? QString() : l10n::text("portInvalid"));
    // The keyboard goes to the first field to mend.
    if (!ipRight)
        _ipController->setFocus(Qt::OtherFocusReason);
    else if (!portRight)
        _portController->setFocus(Qt::OtherFocusReason);
    return ipRight && portRight;
}

void SettingsPage::_showFieldError(QLabel *label, QLineEdit *field, const QString &message)
{
    label->setText(message);
    label->setAccessibleName(message);
    // An empty message hides the note.
    label->setVisible(!message.isEmpty());
    // Read with the field by a screen reader.
    field->setAccessibleDescription(message);
}

QStringList SettingsPage::_shownValues() const
{
    // The snapshot behind hasUnsavedEdits. Values are compared in this order, with booleans as "1"
    // or "0". A value left out here would never count as an unsaved edit.
    return {_ipController->text(),
            _portController->text(),
            _protocol,
            _language,
            _autoAck ? QStringLiteral("1") : QStringLiteral("0"),
            ackModeText(_ackMode),
            _tls ? QStringLiteral("1") : QStringLiteral("0"),
            _tlsPaths[0].field->text(),
            _tlsPaths[1].field->text(),
            _tlsPaths[2].field->text(),
            QString::number(_faultDelayBox->value()),
            _faultBox->currentData().toString(),
            QString::number(_faultEveryBox->value()),
            _history ? QStringLiteral("1") : QStringLiteral("0"),
            QString::number(_historyDays),
            QString::number(_historyMaxMb)};
}

bool SettingsPage::hasUnsavedEdits() const
{
    // The comparison is by value: editing a field and typing back the saved text counts as no
    // edit.
    return _shownValues() != _savedValues;
}

void SettingsPage::keyPressEvent(QKeyEvent *event)
{
    // Enter in a field or on a drop-down saves; on a button it presses the button (see MyApp).
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier)) {
        save();
        // Accepted, so the key does not travel on to the parent.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SettingsPage::_saveSettings()
{
    // The values are written in order; when the store cannot be loaded nothing is written and
    // nothing is said. Values that hold in memory but did not reach the disk are saved all the
    // same, and the operator is told so instead of "Settings saved".
    const QStringList shown = _shownValues();
    PageSettings values;
    values.ip = _ipController->text();
    // _checkFields has already accepted this text, so it holds a port from 1 to 65535.
    values.port = parsePortText(_portController->text());
    values.protocol = _protocol;
    values.language = _language;
    values.autoAck = _autoAck;
    values.ackMode = _ackMode;
    values.tls = _tls;
    values.tlsCertificate = _tlsPaths[0].field->text();
    values.tlsKey = _tlsPaths[1].field->text();
    values.tlsClientCa = _tlsPaths[2].field->text();
    values.faultDelayMs = _faultDelayBox->value();
    // Data that no fault parses from is saved as None.
    values.fault =
            answerFaultFromText(_faultBox->currentData().toString()).value_or(AnswerFault::None);
    values.faultEvery = _faultEveryBox->value();
    values.history = _history;
    values.historyDays = _historyDays;
    values.historyMaxMb = _historyMaxMb;
    _settingsService.save(values, this, [this, shown](const Outcome<Done> &saved) {
        // On failure the snapshot stays as it was and only saveFinished(false) is emitted.
        if (!saved.ok()) {
            Q_EMIT saveFinished(false);
            return;
        }
        // The edits now count as saved, even if some values did not reach the disk.
        _savedValues = shown;
        const QString &notWritten = saved.value().notWritten;
        // notWritten names what stayed in memory only; empty means everything reached the disk.
        if (notWritten.isEmpty())
            Q_EMIT statusMessage(l10n::text("settingsSaved"), standardMessageMs);
        else
            Q_EMIT statusMessage(l10n::text("settingsNotWritten") + QStringLiteral(": ") +
                                         notWritten,
                                 standardMessageMs);
        Q_EMIT saveFinished(true);
    });
}

void SettingsPage::_copyLogPath()
{
    // Nothing is copied while the path is still unknown.
    if (!_logFilePath.isEmpty())
        Q_EMIT statusMessage(copyLogPath(_logFilePath), copyConfirmationMs);
}

void SettingsPage::_openLogFolder()
{
    // The folder is opened through the file service, and the diagnostics are handed along.
    openLogFolder(_fileService, this, _diagnostics);
}

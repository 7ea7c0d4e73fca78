#pragma once

#include "models/packet.h"
#include "services/file_service.h"

#include <QWidget>

#include <functional>
#include <memory>

class AppServices;
class HistoryModel;
class HistoryStore;
struct HistoryQuery;

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

// The history page: a search over every packet the history keeps, by words and filters, newest
// first, fetched a page at a time as the list is scrolled. A result opens in the detail page as a
// live packet does; Export writes the selected results (or, with none selected, those listed) in
// the home page's text or JSON form, and Send… hands them to the Send page; "Open file…" reads an
// auto-log or an export into the history.
class HistorySearchPage final : public QWidget
{
    Q_OBJECT
public:
    // `services` and `history` must outlive the page.
    HistorySearchPage(AppServices &services, HistoryStore &history, QWidget *parent = nullptr);
    ~HistorySearchPage() override;

    // Asks the operator for a file to read; an empty answer (cancelled) reads nothing.
    using FileChooser = std::function<QString(QWidget *parent, const QString &title)>;
    // A file dialog unless another chooser is given (a test answers without a modal dialog).
    void setFileChooser(FileChooser chooser) { _chooseFile = std::move(chooser); }

    HistoryModel *model() const { return _model; }
    // The query the fields and filters say now.
    HistoryQuery query() const;
    // Searches with the fields and filters as they are.
    void search();

Q_SIGNALS:
    // A result is to be shown in the detail page.
    void detailRequested(std::shared_ptr<const Packet> packet);
    // A short message for the window's status bar, shown for `milliseconds`.
    void statusMessage(const QString &text, int milliseconds);
    // These results, newest first, are to be loaded into the Send page.
    void sendRequested(const QList<std::shared_ptr<const Packet>> &newestFirst);

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void _buildUi();
    void _retranslate();
    void _showCount();
    void _openRow(int row);
    // The rows Export writes: the selected ones, or every row listed when none is.
    QList<int> _exportRows() const;
    // Loads the packets of `_exportRows()` and hands them, newest first, to `use`.
    void _withPackets(std::function<void(const QList<std::shared_ptr<const Packet>> &)> use);
    void _export(bool json);
    void _openFile();

    HistoryStore &_history;
    FileService _files;
    FileChooser _chooseFile;
    HistoryModel *_model = nullptr;
    // Why the last search failed; empty while it has not.
    QString _failure;

    QLabel *_title = nullptr;
    QLabel *_offNote = nullptr;
    QLineEdit *_searchField = nullptr;
    QPushButton *_searchButton = nullptr;
    QPushButton *_openFileButton = nullptr;
    QPushButton *_exportTxtButton = nullptr;
    QPushButton *_exportJsonButton = nullptr;
    QPushButton *_sendButton = nullptr;
    QCheckBox *_fromBox = nullptr;
    QDateTimeEdit *_fromEdit = nullptr;
    QCheckBox *_toBox = nullptr;
    QDateTimeEdit *_toEdit = nullptr;
    QLabel *_protocolLabel = nullptr;
    QComboBox *_protocolBox = nullptr;
    QLabel *_validityLabel = nullptr;
    QComboBox *_validityBox = nullptr;
    QLabel *_sourceLabel = nullptr;
    QLineEdit *_sourceField = nullptr;
    QLabel *_typeLabel = nullptr;
    QLineEdit *_typeField = nullptr;
    QLabel *_controlIdLabel = nullptr;
    QLineEdit *_controlIdField = nullptr;
    QLabel *_patientLabel = nullptr;
    QLineEdit *_patientField = nullptr;
    QLabel *_foundLabel = nullptr;
    QTableView *_table = nullptr;
};

#pragma once

#include "models/message_compare.h"

#include <QDialog>
#include <QStringList>

#include <memory>

class CompareModel;
class Packet;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

// Two messages side by side, field by field: by default only what differs, with "Show all" every
// field. The fields to ignore are edited in the view (entries such as "MSH-7", "PID-5.1" or "NTE",
// separated by commas or blanks) and apply when the operator leaves the field or presses Enter;
// whoever opens the view keeps them for the next one (`ignoredChanged`). "Copy differences" puts
// the differences on the clipboard as tab-separated text.
class CompareDialog final : public QDialog
{
    Q_OBJECT
public:
    CompareDialog(std::shared_ptr<const Packet> left, std::shared_ptr<const Packet> right,
                  QStringList ignored, QWidget *parent = nullptr);
    ~CompareDialog() override;

    const MessageComparison &comparison() const;
    const QStringList &ignored() const { return _ignored; }
    // The differences as `comparisonText` writes them: what Copy differences copies.
    QString differencesText() const;

Q_SIGNALS:
    // The operator changed the fields to ignore.
    void ignoredChanged(const QStringList &ignored);
    // A short message for the window's status bar, shown for `milliseconds`.
    void statusMessage(const QString &text, int milliseconds);

protected:
    void changeEvent(QEvent *event) override;

private:
    void _compare();
    void _takeIgnored();
    void _copyDifferences();
    void _retranslate();
    void _showSummary();

    std::shared_ptr<const Packet> _left;
    std::shared_ptr<const Packet> _right;
    QByteArray _leftBytes;
    QByteArray _rightBytes;
    QStringList _ignored;
    CompareModel *_model = nullptr;
    QLabel *_sides = nullptr;
    QLabel *_summary = nullptr;
    QCheckBox *_showAll = nullptr;
    QLabel *_ignoredLabel = nullptr;
    QLineEdit *_ignoredField = nullptr;
    QTableView *_table = nullptr;
    QPushButton *_copyButton = nullptr;
    QPushButton *_closeButton = nullptr;
};

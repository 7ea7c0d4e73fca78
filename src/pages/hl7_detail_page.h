#pragma once

#include "models/hl7_message.h"

#include <QList>
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;
class QTableWidget;
class QTextEdit;
class QToolButton;

// A full-window page over the main screen that shows one message read into header, patient,
// observations and raw text. Its back button emits `backRequested`; whoever opened the page
// closes it then.
class HL7DetailPage : public QWidget
{
    Q_OBJECT
public:
    explicit HL7DetailPage(QString rawText, QWidget *parent = nullptr);
    ~HL7DetailPage() override;

    const QString &rawText() const { return _rawText; }

Q_SIGNALS:
    void backRequested();
    // A short message for the window's status bar, shown for `milliseconds`.
    void statusMessage(const QString &text, int milliseconds);

protected:
    void changeEvent(QEvent *event) override;

private:
    QWidget *_buildTitleBar(const QString &summary);
    QWidget *_buildInfoCard(const OrderedTextMap &info);
    QWidget *_buildObservationsCard(const QList<Observation> &observations);
    QWidget *_buildRawMessageCard();
    void _retranslate();
    void _copyRawText();
    void _fitTableHeight();

    QString _rawText;
    QToolButton *_backButton = nullptr;
    QLabel *_title = nullptr;
    QPushButton *_copyButton = nullptr;
    QLabel *_infoHeading = nullptr;
    QLabel *_observationsHeading = nullptr;
    QTableWidget *_observationsTable = nullptr;
    QLabel *_rawHeading = nullptr;
    QTextEdit *_rawView = nullptr;
};

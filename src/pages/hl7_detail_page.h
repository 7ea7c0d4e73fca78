#pragma once

#include <QString>
#include <QWidget>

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

private:
    QString _rawText;
    // (the implementation adds its private members)
};

#pragma once

#include "models/text_decoding.h"

#include <QWidget>

class QComboBox;
class QLabel;

// The note under a view when MSH-18 names `characterSet`, which has no decoder here, and the text
// is shown as Latin-1 or, read automatically, as UTF-8; "" for an empty name. The name comes from
// the network: a long one is cut.
QString unknownCharacterSetNote(const QString &characterSet, bool shownAsUtf8 = false);

// "Show as" and a drop-down of the encodings a view may decode a packet's bytes in, "Automatic"
// first and chosen. The choice holds for the run; it is never stored.
class ShowAsChooser final : public QWidget
{
    Q_OBJECT
public:
    explicit ShowAsChooser(QWidget *parent = nullptr);

    TextEncoding encoding() const;
    // Chooses `encoding` without a signal.
    void setEncoding(TextEncoding encoding);

Q_SIGNALS:
    // The operator chose another encoding.
    void encodingChanged(TextEncoding encoding);

protected:
    void changeEvent(QEvent *event) override;

private:
    void _retranslate();

    QLabel *_label = nullptr;
    QComboBox *_box = nullptr;
};

#pragma once

#include "models/text_decoding.h"

#include <QWidget>

class QComboBox;
class QLabel;

// "Show as" and a drop-down of the encodings a view may decode a packet's bytes in, the packet's
// own Latin-1 text first. The choice holds for the run; it is never stored.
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

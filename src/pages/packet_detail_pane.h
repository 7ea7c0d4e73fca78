#pragma once

#include "models/packet.h"

#include <QWidget>

#include <memory>

class QLabel;
class QPlainTextEdit;
class QToolButton;

// The right-hand area of the home page for the selected packet: where and when it came from, its
// text exactly as received and with one segment per line, a Copy button and a Detail button that
// asks for the message detail page.
class PacketDetailPane final : public QWidget
{
    Q_OBJECT
public:
    explicit PacketDetailPane(QWidget *parent = nullptr);

    // Shows `packet`; nothing is redrawn when it is already the one shown.
    void setPacket(const std::shared_ptr<const Packet> &packet);
    const std::shared_ptr<const Packet> &packet() const { return _packet; }

    // The packet's text with every carriage return turned into a line feed and nothing else.
    static QString formattedText(const QString &rawData);

Q_SIGNALS:
    // The Detail button was pressed for `packet`.
    void detailRequested(std::shared_ptr<const Packet> packet);
    // A short message for the window's status bar, shown for `milliseconds`.
    void statusMessage(const QString &text, int milliseconds);

protected:
    void changeEvent(QEvent *event) override;

private:
    void _retranslate();
    void _copy();
    void _openDetail();

    std::shared_ptr<const Packet> _packet;
    QLabel *_header = nullptr;
    QToolButton *_copyButton = nullptr;
    QToolButton *_detailButton = nullptr;
    QLabel *_rawTitle = nullptr;
    QLabel *_formattedTitle = nullptr;
    QPlainTextEdit *_rawView = nullptr;
    QPlainTextEdit *_formattedView = nullptr;
};

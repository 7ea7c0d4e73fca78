#pragma once

#include "models/answer_fault.h"
#include "models/byte_notes.h"
#include "models/message_text.h"
#include "models/segment_splitter.h"

#include <QMetaType>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>

// One received message. Validated on construction; `version` is written once, before the packet
// is shared. From then on it is handed around as `std::shared_ptr<const Packet>` and never changes,
// so that any holder (the list, the pane, the file writer) may read it at any time.
//
// The text is held once, as `MessageText` holds it: the bytes as received. `rawData()` makes the
// text anew on each call; what needs only the bytes reads `rawBytes()`, and views and searches
// read `rawText()` in the form it is held.
class Packet
{
public:
    Packet(QString timestamp, QString protocol, QString sourceIp, QString rawData);
    Packet(QString timestamp, QString protocol, QString sourceIp, MessageText rawText);

    // A packet as the listener publishes it: validated, its version read, and read-only.
    // `overTls`: the message came over a TLS connection. `streamNotes`: what the stream showed
    // around the message (MllpFramer::notes, datagramNotes), merged into `notes`.
    static std::shared_ptr<const Packet> received(QString timestamp, QString protocol,
                                                  QString sourceIp, MessageText rawText,
                                                  bool overTls = false,
                                                  QList<ByteNote> streamNotes = {});
    static std::shared_ptr<const Packet> received(QString timestamp, QString protocol,
                                                  QString sourceIp, const QString &rawData,
                                                  bool overTls = false,
                                                  QList<ByteNote> streamNotes = {});
    // The same from the message's bytes, held as they came: the listener's way of making every
    // packet. `answerFault`: what the listener does to its answer on purpose.
    static std::shared_ptr<const Packet> receivedBytes(QString timestamp, QString protocol,
                                                       QString sourceIp, QByteArray bytes,
                                                       bool overTls = false,
                                                       QList<ByteNote> streamNotes = {},
                                                       AppliedFault answerFault = {});

    // Local time in the text form "YYYY-MM-DD HH:MM:SS.mmm" followed by three more digits of
    // microseconds, which are left out when the microsecond part is zero.
    static QString formatTimestamp(std::chrono::system_clock::time_point time);
    static QString currentTimestamp();

    const QString &timestamp() const { return _timestamp; }
    const QString &protocol() const { return _protocol; }
    const QString &sourceIp() const { return _sourceIp; }
    // The message text, each received byte one character (Latin-1): made on each call.
    QString rawData() const { return _rawText.toString(); }
    // The bytes as received.
    const QByteArray &rawBytes() const { return _rawText.bytes(); }
    // The text in the form it is held.
    const MessageText &rawText() const { return _rawText; }
    const std::optional<QString> &version() const { return _version; }
    bool isValid() const { return _isValid; }
    const std::optional<QString> &errorMessage() const { return _errorMessage; }
    // Kept beside the seven fields for the detail pane: no export or JSON form writes it, so a
    // packet received over TLS exports exactly as one received over plain TCP.
    bool overTls() const { return _overTls; }
    // What is unusual about the received bytes and the stream around them, in offset order; set
    // when the packet is made. Like `overTls`, no export or JSON form writes it, and it never
    // changes validity.
    const QList<ByteNote> &notes() const { return _notes; }
    bool hasNotes() const { return !_notes.isEmpty(); }
    // The fault put into this packet's answer on purpose (answer faults, for testing a sender).
    // Like `overTls`, no export or JSON form writes it.
    const AppliedFault &answerFault() const { return _answerFault; }

    void setVersion(const QString &version) { _version = version; }

    // MSH-12 of the first line that begins with "MSH", or "" when there is none.
    QString extractVersion() const;

    // The packet's ordered JSON object: its seven fields, then "segments".
    nlohmann::ordered_json toJson() const;

private:
    static std::shared_ptr<const Packet> _finish(std::shared_ptr<Packet> packet, bool overTls,
                                                 QList<ByteNote> streamNotes,
                                                 AppliedFault answerFault = {});
    void _validate();
    template<typename Text>
    void _validateText(Text text);

    QString _timestamp;
    QString _protocol;
    QString _sourceIp;
    MessageText _rawText;
    std::optional<QString> _version;
    bool _isValid = true;
    std::optional<QString> _errorMessage;
    bool _overTls = false;
    QList<ByteNote> _notes;
    AppliedFault _answerFault;
};

Q_DECLARE_METATYPE(std::shared_ptr<const Packet>)

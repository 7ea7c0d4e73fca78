#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>
#include <utility>

// An ordered map from text to text: entries keep the place where their key was first set.
class OrderedTextMap
{
public:
    void set(const QString &key, const QString &value);
    QString value(const QString &key) const; // "" when absent
    bool contains(const QString &key) const;
    const QList<std::pair<QString, QString>> &entries() const { return _entries; }
    qsizetype size() const { return _entries.size(); }
    bool isEmpty() const { return _entries.isEmpty(); }

private:
    QList<std::pair<QString, QString>> _entries;
};

// One OBX line that reaches OBX-5; absent fields are "".
struct Observation
{
    QString seq;      // OBX-1
    QString type;     // OBX-2, the value type
    QString code;     // OBX-3.1, the identifier
    QString name;     // OBX-3.2, the identifier's text
    QString value;    // OBX-5
    QString unit;     // OBX-6
    QString status;   // OBX-11, the result status
    QString datetime; // OBX-14, the time of the observation

    bool operator==(const Observation &) const = default;
};

// Read-only view of one message for the detail page: header, patient and observations.
// Reads the text once when made; never fails.
class HL7Message
{
public:
    explicit HL7Message(QString rawText);

    const QString &rawText() const { return _rawText; }
    const std::optional<QString> &messageType() const { return _messageType; }
    const std::optional<QString> &triggerEvent() const { return _triggerEvent; }
    const std::optional<QString> &version() const { return _version; }
    // Display label ("Sending Application", "Patient Name", ...) to value.
    const OrderedTextMap &info() const { return _info; }
    // One record per OBX line that reaches OBX-5, in message order.
    const QList<Observation> &observations() const { return _observations; }

    // "ORU^R01 v2.5": type, "^" and trigger event when set, one blank, "v" and version when set.
    QString summary() const;

    // The observation of one segment line, when it is an OBX line that reaches OBX-5: one entry
    // of `observations()`, read alone.
    static std::optional<Observation> observationIn(QStringView line);

private:
    void _parse();

    QString _rawText;
    std::optional<QString> _messageType;
    std::optional<QString> _triggerEvent;
    std::optional<QString> _version;
    OrderedTextMap _info;
    QList<Observation> _observations;
};

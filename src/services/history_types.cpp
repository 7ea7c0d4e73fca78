#include "services/history_types.h"

HistoryAnswer HistoryAnswer::fromBytes(QByteArray bytes, qint64 sentUs)
{
    // MSA-1 of the first MSA segment: the segment begins the text, or follows a CR, an LF or the
    // MLLP start byte, and its fourth character is its field separator.
    QString code;
    qsizetype at = 0;
    while ((at = bytes.indexOf("MSA", at)) >= 0) {
        const bool segmentStart = at == 0 || bytes.at(at - 1) == '\r' || bytes.at(at - 1) == '\n' ||
                bytes.at(at - 1) == '\x0b';
        if (segmentStart && at + 3 < bytes.size()) {
            const char separator = bytes.at(at + 3);
            qsizetype end = at + 4;
            while (end < bytes.size() && bytes.at(end) != separator && bytes.at(end) != '\r' &&
                   bytes.at(end) != '\n' && bytes.at(end) != '\x1c')
                ++end;
            code = QString::fromLatin1(bytes.mid(at + 4, end - at - 4));
            break;
        }
        at += 3;
    }
    return HistoryAnswer {std::move(bytes), code, sentUs};
}

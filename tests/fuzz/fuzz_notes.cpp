// Feeds arbitrary bytes to the notes scan and compares its notes with a plain model of the rules
// written byte by byte, with none of the scan's word-at-a-time shortcuts; checks that the text
// form of the same bytes gives the same notes, and that the byte splitter cuts the lines the text
// splitter cuts.

#include "models/byte_notes.h"
#include "models/hl7_bytes.h"
#include "models/segment_splitter.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

bool usableSeparator(char c)
{
    const QChar character = QChar::fromLatin1(c);
    return c != '\r' && c != '\n' && !character.isLetterOrNumber() && !character.isSpace();
}

QList<ByteNote> modelNotes(const QByteArray &b)
{
    const qsizetype n = b.size();
    auto at = [&](qsizetype i) {
        return i < n ? static_cast<unsigned char>(b[i]) : 0x100;
    };
    QList<ByteNote> notes;

    for (qsizetype i = 0; i < n; ++i) {
        if (b[i] == '\n' && (i == 0 || b[i - 1] != '\r')) {
            notes.append({ByteNoteCode::LfBreaks, i, 0});
            break;
        }
    }
    for (qsizetype i = 0; i + 1 < n; ++i) {
        if (b[i] == '\r' && b[i + 1] == '\n') {
            notes.append({ByteNoteCode::CrLfBreaks, i, 0});
            break;
        }
    }

    // Byte-order marks, left to right; their bytes are no stray bytes above 0x7F.
    qsizetype bom = -1;
    qsizetype afterLeadingBom = -1;
    qsizetype eightBit = -1;
    qsizetype eightBitCount = 0;
    qsizetype above7F = -1;
    for (qsizetype i = 0; i < n;) {
        if (at(i) >= 0x80 && above7F < 0)
            above7F = i;
        if (at(i) == 0xEF && at(i + 1) == 0xBB && at(i + 2) == 0xBF) {
            if (bom < 0)
                bom = i;
            if (i == 0)
                afterLeadingBom = 3;
            i += 3;
        } else if (i == 0 &&
                   ((at(0) == 0xFE && at(1) == 0xFF) || (at(0) == 0xFF && at(1) == 0xFE))) {
            bom = 0;
            afterLeadingBom = 2;
            i += 2;
        } else {
            if (at(i) >= 0x80) {
                if (eightBit < 0)
                    eightBit = i;
                ++eightBitCount;
            }
            ++i;
        }
    }
    if (bom >= 0)
        notes.append({ByteNoteCode::ByteOrderMark, bom, 0});

    qsizetype nul = -1, nulCount = 0, control = -1, controlCount = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned u = at(i);
        if (u == 0) {
            nul = nul < 0 ? i : nul;
            ++nulCount;
        } else if ((u < 0x20 && u != '\r' && u != '\n') || u == 0x7F) {
            control = control < 0 ? i : control;
            ++controlCount;
        }
    }
    if (nul >= 0)
        notes.append({ByteNoteCode::NulBytes, nul, nulCount});
    if (control >= 0)
        notes.append({ByteNoteCode::ControlBytes, control, controlCount});

    // Headers: the first as the splitter finds it, later ones by "MSH|" or at a line start
    // with the first one's field separator.
    qsizetype header = -1, second = -1, headers = 0;
    int separator = '|'; // a byte's value, 0 to 255, as `next` reads it
    for (qsizetype i = 0; i + 2 < n;) {
        if (b[i] != 'M' || b[i + 1] != 'S' || b[i + 2] != 'H') {
            ++i;
            continue;
        }
        const bool lineStart =
                i == 0 || b[i - 1] == '\r' || b[i - 1] == '\n' || i == afterLeadingBom;
        const int next = i + 3 < n ? static_cast<unsigned char>(b[i + 3]) : -1;
        bool found = false;
        if (headers == 0) {
            found = lineStart || next == '|';
            if (found) {
                header = i;
                separator = next >= 0 && usableSeparator(char(next)) ? next : '|';
            }
        } else {
            found = next == '|' || (lineStart && next == separator);
            if (found && second < 0)
                second = i;
        }
        headers += found ? 1 : 0;
        i += found ? 3 : 1;
    }

    if (eightBit >= 0) {
        QByteArray characterSet;
        if (header >= 0) {
            qsizetype end = header;
            while (end < n && b[end] != '\r' && b[end] != '\n')
                ++end;
            const QByteArray line = b.sliced(header, end - header);
            const ByteSeparators separators = ByteSeparators::of(line);
            const QList<QByteArrayView> fields = segmentFields(line, separators);
            if (fields.size() > 18)
                characterSet = partOf(fields[18], separators.repetition, 0).trimmed().toByteArray();
        }
        const QByteArray upper = characterSet.toUpper();
        if (characterSet.isEmpty()) {
            notes.append({ByteNoteCode::EightBitUndeclared, eightBit, eightBitCount});
        } else if (upper == "UNICODE UTF-8" || upper == "UNICODE" || upper == "UTF-8" ||
                   upper == "UTF8") {
            // Qt's decoder is the judge; the scan only has to say where the first fault is,
            // which the model checks by decoding what comes before it.
            QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
            const QString decoded = decoder.decode(b.sliced(above7F));
            if (decoder.hasError())
                notes.append({ByteNoteCode::InvalidUtf8, -1, 0});
        }
    }
    if (headers > 1)
        notes.append({ByteNoteCode::SeveralHeaders, second, headers});
    sortByteNotes(notes);
    return notes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QString text = QString::fromLatin1(bytes);

    const QList<ByteNote> notes = messageNotes(bytes);
    check(messageNotes(text) == notes);
    const NotedText noted = latin1WithNotes(bytes);
    check(noted.text == text);
    check(noted.notes == notes);

    // The model leaves the offset of a UTF-8 fault open: take the scan's, after checking that
    // everything before it decodes.
    QList<ByteNote> expected = modelNotes(bytes);
    for (ByteNote &note : expected) {
        if (note.code != ByteNoteCode::InvalidUtf8)
            continue;
        const auto found = std::find_if(notes.begin(), notes.end(), [](const ByteNote &n) {
            return n.code == ByteNoteCode::InvalidUtf8;
        });
        check(found != notes.end());
        check(found->offset >= 0 && found->offset < bytes.size());
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        const QString decoded = decoder.decode(bytes.first(found->offset));
        check(!decoder.hasError());
        note.offset = found->offset;
    }
    // Notes at one offset may come in either order.
    auto byOffsetAndCode = [](QList<ByteNote> list) {
        std::sort(list.begin(), list.end(), [](const ByteNote &a, const ByteNote &b) {
            return a.offset != b.offset ? a.offset < b.offset : a.code < b.code;
        });
        return list;
    };
    check(byOffsetAndCode(notes) == byOffsetAndCode(expected));
    check(std::is_sorted(notes.begin(), notes.end(),
                         [](const ByteNote &a, const ByteNote &b) { return a.offset < b.offset; }));
    for (const ByteNote &note : notes)
        check(note.offset >= 0 && note.offset < bytes.size());

    const QList<QByteArrayView> lines = splitSegmentLines(bytes);
    const QStringList textLines = splitSegments(text);
    check(lines.size() == textLines.size());
    for (qsizetype i = 0; i < lines.size(); ++i)
        check(QString::fromLatin1(lines[i]) == textLines[i]);

    // Notes of a datagram point at a framing byte.
    for (const ByteNote &note : datagramNotes(bytes))
        check(bytes[note.offset] == '\x0b' || bytes[note.offset] == '\x1c');
    return 0;
}

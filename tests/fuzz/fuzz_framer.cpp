// Feeds random chunk sequences through one framer and compares what it cuts, and the notes it
// gives each message about the stream around it, with a plain model of the same rules.
//
// Input: a sequence of records. A record starts with one control byte c:
//   c < 0xF0: a chunk of the next c bytes (fewer if the input ends)
//   0xF0..0xF7: the idle interval passes (the flush of unframed text fires if it was armed)
//   0xF8..0xFF: the peer ends the connection (the buffer is dropped)

#include "services/mllp_framer.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Straight from the rules, with none of the framer's bookkeeping (no read position, no resumed
// search, no cap).
struct Model
{
    std::string buffer;
    std::vector<std::string> messages;
    std::vector<std::vector<ByteNote>> notes;
    bool flushArmed = false;
    // Bytes dropped since the last message.
    qsizetype skipped = 0;

    void feed(const std::string &chunk)
    {
        buffer += chunk;
        for (;;) {
            if (buffer.empty())
                return;
            const size_t i = buffer.find('\x0b');
            if (i == std::string::npos) {
                if (buffer.size() >= 3 && buffer.compare(0, 3, "MSH") == 0) {
                    flushArmed = true;
                } else {
                    skipped += qsizetype(buffer.size());
                    buffer.clear();
                }
                return;
            }
            const size_t j = buffer.find('\x1c', i);
            if (j == std::string::npos || j == buffer.size() - 1)
                return;
            messages.push_back(buffer.substr(i + 1, j - i - 1));
            std::vector<ByteNote> these;
            const qsizetype before = skipped + qsizetype(i);
            if (before > 0)
                these.push_back({ByteNoteCode::SkippedBeforeStartBlock, -1 - before, before});
            if (buffer[j + 1] != '\r')
                these.push_back({ByteNoteCode::FrameEndWithoutCr, qsizetype(j - i - 1),
                                 static_cast<unsigned char>(buffer[j + 1])});
            notes.push_back(these);
            skipped = 0;
            buffer.erase(0, j + 2);
        }
    }
    void idle()
    {
        if (flushArmed && !buffer.empty()) {
            messages.push_back(buffer);
            buffer.clear();
            std::vector<ByteNote> these;
            if (skipped > 0)
                these.push_back({ByteNoteCode::SkippedBeforeText, -skipped, skipped});
            notes.push_back(these);
            skipped = 0;
        }
        flushArmed = false;
    }
    void end()
    {
        buffer.clear();
        flushArmed = false;
        skipped = 0;
    }
};

// The framer driven the way a connection drives it.
struct Driven
{
    explicit Driven(qsizetype cap)
        : framer(cap)
    { }

    void feed(const std::string &chunk)
    {
        // A chunk larger than the room left is taken in pieces, which may cut unframed text
        // differently from one whole chunk; such runs are only checked for the cap.
        if (qsizetype(chunk.size()) > framer.cap() - framer.size())
            split = true;
        const auto outcome =
                framer.feed(QByteArrayView(chunk.data(), qsizetype(chunk.size())),
                            [this](const QByteArray &message) {
                                messages.emplace_back(message.constData(), size_t(message.size()));
                                takeNotes();
                            });
        if (outcome == MllpFramer::Outcome::UnframedText)
            flushArmed = true;
        if (outcome == MllpFramer::Outcome::Overflow)
            overflowed = true;
        if (framer.size() > framer.cap())
            std::abort();
    }
    void idle()
    {
        if (flushArmed && !framer.isEmpty()) {
            const QByteArray all = framer.takeAll();
            messages.emplace_back(all.constData(), size_t(all.size()));
            takeNotes();
        }
        flushArmed = false;
    }
    void end()
    {
        framer.clear();
        flushArmed = false;
    }

    void takeNotes() { notes.emplace_back(framer.notes().begin(), framer.notes().end()); }

    MllpFramer framer;
    std::vector<std::string> messages;
    std::vector<std::vector<ByteNote>> notes;
    bool flushArmed = false;
    bool overflowed = false;
    bool split = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Model model;
    Driven roomy(1 << 24); // never reached by a fuzz input: must agree with the model exactly
    Driven tight(48);      // small enough that inputs reach it

    size_t at = 0;
    while (at < size) {
        const uint8_t control = data[at++];
        if (control < 0xF0) {
            const size_t length = std::min<size_t>(control, size - at);
            const std::string chunk(reinterpret_cast<const char *>(data + at), length);
            at += length;
            model.feed(chunk);
            roomy.feed(chunk);
            tight.feed(chunk);
        } else if (control < 0xF8) {
            model.idle();
            roomy.idle();
            tight.idle();
        } else {
            model.end();
            roomy.end();
            tight.end();
        }
        if (size_t(roomy.framer.size()) != model.buffer.size())
            std::abort();
    }

    if (roomy.overflowed || roomy.split || roomy.messages != model.messages)
        std::abort();
    // Taking every chunk whole, the small framer cuts exactly what the model cuts.
    if (!tight.overflowed && !tight.split && tight.messages != model.messages)
        std::abort();
    // And says the same about the stream around each message.
    if (roomy.notes != model.notes)
        std::abort();
    if (!tight.overflowed && !tight.split && tight.notes != model.notes)
        std::abort();
    return 0;
}

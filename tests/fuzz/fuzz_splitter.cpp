// Feeds text through the message splitter in chunks of varying sizes and compares what it cuts
// with a plain model of its rules applied to the whole text at once.
//
// Input: a flags byte (bit 0: line ends as given, else made CR), a byte that shapes the chunk
// sizes, then the text.

#include "models/message_splitter.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Expected
{
    std::vector<std::string> messages;
    long long stray = 0;
    long long batch = 0;
};

bool blank(const std::string &line)
{
    return line.find_first_not_of(" \t") == std::string::npos;
}

// Straight from the rules: cut the whole text into lines, then walk them.
Expected model(const std::string &text, bool asGiven)
{
    // Each line with the terminator that ended it ("" for an unterminated last line). Made CR,
    // CR LF is one terminator; as given, CR and LF each end a line.
    std::vector<std::pair<std::string, std::string>> lines;
    size_t from = 0;
    while (from < text.size()) {
        const size_t end = text.find_first_of("\r\n", from);
        if (end == std::string::npos) {
            lines.emplace_back(text.substr(from), "");
            break;
        }
        size_t next = end + 1;
        if (!asGiven && text[end] == '\r' && next < text.size() && text[next] == '\n')
            ++next;
        lines.emplace_back(text.substr(from, end - from), text.substr(end, next - end));
        from = next;
    }

    Expected expected;
    bool inMessage = false;
    std::vector<std::pair<std::string, std::string>> current;
    const auto close = [&] {
        if (!inMessage)
            return;
        std::string message;
        if (asGiven) {
            for (const auto &[line, end] : current)
                message += line + end;
        } else {
            while (!current.empty() && blank(current.back().first))
                current.pop_back();
            for (const auto &[line, end] : current)
                message += line + "\r";
        }
        expected.messages.push_back(message);
        current.clear();
        inMessage = false;
    };
    for (const auto &[line, end] : lines) {
        const std::string head = line.substr(0, 3);
        if (head == "MSH") {
            close();
            inMessage = true;
            current.emplace_back(line, end);
        } else if (head == "FHS" || head == "BHS" || head == "BTS" || head == "FTS") {
            close();
            ++expected.batch;
        } else if (inMessage) {
            current.emplace_back(line, end);
        } else if (!blank(line)) {
            ++expected.stray;
        }
    }
    close();
    return expected;
}

struct Cut
{
    std::vector<std::string> messages;
    std::vector<std::pair<qint64, qint64>> ranges;
    long long stray = 0;
    long long batch = 0;
    long long oversized = 0;
};

Cut cut(const std::string &text, bool asGiven, qsizetype cap, uint8_t shape)
{
    MessageSplitter splitter(
            asGiven ? MessageSplitter::LineEnds::AsGiven : MessageSplitter::LineEnds::ToCr, cap);
    Cut result;
    const MessageSplitter::Handler keep = [&](MessageSplitter::Message message) {
        result.messages.emplace_back(message.bytes.constData(), size_t(message.bytes.size()));
        result.ranges.emplace_back(message.begin, message.end);
    };
    const size_t longest = shape % 16 + 1;
    size_t at = 0;
    for (size_t i = 0; at < text.size(); ++i) {
        const size_t size = std::min(text.size() - at, 1 + (i * (shape | 1u)) % longest);
        splitter.feed(QByteArrayView(text.data() + at, qsizetype(size)), keep);
        at += size;
    }
    splitter.finish(keep);
    result.stray = splitter.strayLines();
    result.batch = splitter.batchLines();
    result.oversized = splitter.oversizedMessages();
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const bool asGiven = data[0] & 1;
    const uint8_t shape = data[1];
    const std::string text(reinterpret_cast<const char *>(data + 2), size - 2);

    const Expected expected = model(text, asGiven);

    // Roomy: exactly the model.
    const Cut roomy = cut(text, asGiven, MessageSplitter::defaultCap, shape);
    if (roomy.messages != expected.messages || roomy.stray != expected.stray ||
        roomy.batch != expected.batch || roomy.oversized != 0)
        std::abort();
    // Each message's range, split alone, gives the message back.
    for (size_t i = 0; i < roomy.ranges.size(); ++i) {
        const auto [begin, end] = roomy.ranges[i];
        if (begin < 0 || end > qint64(text.size()) || begin > end)
            std::abort();
        const MessageSplitter::Result again = MessageSplitter::split(
                QByteArrayView(text.data() + begin, end - begin),
                asGiven ? MessageSplitter::LineEnds::AsGiven : MessageSplitter::LineEnds::ToCr);
        if (again.messages.size() != 1 ||
            std::string(again.messages[0].constData(), size_t(again.messages[0].size())) !=
                    roomy.messages[i])
            std::abort();
    }

    // Tight: the model's messages that fit, the others counted.
    constexpr qsizetype cap = 24;
    const Cut tight = cut(text, asGiven, cap, shape);
    std::vector<std::string> fitting;
    long long over = 0;
    for (const std::string &message : expected.messages) {
        if (qsizetype(message.size()) <= cap)
            fitting.push_back(message);
        else
            ++over;
    }
    if (tight.messages != fitting || tight.oversized != over)
        std::abort();
    return 0;
}

/*
 * Finds a top-level member by walking the JSON text itself, since a parsed value no longer shows
 * how it was written. raw_top_level_member moves a Scanner over each key and value in turn,
 * remembers where they start, and cuts the matching value out of the source. The scanner checks
 * only as much syntax as it needs to find where tokens end.
 */
#include "updater/json_raw_member.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace updater {
namespace {

// A cursor over JSON text. It keeps a reference, so the text must outlive it, and a failed skip
// may leave the position moved.
class Scanner {
public:
    explicit Scanner(const QByteArray& text) : text_(text) {}

    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return at_end() ? '\0' : text_[pos_]; }
    qsizetype position() const { return pos_; }

    void skip_white_space()
    {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
            ++pos_;
        }
    }

    bool consume(char expected)
    {
        if (peek() != expected) {
            return false;
        }
        ++pos_;
        return true;
    }

    // A string token, quotes included.
    bool skip_string()
    {
        if (!consume('"')) {
            return false;
        }
        while (!at_end()) {
            const char c = text_[pos_++];
            if (c == '\\') {
                // Stepping over the escaped character keeps \" from ending the string. If the text
                // ends in a backslash, the position passes the end, which at_end() allows for.
                ++pos_;  // the escaped character; \uXXXX digits are plain characters
            } else if (c == '"') {
                return true;
            }
        }
        return false;
    }

    bool skip_value()
    {
        if (peek() == '"') {
            return skip_string();
        }
        if (peek() == '{' || peek() == '[') {
            // One counter serves both bracket kinds, which relies on the document being well
            // formed. Strings are skipped whole, so the brace inside {"a":"}"} does not count.
            int depth = 0;
            while (!at_end()) {
                const char c = peek();
                if (c == '"') {
                    if (!skip_string()) {
                        return false;
                    }
                    continue;
                }
                ++pos_;
                if (c == '{' || c == '[') {
                    ++depth;
                } else if ((c == '}' || c == ']') && --depth == 0) {
                    return true;
                }
            }
            return false;
        }
        const qsizetype start = pos_;
        // A number, true, false or null runs up to the next delimiter, so 3e1 in "3e1}" is taken
        // without the brace.
        while (!at_end() && QByteArrayView(",}] \t\r\n").indexOf(peek()) < 0) {
            ++pos_;
        }
        return pos_ > start;
    }

private:
    const QByteArray& text_;
    qsizetype pos_ = 0;
};

// Decodes a key token (escapes included) with the JSON reader itself.
QString decode_string_token(const QByteArray& token)
{
    return QJsonDocument::fromJson("[" + token + "]").array().at(0).toString();
}

}  // namespace

std::optional<QByteArray> raw_top_level_member(const QByteArray& json, const QString& key)
{
    Scanner scanner(json);
    scanner.skip_white_space();
    if (!scanner.consume('{')) {
        return std::nullopt;
    }
    scanner.skip_white_space();
    if (scanner.consume('}')) {
        return std::nullopt;
    }
    std::optional<QByteArray> found;
    for (;;) {
        const qsizetype key_start = scanner.position();
        if (!scanner.skip_string()) {
            return std::nullopt;
        }
        const QByteArray key_token = json.mid(key_start, scanner.position() - key_start);
        scanner.skip_white_space();
        if (!scanner.consume(':')) {
            return std::nullopt;
        }
        scanner.skip_white_space();
        const qsizetype value_start = scanner.position();
        if (!scanner.skip_value()) {
            return std::nullopt;
        }
        if (decode_string_token(key_token) == key) {
            // Later duplicates overwrite earlier ones, so the walk goes on after a match: n given
            // as 3e1 and then as 30.0 yields "30.0".
            found = json.mid(value_start, scanner.position() - value_start);
        }
        scanner.skip_white_space();
        if (scanner.consume(',')) {
            scanner.skip_white_space();
            continue;
        }
        // A match counts only once the object's closing brace is reached.
        return scanner.consume('}') ? found : std::nullopt;
    }
}

}  // namespace updater

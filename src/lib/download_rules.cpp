#include "lib/download_rules.h"

#include <QRegularExpression>

#include "framework/asset_scheme.h"

namespace velmor {

namespace {

int default_port(const QString& scheme) { return scheme == "https" ? 443 : 80; }

}  // namespace

bool accepts_download(const QUrl& page_url, const QUrl& download_url, const QUrl& media_origin) {
    if (!is_asset_origin(page_url)) return false;
    const QString scheme = download_url.scheme().toLower();
    // A blob: address carries the origin that made it.
    if (scheme == "blob") return is_asset_origin(QUrl(download_url.path()));
    if (scheme == "data") return true;
    if (scheme != "http" && scheme != "https") return false;
    return scheme == media_origin.scheme().toLower() && download_url.host() == media_origin.host() &&
           download_url.port(default_port(scheme)) == media_origin.port(default_port(scheme));
}

namespace {

bool is_dropped(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;  // control characters
    if (c == 0x2028 || c == 0x2029) return true;  // line and paragraph separators break a name in two
    // Marks that change the direction of text make "exe.txt" look like "txt.exe".
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool is_replaced(char32_t c) {
    // Path separators and the characters Windows does not allow in a name.
    return c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|';
}

QString trimmed_ends(QString text) {
    qsizetype start = 0;
    while (start < text.size() && (text[start] == '.' || text[start].isSpace())) ++start;
    qsizetype end = text.size();
    while (end > start && (text[end - 1] == '.' || text[end - 1].isSpace())) --end;
    return text.mid(start, end - start);
}

// CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-9 and LPT0-9 (the digit also as a superscript ¹, ² or
// ³) name a device on Windows, with any extension too.
bool is_device_name(const QString& name) {
    static const QRegularExpression device(QString::fromUtf8("^(CON|PRN|AUX|NUL|CONIN\\$|CONOUT\\$|(COM|LPT)[0-9¹²³])$"),
                                           QRegularExpression::CaseInsensitiveOption);
    return device.match(name.section('.', 0, 0).trimmed()).hasMatch();
}

// The extension, dot included, when the name has one that is short enough to keep.
qsizetype extension_start(const QString& name) {
    const qsizetype dot = name.lastIndexOf('.');
    if (dot <= 0 || dot == name.size() - 1 || name.size() - dot > 16) return name.size();
    return dot;
}

// The longest start of `text` whose UTF-8 fits `bytes`, never splitting a character.
QString cut_to_bytes(const QString& text, int bytes) {
    QString out;
    int used = 0;
    for (const char32_t c : text.toUcs4()) {
        const int size = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (used + size > bytes) break;
        used += size;
        out += QString::fromUcs4(&c, 1);
    }
    return out;
}

}  // namespace

QString safe_file_name(const QString& suggested) {
    QString name;
    for (const char32_t c : suggested.toUcs4()) {
        if (is_dropped(c)) continue;
        if (is_replaced(c)) name += '_';
        else name += QString::fromUcs4(&c, 1);
    }
    name = trimmed_ends(name);
    if (is_device_name(name)) name.prepend('_');
    if (name.toUtf8().size() > MAX_FILE_NAME_BYTES) {
        const qsizetype dot = extension_start(name);
        const QString extension = name.mid(dot);
        name = trimmed_ends(cut_to_bytes(name.left(dot), MAX_FILE_NAME_BYTES - int(extension.toUtf8().size()))) + extension;
    }
    // Nothing left but the stand-ins for separators, dots and spaces: no name worth keeping.
    static const QRegularExpression nothing_left("^[_.\\s]*$");
    if (nothing_left.match(name).hasMatch()) return DEFAULT_FILE_NAME;
    return name;
}

std::optional<QString> unique_file_name(const QString& name, const std::function<bool(const QString&)>& taken) {
    if (!taken(name)) return name;
    const qsizetype dot = extension_start(name);
    for (int n = 1; n <= 1000; ++n) {
        const QString candidate = name.left(dot) + QString(" (%1)").arg(n) + name.mid(dot);
        if (!taken(candidate)) return candidate;
    }
    return std::nullopt;
}

}  // namespace velmor

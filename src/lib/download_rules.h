#pragma once
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace velmor {

// Only files the shell's own page asks for are saved, and only from a page of the asset origin: a
// blob: address of the asset origin or a data: address (files the page made, decrypted ones
// among them), or an address on the media host (`media_origin`, scheme, host and port), where
// the server keeps the files of plain chats. Anything else (another site, a page of another
// origin, the page itself) is refused.
bool accepts_download(const QUrl& page_url, const QUrl& download_url, const QUrl& media_origin);

// The name under which a download is written into the download folder, from the name the page
// suggested: one path component that every system accepts (no separators or characters Windows
// forbids, no control or direction-changing characters, no leading dots, no trailing dots or
// spaces, no device name such as CON or COM1, at most MAX_FILE_NAME_BYTES of UTF-8), or
// DEFAULT_FILE_NAME when nothing usable is left.
inline constexpr int MAX_FILE_NAME_BYTES = 200;  // room for " (n)" and the engine's temporary suffix
inline constexpr char DEFAULT_FILE_NAME[] = "file";
QString safe_file_name(const QString& suggested);

// `name`, or the first of "stem (1).ext", "stem (2).ext", … that `taken` does not report; nothing
// when all of a thousand are taken.
std::optional<QString> unique_file_name(const QString& name, const std::function<bool(const QString&)>& taken);

}  // namespace velmor

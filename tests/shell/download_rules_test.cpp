/*
 * Checks the two decisions behind saving a file: whether a download may start at all, and under
 * which name it is stored. The first weighs the asking page, the address and the configured media
 * host. The name is then made acceptable to every system, and a number is added if it is already
 * taken. The rules are called directly with literal values, and the lookup of taken names is
 * passed in as a function, so no test touches the disk.
 */
#include <gtest/gtest.h>

#include <QSet>

#include "lib/download_rules.h"

using velmor::accepts_download;
using velmor::safe_file_name;
using velmor::unique_file_name;

struct DownloadCase {
    const char* page;
    const char* address;
    bool accepted;
    // Rows that leave this out use the public media host; the others set a local server or an
    // empty address.
    const char* media = "https://media.example.org";
};

class DownloadDecisionTest : public testing::TestWithParam<DownloadCase> {};

TEST_P(DownloadDecisionTest, OnlyFilesOfTheOwnPageOrTheMediaHostAreSaved) {
    const auto& c = GetParam();
    // Three addresses of the same type follow each other here: page, download, media host.
    // Swapping them would still compile.
    EXPECT_EQ(accepts_download(QUrl(c.page), QUrl(c.address), QUrl(c.media)), c.accepted)
        << c.page << " " << c.address << " media " << c.media;
}

const char* const LOCAL_MEDIA = "http://127.0.0.1:8787";

// An origin is scheme, host and port together. MEDIA.example.org:443 equals the configured host
// because host names ignore case and 443 is the default for https, while 8443 or plain http
// differ. The host ending in .evil.test would pass a mere prefix comparison, and localhost is not
// taken as equal to 127.0.0.1. A blob: address is judged by the origin inside it; a data: address
// has none, so the asking page alone decides. An empty media host matches nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadDecisionTest,
    testing::Values(DownloadCase{"velmor://velmor.localhost/chat/1", "blob:velmor://velmor.localhost/0b6e4f3c", true},
                    DownloadCase{"velmor://velmor.localhost/", "data:text/plain;base64,aGk=", true},
                    DownloadCase{"velmor://velmor.localhost/", "blob:https://example.org/0b6e4f3c", false},
                    DownloadCase{"velmor://velmor.localhost/", "blob:velmor://other.localhost/0b6e4f3c", false},
                    // The media host, and only exactly its origin.
                    DownloadCase{"velmor://velmor.localhost/chat/1", "https://media.example.org/f/1?sig=ab", true},
                    DownloadCase{"velmor://velmor.localhost/", "https://MEDIA.example.org:443/f/1", true},
                    DownloadCase{"velmor://velmor.localhost/", "https://media.example.org:8443/f/1", false},
                    DownloadCase{"velmor://velmor.localhost/", "http://media.example.org/f/1", false},
                    DownloadCase{"velmor://velmor.localhost/", "https://media.example.org.evil.test/f/1", false},
                    DownloadCase{"velmor://velmor.localhost/", "https://example.org/file.pdf", false},
                    DownloadCase{"velmor://velmor.localhost/", "http://127.0.0.1:8787/media-download/f1", false},
                    DownloadCase{"velmor://velmor.localhost/", "http://127.0.0.1:8787/media-download/f1", true, LOCAL_MEDIA},
                    DownloadCase{"velmor://velmor.localhost/", "http://127.0.0.1:8788/media-download/f1", false, LOCAL_MEDIA},
                    DownloadCase{"velmor://velmor.localhost/", "http://localhost:8787/media-download/f1", false, LOCAL_MEDIA},
                    DownloadCase{"velmor://velmor.localhost/", "https://127.0.0.1:8787/media-download/f1", false, LOCAL_MEDIA},
                    DownloadCase{"velmor://velmor.localhost/", "https://media.example.org/f/1", false, ""},
                    // Only the own page may ask.
                    DownloadCase{"https://example.org/", "https://media.example.org/f/1", false},
                    DownloadCase{"velmor://velmor.localhost/", "velmor://velmor.localhost/", false},
                    DownloadCase{"velmor://velmor.localhost/", "file:///etc/passwd", false},
                    DownloadCase{"https://example.org/", "blob:https://example.org/0b6e4f3c", false},
                    DownloadCase{"https://example.org/", "data:text/plain,x", false},
                    DownloadCase{"http://velmor.localhost/", "blob:velmor://velmor.localhost/0b6e4f3c", false},
                    DownloadCase{"about:blank", "data:text/plain,x", false}));

struct NameCase {
    QString suggested;
    QString expected;
};

class SafeNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(SafeNameTest, IsOneNameEverySystemAccepts) {
    // Compared as UTF-8 std::string, which lets a failure print readable text.
    EXPECT_EQ(safe_file_name(GetParam().suggested).toStdString(), GetParam().expected.toStdString())
        << GetParam().suggested.toStdString();
}

// Both stems are over the limit of 200, which counts UTF-8 bytes and not characters.
const QString LONG_STEM = QString(300, QChar('a'));
const QString LONG_CYRILLIC = QString(150, QChar(0x0436));  // 2 bytes each in UTF-8

// Separators and forbidden characters turn into underscores, whereas control characters and
// direction marks disappear. Leading dots go too: "../../.bashrc" becomes ".._.._.bashrc" and then
// "_.._.bashrc". A name left with nothing but underscores, as from "///", counts as empty and
// becomes "file". Device names are recognised by the part before the first dot, ignoring case and
// a trailing space, and get an underscore in front. The limit includes the extension: 196 letters
// plus ".pdf" make 200 bytes, and 98 Cyrillic letters of 2 bytes plus ".txt" make 200 as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, SafeNameTest,
    testing::Values(NameCase{"report.pdf", "report.pdf"},
                    NameCase{"Отчёт за май 2026.docx", "Отчёт за май 2026.docx"},
                    NameCase{"photo 😀.jpg", "photo 😀.jpg"},
                    // Separators and climbing out of the folder.
                    NameCase{"../../.bashrc", "_.._.bashrc"},
                    NameCase{"..\\..\\Windows\\System32\\evil.dll", "_.._Windows_System32_evil.dll"},
                    NameCase{"/etc/passwd", "_etc_passwd"},
                    NameCase{"..", "file"},
                    NameCase{"../", "file"},
                    NameCase{".hidden", "hidden"},
                    // Characters Windows forbids, control characters, direction marks.
                    NameCase{"a<b>c:d\"e|f?g*h.txt", "a_b_c_d_e_f_g_h.txt"},
                    NameCase{QString("line\nbreak\ttab\x01.txt"), "linebreaktab.txt"},
                    NameCase{QString::fromUtf8("invoice\u202Efdp.exe"), "invoicefdp.exe"},
                    NameCase{QString::fromUtf8("invoice\u061Cfdp.exe"), "invoicefdp.exe"},  // Arabic letter mark
                    NameCase{QString::fromUtf8("two\u2028lines\u2029here.txt"), "twolineshere.txt"},
                    // Device names, with or without an extension, in any case.
                    NameCase{"CON", "_CON"},
                    NameCase{"nul.txt", "_nul.txt"},
                    NameCase{"Com1.tar.gz", "_Com1.tar.gz"},
                    NameCase{"LPT9 .log", "_LPT9 .log"},
                    NameCase{"COM10.txt", "COM10.txt"},
                    NameCase{"conin$", "_conin$"},
                    NameCase{"CONOUT$.txt", "_CONOUT$.txt"},
                    NameCase{"COM0", "_COM0"},
                    NameCase{"lpt0.log", "_lpt0.log"},
                    NameCase{QString::fromUtf8("COM\u00B9.txt"), QString::fromUtf8("_COM\u00B9.txt")},
                    NameCase{QString::fromUtf8("LPT\u00B2"), QString::fromUtf8("_LPT\u00B2")},
                    NameCase{QString::fromUtf8("lpt\u00B3.pdf"), QString::fromUtf8("_lpt\u00B3.pdf")},
                    NameCase{QString::fromUtf8("COM\u2074.txt"), QString::fromUtf8("COM\u2074.txt")},
                    NameCase{"CONIN.txt", "CONIN.txt"},
                    NameCase{"CONSOLE.txt", "CONSOLE.txt"},
                    // Trailing dots and spaces, which Windows drops.
                    NameCase{"notes.txt. . ", "notes.txt"},
                    NameCase{"  padded  ", "padded"},
                    // Nothing usable left.
                    NameCase{"", "file"},
                    NameCase{" . ", "file"},
                    NameCase{"///", "file"},
                    NameCase{QString("\x01\x02"), "file"},
                    // Too long: the stem is cut, the extension kept, no character split.
                    NameCase{LONG_STEM + ".pdf", QString(196, QChar('a')) + ".pdf"},
                    NameCase{LONG_CYRILLIC + ".txt", QString(98, QChar(0x0436)) + ".txt"},
                    NameCase{LONG_STEM, QString(200, QChar('a'))}));

TEST(UniqueName, NeverTakesAnExistingNameAndCountsUpBeforeTheExtension) {
    QSet<QString> existing{"photo.jpg", "photo (1).jpg", "notes"};
    // Captures the set by reference, so the name inserted further down is seen by the later call.
    const auto taken = [&existing](const QString& name) { return existing.contains(name); };
    EXPECT_EQ(unique_file_name("report.pdf", taken), "report.pdf");
    // The plain name and number 1 are both taken, so counting goes on to 2.
    EXPECT_EQ(unique_file_name("photo.jpg", taken), "photo (2).jpg");
    EXPECT_EQ(unique_file_name("notes", taken), "notes (1)");
    existing.insert("archive.tar.gz");
    // Only the last extension stays behind the number, so ".tar" is treated as part of the stem.
    EXPECT_EQ(unique_file_name("archive.tar.gz", taken), "archive.tar (1).gz");
}

// With a function that calls every name taken, the search must still end. Callers therefore have
// to handle an empty result and must not fall back to the original name, which would overwrite a
// file.
TEST(UniqueName, GivesUpWhenEveryNumberIsTaken) {
    EXPECT_EQ(unique_file_name("a.txt", [](const QString&) { return true; }), std::nullopt);
}

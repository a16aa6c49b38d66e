/*
 * Checks how a request path becomes an answer from the table of brotli-compressed files: decoding
 * the path, finding the file or falling back to the entry document, choosing the content type and
 * attaching the content security policy. Each test that serves files builds its own small table,
 * compressing the samples at run time, and passes it to serve_asset with a fixed policy. The
 * helpers for types, the policy tag and percent decoding are also tested directly.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <string>
#include <vector>

#include "context/asset_serving.h"

using namespace velmor;
using namespace std::string_literals;

namespace {

// The size variable goes in as the buffer's capacity and comes back as the bytes written, to which
// the string is then cut.
std::string compress(const std::string& bytes) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
    std::size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                          reinterpret_cast<const uint8_t*>(bytes.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

const std::string ENTRY = "<!doctype html><html lang=\"ky\"><head><meta charset=\"UTF-8\"><title>Velmor Web</title></head><body><div id=\"root\"></div></body></html>";
// The s suffix keeps the NUL bytes; a plain literal would end at the first one when turned into a
// string.
const std::string PNG = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s;

// A small table in the generated form: sorted paths, each a brotli stream.
struct Fixture {
    std::vector<std::pair<std::string, std::string>> files{
        {"/assets/entry-abcd1234.js", "console.log('hi')"},
        {"/assets/main-abcd1234.css", "body{}"},
        {"/assets/velmor_mls_bg-abcd1234.wasm", "\0asm\x01\0\0\0"s},
        {"/avatars/bars_1.png", PNG},
        {"/broken.js", ""},  // replaced by a corrupt stream below
        {"/docs/index.html", "<html><head></head><body>docs</body></html>"},
        {"/fonts/Onest-Regular.ttf", "\0\x01\0\0\0\x10"s},
        {"/fonts/OFL.txt", "SIL Open Font License"},
        {"/icons/LICENSES.md", "# Licenses"},
        {"/icons/archive.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>"},
        {"/index.html", ENTRY},
        {"/page.html", "<html><body>page</body></html>"},
        {"/site.webmanifest", "{\"name\":\"Velmor Web\"}"},
        {"/favicon.ico", "\0\0\x01\0\x01\0"s},
        {"/brand/velmor_badge.webp", "RIFF\x10\0\0\0WEBPVP8 "s},
        {"/a b.txt", "spaced"},
    };
    // Owns the compressed bytes that the entries in assets point to, so it must stay unchanged for
    // as long as they are used.
    std::vector<std::string> streams;
    std::vector<EmbeddedAsset> assets;
    // Starts out empty because the entries exist only once the constructor body has run; the real
    // table is assigned there.
    AssetTable table{std::span<const EmbeddedAsset>()};

    Fixture() {
        // The list above is not in order, while the table expects sorted paths. Sorting comes
        // first so that files and streams keep matching indexes.
        std::sort(files.begin(), files.end());
        streams.reserve(files.size());
        for (const auto& [path, bytes] : files) streams.push_back(path == "/broken.js" ? "\x1b\xff\xff\xff garbage"s : compress(bytes));
        for (std::size_t i = 0; i < files.size(); ++i)
            assets.push_back({files[i].first, reinterpret_cast<const unsigned char*>(streams[i].data()), streams[i].size()});
        table = AssetTable(assets);
        // The first list holds the digests shared by all HTML pages, the second those belonging to
        // a single page: /page.html has one of its own, /index.html none.
        table.set_script_digests({"'sha256-AAA'", "'sha256-BBB'"}, {{"/index.html", {}}, {"/page.html", {"'sha256-PAGE'"}}});
    }
};

const std::string POLICY = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; base-uri 'none'";

}  // namespace

TEST(AssetTable, DecompressesAndRejectsCorruptStreams) {
    Fixture f;
    EXPECT_EQ(f.table.get("/index.html"), ENTRY);
    EXPECT_EQ(f.table.get("/nothing"), std::nullopt);
    // A stream that does not decompress gives the same empty result as a missing path, though
    // paths() below still counts it.
    EXPECT_EQ(f.table.get("/broken.js"), std::nullopt);
    EXPECT_EQ(f.table.paths().size(), f.files.size());
}

struct LookupCase {
    const char* raw_path;
    const char* answered_by;
};

class AssetLookupTest : public testing::TestWithParam<LookupCase> {};

// Compares the path of the file that answered, not its content, so a fallback shows up as
// /index.html.
TEST_P(AssetLookupTest, FollowsTheLookupOrder) {
    Fixture f;
    const auto response = serve_asset(f.table, POLICY, GetParam().raw_path);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->path, GetParam().answered_by);
}

// "/page" finds /page.html and "/docs" finds /docs/index.html, while "/icons" has neither form and
// gets the entry document. A trailing slash is dropped, "%69" is decoded to "i" before the lookup,
// and the corrupt /broken.js falls back as if it were absent.
INSTANTIATE_TEST_SUITE_P(
    Cases, AssetLookupTest,
    testing::Values(LookupCase{"/", "/index.html"}, LookupCase{"", "/index.html"},
                    LookupCase{"/index.html", "/index.html"}, LookupCase{"/login", "/index.html"},
                    LookupCase{"/chat/0b6e4f3c-1111-2222-3333-444455556666", "/index.html"},
                    LookupCase{"/page", "/page.html"}, LookupCase{"/docs", "/docs/index.html"},
                    LookupCase{"/docs/", "/docs/index.html"}, LookupCase{"/icons", "/index.html"},
                    LookupCase{"/icons/archive.svg/", "/icons/archive.svg"},
                    LookupCase{"/a%20b.txt", "/a b.txt"}, LookupCase{"/%69ndex.html", "/index.html"},
                    LookupCase{"/broken.js", "/index.html"}, LookupCase{"/../index.html", "/index.html"},
                    LookupCase{"/..%2F..%2Fetc%2Fpasswd", "/index.html"}, LookupCase{"/icons/%00.svg", "/index.html"},
                    LookupCase{"/%zz%4", "/index.html"}));

TEST(AssetServing, OverlongPathsAnswerTheEntryDocument) {
    Fixture f;
    // The path is 170,002 characters long, and none of its percent signs begins a whole escape.
    const std::string path = "/" + std::string(100000, 'a') + "/" + std::string(70000, '%');
    const auto response = serve_asset(f.table, POLICY, path);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->path, "/index.html");
}

struct TypeCase {
    const char* path;
    const char* content_type;
};

class ContentTypeTest : public testing::TestWithParam<TypeCase> {};

TEST_P(ContentTypeTest, TypesBySignatureThenExtension) {
    Fixture f;
    const auto response = serve_asset(f.table, POLICY, GetParam().path);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->content_type, GetParam().content_type);
}

// "/login" is typed as HTML because the type follows the file that answers, not the path
// requested. Extensions without a known type, such as .md and .webmanifest, become
// application/octet-stream.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContentTypeTest,
    testing::Values(TypeCase{"/assets/entry-abcd1234.js", "text/javascript"},
                    TypeCase{"/assets/main-abcd1234.css", "text/css"},
                    TypeCase{"/assets/velmor_mls_bg-abcd1234.wasm", "application/wasm"},
                    TypeCase{"/avatars/bars_1.png", "image/png"}, TypeCase{"/brand/velmor_badge.webp", "image/webp"},
                    TypeCase{"/fonts/Onest-Regular.ttf", "application/font-sfnt"},
                    TypeCase{"/fonts/OFL.txt", "text/plain"}, TypeCase{"/icons/LICENSES.md", "application/octet-stream"},
                    TypeCase{"/icons/archive.svg", "image/svg+xml"}, TypeCase{"/favicon.ico", "image/vnd.microsoft.icon"},
                    TypeCase{"/site.webmanifest", "application/octet-stream"}, TypeCase{"/index.html", "text/html"},
                    TypeCase{"/login", "text/html"}));

TEST(ContentType, SvgIsTypedByItsExtensionWhateverItHolds) {
    // PNG bytes under an .svg name keep the SVG type, whereas the same bytes without an extension
    // are recognised by their signature in the last check.
    EXPECT_EQ(content_type_for("/x.svg", PNG), "image/svg+xml");
    EXPECT_EQ(content_type_for("/x.json", "{}"), "application/json");
    EXPECT_EQ(content_type_for("/x.unknown", "data"), "application/octet-stream");
    // Text that looks like markup is not guessed to be HTML when the path has no extension.
    EXPECT_EQ(content_type_for("/noextension", "<script>"), "application/octet-stream");
    EXPECT_EQ(content_type_for("/noextension", PNG), "image/png");
}

TEST(AssetServing, EveryAnswerHasThePolicyAndHtmlAnswersCarryItWithDigests) {
    Fixture f;
    const auto entry = serve_asset(f.table, POLICY, "/login");
    ASSERT_TRUE(entry);
    // The digests go to the end of the script-src directive, so base-uri after it stays untouched.
    EXPECT_EQ(entry->content_security_policy,
              "default-src 'self'; script-src 'self' 'wasm-unsafe-eval' 'sha256-AAA' 'sha256-BBB'; base-uri 'none'");
    // The policy travels in the document's head, before anything else in it.
    EXPECT_NE(entry->body.find("<head><meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'self'; script-src"),
              std::string::npos);

    const auto page = serve_asset(f.table, POLICY, "/page");
    ASSERT_TRUE(page);
    // A page's own digest follows the shared ones.
    EXPECT_NE(page->content_security_policy.find("'sha256-BBB' 'sha256-PAGE'"), std::string::npos);

    // Files that are not HTML get the policy as given, without digests, and their bodies are not
    // altered.
    for (const char* path : {"/assets/entry-abcd1234.js", "/icons/archive.svg"}) {
        const auto other = serve_asset(f.table, POLICY, path);
        ASSERT_TRUE(other) << path;
        EXPECT_EQ(other->content_security_policy, "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; base-uri 'none'")
            << path;
        EXPECT_EQ(other->body.find("Content-Security-Policy"), std::string::npos) << path;
    }
    EXPECT_EQ(serve_asset(f.table, POLICY, "/assets/entry-abcd1234.js")->body, "console.log('hi')");
}

TEST(AssetServing, PolicyMetaGoesIntoTheHeadWhereverItIs) {
    // The head tag is found in any letter case and with attributes, and the policy tag goes right
    // behind its closing bracket.
    EXPECT_EQ(with_policy_meta("<html><HEAD lang=x><title>t</title></HEAD></html>", "a 'b'"),
              "<html><HEAD lang=x><meta http-equiv=\"Content-Security-Policy\" content=\"a 'b'\"><title>t</title></HEAD></html>");
    // A header element must not be taken for the head. With no head present the tag goes after the
    // doctype, and with no doctype either, at the very start.
    EXPECT_EQ(with_policy_meta("<!doctype html><header></header>", "p"),
              "<!doctype html><meta http-equiv=\"Content-Security-Policy\" content=\"p\"><header></header>");
    // Double quotes and angle brackets are escaped so the policy cannot end the attribute early;
    // the single quotes seen above stay as they are.
    EXPECT_EQ(with_policy_meta("<p>x</p>", "a\"<b>"),
              "<meta http-equiv=\"Content-Security-Policy\" content=\"a&quot;&lt;b&gt;\"><p>x</p>");
}

TEST(PercentDecode, DecodesOnlyWholeEscapes) {
    EXPECT_EQ(percent_decode("/a%20b"), "/a b");
    EXPECT_EQ(percent_decode("%2f%2F"), "//");
    // An escape needs two hex digits after the percent sign; anything else is kept as written
    // instead of being refused.
    EXPECT_EQ(percent_decode("100%"), "100%");
    EXPECT_EQ(percent_decode("%4"), "%4");
    EXPECT_EQ(percent_decode("%g0x"), "%g0x");
    // "%00" becomes a real NUL byte. The expected string is built by length, since a plain "\0"
    // literal would compare as empty.
    EXPECT_EQ(percent_decode("%00"), std::string(1, '\0'));
}

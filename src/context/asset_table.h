#pragma once
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

// One file of the web client's build output, stored as a single brotli stream.
struct EmbeddedAsset {
    std::string_view path;  // with a leading "/", e.g. "/index.html"
    const unsigned char* compressed;
    std::size_t compressed_size;
};

// The read-only table of the web client's files compiled into the executable.
class AssetTable {
public:
    // `assets` must be sorted by path; the generated table is.
    explicit AssetTable(std::span<const EmbeddedAsset> assets) : assets_(assets) {}

    // The decompressed bytes of one path, or nothing when it is absent or its stream is corrupt.
    std::optional<std::string> get(std::string_view path) const;
    std::vector<std::string_view> paths() const;
    std::size_t size() const { return assets_.size(); }

    // Script digests for the policy of one HTML page: the global ones, then the page's own.
    void set_script_digests(std::vector<std::string> global, std::map<std::string, std::vector<std::string>> per_page);
    std::vector<std::string> script_digests(std::string_view html_path) const;

private:
    std::span<const EmbeddedAsset> assets_;
    std::vector<std::string> global_digests_;
    std::map<std::string, std::vector<std::string>, std::less<>> page_digests_;
};

// Decompresses one brotli stream completely, in 4,096-byte steps; nothing on a corrupt stream.
std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size);

// The table generated from the web client's build output.
std::span<const EmbeddedAsset> embedded_web_assets();

}  // namespace velmor

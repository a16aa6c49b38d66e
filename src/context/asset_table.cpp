/*
 * Looks up embedded files by path and unpacks them on demand. The table only views the asset
 * array, which must therefore outlive it, and each get decompresses afresh because nothing is
 * cached. The script digests are separate state, replaced as a whole by one setter.
 */
#include "context/asset_table.h"

#include <algorithm>
#include <brotli/decode.h>

namespace velmor {

std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return std::nullopt;
    std::string out;
    unsigned char chunk[4096];
    std::size_t available_in = size;
    const std::uint8_t* next_in = data;
    BrotliDecoderResult result;
    // All input is offered at once, so a decoder asking for more means a cut-off or empty stream.
    // That ends the loop and counts as failure below.
    do {
        std::size_t available_out = sizeof chunk;
        std::uint8_t* next_out = chunk;
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - available_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(state);
    // Trailing bytes after the end of the stream also make it corrupt.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
    return out;
}

std::optional<std::string> AssetTable::get(std::string_view path) const {
    // Binary search finds the first path not less than the key, hence the equality check after it.
    // In an unsorted array it could miss paths that are present.
    const auto it = std::lower_bound(assets_.begin(), assets_.end(), path,
                                     [](const EmbeddedAsset& asset, std::string_view key) { return asset.path < key; });
    if (it == assets_.end() || it->path != path) return std::nullopt;
    return brotli_decompress(it->compressed, it->compressed_size);
}

std::vector<std::string_view> AssetTable::paths() const {
    std::vector<std::string_view> result;
    result.reserve(assets_.size());
    for (const auto& asset : assets_) result.push_back(asset.path);
    return result;
}

void AssetTable::set_script_digests(std::vector<std::string> global,
                                    std::map<std::string, std::vector<std::string>> per_page) {
    global_digests_ = std::move(global);
    page_digests_.clear();
    // Moved entry by entry because page_digests_ has another map type: its std::less<> lets
    // script_digests search by string_view.
    for (auto& [page, digests] : per_page) page_digests_.emplace(page, std::move(digests));
}

std::vector<std::string> AssetTable::script_digests(std::string_view html_path) const {
    std::vector<std::string> result = global_digests_;
    if (const auto it = page_digests_.find(html_path); it != page_digests_.end())
        result.insert(result.end(), it->second.begin(), it->second.end());
    return result;
}

}  // namespace velmor

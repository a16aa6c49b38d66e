#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/asset_table.h"

namespace velmor {

// The answer to one request of the page to its own origin.
struct AssetResponse {
    std::string path;          // the table key that answered
    std::string content_type;
    std::string body;
    // Every answer's; an HTML page's also admits its script digests. The web engine here cannot send
    // it as a header (see with_policy_meta), so only HTML answers carry it, in the document.
    std::string content_security_policy;
};

// Decodes %XX escapes; an escape that is not two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// The content type: by file signature first (unless that says text/plain), else by extension;
// an SVG is typed by its extension only.
std::string content_type_for(std::string_view path, std::string_view bytes);

// The configured policy with the page's script digests added to its script-src directive.
std::string policy_with_digests(std::string_view policy, const std::vector<std::string>& digests);

// Answers a request path (as it appears in the address, still percent-encoded). Every path answers:
// a path that matches no asset gets the entry document.
std::optional<AssetResponse> serve_asset(const AssetTable& table, std::string_view policy, std::string_view raw_path);

// The web engine this shell runs on cannot attach headers to a custom-scheme answer, so the policy
// travels as a <meta http-equiv> element at the start of the document's head.
std::string with_policy_meta(std::string_view html, std::string_view policy);

}  // namespace velmor

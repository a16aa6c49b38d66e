#include "updater/rollout_gate.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>

namespace updater {
namespace {

// Reads the top-level "rollout" member as the JSON reader sees it: an integer written without
// sign, fraction or exponent arrives as number_unsigned; a minus sign (also "-0") as
// number_integer; a fraction, an exponent, or digits past 64 bits as number_float. With
// duplicate keys the last one counts.
class RolloutReader : public nlohmann::json_sax<nlohmann::json> {
public:
    std::optional<std::uint64_t> percentage() const { return percentage_; }

    bool key(string_t& name) override
    {
        at_rollout_ = depth_ == 1 && name == "rollout";
        return true;
    }
    bool number_unsigned(number_unsigned_t value) override { return take(value); }
    bool number_integer(number_integer_t) override { return take(std::nullopt); }
    bool number_float(number_float_t, const string_t&) override { return take(std::nullopt); }
    bool string(string_t&) override { return take(std::nullopt); }
    bool binary(binary_t&) override { return take(std::nullopt); }
    bool boolean(bool) override { return take(std::nullopt); }
    bool null() override { return take(std::nullopt); }
    bool start_object(std::size_t) override { return open(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool take(std::optional<std::uint64_t> value)
    {
        if (at_rollout_ && depth_ == 1) {
            percentage_ = value;
        }
        at_rollout_ = false;
        return true;
    }
    bool open()
    {
        take(std::nullopt);  // an object or array as the member's value counts as not an integer
        ++depth_;
        return true;
    }
    bool close()
    {
        --depth_;
        return true;
    }

    int depth_ = 0;
    bool at_rollout_ = false;
    std::optional<std::uint64_t> percentage_;
};

}  // namespace

std::uint64_t rollout_percentage(const QByteArray& manifest_json)
{
    constexpr std::uint64_t everybody = 100;
    RolloutReader reader;
    const bool read = nlohmann::json::sax_parse(manifest_json.constBegin(), manifest_json.constEnd(), &reader);
    const auto percentage = reader.percentage();
    if (!read || !percentage) {
        return everybody;
    }
    return std::min(*percentage, everybody);
}

bool passes_rollout_gate(std::uint64_t bucket, std::uint64_t percentage, const QString& version,
                         const QString& declined_version)
{
    if (bucket >= percentage) {
        return false;
    }
    return declined_version.isEmpty() || version != declined_version;
}

}  // namespace updater

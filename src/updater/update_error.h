#pragma once

#include <stdexcept>
#include <string>

namespace updater {

// The one error type of the updater. Its message is what the loop writes after
// "updater: ", so it carries its own text only, never the text of a cause.
class UpdateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace updater

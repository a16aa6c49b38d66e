#pragma once
// Windows only: the named pipe through which a second copy of the program hands its arguments to
// the running one. Any local user can list pipe names and create a pipe under any free name, so
// the pipe is made safe here rather than by the name alone:
// - its name holds the user's SID and a random key kept in the user's own folder, and a new key is
//   made when another process already has the name;
// - the running copy creates it as the name's first instance, with an access list that admits
//   this user alone;
// - a second copy hands over its arguments only after checking that the process serving the pipe
//   runs as this user, and it connects at identification level, so the server cannot act as it.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::platform {

// The user this process runs as, in the SID's text form ("S-1-5-21-…").
std::optional<std::string> current_user_sid();

// The pipe's full name: \\.\pipe\<base>-<user SID>-<key>.
std::string instance_pipe_name(std::string_view base, std::string_view key);

// The key kept in `folder` (file "key", 32 hexadecimal digits). With `renew`, or when there is
// none, a fresh one is written whole and renamed into place first.
std::optional<std::string> instance_pipe_key(const std::filesystem::path& folder, bool renew);

// The running copy's end of the pipe. Messages are read on a thread of the server's own, one
// connection at a time, and handed to `on_message` there; one longer than `max_message_bytes` is
// dropped.
class InstancePipeServer {
public:
    using OnMessage = std::function<void(std::string message)>;

    // Creates the pipe under `name` as its first instance, for this user alone. Nothing, with
    // `error` set, when the name is taken (another process created it first) or the pipe cannot
    // be made.
    static std::unique_ptr<InstancePipeServer> create(const std::string& name, std::size_t max_message_bytes,
                                                      OnMessage on_message, std::string& error);

    // Listens under the name made of `base` and the key kept in `folder`; when that name is taken,
    // makes a new key and tries once more, so that whoever took it cannot keep the program from
    // starting. `name` receives the name listened under.
    static std::unique_ptr<InstancePipeServer> listen(const std::filesystem::path& folder, std::string_view base,
                                                      std::size_t max_message_bytes, OnMessage on_message,
                                                      std::string& name, std::string& error);

    ~InstancePipeServer();  // stops the thread and closes the pipe
    InstancePipeServer(const InstancePipeServer&) = delete;
    InstancePipeServer& operator=(const InstancePipeServer&) = delete;

    struct State;

private:
    explicit InstancePipeServer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// What became of a message for the running copy.
enum class PipeSend {
    sent,            // written to a pipe served by a process of this user
    no_server,       // no pipe under that name (yet)
    foreign_server,  // the pipe is served by another user's process: nothing was written
    failed,          // connected, but the message could not be written
};

// Connects at identification level, checks who serves the pipe, writes the message and closes.
// Waits up to `wait_ms` for a busy pipe.
PipeSend send_to_instance_pipe(const std::string& name, std::string_view message, unsigned wait_ms,
                               std::string& error);

}  // namespace velmor::platform

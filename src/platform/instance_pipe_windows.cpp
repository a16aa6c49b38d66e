// The single-instance pipe on Windows (see instance_pipe.h): plain Win32, tested under Wine.
#include "platform/instance_pipe.h"

#include <windows.h>
#include <bcrypt.h>
#include <sddl.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/windows_text.h"

namespace velmor::platform {

namespace fs = std::filesystem;

namespace {

constexpr DWORD READ_WAIT_MS = 2000;  // a connected copy that sends nothing for this long is dropped

using windows::widen;

struct HandleCloser {
    HANDLE handle = nullptr;
    ~HandleCloser() {
        if (handle && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

// The TokenUser record of a process's token, or nothing.
std::optional<std::vector<unsigned char>> token_user(HANDLE process) {
    HandleCloser token;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token.handle)) return std::nullopt;
    DWORD size = 0;
    GetTokenInformation(token.handle, TokenUser, nullptr, 0, &size);
    if (size == 0) return std::nullopt;
    std::vector<unsigned char> buffer(size);
    if (!GetTokenInformation(token.handle, TokenUser, buffer.data(), size, &size)) return std::nullopt;
    return buffer;
}

PSID user_sid(std::vector<unsigned char>& token_user_record) {
    return reinterpret_cast<TOKEN_USER*>(token_user_record.data())->User.Sid;
}

// Whether the process runs as the same user as this one. A process that cannot be asked (another
// user's, which this user may not open) does not.
bool runs_as_this_user(DWORD process_id) {
    HandleCloser process{OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id)};
    if (!process.handle) return false;
    auto theirs = token_user(process.handle);
    auto ours = token_user(GetCurrentProcess());
    return theirs && ours && EqualSid(user_sid(*theirs), user_sid(*ours));
}

std::string system_error(const char* what, DWORD status) { return std::string(what) + " (error " + std::to_string(status) + ")"; }

std::optional<std::string> random_key() {
    unsigned char bytes[16];
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return std::nullopt;
    static constexpr char digits[] = "0123456789abcdef";
    std::string key;
    for (unsigned char byte : bytes) {
        key += digits[byte >> 4];
        key += digits[byte & 15];
    }
    return key;
}

std::optional<std::string> read_key(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::string key(64, '\0');
    file.read(key.data(), 64);
    key.resize(static_cast<std::size_t>(file.gcount()));
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r' || key.back() == ' ')) key.pop_back();
    if (key.size() != 32 || key.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
    return key;
}

}  // namespace

std::optional<std::string> current_user_sid() {
    auto record = token_user(GetCurrentProcess());
    if (!record) return std::nullopt;
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(user_sid(*record), &text)) return std::nullopt;
    std::string sid;
    for (const wchar_t* c = text; *c; ++c) sid += static_cast<char>(*c);  // digits, "S" and hyphens only
    LocalFree(text);
    return sid;
}

std::string instance_pipe_name(std::string_view base, std::string_view key) {
    return "\\\\.\\pipe\\" + std::string(base) + "-" + current_user_sid().value_or("unknown-user") + "-" + std::string(key);
}

// The key is written whole under another name and then renamed into place, so that it is never seen
// half-written. Without `renew` the rename never replaces a key, so that two copies starting together
// both end up reading the one that got there first.
std::optional<std::string> instance_pipe_key(const fs::path& folder, bool renew) {
    const fs::path path = folder / "key";
    if (renew || !read_key(path)) {
        const auto key = random_key();
        if (!key) return std::nullopt;
        const fs::path fresh = folder / ("key-" + *key);
        {
            std::ofstream file(fresh, std::ios::binary | std::ios::trunc);
            file << *key;
            if (!file.flush()) return std::nullopt;
        }
        if (!MoveFileExW(fresh.c_str(), path.c_str(), renew ? MOVEFILE_REPLACE_EXISTING : 0)) {
            DeleteFileW(fresh.c_str());
            if (renew) return std::nullopt;
        }
    }
    return read_key(path);
}

struct InstancePipeServer::State {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    HANDLE stop = nullptr;
    HANDLE io_done = nullptr;
    std::size_t max_message_bytes = 0;
    OnMessage on_message;
    std::thread thread;

    ~State() {
        if (thread.joinable()) {
            SetEvent(stop);
            thread.join();
        }
        if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
        if (stop) CloseHandle(stop);
        if (io_done) CloseHandle(io_done);
    }

    // Waits for an overlapped operation begun with `started` (its result) and gives its status and
    // byte count. False when the server is stopping or the wait ran out: the operation is cancelled.
    bool finish(OVERLAPPED& overlapped, BOOL started, DWORD wait_ms, DWORD& status, DWORD& bytes) {
        status = started ? ERROR_SUCCESS : GetLastError();
        if (status == ERROR_IO_PENDING) {
            const HANDLE handles[] = {stop, io_done};
            if (WaitForMultipleObjects(2, handles, FALSE, wait_ms) != WAIT_OBJECT_0 + 1) {
                CancelIo(pipe);
                GetOverlappedResult(pipe, &overlapped, &bytes, TRUE);
                return false;
            }
            status = GetOverlappedResult(pipe, &overlapped, &bytes, FALSE) ? ERROR_SUCCESS : GetLastError();
        } else if (started) {
            GetOverlappedResult(pipe, &overlapped, &bytes, FALSE);
        }
        return true;
    }

    // One connection's message, until the other side closes; nothing when it is too long or too slow.
    std::optional<std::string> read_message() {
        std::string message;
        for (;;) {
            char buffer[4096];
            OVERLAPPED overlapped{};
            overlapped.hEvent = io_done;
            DWORD status = 0, bytes = 0;
            const BOOL started = ReadFile(pipe, buffer, sizeof buffer, nullptr, &overlapped);
            if (!finish(overlapped, started, READ_WAIT_MS, status, bytes)) return std::nullopt;
            if (status == ERROR_BROKEN_PIPE) return message;  // the other side is done
            if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) return std::nullopt;
            message.append(buffer, bytes);
            if (message.size() > max_message_bytes) return std::nullopt;
        }
    }

    void serve() {
        while (WaitForSingleObject(stop, 0) != WAIT_OBJECT_0) {
            OVERLAPPED overlapped{};
            overlapped.hEvent = io_done;
            DWORD status = 0, bytes = 0;
            const BOOL started = ConnectNamedPipe(pipe, &overlapped);
            if (!finish(overlapped, started, INFINITE, status, bytes)) return;
            std::optional<std::string> message;
            if (status == ERROR_SUCCESS || status == ERROR_PIPE_CONNECTED) message = read_message();
            DisconnectNamedPipe(pipe);
            if (message && on_message) on_message(std::move(*message));
        }
    }
};

InstancePipeServer::InstancePipeServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

InstancePipeServer::~InstancePipeServer() = default;

std::unique_ptr<InstancePipeServer> InstancePipeServer::create(const std::string& name, std::size_t max_message_bytes,
                                                               OnMessage on_message, std::string& error) {
    const auto sid = current_user_sid();
    if (!sid) {
        error = "cannot tell which user this program runs as";
        return nullptr;
    }
    // A protected access list with one entry: full access for this user, nobody else.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(widen("D:P(A;;GA;;;" + *sid + ")").c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        error = system_error("cannot make the pipe's access list", GetLastError());
        return nullptr;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    auto state = std::make_unique<State>();
    state->max_message_bytes = max_message_bytes;
    state->on_message = std::move(on_message);
    // The first instance or nothing: a pipe of that name made by anyone else makes this fail. One
    // instance at most, so that nobody, this user included, can add a second one to listen on.
    state->pipe = CreateNamedPipeW(widen(name).c_str(),
                                   PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
                                   64 * 1024, 0, &attributes);
    const DWORD status = GetLastError();
    LocalFree(descriptor);
    if (state->pipe == INVALID_HANDLE_VALUE) {
        error = status == ERROR_ACCESS_DENIED || status == ERROR_PIPE_BUSY
                    ? "another process already has the pipe " + name
                    : system_error(("cannot create the pipe " + name).c_str(), status);
        return nullptr;
    }
    // Where the first-instance flag is not honoured (Wine), an instance added to someone else's pipe
    // shows their limit of instances, not ours.
    DWORD max_instances = 0;
    if (!GetNamedPipeInfo(state->pipe, nullptr, nullptr, nullptr, &max_instances) || max_instances != 1) {
        error = "another process already has the pipe " + name;
        return nullptr;
    }
    state->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    state->io_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!state->stop || !state->io_done) {
        error = system_error("cannot make the pipe's events", GetLastError());
        return nullptr;
    }
    State* raw = state.get();
    state->thread = std::thread([raw] { raw->serve(); });
    return std::unique_ptr<InstancePipeServer>(new InstancePipeServer(std::move(state)));
}

std::unique_ptr<InstancePipeServer> InstancePipeServer::listen(const fs::path& folder, std::string_view base,
                                                               std::size_t max_message_bytes, OnMessage on_message,
                                                               std::string& name, std::string& error) {
    for (bool renew : {false, true}) {
        const auto key = instance_pipe_key(folder, renew);
        if (!key) {
            error = "cannot keep the single-instance key in " + folder.string();
            return nullptr;
        }
        name = instance_pipe_name(base, *key);
        if (auto server = create(name, max_message_bytes, on_message, error)) return server;
    }
    return nullptr;
}

PipeSend send_to_instance_pipe(const std::string& name, std::string_view message, unsigned wait_ms, std::string& error) {
    const std::wstring wide_name = widen(name);
    // Identification level: the serving process may learn who connects, but never act as this user.
    HandleCloser pipe{CreateFileW(wide_name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                  SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr)};
    if (pipe.handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY && WaitNamedPipeW(wide_name.c_str(), wait_ms)) {
        pipe.handle = CreateFileW(wide_name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                  SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    }
    if (pipe.handle == INVALID_HANDLE_VALUE) {
        const DWORD status = GetLastError();
        if (status == ERROR_ACCESS_DENIED) {
            error = "the pipe " + name + " belongs to another user";
            return PipeSend::foreign_server;
        }
        error = system_error(("cannot connect to the pipe " + name).c_str(), status);
        return PipeSend::no_server;
    }
    ULONG server_process = 0;
    if (!GetNamedPipeServerProcessId(pipe.handle, &server_process) || !runs_as_this_user(server_process)) {
        error = "the pipe " + name + " is served by another user's process";
        return PipeSend::foreign_server;
    }
    DWORD written = 0;
    if (!WriteFile(pipe.handle, message.data(), static_cast<DWORD>(message.size()), &written, nullptr) ||
        written != message.size() || !FlushFileBuffers(pipe.handle)) {
        error = system_error(("cannot write to the pipe " + name).c_str(), GetLastError());
        return PipeSend::failed;
    }
    return PipeSend::sent;
}

}  // namespace velmor::platform

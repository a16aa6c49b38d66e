// The single-instance pipe under Wine: its name, its access list, first-instance creation with a
// new key when the name is taken, and the message hand-over. (Wine connects every client at
// impersonation level whatever it asks for, so the identification level is seen only on Windows.)
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/instance_pipe.h"

namespace {

using namespace velmor::platform;
namespace fs = std::filesystem;

constexpr std::size_t MAX_MESSAGE = 1 << 20;

std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }  // ASCII names only

// A scratch folder for the key, removed at the end.
struct ScratchFolder {
    fs::path path = fs::temp_directory_path() / ("velmor-pipe-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                                                 std::to_string(GetTickCount64()));
    ScratchFolder() { fs::create_directories(path); }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// What a server received, for the test thread to wait on.
struct Inbox {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> messages;

    InstancePipeServer::OnMessage receiver() {
        return [this](std::string message) {
            std::lock_guard lock(mutex);
            messages.push_back(std::move(message));
            changed.notify_all();
        };
    }
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return messages.size() >= count; });
    }
};

TEST(InstancePipe, NameHoldsTheUsersSidAndTheKeyKeptInTheFolder) {
    ScratchFolder folder;
    const auto sid = current_user_sid();
    ASSERT_TRUE(sid);
    EXPECT_EQ(sid->rfind("S-1-5-", 0), 0u) << *sid;

    const auto key = instance_pipe_key(folder.path, false);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), 32u);
    EXPECT_EQ(instance_pipe_key(folder.path, false), key);  // kept
    const auto renewed = instance_pipe_key(folder.path, true);
    ASSERT_TRUE(renewed);
    EXPECT_NE(renewed, key);
    EXPECT_EQ(instance_pipe_key(folder.path, false), renewed);
    EXPECT_EQ(instance_pipe_name("kg.velmor.desktop-1a2b", *renewed),
              "\\\\.\\pipe\\kg.velmor.desktop-1a2b-" + *sid + "-" + *renewed);
}

TEST(InstancePipe, MessagesReachTheServerAndAnOversizedOneIsDropped) {
    Inbox inbox;
    std::string error;
    const std::string name = instance_pipe_name("velmor-test-messages", "0123456789abcdef0123456789abcdef");
    auto server = InstancePipeServer::create(name, 64, inbox.receiver(), error);
    ASSERT_TRUE(server) << error;

    EXPECT_EQ(send_to_instance_pipe(name, "{\"args\":[\"--hidden\"]}", 2000, error), PipeSend::sent) << error;
    EXPECT_EQ(send_to_instance_pipe(name, std::string(65, 'x'), 2000, error), PipeSend::sent) << error;
    EXPECT_EQ(send_to_instance_pipe(name, "second", 2000, error), PipeSend::sent) << error;
    ASSERT_TRUE(inbox.wait_for(2));
    EXPECT_EQ(inbox.messages, (std::vector<std::string>{"{\"args\":[\"--hidden\"]}", "second"}));

    server.reset();
    EXPECT_EQ(send_to_instance_pipe(name, "after", 500, error), PipeSend::no_server);
}

// Whoever creates the pipe first under the program's name (another user who listed it, say) can
// neither take the running copy's place nor keep it from starting: the name is refused, and the
// program listens under a new key that the next copy reads.
TEST(InstancePipe, ATakenNameIsRefusedAndListeningMovesToANewKey) {
    ScratchFolder folder;
    const auto key = instance_pipe_key(folder.path, false);
    ASSERT_TRUE(key);
    const std::string taken = instance_pipe_name("velmor-test-taken", *key);
    const HANDLE squatter = CreateNamedPipeW(wide(taken).c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                             PIPE_UNLIMITED_INSTANCES, 0, 4096, 0, nullptr);
    ASSERT_NE(squatter, INVALID_HANDLE_VALUE);

    Inbox inbox;
    std::string error;
    EXPECT_FALSE(InstancePipeServer::create(taken, MAX_MESSAGE, inbox.receiver(), error));
    EXPECT_NE(error.find("another process already has the pipe"), std::string::npos) << error;

    std::string name;
    auto server = InstancePipeServer::listen(folder.path, "velmor-test-taken", MAX_MESSAGE, inbox.receiver(), name, error);
    ASSERT_TRUE(server) << error;
    EXPECT_NE(name, taken);
    const auto kept = instance_pipe_key(folder.path, false);
    ASSERT_TRUE(kept);
    EXPECT_EQ(name, instance_pipe_name("velmor-test-taken", *kept));
    EXPECT_EQ(send_to_instance_pipe(name, "hello", 2000, error), PipeSend::sent) << error;
    ASSERT_TRUE(inbox.wait_for(1));

    // And the running copy's own name cannot be served twice.
    EXPECT_FALSE(InstancePipeServer::create(name, MAX_MESSAGE, inbox.receiver(), error));
    CloseHandle(squatter);
}

TEST(InstancePipe, TheAccessListAdmitsThisUserAlone) {
    std::string error;
    const std::string name = instance_pipe_name("velmor-test-access", "0123456789abcdef0123456789abcdef");
    auto server = InstancePipeServer::create(name, MAX_MESSAGE, nullptr, error);
    ASSERT_TRUE(server) << error;
    const HANDLE client = CreateFileW(wide(name).c_str(), READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(client, INVALID_HANDLE_VALUE);

    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetSecurityInfo(client, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &descriptor),
              ERROR_SUCCESS);
    ASSERT_NE(dacl, nullptr);  // no access list would admit everybody
    ASSERT_EQ(dacl->AceCount, 1);
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, &ace));
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    unsigned char user[256];
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, sizeof user, &size));
    EXPECT_TRUE(EqualSid(const_cast<DWORD*>(&allowed->SidStart), reinterpret_cast<TOKEN_USER*>(user)->User.Sid));
    CloseHandle(token);
    LocalFree(descriptor);
    CloseHandle(client);
}

}  // namespace

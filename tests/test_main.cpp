#include <keyutils.h>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "kesmarin/owned_thread.hpp"

namespace {

// A test ends with the program's threads let go while they finish (a stream thread reading
// today's orders); the process must not end under them.
struct ThreadsEnd : ::testing::Environment {
    void TearDown() override {
        if (!kesmarin::wait_for_threads_let_go(std::chrono::seconds(20))) std::fputs("threads still running at the end\n", stderr);
    }
};

}  // namespace

// Every test process works in a fresh anonymous session keyring and tells the credential store to
// use it, so no test ever reads or writes the real user's stored credentials.
int main(int argc, char** argv) {
    if (keyctl_join_session_keyring(nullptr) < 0) {
        std::perror("cannot create an isolated session keyring");
        return 1;
    }
    ::setenv("KESMARIN_KEYRING", "session", 1);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new ThreadsEnd);
    return RUN_ALL_TESTS();
}

#include <keyutils.h>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

// Every test process works in a fresh anonymous session keyring and tells the credential store to
// use it, so no test ever reads or writes the real user's stored credentials.
int main(int argc, char** argv) {
    if (keyctl_join_session_keyring(nullptr) < 0) {
        std::perror("cannot create an isolated session keyring");
        return 1;
    }
    ::setenv("KESMARIN_KEYRING", "session", 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

/*
 * Checks that the user name and password survive a trip through the keyring and that failures name
 * the entry concerned. Both loading and saving take the user name first and stop at the first
 * failure. The first three tests need a keyring that holds no password.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kesmarin/credentials.hpp"

// These run in the isolated session keyring that test_main sets up.
namespace kesmarin {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(Credentials, NothingStoredFailsOnTheUserName) {
    auto r = load_credentials();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Error::Kind::ConfigError);
    EXPECT_THAT(r.error().to_string(), StartsWith("config error: Failed to load username from keyring: "));
}

TEST(Credentials, OnlyUserNameStoredFailsOnThePassword) {
    ASSERT_TRUE(get_entry("username")->set_password("trader"));
    auto r = load_credentials();
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message(), StartsWith("Failed to load password from keyring: "));
}

TEST(Credentials, EmptyPasswordIsRefusedAfterTheUserName) {
    // Saving is not all-or-nothing: the user name is already stored when the empty password is
    // refused, and it stays stored.
    auto r = save_credentials("trader", "");
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message(), StartsWith("Failed to save password to keyring: "));
    EXPECT_EQ(get_entry("username")->get_password().value(), "trader");
    EXPECT_FALSE(get_entry("password")->get_password());

    auto empty_user = save_credentials("", "pw");
    ASSERT_FALSE(empty_user);
    EXPECT_THAT(empty_user.error().message(), StartsWith("Failed to save username to keyring: "));
}

TEST(Credentials, SavingTwiceKeepsTheLastPair) {
    ASSERT_TRUE(save_credentials("first", "one"));
    // The explicit length keeps the embedded nul: 3 + 1 + 8 = 12 bytes. Built from the bare
    // literal, the string would end after "two".
    ASSERT_TRUE(save_credentials("second", std::string("two\0with nul", 12)));
    auto r = load_credentials();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first, "second");
    EXPECT_EQ(r->second, std::string("two\0with nul", 12));
}

// The user name is kept out of error texts as well, not just the password.
TEST(Credentials, ErrorTextsNeverCarryTheSecret) {
    auto r = save_credentials("visible-user", "");
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().to_string(), ::testing::Not(HasSubstr("visible-user")));
}

}  // namespace
}  // namespace kesmarin

// The decoded "server_pass2" that a network task's record carries.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "backup/backup_internal.h"
#include "quil/crypt.h"

namespace {

std::string Stored(std::string_view text) { return quil::crypt::EncryptToStored(text).value_or("<failed>"); }

TEST(ServerPass2, TheCryptedFormIsDecodedAndAnyOtherValueStandsForItself) {
    struct Case {
        const char *what;
        std::string stored;
        std::string decoded;
    };
    const Case cases[] = {
        {"crypted", Stored("net one"), "net one"},
        {"crypted UTF-8", Stored("pässwörd"), "pässwörd"},
        {"empty", "", ""},
        {"plain text of an old release", "plain old", "plain old"},
        {"base64 of a plain text", "bmV0IG9uZQ==", "bmV0IG9uZQ=="},
        // No writer puts a zero byte in a password: such a value is no
        // crypted text, and a text cut at the zero byte would be another
        // password.
        {"decrypting to a zero byte", Stored(std::string_view("ab\0cd", 5)), Stored(std::string_view("ab\0cd", 5))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(quil::backup::DecodeServerPass2(c.stored.c_str()).view(), c.decoded);
    }
}

}  // namespace

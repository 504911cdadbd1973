/*
 * Tests for the byte scrambler that stored values pass through. Scramble takes input and output
 * buffers with their lengths, and Scrambler applies a transform built from a key string. Both are
 * shown to be involutions, so the same routine scrambles and unscrambles. Further tests check that
 * every byte changes, that the output depends on position, and that a short output buffer is
 * refused. The rest check how the scramble key is derived from a phrase and salt, read from the
 * defaults file under UPDATER_ROOT or taken from kDefaultScrambleKeyInputs.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bdb/bdb_internal.h"
#include "qlib/error.h"
#include "test_support/temp_dir.h"

namespace {

using qlib::bdb::Scramble;

// A seeded generator gives the same bytes for a given seed on every run, so a failing length can
// be reproduced.
std::vector<uint8_t> RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<uint8_t> bytes(n);
    for (uint8_t &b : bytes) {
        b = static_cast<uint8_t>(byte(generator));
    }
    return bytes;
}

// Scrambles into an equal-sized buffer and expects the returned count to equal the input length.
std::vector<uint8_t> ScrambleBytes(const std::vector<uint8_t> &in) {
    std::vector<uint8_t> out(in.size());
    EXPECT_EQ(Scramble(in.data(), static_cast<int>(in.size()), out.data(), static_cast<int>(out.size())),
              static_cast<int>(in.size()));
    return out;
}

// Lengths around the wraps of the two counters: a wraps every 256 bytes, b
// every 65536.
class ScrambleLength : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ScrambleLength, TwiceRestoresTheInput) {
    // The length doubles as the seed, so each case has its own input; the length-0 case checks
    // that an empty buffer round-trips.
    const std::vector<uint8_t> input = RandomBytes(GetParam(), static_cast<unsigned>(GetParam()));
    const std::vector<uint8_t> scrambled = ScrambleBytes(input);
    EXPECT_EQ(ScrambleBytes(scrambled), input);
}

TEST_P(ScrambleLength, ChangesEveryByte) {
    // The pairing has no fixed points, so no byte keeps its value.
    const std::vector<uint8_t> input = RandomBytes(GetParam(), 7);
    const std::vector<uint8_t> scrambled = ScrambleBytes(input);
    for (std::size_t i = 0; i < input.size(); ++i) {
        ASSERT_NE(scrambled[i], input[i]) << "byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, ScrambleLength,
                         ::testing::Values(0, 1, 2, 13, 255, 256, 257, 511, 4096, 65535, 65536, 65537, 131072 + 300));

TEST(Scramble, WorksInPlace) {
    const std::vector<uint8_t> input = RandomBytes(1000, 3);
    std::vector<uint8_t> buffer = input;
    const int n = static_cast<int>(buffer.size());
    // Passing one buffer as both input and output must give the same result as separate buffers.
    ASSERT_EQ(Scramble(buffer.data(), n, buffer.data(), n), n);
    EXPECT_EQ(buffer, ScrambleBytes(input));
    ASSERT_EQ(Scramble(buffer.data(), n, buffer.data(), n), n);
    EXPECT_EQ(buffer, input);
}

TEST(Scramble, DependsOnThePosition) {
    // The same byte repeated comes out differently at different positions.
    const std::vector<uint8_t> scrambled = ScrambleBytes(std::vector<uint8_t>(512, 0x41));
    int differences = 0;
    for (std::size_t i = 1; i < scrambled.size(); ++i) {
        differences += scrambled[i] != scrambled[0] ? 1 : 0;
    }
    EXPECT_GT(differences, 0);
    EXPECT_NE(std::vector<uint8_t>(scrambled.begin(), scrambled.begin() + 256),
              std::vector<uint8_t>(scrambled.begin() + 256, scrambled.end()));
}

TEST(Scramble, RefusesAShortOutputBuffer) {
    const std::vector<uint8_t> input(10, 1);
    std::vector<uint8_t> out(9, 0);
    // 9 bytes cannot hold 10: the call returns -1 with QLIB_ERR_BUFFER_TOO_SMALL and leaves out
    // untouched.
    EXPECT_EQ(Scramble(input.data(), 10, out.data(), 9), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(out, std::vector<uint8_t>(9, 0));
}

TEST(Scrambler, EveryKeyGivesAnInvolution) {
    const std::vector<uint8_t> input = RandomBytes(70000, 11);
    // The empty key is included, so it too must give a transform that undoes itself over 70000
    // bytes.
    for (const char *key : {"", "a", "q7PfwECHjCOwo", "another key text"}) {
        const qlib::bdb::Scrambler scrambler(key);
        std::vector<uint8_t> once(input.size());
        std::vector<uint8_t> twice(input.size());
        scrambler.Apply(input.data(), input.size(), once.data());
        scrambler.Apply(once.data(), once.size(), twice.data());
        EXPECT_EQ(twice, input) << "key " << key;
    }
}

TEST(Scrambler, DifferentKeysScrambleDifferently) {
    const std::vector<uint8_t> input = RandomBytes(256, 5);
    std::vector<uint8_t> first(input.size());
    std::vector<uint8_t> second(input.size());
    // The two keys differ only in their last character, yet must scramble the same input
    // differently.
    qlib::bdb::Scrambler("keyAAAAAAAAAA").Apply(input.data(), input.size(), first.data());
    qlib::bdb::Scrambler("keyAAAAAAAAAB").Apply(input.data(), input.size(), second.data());
    EXPECT_NE(first, second);
}

TEST(ScrambleKey, DerivationIsStableAndKeyedByThePhrase) {
    const qlib::bdb::ScrambleKeyInputs inputs{"phrase01", "ab"};
    // The derived key is 13 characters and starts with the salt. It is the same every time for the
    // same inputs and changes with the phrase.
    const std::string key = qlib::bdb::DeriveScrambleKey(inputs);
    EXPECT_EQ(key.size(), 13U);
    EXPECT_EQ(key.substr(0, 2), "ab");
    EXPECT_EQ(qlib::bdb::DeriveScrambleKey(inputs), key);
    EXPECT_NE(qlib::bdb::DeriveScrambleKey({"phrase02", "ab"}), key);
}

TEST(ScrambleKey, DefaultsWithoutTheSetting) {
    test_support::TempDir root;
    // The defaults file exists but has no dbscramblekey line, so phrase and salt both keep their
    // defaults.
    test_support::WriteFile(root.Path("etc.defaults/quilinfo.conf"), "supportraid=\"yes\"\n");
    const test_support::ScopedEnv env("UPDATER_ROOT", root.path());
    const qlib::bdb::ScrambleKeyInputs inputs = qlib::bdb::ScrambleKeyInputsFromSettings();
    EXPECT_EQ(inputs.phrase, qlib::bdb::kDefaultScrambleKeyInputs.phrase);
    EXPECT_EQ(inputs.salt, qlib::bdb::kDefaultScrambleKeyInputs.salt);
}

TEST(ScrambleKey, DefaultsWithoutTheSettingsFile) {
    test_support::TempDir root;
    const test_support::ScopedEnv env("UPDATER_ROOT", root.path());
    EXPECT_EQ(qlib::bdb::ScrambleKeyInputsFromSettings().phrase, qlib::bdb::kDefaultScrambleKeyInputs.phrase);
}

TEST(ScrambleKey, PhraseComesFromTheSetting) {
    test_support::TempDir root;
    test_support::WriteFile(root.Path("etc.defaults/quilinfo.conf"),
                            "supportraid=\"yes\"\ndbscramblekey=\"Site Key 7\"\n");
    const test_support::ScopedEnv env("UPDATER_ROOT", root.path());
    // An error set beforehand with a code, file and line must come through unchanged.
    QLIBCErrSet(0x1234, "earlier_failure", 42);
    const qlib::bdb::ScrambleKeyInputs inputs = qlib::bdb::ScrambleKeyInputsFromSettings();
    EXPECT_EQ(inputs.phrase, "Site Key 7");
    EXPECT_EQ(inputs.salt, qlib::bdb::kDefaultScrambleKeyInputs.salt);
    // Reading the setting leaves the caller's error record as it was.
    EXPECT_EQ(QLIBCErrGet(), 0x1234);
    EXPECT_STREQ(QLIBCErrGetFile(), "earlier_failure");
    EXPECT_EQ(QLIBCErrGetLine(), 42);
}

TEST(ScrambleKey, EmptySettingKeepsTheDefault) {
    test_support::TempDir root;
    // An empty quoted value is treated like no setting.
    test_support::WriteFile(root.Path("etc.defaults/quilinfo.conf"), "dbscramblekey=\"\"\n");
    const test_support::ScopedEnv env("UPDATER_ROOT", root.path());
    EXPECT_EQ(qlib::bdb::ScrambleKeyInputsFromSettings().phrase, qlib::bdb::kDefaultScrambleKeyInputs.phrase);
}

}  // namespace

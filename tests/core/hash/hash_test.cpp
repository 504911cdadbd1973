/*
 * Tests a string-to-string hash table that keeps its 20-byte header, its slot table and a pool of
 * key and value texts in a single heap block addressed by byte offsets. Setting a value may move
 * the block, so every insert goes through the holder's pointer, while reads, removals and clears
 * take the block directly. Helpers build four-byte keys with a chosen home slot and read the slot
 * table to see where a key landed. The tests cover linear probing around deleted slots, in-place
 * replacement, growth of the slot table and the pool, failure paths and key enumeration.
 */
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qlib/error.h"
#include "qlib/hash.h"
#include "qlib/list.h"

namespace {

// Block layout the tests expect: a 20-byte header, then 8 bytes per slot, then the pool, so the
// first text offset is 20 + 8 * 31 = 268.
constexpr int kHeader = 20;
constexpr int kSlotBytes = 8;

// Owns a hash for one test.
struct HashHolder {
    // Holds the only pointer to the block; QLIBCSzHashSetValue may swap it for a rebuilt block,
    // which is why tests pass &h.hash and copying is deleted to avoid a second free.
    explicit HashHolder(int cbPool = 512) : hash(QLIBCSzHashAlloc(cbPool)) {}
    ~HashHolder() { QLIBCSzHashFree(hash); }
    HashHolder(const HashHolder &) = delete;
    HashHolder &operator=(const HashHolder &) = delete;
    QLIBSZHASH *hash;
};

struct ListHolder {
    ListHolder() : list(QLIBCSzListAlloc(512)) {}
    ~ListHolder() { QLIBCSzListFree(list); }
    ListHolder(const ListHolder &) = delete;
    ListHolder &operator=(const ListHolder &) = delete;
    QLIBSZLIST *list;
};

// A four-byte key whose little-endian word is `value`; no byte may be NUL.
std::string KeyOfWord(uint32_t value) {
    std::string key;
    for (int i = 0; i < 4; ++i) {
        key.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
    // A NUL byte would end the C string early, so the hash would see a shorter key with another
    // home slot.
    EXPECT_EQ(key.find('\0'), std::string::npos) << "key word " << value << " has a NUL byte";
    return key;
}

// Used to skip candidate words that KeyOfWord would reject.
bool HasNulByte(uint32_t word) {
    for (int i = 0; i < 4; ++i) {
        if (((word >> (8 * i)) & 0xFF) == 0) {
            return true;
        }
    }
    return false;
}

constexpr uint32_t kBaseWord = 0x41414141;  // "AAAA"

// The word of the `variant`-th four-byte key whose home slot among nSlot is `slot`.
uint32_t WordWithHome(int slot, int variant, uint32_t nSlot = 31) {
    // Shifts the base word just enough to move its home to `slot`; adding whole multiples of nSlot
    // keeps that home. With nSlot 31 the base word's home is 19, so slot 12 needs shift (12 + 31 -
    // 19) % 31 = 24, and variant 1 adds another 31.
    const uint32_t shift = (static_cast<uint32_t>(slot) + nSlot - kBaseWord % nSlot) % nSlot;
    return kBaseWord + shift + nSlot * static_cast<uint32_t>(variant);
}

std::string KeyWithHome(int slot, int variant = 0) { return KeyOfWord(WordWithHome(slot, variant)); }

// The slot holding `key`, found by reading the block's slot table, or -1.
int SlotOf(const QLIBSZHASH *hash, const std::string &key) {
    const char *base = reinterpret_cast<const char *>(hash);
    for (int i = 0; i < hash->nSlot; ++i) {
        // An offKey of 0 marks both empty and deleted slots, so only live keys are compared;
        // offsets count from the block start, not from the pool.
        if (hash->slot[i].offKey != 0 && key == base + hash->slot[i].offKey) {
            return i;
        }
    }
    return -1;
}

// The free bytes start at offNext, so their end is the block's end, header and slots included.
int PoolEnd(const QLIBSZHASH *hash) { return hash->offNext + hash->cbFree; }

TEST(SzHashAlloc, PoolHasAtLeast512BytesAndThe31SlotsAreEmpty) {
    struct Case {
        int asked;
        int pool;
    };
    // Requests below 512, zero and negative included, are raised to 512; larger ones are kept as
    // asked.
    for (const Case c : {Case{100, 512}, Case{0, 512}, Case{-5, 512}, Case{512, 512}, Case{1024, 1024},
                         Case{5120, 5120}}) {
        HashHolder h(c.asked);
        ASSERT_NE(h.hash, nullptr) << c.asked;
        EXPECT_EQ(h.hash->cbPool, c.pool) << c.asked;
        EXPECT_EQ(h.hash->cbFree, c.pool);
        EXPECT_EQ(h.hash->nSlot, 31);
        EXPECT_EQ(h.hash->nItem, 0);
        EXPECT_EQ(h.hash->offNext, kHeader + kSlotBytes * 31);
        const int blockSize = c.pool + kSlotBytes * 31 + kHeader;
        EXPECT_EQ(PoolEnd(h.hash), blockSize);
        // The computed block size must fit in what malloc actually gave.
        EXPECT_GE(malloc_usable_size(h.hash), static_cast<size_t>(blockSize));
        for (int i = 0; i < 31; ++i) {
            EXPECT_EQ(h.hash->slot[i].offKey, 0u);
            EXPECT_EQ(h.hash->slot[i].offValue, 0u);
        }
    }
}

TEST(SzHashFree, IgnoresNull) {
    QLIBCSzHashFree(nullptr);
    HashHolder h;
    // Allocating after freeing null checks that the free left the allocator usable.
    EXPECT_NE(h.hash, nullptr);
}

// The home slot is the sum of the key's little-endian 32-bit words (the last
// one zero-padded, wrapping at 2^32) modulo the slot count; a fresh table
// stores a key in its home slot.
TEST(SzHashSetValue, KeyGoesToItsHomeSlot) {
    struct Case {
        std::string key;
        uint32_t wordSum;
    };
    const std::vector<Case> cases = {
        {"", 0},
        {"a", 0x61},
        {"ab", 0x6261},
        {"abcd", 0x64636261},
        {"abcde", 0x64636261u + 0x65u},
        {"abcdefgh", 0x64636261u + 0x68676665u},
        {"\xff\xff\xff\xff\xff\xff\xff\xff\x01", 0xFFFFFFFEu + 0x01u},
        {"\x80", 0x80},
        {"#comment", 0x6D6F6323u + 0x746E656Du},
    };
    for (const Case &c : cases) {
        HashHolder h;
        const int expected = static_cast<int>(c.wordSum % 31u);
        EXPECT_EQ(QLIBCSzHashSetValue(&h.hash, c.key.c_str(), "v"), expected) << c.key;
        EXPECT_EQ(SlotOf(h.hash, c.key), expected) << c.key;
    }
}

TEST(SzHashSetValue, StoresCopiesAndCountsPoolBytes) {
    HashHolder h;
    std::string key = "name";
    std::string value = "value";
    ASSERT_GE(QLIBCSzHashSetValue(&h.hash, key.c_str(), value.c_str()), 0);
    // Changing the caller's strings after the insert must not reach the stored texts.
    key[0] = 'X';
    value[0] = 'X';
    EXPECT_STREQ(QLIBCSzHashGetValue(h.hash, "name"), "value");
    EXPECT_EQ(h.hash->nItem, 1);
    // Each entry takes key length + 1 plus value length + 1 pool bytes: 5 + 6 = 11, leaving 501.
    EXPECT_EQ(h.hash->cbFree, 512 - static_cast<int>(sizeof "name" + sizeof "value"));
    ASSERT_GE(QLIBCSzHashSetValue(&h.hash, "empty", ""), 0);
    EXPECT_STREQ(QLIBCSzHashGetValue(h.hash, "empty"), "");
    EXPECT_EQ(h.hash->nItem, 2);
}

TEST(SzHashSetValue, NullArgumentsFail) {
    HashHolder h;
    QLIBSZHASH *none = nullptr;
    // The error code is cleared first so that the expectation sees a code set by the failing call.
    QLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(QLIBCSzHashSetValue(nullptr, "k", "v"), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    QLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(QLIBCSzHashSetValue(&none, "k", "v"), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(QLIBCSzHashSetValue(&h.hash, nullptr, "v"), -1);
    EXPECT_EQ(QLIBCSzHashSetValue(&h.hash, "k", nullptr), -1);
    EXPECT_EQ(h.hash->nItem, 0);
}

TEST(SzHashGetValue, AbsentKeyAndNullArgumentsGiveNullWithoutErrorCode) {
    HashHolder h;
    ASSERT_GE(QLIBCSzHashSetValue(&h.hash, "k", "v"), 0);
    // A marker error is set so that the following lookups can be seen to leave the error code and
    // line untouched.
    QLIBCErrSet(0x1234, "marker", 7);
    EXPECT_EQ(QLIBCSzHashGetValue(h.hash, "missing"), nullptr);
    // Key comparison is case-sensitive.
    EXPECT_EQ(QLIBCSzHashGetValue(h.hash, "K"), nullptr);
    EXPECT_EQ(QLIBCSzHashGetValue(h.hash, nullptr), nullptr);
    EXPECT_EQ(QLIBCSzHashGetValue(nullptr, "k"), nullptr);
    EXPECT_EQ(QLIBCErrGet(), 0x1234);
    EXPECT_EQ(QLIBCErrGetLine(), 7);
}

TEST(SzHashProbing, CollidingKeysTakeNeighbouringSlots) {
    HashHolder h;
    const std::string first = KeyWithHome(12, 0);
    const std::string second = KeyWithHome(12, 1);
    EXPECT_EQ(QLIBCSzHashSetValue(&h.hash, first.c_str(), "1"), 12);
    // Slot 12 is taken, so linear probing moves one step to 13.
    EXPECT_EQ(QLIBCSzHashSetValue(&h.hash, second.c_str(), "2"), 13);
    EXPECT_STREQ(QLIBCSzHashGetValue(h.hash, first.c_str()), "1");
    EXPECT_STREQ(QLIBCSzHashGetValue(h.hash, second.c_str()), "2");
}

TEST(SzHashProbing, ProbingWrapsFromTheLastSlotToTheFirst) {
    HashHolder h;
    const std::string first = KeyWithHome(30, 0);
    const std::string second = KeyWithHome(30, 1);
    EXPECT_EQ(QLIBCSzHashSetValue(&h.hash, first.c_str(), "1"), 30);
    // The next slot after 30 is 0 because probing wraps modulo nSlot.
    EXPECT_EQ(QLIBCSzHashSetValue(&h.hash, second.c_str(), "2"), 0);
    EXPECT_STREQ(QLIBCSzHashGetValue(h.hash, second.c_str()), "2");
}

TEST(SzHashProbing, RemovedHomeSlotKeepsTheChainAndIsNotReusedByItsKey) {
    HashHolder h;
    const std::string first = KeyWithHome(5, 0);
    const std::string second = KeyWithHome(5, 1);
    ASSERT_EQ(QLIBCSzHashSetValue(&h.hash, first.c_str(), "1"), 5);
    ASSERT_EQ(QLIBCSzHashSetValue(&h.hash, second.c_str(), "2"), 6);
    // Removing leaves slot 5 as a deleted marker rather than empty, so the lookup of the second
    // key still walks past it to slot 6.
    EXPECT_STREQ(QLIBCSzHashRemoveKey(h.hash, first.c_str()), "1");
    EXPECT_STREQ(QLIBCSzHashGetValue(h.hash, second.c_str()), "2");
    EXPECT_EQ(QLIBCSzHashGetValue(h.hash, first.c_str()), nullptr);
    // The deleted home slot is passed; the first free slot after it is used.
    EXPECT_EQ(QLIBCSzHashSetValue(&h.hash, first.c_str(), "again"), 7);
    // Setting the second key finds it behind the deleted slot instead of adding it twice.
    EXPECT_EQ(QLIBCSzHashSetValue(&h.hash, second.c_str(), "3"), 6);
    EXPECT_EQ(h.hash->nItem, 2);
}

TEST(SzHashProbing, DeletedSlotAfterTheHomeSlotIsReused) {
    HashHolder h;
    const std::string a = KeyWithHome(20, 0);
    const std::string b = KeyWithHome(20, 1);
    const std::string c = KeyWithHome(20, 2);
    ASSERT_EQ(QLIBCSzHashSetValue(&h.hash, a.c_str(), "a"), 20);
    ASSERT_EQ(QLIBCSzHashSetValue(&h.hash, b.c_str(), "b"), 21);
    ASSERT_EQ(QLIBCSzHashSetValue(&h.hash, c.c_str(), "c"), 22);
    ASSERT_NE(QLIBCSzHashRemoveKey(h.hash, b.c_str()), nullptr);
    const std::string d = KeyWithHome(20, 3);
    // Unlike the home slot in the previous test, the deleted slot 21 behind home 20 is filled by
    // the new key, and c at 22 stays reachable.
    EXPECT_EQ(QLIBCSzHashSetValue(&h.hash, d.c_str(), "d"), 21);
    EXPECT_STREQ(QLIBCSzHashGetValue(h.hash, c.c_str()), "c");
}

TEST(SzHashSetValue, ReplacingValueKeepsSlotAndAccountsPoolBytes) {
    struct Case {
        std::string newValue;
        bool inPlace;
    };
    const std::string oldValue = "medium";
    // "medium" has 6 characters: values up to that length, "equals" included, are written over the
    // old text; a longer one gets new pool bytes.
    for (const Case &c : {Case{"short", true}, Case{"", true}, Case{"equals", true}, Case{"much longer", false}}) {
        HashHolder h;
        const int slot = QLIBCSzHashSetValue(&h.hash, "key", oldValue.c_str());
        ASSERT_GE(slot, 0);
        const int freeBefore = h.hash->cbFree;
        const char *oldText = QLIBCSzHashGetValue(h.hash, "key");
        EXPECT_EQ(QLIBCSzHashSetValue(&h.hash, "key", c.newValue.c_str()), slot) << c.newValue;
        EXPECT_STREQ(QLIBCSzHashGetValue(h.hash, "key"), c.newValue.c_str());
        EXPECT_EQ(QLIBCSzHashGetValue(h.hash, "key") == oldText, c.inPlace) << c.newValue;
        // The old text's bytes are not given back, so a moved value costs its length + 1 more.
        const int used = c.inPlace ? 0 : static_cast<int>(c.newValue.size() + 1);
        EXPECT_EQ(h.hash->cbFree, freeBefore - used) << c.newValue;
        EXPECT_EQ(h.hash->nItem, 1);
    }
}

TEST(SzHashSetValue, ShorterValueMayComeFromTheOldText) {
    HashHolder h;
    ASSERT_GE(QLIBCSzHashSetValue(&h.hash, "key", "abcdef"), 0);
    const char *old = QLIBCSzHashGetValue(h.hash, "key");
    // The new value overlaps the old text it replaces, so the copy has to cope with source and
    // destination sharing bytes.
    ASSERT_GE(QLIBCSzHashSetValue(&h.hash, "key", old + 2), 0);
    EXPECT_STREQ(QLIBCSzHashGetValue(h.hash, "key"), "cdef");
}

TEST(SzHashGrowth, TwentyFifthKeyRebuildsWith119Slots) {
    HashHolder h;
    std::vector<std::string> keys;
    for (int i = 0; i < 25; ++i) {
        keys.push_back("key" + std::to_string(i));
    }
    for (int i = 0; i < 24; ++i) {
        ASSERT_GE(QLIBCSzHashSetValue(&h.hash, keys[i].c_str(), keys[i].c_str()), 0);
    }
    const QLIBSZHASH *before = h.hash;
    EXPECT_EQ(h.hash->nSlot, 31);
    EXPECT_EQ(h.hash->cbPool, 512);
    // The 25th live item makes the table rebuild, which allocates a new block and replaces the
    // holder's pointer.
    ASSERT_GE(QLIBCSzHashSetValue(&h.hash, keys[24].c_str(), keys[24].c_str()), 0);
    EXPECT_NE(h.hash, before);
    EXPECT_EQ(h.hash->nSlot, 119);
    EXPECT_EQ(h.hash->nItem, 25);
    // Enough pool was still free, so the pool keeps its size.
    EXPECT_EQ(h.hash->cbPool, 512);
    // The block now ends after 119 slots of 8 bytes and the unchanged 512-byte pool.
    EXPECT_EQ(PoolEnd(h.hash), 512 + kSlotBytes * 119 + kHeader);
    for (const std::string &key : keys) {
        EXPECT_STREQ(QLIBCSzHashGetValue(h.hash, key.c_str()), key.c_str());
    }
}

TEST(SzHashGrowth, RebuildDropsDeletedEntriesAndTheirTexts) {
    HashHolder h;
    for (int i = 0; i < 24; ++i) {
        const std::string key = "key" + std::to_string(i);
        ASSERT_GE(QLIBCSzHashSetValue(&h.hash, key.c_str(), "v"), 0);
    }
    // After this removal 23 live keys remain, so key24 fills the table back to 24 and key25 is the
    // 25th live item that causes the rebuild.
    ASSERT_NE(QLIBCSzHashRemoveKey(h.hash, "key0"), nullptr);
    ASSERT_GE(QLIBCSzHashSetValue(&h.hash, "key24", "v"), 0);
    ASSERT_GE(QLIBCSzHashSetValue(&h.hash, "key25", "v"), 0);
    ASSERT_EQ(h.hash->nSlot, 119);
    int live = 0;
    int deleted = 0;
    int textBytes = 0;
    for (int i = 0; i < h.hash->nSlot; ++i) {
        const QLIBSZHASHSLOT &slot = h.hash->slot[i];
        live += slot.offKey != 0;
        deleted += slot.offKey == 0 && slot.offValue != 0;
        if (slot.offKey != 0) {
            // Each value is "v", so an entry uses the key's length + 1 plus 2 bytes.
            textBytes += static_cast<int>(std::string(reinterpret_cast<const char *>(h.hash) + slot.offKey).size() + 3);
        }
    }
    EXPECT_EQ(live, 25);
    EXPECT_EQ(deleted, 0);
    // Only live entries' texts are copied into the new pool, so key0's bytes are gone from the
    // used space.
    EXPECT_EQ(h.hash->cbFree, h.hash->cbPool - textBytes);
    EXPECT_EQ(QLIBCSzHashGetValue(h.hash, "key0"), nullptr);
}

// Two keys with the same home among 119 slots but different homes among 31:
// the rebuild inserts in old slot order, so the one in the lower old slot
// gets the shared home even though it was added second.
TEST(SzHashGrowth, RebuildInsertsInOldSlotOrder) {
    const int sharedHome = 60;
    // Smallest word from the base with home sharedHome among 119 slots, found by the same shifting
    // as WordWithHome.
    uint32_t firstWord = kBaseWord + (sharedHome + 119 - kBaseWord % 119) % 119;
    // Adding 119 moves the home among 31 slots by 26, which equals -5 modulo 31, so a home of at
    // least 5 puts the second key's old home 5 below the first's without wrapping.
    while (firstWord % 31 < 5 || HasNulByte(firstWord) || HasNulByte(firstWord + 119)) {
        firstWord += 119;
    }
    const std::string first = KeyOfWord(firstWord);
    const std::string second = KeyOfWord(firstWord + 119);
    HashHolder h;
    const int firstOld = QLIBCSzHashSetValue(&h.hash, first.c_str(), "1");
    const int secondOld = QLIBCSzHashSetValue(&h.hash, second.c_str(), "2");
    // The second key, added later, sits in the lower old slot, which is what lets the rebuild
    // order be observed.
    ASSERT_LT(secondOld, firstOld);
    // Fillers take the homes 0..22 of the larger table, away from the pair.
    for (int i = 0; i < 23; ++i) {
        // A multiple of 119, plus 119 * 8 to stay clear of the pair, plus i gives home i among
        // 119; 23 fillers bring the count to 25 and cause the rebuild.
        const std::string filler = KeyOfWord(kBaseWord - kBaseWord % 119 + 119 * 8 + static_cast<uint32_t>(i));
        ASSERT_GE(QLIBCSzHashSetValue(&h.hash, filler.c_str(), "f"), 0);
    }
    ASSERT_EQ(h.hash->nSlot, 119);
    EXPECT_EQ(SlotOf(h.hash, second), sharedHome);
    // The first key finds slot 60 taken by the key rebuilt before it and probes to 61.
    EXPECT_EQ(SlotOf(h.hash, first), sharedHome + 1);
}

// Each row: value length of the first key, and whether the pool must grow.
// Growth happens unless strictly more bytes are free than needed.
TEST(SzHashGrowth, PoolGrowsWhenFreeBytesDoNotExceedTheNeed) {
    struct Case {
        int valueLength;
        bool grows;
    };
    // With key "k" the need is 2 + length + 1: 508 needs 511 and 512 free bytes suffice; 509 needs
    // exactly 512 and grows.
    for (const Case c : {Case{508, false}, Case{509, true}, Case{600, true}}) {
        HashHolder h;
        const std::string value(static_cast<size_t>(c.valueLength), 'x');
        const int need = 1 + c.valueLength + 2;
        ASSERT_GE(QLIBCSzHashSetValue(&h.hash, "k", value.c_str()), 0);
        EXPECT_EQ(h.hash->nSlot, 31);
        // An empty hash takes the need itself as the average entry size.
        const int expectedPool = c.grows ? need + 512 + 31 * need : 512;
        EXPECT_EQ(h.hash->cbPool, expectedPool) << c.valueLength;
        EXPECT_EQ(h.hash->cbFree, expectedPool - need) << c.valueLength;
        EXPECT_EQ(PoolEnd(h.hash), expectedPool + kSlotBytes * 31 + kHeader);
        EXPECT_EQ(QLIBCSzHashGetValue(h.hash, "k"), value);
    }
}

TEST(SzHashGrowth, PoolGrowthUsesAverageEntrySize) {
    HashHolder h;
    ASSERT_GE(QLIBCSzHashSetValue(&h.hash, "a", "1"), 0);
    ASSERT_GE(QLIBCSzHashSetValue(&h.hash, "b", "2"), 0);
    ASSERT_GE(QLIBCSzHashSetValue(&h.hash, "c", "3"), 0);
    const std::string big(600, 'y');
    // Replacing a value only needs room for the new value, not for the key.
    const int need = static_cast<int>(big.size()) + 1;
    // Replacing a value by a longer one grows with need = value length + 1.
    const int slot = QLIBCSzHashSetValue(&h.hash, "b", big.c_str());
    EXPECT_EQ(slot, SlotOf(h.hash, "b"));
    // The slots not yet used, 31 - 3 = 28, are sized at 512 / 3 = 170 bytes each, so the pool
    // becomes 601 + 512 + 4760 = 5873.
    EXPECT_EQ(h.hash->cbPool, need + 512 + (31 - 3) * (512 / 3));
    EXPECT_EQ(h.hash->nSlot, 31);
    EXPECT_EQ(QLIBCSzHashGetValue(h.hash, "b"), big);
    EXPECT_STREQ(QLIBCSzHashGetValue(h.hash, "a"), "1");
    EXPECT_STREQ(QLIBCSzHashGetValue(h.hash, "c"), "3");
    EXPECT_EQ(h.hash->nItem, 3);
}

TEST(SzHashGrowth, ValueTakenFromTheHashSurvivesTheRebuild) {
    HashHolder h;
    const std::string longValue(400, 'z');
    ASSERT_GE(QLIBCSzHashSetValue(&h.hash, "a", longValue.c_str()), 0);
    const QLIBSZHASH *before = h.hash;
    // The value points into the old block, which the rebuild replaces; it must be copied before
    // that block is released.
    ASSERT_GE(QLIBCSzHashSetValue(&h.hash, "b", QLIBCSzHashGetValue(h.hash, "a")), 0);
    EXPECT_NE(h.hash, before);
    EXPECT_EQ(QLIBCSzHashGetValue(h.hash, "b"), longValue);
    // Doubling the value forces a second pool growth while replacing an existing key.
    ASSERT_GE(QLIBCSzHashSetValue(&h.hash, "a", (longValue + longValue).c_str()), 0);
    EXPECT_EQ(QLIBCSzHashGetValue(h.hash, "a"), longValue + longValue);
}

TEST(SzHashGrowth, FailedGrowthLeavesTheHashIntact) {
    HashHolder h;
    ASSERT_GE(QLIBCSzHashSetValue(&h.hash, "gone", "value"), 0);
    ASSERT_NE(QLIBCSzHashRemoveKey(h.hash, "gone"), nullptr);
    const QLIBSZHASH *before = h.hash;
    // A copy of the header to compare against after the failed call.
    const QLIBSZHASH header = *h.hash;
    // With no live entry the need is the average entry size, so the pool this
    // value asks for is larger than a block can describe.
    const std::string huge(70u << 20, 'h');
    QLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(QLIBCSzHashSetValue(&h.hash, "huge", huge.c_str()), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_NO_MEMORY);
    // On failure the holder's pointer and every header field stay as they were, and the hash stays
    // usable.
    ASSERT_EQ(h.hash, before);
    EXPECT_EQ(h.hash->cbPool, header.cbPool);
    EXPECT_EQ(h.hash->cbFree, header.cbFree);
    EXPECT_EQ(h.hash->nSlot, header.nSlot);
    EXPECT_EQ(h.hash->nItem, 0);
    EXPECT_EQ(h.hash->offNext, header.offNext);
    EXPECT_EQ(QLIBCSzHashGetValue(h.hash, "huge"), nullptr);
    ASSERT_GE(QLIBCSzHashSetValue(&h.hash, "after", "works"), 0);
    EXPECT_STREQ(QLIBCSzHashGetValue(h.hash, "after"), "works");
}

TEST(SzHashRemoveKey, ReturnsTheValueAndKeepsItsPoolBytes) {
    HashHolder h;
    ASSERT_GE(QLIBCSzHashSetValue(&h.hash, "a", "one"), 0);
    ASSERT_GE(QLIBCSzHashSetValue(&h.hash, "b", "two"), 0);
    const int freeBefore = h.hash->cbFree;
    EXPECT_STREQ(QLIBCSzHashRemoveKey(h.hash, "a"), "one");
    EXPECT_EQ(h.hash->nItem, 1);
    // Removal does not return pool bytes; only a rebuild or a clear reclaims them.
    EXPECT_EQ(h.hash->cbFree, freeBefore);
    EXPECT_EQ(QLIBCSzHashGetValue(h.hash, "a"), nullptr);
    EXPECT_STREQ(QLIBCSzHashGetValue(h.hash, "b"), "two");
}

TEST(SzHashRemoveKey, AbsentKeyAndNullArgumentsFail) {
    HashHolder h;
    ASSERT_GE(QLIBCSzHashSetValue(&h.hash, "a", "one"), 0);
    EXPECT_EQ(QLIBCSzHashRemoveKey(h.hash, "b"), nullptr);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_NOT_FOUND);
    EXPECT_EQ(QLIBCSzHashRemoveKey(h.hash, nullptr), nullptr);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(QLIBCSzHashRemoveKey(nullptr, "a"), nullptr);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    EXPECT_NE(QLIBCSzHashRemoveKey(h.hash, "a"), nullptr);
    // A second removal of the same key finds only a deleted slot and fails.
    EXPECT_EQ(QLIBCSzHashRemoveKey(h.hash, "a"), nullptr);
    EXPECT_EQ(h.hash->nItem, 0);
}

TEST(SzHashClear, EmptiesInPlaceAndMarksUsedSlotsDeleted) {
    HashHolder h;
    const std::string key = KeyWithHome(9);
    ASSERT_EQ(QLIBCSzHashSetValue(&h.hash, key.c_str(), "v"), 9);
    ASSERT_GE(QLIBCSzHashSetValue(&h.hash, "other", "w"), 0);
    EXPECT_EQ(QLIBCSzHashClear(h.hash), h.hash);
    EXPECT_EQ(h.hash->nItem, 0);
    EXPECT_EQ(h.hash->cbFree, h.hash->cbPool);
    // The pool restarts at its first offset and is wholly free again.
    EXPECT_EQ(h.hash->offNext, kHeader + kSlotBytes * 31);
    EXPECT_EQ(QLIBCSzHashGetValue(h.hash, key.c_str()), nullptr);
    EXPECT_EQ(QLIBCSzHashGetValue(h.hash, "other"), nullptr);
    int deleted = 0;
    for (int i = 0; i < h.hash->nSlot; ++i) {
        EXPECT_EQ(h.hash->slot[i].offKey, 0u);
        // A slot with no key but a value offset is a deleted marker; both used slots became one.
        deleted += h.hash->slot[i].offValue != 0;
    }
    EXPECT_EQ(deleted, 2);
    // The home slot is now a deleted slot, which a new entry passes.
    EXPECT_EQ(QLIBCSzHashSetValue(&h.hash, key.c_str(), "again"), 10);
    EXPECT_EQ(QLIBCSzHashClear(nullptr), nullptr);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
}

// Copies the list's items into strings so a whole list can be compared at once.
std::vector<std::string> Items(const QLIBSZLIST *list) {
    std::vector<std::string> items;
    for (int i = 0; i < list->nItem; ++i) {
        items.emplace_back(QLIBCSzListGet(list, i));
    }
    return items;
}

TEST(SzHashEnumKey, PushesLiveKeysInSlotOrder) {
    HashHolder h;
    // Each key gets its own variant, so the two keys with home 3 differ and the second is pushed
    // to slot 4.
    const std::vector<int> homes = {25, 3, 17, 3, 0};
    std::vector<std::string> keys;
    for (size_t i = 0; i < homes.size(); ++i) {
        keys.push_back(KeyWithHome(homes[i], static_cast<int>(i)));
        ASSERT_GE(QLIBCSzHashSetValue(&h.hash, keys.back().c_str(), "v"), 0);
    }
    // Removes the key with home 17, so its slot is skipped by the enumeration.
    ASSERT_NE(QLIBCSzHashRemoveKey(h.hash, keys[2].c_str()), nullptr);
    ListHolder l;
    ASSERT_NE(l.list, nullptr);
    ASSERT_GE(QLIBCSzListPush(&l.list, "before"), 0);
    // Keys are appended after the existing item, and the return value counts only the keys added.
    EXPECT_EQ(QLIBCSzHashEnumKey(h.hash, &l.list), 4);
    // Slots 0, 3, 4 (second key of home 3), 25.
    const std::vector<std::string> expected = {"before", keys[4], keys[1], keys[3], keys[0]};
    EXPECT_EQ(Items(l.list), expected);
}

TEST(SzHashEnumKey, CountsWithoutListAndLeavesListOfEmptyHashAlone) {
    HashHolder h;
    ListHolder l;
    ASSERT_NE(l.list, nullptr);
    EXPECT_EQ(QLIBCSzHashEnumKey(h.hash, &l.list), 0);
    EXPECT_EQ(l.list->nItem, 0);
    ASSERT_GE(QLIBCSzHashSetValue(&h.hash, "a", "1"), 0);
    ASSERT_GE(QLIBCSzHashSetValue(&h.hash, "b", "2"), 0);
    // A null list still returns the number of live keys.
    EXPECT_EQ(QLIBCSzHashEnumKey(h.hash, nullptr), 2);
    QLIBCSzHashClear(h.hash);
    // After a clear every slot is empty or deleted, so nothing is pushed.
    EXPECT_EQ(QLIBCSzHashEnumKey(h.hash, &l.list), 0);
    EXPECT_EQ(l.list->nItem, 0);
    EXPECT_EQ(QLIBCSzHashEnumKey(nullptr, &l.list), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
}

}  // namespace

// The value scrambler of the record databases.
//
// Byte j of a value, with the counters a = j mod 256 and b = (j / 256) mod 256,
// becomes
//     out = P⁻¹[(R[(P[(in + a) mod 256] + b) mod 256] − b) mod 256] − a  (mod 256)
// where P is a permutation of the byte values, P⁻¹ its inverse and R an
// involution without fixed points. Since R is its own inverse, applying the
// transform twice at the same position gives the input back.
#include <crypt.h>

#include <cstring>
#include <utility>

#include "bdb/bdb_internal.h"
#include "qlib/base/error_keeper.h"
#include "qlib/base/raise.h"
#include "qlib/file.h"

namespace qlib::bdb {

namespace {

// Constants of the key mixing and of the table generator.
constexpr uint32_t kAccumulatorStart = 0x2F6B3A91u;
constexpr uint32_t kGeneratorMultiplier = 1103515245u;
constexpr uint32_t kGeneratorIncrement = 12345u;
constexpr uint32_t kGeneratorModulus = 65521u;   // the largest prime below 2^16
constexpr std::size_t kDesKeyLength = 13;
constexpr int kSettingValueMax = 256;

// accumulator := accumulator × character + position, for every key character.
uint32_t MixKey(std::string_view key) {
    uint32_t accumulator = kAccumulatorStart;
    for (std::size_t i = 0; i < key.size(); ++i) {
        accumulator = accumulator * static_cast<uint8_t>(key[i]) + static_cast<uint32_t>(i);
    }
    return accumulator;
}

// A linear generator fed by the accumulator and the key characters.
class TableGenerator {
public:
    TableGenerator(uint32_t seed, std::string_view key) : state_(seed), key_(key) {}

    uint32_t Next(std::size_t step) {
        const uint32_t feed = key_.empty() ? 0u : static_cast<uint8_t>(key_[step % key_.size()]);
        state_ = state_ * kGeneratorMultiplier + kGeneratorIncrement + feed;
        return (state_ >> 8) % kGeneratorModulus;
    }

private:
    uint32_t state_;
    std::string_view key_;
};

}  // namespace

Scrambler::Scrambler(std::string_view key) {
    TableGenerator generator(MixKey(key), key);

    // P: the identity, shuffled from the last index down.
    for (std::size_t i = 0; i < permutation_.size(); ++i) {
        permutation_[i] = static_cast<uint8_t>(i);
    }
    for (std::size_t i = permutation_.size() - 1; i > 0; --i) {
        const std::size_t j = generator.Next(i) % (i + 1);
        std::swap(permutation_[i], permutation_[j]);
    }
    for (std::size_t i = 0; i < permutation_.size(); ++i) {
        inverse_[permutation_[i]] = static_cast<uint8_t>(i);
    }

    // R: every index paired with another one, the partner found by stepping
    // forward from a generated position to the next free index. An even
    // number of indices stays free before each pairing, so a partner exists.
    std::array<bool, 256> paired{};
    for (std::size_t i = 0; i < pairing_.size(); ++i) {
        if (paired[i]) {
            continue;
        }
        std::size_t partner = generator.Next(i) % pairing_.size();
        while (paired[partner] || partner == i) {
            partner = (partner + 1) % pairing_.size();
        }
        pairing_[i] = static_cast<uint8_t>(partner);
        pairing_[partner] = static_cast<uint8_t>(i);
        paired[i] = true;
        paired[partner] = true;
    }
}

void Scrambler::Apply(const uint8_t *in, std::size_t n, uint8_t *out) const {
    for (std::size_t j = 0; j < n; ++j) {
        const auto a = static_cast<uint8_t>(j);
        const auto b = static_cast<uint8_t>(j >> 8);
        const uint8_t forward = permutation_[static_cast<uint8_t>(in[j] + a)];
        const uint8_t paired = pairing_[static_cast<uint8_t>(forward + b)];
        out[j] = static_cast<uint8_t>(inverse_[static_cast<uint8_t>(paired - b)] - a);
    }
}

ScrambleKeyInputs ScrambleKeyInputsFromSettings() {
    ScrambleKeyInputs inputs{std::string(kDefaultScrambleKeyInputs.phrase),
                             std::string(kDefaultScrambleKeyInputs.salt)};
    // The setting may be absent: no failure of the operation that needed
    // the scrambler.
    const qlib::ErrorRecordKeeper keeper;
    char value[kSettingValueMax] = {};
    const int needed = QLIBCFileGetKeyValue(kScrambleKeySettingFile, kScrambleKeySettingKey, value, sizeof value, 0);
    if (needed > 1) {
        inputs.phrase = value;
    } else if (needed < 0 && QLIBCErrGet() == QLIB_ERR_BUFFER_TOO_SMALL) {
        platform::Log(LOG_ERR, "%s:%d %s in %s is longer than %d bytes, the default is used.", QLIB_MODULE, __LINE__,
                      kScrambleKeySettingKey, kScrambleKeySettingFile, kSettingValueMax - 1);
    }
    return inputs;
}

std::string DeriveScrambleKey(const ScrambleKeyInputs &inputs) {
    static crypt_data data;   // large; only used under the once-per-process initialisation
    std::memset(&data, 0, sizeof data);
    const char *hashed = crypt_r(inputs.phrase.c_str(), inputs.salt.c_str(), &data);
    if (hashed == nullptr || hashed[0] == '*' || std::strlen(hashed) != kDesKeyLength) {
        // Without DES support the inputs themselves key the tables, so that
        // the result is still the same for every reader and writer here.
        platform::Log(LOG_ERR, "%s:%d crypt failed, errno=%d/%m", QLIB_MODULE, __LINE__, errno);
        return inputs.salt + inputs.phrase;
    }
    return hashed;
}

const Scrambler &ProcessScrambler() {
    static const Scrambler scrambler(DeriveScrambleKey(ScrambleKeyInputsFromSettings()));
    return scrambler;
}

int Scramble(const void *pIn, int iLen, void *pOut, int cbOut) {
    if (iLen < 0 || cbOut < iLen) {
        platform::Log(LOG_ERR, "%s:%d iLen is not enough!!", QLIB_MODULE, __LINE__);
        QLIB_RAISE(QLIB_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    ProcessScrambler().Apply(static_cast<const uint8_t *>(pIn), static_cast<std::size_t>(iLen),
                             static_cast<uint8_t *>(pOut));
    return iLen;
}

}  // namespace qlib::bdb

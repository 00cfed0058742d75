#include "join/key_hash.h"

#include <bit>
#include <chrono>
#include <cstring>

#include "platform/random.h"

namespace {

// How key_hash hashes for the rest of the run.
struct hash_setup {
  key_hash_secret secret;
  key_hash_function replacement = nullptr;
};

// Returns a secret from the system's random source. Should the source fail,
// the time and where this run's stack lies (which the system places at
// random) stand in: still a secret no input file was made against.
key_hash_secret drawn_secret() {
  key_hash_secret secret;
  if (!random_bytes(&secret, sizeof secret)) {
    int here = 0;
    secret.k0 =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    secret.k1 = reinterpret_cast<std::uintptr_t>(&here) * 0x9e3779b97f4a7c15ULL;
  }
  return secret;
}

// The setup of this run, the secret drawn as the program starts.
hash_setup current_setup{drawn_secret()};

hash_setup& setup() {
  return current_setup;
}

// Returns the first `n` (below 8) bytes at `at` as a little-endian word.
// Fields are mostly short: two overlapping 4-byte loads, or three single
// bytes, where a loop would take a step per byte.
std::uint64_t partial_word(const char* at, std::size_t n) {
  if (n >= 4) {
    std::uint32_t low, high;
    std::memcpy(&low, at, 4);
    std::memcpy(&high, at + n - 4, 4);
    return std::uint64_t{low} | std::uint64_t{high} << (8 * (n - 4));
  }
  if (n == 0) {
    return 0;
  }
  auto byte = [&](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(at[i])}; };
  return byte(0) | byte(n / 2) << (8 * (n / 2)) | byte(n - 1) << (8 * (n - 1));
}

// SipHash-1-3: a hash made to be keyed, for hash tables that meet input
// chosen by someone else. With its 128-bit key unknown, outputs cannot be
// told from random ones, so no file can be prepared whose keys collide;
// and on the short fields of a join (one 8-byte word or less) it takes a
// handful of additions, rotations and xors, no multiplication. The message
// is the key's fields with a comma after each but the last: fields hold no
// comma, so different keys give different messages.
class sip_hash {
 public:
  explicit sip_hash(key_hash_secret secret)
      : v0_(secret.k0 ^ 0x736f6d6570736575ULL),
        v1_(secret.k1 ^ 0x646f72616e646f6dULL),
        v2_(secret.k0 ^ 0x6c7967656e657261ULL),
        v3_(secret.k1 ^ 0x7465646279746573ULL) {}

  // Adds the `n` bytes at `at` to the message.
  void add(const char* at, std::size_t n) {
    length_ += n;
    if (pending_ > 0) {
      std::size_t take = std::min(n, 8 - pending_);
      tail_ |= partial_word(at, take) << (8 * pending_);
      pending_ += take;
      at += take;
      n -= take;
      if (pending_ < 8) {
        return;
      }
      absorb(tail_);
      tail_ = 0;
      pending_ = 0;
    }
    for (; n >= 8; n -= 8, at += 8) {
      std::uint64_t word;
      std::memcpy(&word, at, 8);
      absorb(word);
    }
    tail_ = partial_word(at, n);
    pending_ = n;
  }

  // Returns the hash of the message added.
  std::uint64_t finish() {
    absorb(tail_ | std::uint64_t{length_ & 0xff} << 56);
    v2_ ^= 0xff;
    round();
    round();
    round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  void round() {
    v0_ += v1_;
    v1_ = std::rotl(v1_, 13) ^ v0_;
    v0_ = std::rotl(v0_, 32);
    v2_ += v3_;
    v3_ = std::rotl(v3_, 16) ^ v2_;
    v0_ += v3_;
    v3_ = std::rotl(v3_, 21) ^ v0_;
    v2_ += v1_;
    v1_ = std::rotl(v1_, 17) ^ v2_;
    v2_ = std::rotl(v2_, 32);
  }

  void absorb(std::uint64_t word) {
    v3_ ^= word;
    round();
    v0_ ^= word;
  }

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;
  std::size_t pending_ = 0;  // the bytes of the message in tail_
  std::size_t length_ = 0;
};

}  // namespace

std::uint32_t key_hash(const row_key& key) {
  const hash_setup& current = setup();
  if (current.replacement != nullptr) {
    return current.replacement(key);
  }
  sip_hash hash(current.secret);
  if (key.size() == 1) {
    hash.add(key[0].data(), key[0].size());  // the common case, without the loop
    return static_cast<std::uint32_t>(hash.finish() >> 32);
  }
  for (std::size_t j = 0; j < key.size(); ++j) {
    if (j > 0) {
      hash.add(",", 1);
    }
    hash.add(key[j].data(), key[j].size());
  }
  // Every bit of the hash is as good as any other: the index takes the high
  // bits of the result, partitions the low ones.
  std::uint64_t h = hash.finish();
  return static_cast<std::uint32_t>(h >> 32);
}

void set_key_hash_secret(key_hash_secret secret) {
  setup().secret = secret;
}

void replace_key_hash(key_hash_function replacement) {
  setup().replacement = replacement;
}

std::uint32_t constant_key_hash(const row_key&) {
  return 0x5bd1e995;
}

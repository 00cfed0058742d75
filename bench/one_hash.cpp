// The bench's "one hash for every key" case: runs natjoin, in this process,
// on INPUT and OUTPUT (as "natjoin INPUT OUTPUT" would) with a key hash that
// returns one value for every key, or with natjoin's own hash when called
// with --own-hash, for the same join to compare with. Not part of natjoin:
// the test seam that replaces the hash is not one of its options.
//
// Usage: one_hash [--own-hash] INPUT OUTPUT

#include <iostream>
#include <string>

#include "join/key_hash.h"
#include "platform/files.h"
#include "run/run.h"

namespace {

void no_pause() {}

}  // namespace

int main(int argc, char** argv) {
  bool own = argc == 4 && std::string(argv[1]) == "--own-hash";
  if (argc != 3 + (own ? 1 : 0)) {
    std::cerr << "usage: one_hash [--own-hash] INPUT OUTPUT\n";
    return 2;
  }
  replace_key_hash(own ? nullptr : constant_key_hash);
  directory dir;
  if (std::error_code error = open_working_directory(dir)) {
    std::cerr << "one_hash: cannot open the working directory: " << error.message() << "\n";
    return 1;
  }
  console con{std::cout, std::cerr, no_pause};
  return run({{"natjoin", argv[argc - 2], argv[argc - 1]}, {}}, std::move(dir), con);
}

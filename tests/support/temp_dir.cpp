#include "support/temp_dir.h"

#include <random>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

temp_dir::temp_dir() {
  // create_directory reports an existing name as "not created", so a name
  // another process took is never shared: draw again.
  std::random_device seed;
  std::mt19937_64 draw(seed());
  fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = base / ("natjoin-test-" + std::to_string(draw() % 1000000000000));
    if (fs::create_directory(candidate)) {
      path = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary directory in " + base.string());
}

temp_dir::~temp_dir() {
  std::error_code error;
  for (auto& entry : fs::recursive_directory_iterator(path, error)) {
    if (entry.is_directory(error)) {
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
  }
  fs::remove_all(path, error);
}

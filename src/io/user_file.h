#ifndef NATJOIN_IO_USER_FILE_H_
#define NATJOIN_IO_USER_FILE_H_

#include <filesystem>
#include <string>

// A file named on the command line: where it is, and the name that messages
// show for it (the argument as the user typed it).
struct user_file {
  std::filesystem::path path;
  std::string name;
};

#endif  // NATJOIN_IO_USER_FILE_H_

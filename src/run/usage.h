#ifndef NATJOIN_RUN_USAGE_H_
#define NATJOIN_RUN_USAGE_H_

#include <string>

// The text that "natjoin --help" prints: the synopsis, the input format in
// one paragraph, the exit statuses and where the manual is. Ends with a line feed.
std::string usage_text();

// The line that "natjoin --version" prints: "natjoin VERSION" and a line feed.
std::string version_text();

// The line on standard error that says in English what is missing when the
// command line names fewer than two files, without a line end.
std::string missing_operand_text();

#endif  // NATJOIN_RUN_USAGE_H_

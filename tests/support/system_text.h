#ifndef NATJOIN_TESTS_SUPPORT_SYSTEM_TEXT_H_
#define NATJOIN_TESTS_SUPPORT_SYSTEM_TEXT_H_

#include <string>

// Returns the system's text for "there is no such file", as natjoin prints
// it after a removal that found nothing to remove.
std::string no_such_file_text();

#endif  // NATJOIN_TESTS_SUPPORT_SYSTEM_TEXT_H_

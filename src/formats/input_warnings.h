#ifndef NATJOIN_FORMATS_INPUT_WARNINGS_H_
#define NATJOIN_FORMATS_INPUT_WARNINGS_H_

#include <string>
#include <vector>

#include "formats/input_notes.h"
#include "formats/relation_list.h"

// At most this many warnings are shown, then one line that counts the rest.
inline constexpr std::size_t kMostWarnings = 20;

// Returns the warning lines about the traps of the format that `notes` saw in
// the input file `input_name`, whose relation list is `list`: each begins
// "natjoin: warning: " and has no line end. Those that leave the join empty
// or make a cross product come first; after kMostWarnings lines one more
// says how many are not shown. Empty when nothing was seen.
std::vector<std::string> input_warnings(const input_notes& notes, const relation_list& list,
                                        const std::string& input_name);

#endif  // NATJOIN_FORMATS_INPUT_WARNINGS_H_

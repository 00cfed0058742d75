#include "join/working_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dir_handle.h"
#include "test_util.h"

namespace {

// Takes every working row of `content` (after its header line), `batch`
// lines read at a time.
std::vector<std::string> taken(const std::string& content, std::size_t batch, bool mapped) {
  temp_dir dir;
  write_file(dir.path / "result.txt", content);
  line_reader in;
  in.use_mapping(mapped);
  EXPECT_TRUE(is_ok(in.open(open_dir(dir.path), "result.txt", "result.txt", false)));
  std::string_view header;
  EXPECT_TRUE(in.read(header));
  working_rows rows(in, batch);
  std::vector<std::string> all;
  while (rows.next()) {
    all.insert(all.end(), rows.rows().begin(), rows.rows().end());
  }
  EXPECT_TRUE(is_ok(rows.status()));
  return all;
}

TEST(WorkingRows, TakesARunOfEqualRowsOnceAcrossBatchesShortOrLong) {
  const std::string wide(kHeldRow + 1, 'w');  // compared where it lies in the file
  // Rows of one length that differ past their first 8 bytes, or only in them.
  const std::string content =
      "A(a)\na\na\nb\n" + wide + "\n" + wide + "\n" + wide + "x\n" + wide +
      "x\nc\nabcdefgh1\nabcdefgh2\nabcdefgh2\nbbcdefgh2\n\nafter the empty line\n";
  const std::vector<std::string> rows = {"a", "b",         wide,        wide + "x",
                                         "c", "abcdefgh1", "abcdefgh2", "bbcdefgh2"};
  for (std::size_t batch : {1, 2, 64}) {
    for (bool mapped : {false, true}) {
      SCOPED_TRACE(std::to_string(batch) + (mapped ? " mapped" : " read"));
      EXPECT_EQ(taken(content, batch, mapped), rows);
    }
  }
}

}  // namespace

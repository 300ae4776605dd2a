// The records of merges on the Windows calls: the newest twenty stay, and
// only folders of this tool's count.
#include "merge/engine/merge.h"
#include "merge/engine/merge_records.h"
#include "scratch.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

TEST(MergeRecords, KeepTheNewestTwentyAndNothingElseGoes)
{
    ScratchDirectory dir;
    create_directory(dir / "main");
    create_directory(dir / "secondary");
    create_directory(dir / "records");
    write_file(dir / "secondary\\" + name_of(40, 'n'), "new");
    const Directory root = std::move(*open_directory(dir / "records"));
    ASSERT_TRUE(root);
    for (int i = 1; i <= 21; ++i) {
        const Result<Text> record = new_record_name(root, "2026-12-13 22:00:00");
        ASSERT_TRUE(record) << record.error().message();
        MergeRequest request{dir / "main", dir / "secondary", false, dir / "records\\" + *record};
        const MergeResult result = merge_directories(request);
        ASSERT_EQ(result.end, MergeEnd::merged) << result.problem;
        ASSERT_TRUE(DeleteFileA((dir / "main\\" + name_of(40, 'n')).c_str()));
    }
    // What a merge killed while it kept a file leaves in the oldest record:
    // an unfinished copy in its work directory, or (an earlier version) in it.
    create_directory(dir / "records\\20261213-220000\\.qex-staging");
    write_file(dir / "records\\20261213-220000\\.qex-staging\\" + name_of(40, 'o') + ".tmp", "half a cop");
    write_file(dir / "records\\20261213-220000\\" + name_of(40, 'o') + ".tmp", "half a cop");
    create_directory(dir / "records\\notes");
    create_directory(dir / "records\\20000101-000001");
    ASSERT_TRUE(CopyFileA((dir / "records\\20261213-220000\\journal").c_str(),
                          (dir / "records\\20000101-000001\\journal").c_str(), TRUE));
    ASSERT_EQ(records_in(root)->size(), 22u);  // a record as the tool makes it, older than all
    keep_newest_records(root, "20261213-220000-21");
    const Result<std::vector<Text>> kept = records_in(root);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->size(), 20u);
    EXPECT_EQ(kept->front(), "20261213-220000-2");  // the first made, and the older one put beside, went
    EXPECT_EQ(entries_of(dir / "records").size(), 21u);  // twenty records and the operator's folder
}

}  // namespace

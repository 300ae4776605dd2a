// The words of a run's progress, as the terminal and the window's title show them.
#include "merge/engine/progress.h"

#include "expected_texts.h"

#include <gtest/gtest.h>

namespace {

TEST(ProgressText, CountsAgainstTheTotalWithTheRateAndTheTimeLeft)
{
    struct Case {
        uint64_t handled;
        std::optional<uint64_t> total;
        uint64_t elapsed_ms;
        const char* shown;
    };
    for (const Case& c : {
             Case{27649, 60000, 1000, u8"已处理 27649/60000 个文件(46%),每秒 27649 个,约剩 2 秒"},
             Case{1000, 100000, 1000, u8"已处理 1000/100000 个文件(1%),每秒 1000 个,约剩 1 分 39 秒"},
             Case{10, 100000, 1000, u8"已处理 10/100000 个文件(0%),每秒 10 个,约剩 2 小时 46 分"},
             Case{599, 600, 599000, u8"已处理 599/600 个文件(99%),每秒 1 个,约剩 1 秒"},
             // Done: nothing left to foretell.
             Case{600, 600, 2000, u8"已处理 600/600 个文件(100%),每秒 300 个"},
             // No rate before an entry is handled, nor before any time has passed.
             Case{0, 60000, 1500, u8"已处理 0/60000 个文件(0%)"},
             Case{5, 60000, 0, u8"已处理 5/60000 个文件(0%)"},
             // No total: a listing that failed, or names added since it was counted.
             Case{500, std::nullopt, 2000, u8"已处理 500 个文件,每秒 250 个"},
             Case{61, 60, 1000, u8"已处理 61 个文件,每秒 61 个"},
             Case{0, 0, 500, u8"已处理 0 个文件"},
             Case{3, std::nullopt, 2000, u8"已处理 3 个文件,每秒 2 个"},  // 1.5 rounds up
         }) {
        EXPECT_EQ(progress_text(c.handled, c.total, c.elapsed_ms), expected::platform_text(c.shown))
            << c.handled << " of " << (c.total ? std::to_string(*c.total) : "?") << " in " << c.elapsed_ms << " ms";
    }
}

}  // namespace

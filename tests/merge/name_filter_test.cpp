// The name summary: never wrong about a name that is there, and rarely unsure
// about one that is not.
#include "merge/engine/name_filter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

Text numbered_name(int i)
{
    Text name = std::to_string(i);
    return name + Text(40 - name.size(), 'x');
}

TEST(NameFilter, KnowsEveryNameAddedAndEveryWindowsAlias)
{
    NameFilter filter;
    filter.add("abcdefghij0123456789abcdefghij0123456789");
    filter.add("\xA3\xC1\xB4\xF3" "file");  // full-width A, 大, then ASCII
    filter.add("trailing");

    for (const char* name : {
             "abcdefghij0123456789abcdefghij0123456789",
             "ABCDEFGHIJ0123456789abcdefghij0123456789",  // letter case
             "\xA3\xE1\xB4\xF3" "FILE",                    // full-width a: Unicode folds it to A
             "trailing.",                                  // trailing dots and spaces are stripped
             "trailing . ",
             "t*",                                         // wildcards may match anything
             "nothing?like",
             "ABCDEF~1",                                   // a short-name alias
         }) {
        EXPECT_TRUE(filter.may_contain(name)) << name;
    }
}

TEST(NameFilter, RulesOutAlmostEveryAbsentName)
{
    NameFilter filter;
    for (int i = 0; i < 100000; ++i)
        filter.add(numbered_name(i));
    for (int i = 0; i < 100000; i += 7)
        ASSERT_TRUE(filter.may_contain(numbered_name(i))) << i;

    int unsure = 0;
    for (int i = 100000; i < 110000; ++i)
        unsure += filter.may_contain(numbered_name(i));
    // About 0.1% at this fill; every unsure answer costs one real search.
    EXPECT_LT(unsure, 100);
}

}  // namespace

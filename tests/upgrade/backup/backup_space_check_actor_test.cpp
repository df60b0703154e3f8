#include "upgrade/backup/backup_space_check_actor.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vx::upgrade::backup {
namespace {

TEST(ReadDuSizes, SizesOfMatchingLinesOnly) {
    PathList unmatched;
    const auto [total, sizes] = read_du_sizes(
        "4\t/etc/hosts\n12\t/usr/bin/with blank\nx\t/bad\n7 relative\n\n3\t/etc/hosts\n8  \t/tabbed\n", &unmatched);
    EXPECT_EQ(total, 4 + 12 + 3 + 8);
    EXPECT_EQ(sizes, (SizeMap{{"/etc/hosts", 3}, {"/usr/bin/with blank", 12}, {"/tabbed", 8}}));
    EXPECT_EQ(unmatched, (PathList{"x\t/bad", "7 relative", ""}));
    EXPECT_EQ(read_du_sizes("").first, 0);
}

TEST(ReadDfAvailable, FourthFieldOfTheLastLine) {
    struct Case {
        const char* output;
        std::optional<std::int64_t> available;
    };
    const Case cases[] = {
        {"Filesystem 1024-blocks Used Available Capacity Mounted on\n"
         "tmpfs 2097152 10 2097142 1% /backup\n",
         2097142},
        {"tmpfs 2097152 10 1048576 1% /backup", 1048576},
        {"", std::nullopt},
        {"Filesystem 1024-blocks Used\n", std::nullopt},
        {"tmpfs 1 2 -5 1% /x\n", std::nullopt},
        {"tmpfs 1 2 99999999999999999999999 1% /x\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(read_df_available(c.output), c.available);
    }
}

}  // namespace
}  // namespace vx::upgrade::backup

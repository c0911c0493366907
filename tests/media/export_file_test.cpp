// Names of export files: the number and the unfinished tag go before the extension, the
// first free name is taken by an exclusive create, and a rename replaces nothing.
#include "media/export_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/media_probe.h"

namespace {

TEST(ExportFile, NumberAndTagGoBeforeTheExtension) {
    struct Case {
        const char* path;
        const char* tag;
        int number;
        const char* want;
    } cases[] = {
        {"/d/Shop_10.0.0.7[6]_Dec 4, 2026 5:07:09 PM.mov", "", 1,
         "/d/Shop_10.0.0.7[6]_Dec 4, 2026 5:07:09 PM.mov"},
        {"/d/Shop_10.0.0.7[6]_Dec 4, 2026 5:07:09 PM.jpg", "", 2,
         "/d/Shop_10.0.0.7[6]_Dec 4, 2026 5:07:09 PM (2).jpg"},
        {"/d/a.mov", ".incomplete", 1, "/d/a.incomplete.mov"},
        {"/d/a.mov", ".incomplete", 1000, "/d/a.incomplete (1000).mov"},
        {"/d.x/a", "", 3, "/d.x/a (3)"},    // a dot in a folder is no extension
        {"/d/.mov", "", 2, "/d/.mov (2)"},  // nor a leading dot
        {"a.b.mov", "", 2, "a.b (2).mov"},
    };
    for (const Case& c : cases) EXPECT_EQ(export_name(c.path, c.tag, c.number), c.want) << c.path;
    EXPECT_EQ(std::string(" (1000)").size() + std::string(kUnfinishedTag).size(),
              kExportNameGrowth);
}

TEST(ExportFile, TakenNamesAreSkippedAndKeptWhole) {
    media_probe::scratch_dir dir;
    const std::string path = dir.file("a.jpg");
    std::ofstream(path) << "first";
    std::filesystem::create_symlink("/nowhere", dir.file("a (2).jpg"));  // dangling, still taken
    std::string taken;
    const int fd = create_export_file(path, &taken);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(taken, dir.file("a (3).jpg"));
    std::ifstream first(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(first), {}), "first");
    EXPECT_LT(create_export_file(dir.file("no/folder/a.jpg"), &taken), 0);

    // Unfinished: renamed beside an earlier unfinished one, which stays.
    std::ofstream(dir.file("a.incomplete.jpg")) << "earlier";
    EXPECT_EQ(keep_unfinished(taken), dir.file("a (3).incomplete.jpg"));
    EXPECT_EQ(keep_unfinished(path), dir.file("a.incomplete (2).jpg"));
    std::ifstream earlier(dir.file("a.incomplete.jpg"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(earlier), {}), "earlier");
    // A file that is gone keeps its name in the report.
    EXPECT_EQ(keep_unfinished(dir.file("gone.mov")), dir.file("gone.mov"));
}

}  // namespace

// Shared-library needs: ELF files found by `file`, needed libraries and search paths by
// `readelf`, libraries located by exact soname and ELF kind, owners by the package database (a
// scripted one). The ELF files are compiled here.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "collect/software/elf_file.hpp"
#include "collect/software/software_test_support.hpp"

namespace vx::collect {
namespace {

using testing::TempDir;
using testing::write_text;
namespace json = base::json;
using Lines = std::vector<std::string>;

// Compiles small ELF files with gcc and checks how the collector reads their kind, needed
// libraries, search paths and undefined symbols, and which package it names as a library's owner.
// The compiled tree is made once and shared by the SharedLibraryTest cases, while the scripted
// package database, output folder and host settings are new for each of them. The database is
// keyed by full paths in the tree, so a library moved in ElfTree must be moved in SetUp too. A gcc
// run that fails throws with the command and its output, which ends the building of the tree.
void compile(const std::vector<std::string>& argv) {
    const auto result = testing::run(argv);
    if (!result.ok())
        throw std::runtime_error(base::text::join(" ", argv) + "\n" + result.out + result.err);
}

// The compiled files, made once for the suite.
struct ElfTree {
    // The C sources stay in a folder of their own, so the tree that is searched holds just the
    // libraries, the programs and the script.
    TempDir tmp, src;
    ElfTree() {
        write_text(src.file("lib.c"), "int vx_lib(void) { return 7; }\n");
        write_text(src.file("main.c"), "int vx_lib(void);\nint main(void) { return vx_lib(); }\n");
        for (const char* dir : {"bin", "lib64", "sys/deep/er", "sys/lib32"})
            std::filesystem::create_directories(tmp.file(dir));
        // The 64-bit library where the program's RUNPATH points, and a 32-bit build of it
        // beside the program and in the system folders.
        compile({"gcc", "-shared", "-fPIC", "-Wl,-soname,libvxl.so.1", "-o", tmp.file("lib64/libvxl.so.1"),
                 src.file("lib.c")});
        // With -nostdlib the 32-bit link needs no 32-bit C runtime or libgcc. That works because
        // vx_lib only returns a constant.
        compile({"gcc", "-m32", "-nostdlib", "-shared", "-fPIC", "-Wl,-soname,libvxl.so.1", "-o",
                 tmp.file("bin/libvxl.so.1"), src.file("lib.c")});
        // The copies have the same bytes as their originals, so only the path, and through it the
        // owner in the database, tells which file a lookup chose.
        std::filesystem::copy_file(tmp.file("bin/libvxl.so.1"), tmp.file("sys/lib32/libvxl.so.1"));
        std::filesystem::copy_file(tmp.file("lib64/libvxl.so.1"), tmp.file("sys/deep/er/libvxl.so.1"));
        // Linking against a library that has a soname records that soname, libvxl.so.1, as the
        // needed name, not the path given here.
        compile({"gcc", "-o", tmp.file("bin/prog"), src.file("main.c"), tmp.file("lib64/libvxl.so.1"),
                 "-Wl,--enable-new-dtags,-rpath," + tmp.file("lib64")});
        // The old tag style writes DT_RPATH in place of DT_RUNPATH. $ORIGIN has to reach the file
        // as those literal characters, since a test expects it unexpanded.
        compile({"gcc", "-o", tmp.file("bin/prog-rpath"), src.file("main.c"), tmp.file("lib64/libvxl.so.1"),
                 "-Wl,--disable-new-dtags,-rpath," + tmp.file("lib64") + ":$ORIGIN"});
        // No search path entry: only the system folders can give the library.
        compile({"gcc", "-o", tmp.file("bin/prog-bare"), src.file("main.c"), tmp.file("lib64/libvxl.so.1")});
        // Executable but without an ELF header, so the mode bits alone must not make it count as a
        // program.
        write_text(tmp.file("bin/script.sh"), "#!/bin/sh\necho hi\n", 0755);
    }
};

// GoogleTest makes a new fixture object for each test, so fake, out and host start afresh while
// tree_ lives until the suite ends.
class SharedLibraryTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { tree_ = new ElfTree; }
    static void TearDownTestSuite() {
        delete tree_;
        tree_ = nullptr;
    }

    void SetUp() override {
        // The script acts as yum when its file name is yum, so the name rpm matters here, and so
        // does the executable mode.
        write_text(fake.file("rpm"), testing::fake_package_db_script(fake.file("state.json")), 0755);
        // The label's architecture shows which build was picked, and the sysvxl name shows that it
        // came from the system folders. A path without an entry, such as that of the real libc, is
        // reported as not owned, with exit status 1.
        write_text(fake.file("state.json"),
                   json::dumps(json::Value{{"installed", {"vxl-1-1.x86_64", "vxl-1-1.i686", "sysvxl-1-1.x86_64"}},
                                           {"owners",
                                            {{tmp.file("lib64/libvxl.so.1"), {"vxl-1-1.x86_64"}},
                                             {tmp.file("bin/libvxl.so.1"), {"vxl-1-1.i686"}},
                                             {tmp.file("sys/lib32/libvxl.so.1"), {"vxl-1-1.i686"}},
                                             {tmp.file("sys/deep/er/libvxl.so.1"), {"sysvxl-1-1.x86_64"}}}}}));
        host.rpm = {fake.file("rpm")};
        // The folder ends in a slash, yet the expected paths have a single slash after sys, so the
        // search must not add a second one.
        host.system_lib_dirs = {tmp.file("sys/")};
    }

    // Call it after SetUp has filled host. Two collectors from one test have separate records but
    // share the output folder.
    std::unique_ptr<CompactCollect> make() {
        return std::make_unique<CompactCollect>("", testing::locations_under(out), host);
    }

    static ElfTree* tree_;
    // Bound while the fixture object is constructed, so tree_ must be set by then. GoogleTest runs
    // SetUpTestSuite before it makes the first fixture.
    const TempDir& tmp = tree_->tmp;
    TempDir fake, out;
    SoftwareHost host;
};

ElfTree* SharedLibraryTest::tree_ = nullptr;

TEST_F(SharedLibraryTest, ElfKindsFromTheHeader) {
    const auto kind64 = read_elf_kind(tmp.file("bin/prog"));
    const auto kind32 = read_elf_kind(tmp.file("bin/libvxl.so.1"));
    ASSERT_TRUE(kind64 && kind32);
    // In the ELF header class 2 is ELFCLASS64 and class 1 is ELFCLASS32.
    EXPECT_EQ(kind64->elf_class, 2);
    EXPECT_EQ(kind32->elf_class, 1);
    EXPECT_EQ(kind32->machine, 3);  // EM_386
    EXPECT_FALSE(kind64 == kind32);
    // A file that is not ELF and a path that does not exist both give an empty result, so a caller
    // cannot tell them apart.
    EXPECT_FALSE(read_elf_kind(tmp.file("bin/script.sh")));
    EXPECT_FALSE(read_elf_kind(tmp.file("missing")));
    // Both libraries have the same file name and soname, so only the header can separate them.
    EXPECT_TRUE(elf_file_fits(tmp.file("lib64/libvxl.so.1"), *kind64));
    EXPECT_FALSE(elf_file_fits(tmp.file("bin/libvxl.so.1"), *kind64));
}

TEST_F(SharedLibraryTest, LinkerCacheLines) {
    const auto entries = parse_ld_cache(
        "3 libs found in cache `/etc/ld.so.cache'\n"
        "\tlibvxl.so.1 (libc6,x86-64) => /usr/lib64/libvxl.so.1\n"
        "\tlibvxl.so.1 (libc6) => /usr/lib/libvxl.so.1\n"
        "\tlibvxl.so.10 (libc6,x86-64, OS ABI: Linux 3.2.0) => /usr/lib64/libvxl.so.10\n"
        "\tgarbage line\n");
    // Of the five lines, the heading and the one without an arrow give no entry.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].soname, "libvxl.so.1");
    EXPECT_EQ(entries[0].flags, "libc6,x86-64");
    EXPECT_EQ(entries[1].path, "/usr/lib/libvxl.so.1");
    // This name begins with libvxl.so.1, so cutting it short would mix up two different libraries.
    EXPECT_EQ(entries[2].soname, "libvxl.so.10");
    EXPECT_EQ(entries[2].flags, "libc6,x86-64, OS ABI: Linux 3.2.0");
}

TEST_F(SharedLibraryTest, ElfFilesNeedsAndSearchPaths) {
    auto collector = make();
    SoftwareCollectData record("vxl");
    record.add_files({tmp.file("bin/script.sh"), tmp.file("bin/prog"), tmp.file("bin/libvxl.so.1"),
                      tmp.file("lib64/libvxl.so.1"), tmp.file("missing"), tmp.file("bin")});
    // The script, the missing path and the folder are dropped, and so is the 32-bit library
    // although it is an ELF file.
    EXPECT_EQ(SoftwareCollect::_find_elf_files(record), (Lines{tmp.file("bin/prog"), tmp.file("lib64/libvxl.so.1")}));
    EXPECT_EQ(SoftwareCollect::_find_elf_files(SoftwareCollectData("empty")), Lines{});

    const Lines needed = collector->_get_elf_require_so_name(tmp.file("bin/prog"));
    EXPECT_EQ(needed, (Lines{"libvxl.so.1", "libc.so.6"}));
    // The call also records its answer under the program's path.
    EXPECT_EQ(collector->gather_safekeep_record.elf_map_so_require.at(tmp.file("bin/prog")), needed);
    // The program's own folder comes before its RUNPATH entry, so the 32-bit build in bin is met
    // first in the ownership test.
    EXPECT_EQ(collector->get_elf_library_rpath(tmp.file("bin/prog")), (Lines{tmp.file("bin"), tmp.file("lib64")}));
    // An RPATH naming two folders is one entry, taken as it stands.
    EXPECT_EQ(collector->get_elf_library_rpath(tmp.file("bin/prog-rpath")),
              (Lines{tmp.file("bin"), tmp.file("lib64") + ":$ORIGIN"}));
    EXPECT_EQ(collector->_get_elf_require_so_name(tmp.file("bin/script.sh")), Lines{});
}

TEST_F(SharedLibraryTest, ALibraryIsTheOneOfTheProgramsKind) {
    auto collector = make();
    const ElfKind kind64 = *read_elf_kind(tmp.file("bin/prog"));
    const ElfKind kind32 = *read_elf_kind(tmp.file("bin/libvxl.so.1"));
    // The program's own folder holds a 32-bit build: the 64-bit one of the RUNPATH serves it.
    EXPECT_EQ(
        collector->_find_pkg_name_for_so("libvxl.so.1", collector->get_elf_library_rpath(tmp.file("bin/prog")), kind64),
        "vxl-1-1.x86_64");
    // Cached per name and kind.
    EXPECT_EQ(collector->gather_safekeep_record.so_name_map_pkg_name.size(), 1u);
    // A cache keyed by name alone would return the x86_64 owner found above.
    EXPECT_EQ(collector->_find_pkg_name_for_so("libvxl.so.1", {tmp.file("bin")}, kind32), "vxl-1-1.i686");
    EXPECT_EQ(collector->gather_safekeep_record.so_name_map_pkg_name.size(), 2u);

    // Nothing on the search path: the system folders are searched, deeper matches included,
    // and the first file of the right kind wins.
    auto fresh = make();
    EXPECT_EQ(fresh->find_lib_path("libvxl.so.1", {tmp.file("nowhere")}, kind64), tmp.file("sys/deep/er/libvxl.so.1"));
    EXPECT_EQ(fresh->find_lib_path("libvxl.so.1", {tmp.file("nowhere")}, kind32), tmp.file("sys/lib32/libvxl.so.1"));
    // The match is on the whole file name: libvxl.so is only the beginning of the names that
    // exist.
    EXPECT_EQ(fresh->find_lib_path("libvxl.so", {}, kind64), "");
    // The first collector already holds an owner for this name and kind, so the system folders are
    // tried through the new one.
    EXPECT_EQ(fresh->_find_pkg_name_for_so("libvxl.so.1", {tmp.file("nowhere")}, kind64), "sysvxl-1-1.x86_64");
    // A library found but owned by no package, and one found nowhere, have no owner.
    EXPECT_EQ(fresh->_find_pkg_name_for_so("libc.so.6", {tmp.file("bin")}, kind64), "");
    EXPECT_EQ(fresh->_find_pkg_name_for_so("libnothing.so.9", {}, kind64), "");
}

TEST_F(SharedLibraryTest, SoRequiresAndSymbolsOfACompatibilityEntry) {
    auto collector = make();
    // This refers to the entry inside the collector's map, so the results of the two calls below
    // can be read through it.
    SoftwareCollectData& record =
        collector->package_gather_result.insert_or_assign(tmp.file("bin"), SoftwareCollectData(tmp.file("bin")));
    record.add_files({tmp.file("bin/prog-bare"), tmp.file("bin/script.sh")});
    collector->_get_so_requires();
    collector->_get_symbols();
    const json::Value& so = record.get("so_requires");
    // prog-bare has no search path, and the bin folder holds only the 32-bit build, so the 64-bit
    // copy under sys decides the owner. A library without an owner stays in the result with an
    // empty string.
    EXPECT_EQ(json::dumps(so), R"J({"libvxl.so.1": "sysvxl-1-1.x86_64", "libc.so.6": ""})J");
    const auto symbols = record.symbols();
    ASSERT_EQ(symbols.size(), 1u);
    EXPECT_EQ(symbols[0].elf_name(), tmp.file("bin/prog-bare"));
    const Lines names = symbols[0].elf_symbol().get<Lines>();
    // The C runtime adds undefined symbols of its own, so the test looks for one name and does not
    // compare the whole list.
    EXPECT_NE(std::find(names.begin(), names.end(), "vx_lib"), names.end());
    EXPECT_EQ(symbols[0].require_so().get<Lines>(), (Lines{"libvxl.so.1", "libc.so.6"}));
}

TEST(NmOutput, UndefinedSymbolsOnly) {
    // Only the U lines count: the defined T symbol, the weak w symbol and the blank line are
    // skipped. A version suffix such as @GLIBC_2.34 stays part of the name.
    EXPECT_EQ(CompactCollect::parse_undefined_symbols("                 U __libc_start_main@GLIBC_2.34\n"
                                                      "0000000000001139 T main\n"
                                                      "                 w __gmon_start__\n"
                                                      "\n"
                                                      "                 U vx_lib\n"),
              (Lines{"__libc_start_main@GLIBC_2.34", "vx_lib"}));
}

}  // namespace
}  // namespace vx::collect

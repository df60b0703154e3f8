/*
 * Drives the decompressors and the factory that picks among them, with archives made on the spot
 * by python3, tar, bzip2, gzip and createrepo_c. A fixture lays out a source folder, a folder that
 * must stay untouched and a destination that does not exist at first. Tests then compare the error
 * message, the resulting tree and file modes. Tar archives are checked as a whole before
 * extraction, while bzip2 files are expanded from a copy in the destination by an external tool.
 * Several tests swap that tool or the reported free space to reach failures that are hard to cause
 * otherwise.
 */
#include "uplift_probe/component/decompress_factory.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "base/interrupt.hpp"
#include "base/json.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "common/exception.hpp"
#include "common/secure_tar.hpp"
#include "support/test_paths.hpp"
#include "uplift_probe/component/decompress/base_decompressor.hpp"
#include "uplift_probe/component/decompress/file_decompressors.hpp"
#include "uplift_probe/tool/probe_test_support.hpp"

namespace vx::probe {
namespace {

using base::json::Value;
using common::BaseCustomException;
using testing::LogCapture;
using testing::mode_of;
using testing::read_text;
using testing::run_ok;
using testing::TempDir;
using testing::tree;
using testing::write_text;
namespace stdfs = std::filesystem;
using Names = std::vector<std::string>;

// Writes gzip-compressed tar archives with python3's tarfile, member by
// member as described: {"name", "type": file|dir|sym|hard|fifo|chr, "data",
// "size", "random", "target", "mode", "uid"}. Arguments: path, members, ...
constexpr const char* kMakeTar = R"(
import io, json, os, sys, tarfile
kinds = {"file": tarfile.REGTYPE, "dir": tarfile.DIRTYPE, "sym": tarfile.SYMTYPE,
         "hard": tarfile.LNKTYPE, "fifo": tarfile.FIFOTYPE, "chr": tarfile.CHRTYPE}
for path, members in zip(sys.argv[1::2], sys.argv[2::2]):
  with tarfile.open(path, "w:gz", format=tarfile.PAX_FORMAT) as tar:
    for m in json.loads(members):
        info = tarfile.TarInfo(m["name"])
        info.type = kinds[m.get("type", "file")]
        info.mode = m.get("mode", 0o755 if info.type == tarfile.DIRTYPE else 0o644)
        info.uid = m.get("uid", 0)
        info.linkname = m.get("target", "")
        data = m.get("data", "").encode()
        if info.type == tarfile.REGTYPE:
            info.size = len(data)
        if "size" in m:
            info.size = m["size"]
            data = os.urandom(m["size"]) if m.get("random") else b"z" * m["size"]
        tar.addfile(info, io.BytesIO(data) if info.type == tarfile.REGTYPE else None)
)";

// Sorting makes the joined list comparable, element by element, with a tree() listing.
Names merged(Names a, const Names& b) {
    a.insert(a.end(), b.begin(), b.end());
    std::sort(a.begin(), a.end());
    return a;
}

// Only BaseCustomException is turned into text. Another exception type passes through and fails
// the test, and a call that does not throw yields a fixed phrase that matches no expected message.
std::string message_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const BaseCustomException& e) {
        return e.message();
    }
    return "(nothing raised)";
}

// dest is deliberately not created here, so that tests can tell whether the code under test made
// it, and with which mode. outside holds one known file, whose name and content reveal a write
// that left the destination.
class DecompressTest : public ::testing::Test {
  protected:
    void SetUp() override {
        stdfs::create_directories(src);
        stdfs::create_directories(outside);
        write_text(outside / "precious", "keep");
        write_text(tmp / "make_tar.py", kMakeTar);
        cwd_before = stdfs::current_path();
    }
    // The external tools work on names relative to the destination, so this makes sure that the
    // working folder of the test process itself was not switched on the way.
    void TearDown() override { EXPECT_EQ(stdfs::current_path(), cwd_before); }

    std::string make_tar(const std::string& name, const Value& members) { return make_tars({{name, members}}).front(); }
    // Several archives share one python3 start. Two archives give the arguments script, path 1,
    // members 1, path 2, members 2, which the script pairs up again by taking every second
    // argument. The returned paths keep the order of the input, which callers rely on when they
    // index them.
    std::vector<std::string> make_tars(const std::vector<std::pair<std::string, Value>>& archives) {
        std::vector<std::string> argv = {"python3", (tmp / "make_tar.py").string()};
        std::vector<std::string> paths;
        for (const auto& [name, members] : archives) {
            paths.push_back((src / name).string());
            argv.push_back(paths.back());
            argv.push_back(base::json::dumps(members));
        }
        run_ok(argv);
        return paths;
    }

    // Nothing written beside the destination: the outside folder holds only its one file.
    void expect_outside_untouched() {
        EXPECT_EQ(tree(outside), Names{"precious"});
        EXPECT_EQ(read_text(outside / "precious"), "keep");
        // The whole temporary folder is compared, so a stray staging folder beside the destination
        // shows up as an extra name. A test that uses this must therefore not put files of its own
        // directly into tmp.
        EXPECT_EQ(tree(tmp.path()), merged(merged(Names{"make_tar.py", "outside", "outside/precious", "src"},
                                                  prefixed("src/", tree(src))),
                                           dest_entries()));
    }

    static Names prefixed(const std::string& prefix, const Names& names) {
        Names out;
        for (const std::string& name : names)
            out.push_back(prefix + name);
        return out;
    }
    // A destination that was never made counts as no entries, which lets the comparison work
    // before and after extraction.
    Names dest_entries() {
        if (!stdfs::exists(dest))
            return {};
        Names out{"dest"};
        for (const std::string& name : tree(dest))
            out.push_back("dest/" + name);
        return out;
    }

    // The paths below are built from tmp, so it must remain the first member.
    TempDir tmp;
    stdfs::path src = tmp / "src";
    stdfs::path dest = tmp / "dest";
    stdfs::path outside = tmp / "outside";
    stdfs::path cwd_before;
};

// ---- tar.gz ----

TEST_F(DecompressTest, TarArchiveMadeByTarIsUnpacked) {
    write_text(src / "tree/etc/conf", "conf\n");
    write_text(src / "tree/data/rpm.list", "bash\n");
    // The target is relative to data/, so it leads up and into etc/conf, which is still inside the
    // unpacked tree.
    stdfs::create_symlink("../etc/conf", src / "tree/data/conf-link");
    stdfs::create_hard_link(src / "tree/etc/conf", src / "tree/etc/conf.hard");
    ::chmod((src / "tree/etc/conf").c_str(), 04755);
    // Packing "." gives the members names that begin with "./" and adds an entry for the top
    // folder itself, which the mode check on dest depends on.
    run_ok({"tar", "czf", (src / "collect.tar.gz").string(), "-C", (src / "tree").string(), "."});

    DecompressFactory::decompress((src / "collect.tar.gz").string(), dest.string());
    EXPECT_EQ(tree(dest), (Names{"data", "data/conf-link", "data/rpm.list", "etc", "etc/conf", "etc/conf.hard"}));
    EXPECT_EQ(read_text(dest / "data/conf-link"), "conf\n");
    EXPECT_EQ(stdfs::read_symlink(dest / "data/conf-link"), "../etc/conf");
    // Two links to one file show that the hard link was kept as a link and not unpacked as a
    // second copy.
    EXPECT_EQ(stdfs::hard_link_count(dest / "etc/conf"), 2u);
    EXPECT_EQ(mode_of(dest / "etc/conf"), 0755u);  // no set-uid bit
    EXPECT_EQ(mode_of(dest), 0750u);               // made by the factory, not taken from "./"

    // A second run over the same folder replaces what the first one left.
    write_text(dest / "etc/conf", "stale");
    DecompressFactory::decompress((src / "collect.tar.gz").string(), dest.string());
    EXPECT_EQ(read_text(dest / "etc/conf"), "conf\n");
}

TEST_F(DecompressTest, TarOwnersAndSetIdBitsAreNotRestored) {
    // Mode 06755 carries the set-uid and set-gid bits and 01777 the sticky bit. After unpacking
    // they are gone, leaving 0755 and 0777, and the file belongs to the current user instead of
    // user 4321.
    const std::string archive = make_tar(
        "owners.tar.gz", Value::array({
                             Value{{"name", "bin/tool"}, {"data", "#!/bin/sh\n"}, {"mode", 06755}, {"uid", 4321}},
                             Value{{"name", "shared"}, {"type", "dir"}, {"mode", 01777}},
                         }));
    DecompressFactory::decompress(archive, dest.string());
    struct stat st {};
    ASSERT_EQ(::stat((dest / "bin/tool").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(mode_of(dest / "shared"), 0777u);
}

// One refused archive: what names the case in a failure report, members describes the content, and
// message is the exact text expected.
struct HostileCase {
    const char* what;
    const char* members;  // JSON, "@OUT@" stands for the outside folder
    const char* message;
};

// Some rows are harmless member by member and harmful only together. With l1 pointing to "l2/..",
// the later l2 pointing to "." makes l1 lead to the parent of the destination. With d pointing to
// "sub/..", the target "d/../outside" looks internal as text but resolves to a sibling of the
// destination. A hard link h to the symlink d/l shares its target "../x", which is internal seen
// from d/ but external seen from the top. Rows that begin with a good member "ok" show that
// nothing is written before the refusal.
const HostileCase kHostile[] = {
    {"parent folder", R"([{"name": "../escaped", "data": "x"}])", "decompress files path is illegal."},
    {"parent in the middle", R"([{"name": "a/../../escaped", "data": "x"}])", "decompress files path is illegal."},
    {"absolute name", R"([{"name": "@OUT@/escaped", "data": "x"}])", "decompress files path is illegal."},
    {"symlink to a parent", R"([{"name": "l", "type": "sym", "target": "../outside"}])",
     "decompress files path is illegal."},
    {"absolute symlink", R"([{"name": "l", "type": "sym", "target": "@OUT@"}])", "decompress files path is illegal."},
    {"write through a symlink", R"([{"name": "l", "type": "sym", "target": "."}, {"name": "l/x", "data": "x"}])",
     "decompress files path is illegal."},
    {"link made harmful by a later link",
     R"([{"name": "l1", "type": "sym", "target": "l2/.."}, {"name": "l2", "type": "sym", "target": "."}])",
     "decompress files path is illegal."},
    {"symlink through a symlink",
     R"([{"name": "d", "type": "sym", "target": "sub/.."}, {"name": "sub", "type": "dir"},
        {"name": "e", "type": "sym", "target": "d/../outside"}])",
     "decompress files path is illegal."},
    {"hard link outside", R"([{"name": "h", "type": "hard", "target": "../outside/precious"}])",
     "decompress files path is illegal."},
    {"hard link to no member", R"([{"name": "h", "type": "hard", "target": "etc/passwd"}])",
     "decompress files path is illegal."},
    {"hard link to an escaping symlink",
     R"([{"name": "d/l", "type": "sym", "target": "../x"}, {"name": "h", "type": "hard", "target": "d/l"}])",
     "decompress files path is illegal."},
    {"hard link to a folder", R"([{"name": "d", "type": "dir"}, {"name": "h", "type": "hard", "target": "d"}])",
     "decompress files path is illegal."},
    {"symlink with an empty target", R"([{"name": "ok", "data": "x"}, {"name": "l", "type": "sym", "target": ""}])",
     "decompress files path is illegal."},
    {"member below a file", R"([{"name": "f", "data": "x"}, {"name": "f/x", "data": "y"}])",
     "decompress files path is illegal."},
    {"member below a hard link", R"([{"name": "f", "data": "x"}, {"name": "h", "type": "hard", "target": "f"},
        {"name": "h/x", "data": "y"}])",
     "decompress files path is illegal."},
    {"fifo", R"([{"name": "ok", "data": "x"}, {"name": "pipe", "type": "fifo"}])", "decompress files type is illegal."},
    {"device", R"([{"name": "null", "type": "chr"}])", "decompress files type is illegal."},
};

TEST_F(DecompressTest, HostileTarArchivesAreRefusedBeforeAnythingIsWritten) {
    std::vector<std::pair<std::string, Value>> archives;
    for (const HostileCase& c : kHostile) {
        const std::string members = base::text::replace(c.members, "@OUT@", outside.string());
        // The size is read before the new element is added, so the names run hostile0, hostile1
        // and so on, in step with the index into kHostile used below.
        archives.emplace_back(fmt::format("hostile{}.tar.gz", archives.size()), base::json::loads(members));
    }
    const std::vector<std::string> paths = make_tars(archives);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const HostileCase& c = kHostile[i];
        const std::string& archive = paths[i];
        // A fresh destination for each case keeps leftovers of one archive from hiding or causing
        // the failure of the next.
        stdfs::remove_all(dest);
        EXPECT_EQ(message_of([&] { DecompressFactory::decompress(archive, dest.string()); }), c.message) << c.what;
        EXPECT_TRUE(tree(dest).empty()) << c.what;
        expect_outside_untouched();
    }
}

TEST_F(DecompressTest, LinksAlreadyInTheDestinationAreNotFollowed) {
    stdfs::create_directories(dest);
    // The harmful link is on disk and not in the archive. "pre/x" would be written to outside/x,
    // and the link l would reach outside/precious through pre, so the check has to look at the
    // destination as well as at the members.
    stdfs::create_symlink(outside, dest / "pre");
    const std::vector<std::string> archives = make_tars({
        {"through.tar.gz", base::json::loads(R"([{"name": "pre/x", "data": "x"}])")},
        {"target.tar.gz", base::json::loads(R"([{"name": "l", "type": "sym", "target": "pre/precious"}])")},
    });
    for (const std::string& archive : archives) {
        EXPECT_EQ(message_of([&] { DecompressFactory::decompress(archive, dest.string()); }),
                  "decompress files path is illegal.");
    }
    EXPECT_EQ(tree(dest), Names{"pre"});
    expect_outside_untouched();
}

TEST_F(DecompressTest, HarmlessLinksInsideTheDestinationPass) {
    // These links stay inside: from a/, "../a/b/file" is a/b/file, "." is the destination itself,
    // and "not/yet" is missing but would lie within it. The check must not refuse a link merely
    // because it contains ".." or dangles.
    const std::string archive = make_tar("links.tar.gz", base::json::loads(R"([
        {"name": "a/b/file", "data": "x"},
        {"name": "a/up", "type": "sym", "target": "../a/b/file"},
        {"name": "top", "type": "sym", "target": "."},
        {"name": "dangling", "type": "sym", "target": "not/yet"},
        {"name": "a/hard", "type": "hard", "target": "a/b/file"}
    ])"));
    DecompressFactory::decompress(archive, dest.string());
    EXPECT_EQ(read_text(dest / "a/up"), "x");
    EXPECT_EQ(read_text(dest / "a/hard"), "x");
    expect_outside_untouched();
}

TEST_F(DecompressTest, TarMemberBelowAFileIsRefusedBeforeAnythingIsWritten) {
    // "f" is a file, so "f/x" cannot be made: refused, also where "f" already is in the destination.
    const std::vector<std::string> archives = make_tars({
        {"clash.tar.gz", base::json::loads(R"([{"name": "a", "data": "a"}, {"name": "f", "data": "x"},
                                               {"name": "f/x", "data": "y"}])")},
        {"onto.tar.gz", base::json::loads(R"([{"name": "a", "data": "a"}, {"name": "f/x", "data": "y"}])")},
    });
    stdfs::create_directories(dest);
    // With "clash" the file f comes from the archive itself, with "onto" only from this line. In
    // both the harmless member a comes first and must still be absent afterwards, so the refusal
    // is decided before the first write.
    write_text(dest / "f", "old");
    for (const std::string& archive : archives) {
        EXPECT_EQ(message_of([&] { DecompressFactory::decompress(archive, dest.string()); }),
                  "decompress files path is illegal.")
            << archive;
        EXPECT_EQ(tree(dest), Names{"f"});
        EXPECT_EQ(read_text(dest / "f"), "old");
    }
    expect_outside_untouched();
}

TEST_F(DecompressTest, TarExtractionThatFailsHalfWayLeavesNothing) {
    // The first members are whole, the last one is cut short: the reader fails after the first
    // ones were written. The extraction alone (no check before it) must take them away again,
    // and leave what the destination held.
    const std::string archive = make_tar("cut.tar.gz", base::json::loads(R"([
        {"name": "d", "type": "dir"}, {"name": "d/a", "data": "aaa"}, {"name": "top", "data": "t"},
        {"name": "d/big", "size": 200000, "random": true}
    ])"));
    // Random data hardly shrinks, so d/big fills nearly the whole archive and the 50000 bytes cut
    // off its end fall inside that member. The small members before it remain readable.
    stdfs::resize_file(archive, stdfs::file_size(archive) - 50000);
    stdfs::create_directories(dest / "d");
    write_text(dest / "d/kept", "k");
    write_text(dest / "top", "old top");
    // Calling extract directly leaves out the factory's prior check, so the clean-up seen here is
    // the work of the extraction alone.
    EXPECT_THROW(common::secure_tar::extract(archive, dest.string(), {1000, 1 << 30, std::nullopt}), ArchiveError);
    // The folder d was there before and is also a member, so it must survive with d/kept while d/a
    // disappears. The old content of top shows that an existing file is not replaced until the
    // whole archive has been read.
    EXPECT_EQ(tree(dest), (Names{"d", "d/kept", "top"}));
    EXPECT_EQ(read_text(dest / "top"), "old top");
    expect_outside_untouched();  // no staging folder left beside the destination

    // A whole archive over the same destination: its members join what is there.
    const std::string whole = make_tar("whole.tar.gz", base::json::loads(R"([
        {"name": "d", "type": "dir"}, {"name": "d/a", "data": "aaa"}, {"name": "top", "data": "t"}
    ])"));
    common::secure_tar::extract(whole, dest.string(), {1000, 1 << 30, std::nullopt});
    EXPECT_EQ(tree(dest), (Names{"d", "d/a", "d/kept", "top"}));
    EXPECT_EQ(read_text(dest / "top"), "t");
    expect_outside_untouched();
}

// ---- bzip2 and gzip ----

std::string compress(const stdfs::path& file, const char* tool) {
    // -k keeps the uncompressed file, which callers may still want to compare or remove, and -f
    // lets a repeated call overwrite the earlier result, as in the loop over size limits.
    run_ok({tool, "-kf", file.string()});
    return file.string() + (std::string(tool) == "bzip2" ? ".bz2" : ".gz");
}

TEST_F(DecompressTest, Bzip2FileIsDecompressedFromACopy) {
    write_text(src / "primary.sqlite", "database content");
    const std::string bz2 = compress(src / "primary.sqlite", "bzip2");
    stdfs::remove(src / "primary.sqlite");
    // Trailing slashes on the destination must not change the outcome. The compressed copy stays
    // beside the result because the tool is run with -k.
    DecompressFactory::decompress(bz2, dest.string() + "//");
    EXPECT_EQ(tree(dest), (Names{"primary.sqlite", "primary.sqlite.bz2"}));
    EXPECT_EQ(read_text(dest / "primary.sqlite"), "database content");
    EXPECT_TRUE(stdfs::exists(bz2));

    // An output left by an earlier run is replaced (bzip2 alone would refuse and keep it).
    write_text(dest / "primary.sqlite", "stale");
    DecompressFactory::decompress(bz2, dest.string());
    EXPECT_EQ(read_text(dest / "primary.sqlite"), "database content");

    // A source already in the destination is used in place and kept.
    DecompressFactory::decompress((dest / "primary.sqlite.bz2").string(), dest.string() + "/");
    EXPECT_EQ(tree(dest), (Names{"primary.sqlite", "primary.sqlite.bz2"}));
}

TEST_F(DecompressTest, RepositoryMetadataMadeByCreaterepo) {
    // A repository of the real sample packages: its bzip2 database and gzip XML.
    const stdfs::path repo = tmp / "repo";
    stdfs::create_directories(repo);
    std::size_t packages = 0;
    for (const auto& entry : stdfs::directory_iterator(vx::test::realdata_dir() / "createrepo_c-packages")) {
        if (entry.path().extension() != ".rpm")
            continue;
        stdfs::copy_file(entry.path(), repo / entry.path().filename());
        ++packages;
    }
    // Without this guard an empty sample folder would let the row count below compare 0 with 0 and
    // prove nothing.
    ASSERT_GT(packages, 0u);
    run_ok({"createrepo_c", "--database", "--quiet", repo.string()});
    std::string primary_db;
    std::string primary_xml;
    for (const auto& entry : stdfs::directory_iterator(repo / "repodata")) {
        const std::string name = entry.path().filename().string();
        // createrepo_c puts a checksum in front of the names, so the files can only be found by
        // their endings.
        if (base::text::endswith(name, "-primary.sqlite.bz2"))
            primary_db = entry.path().string();
        if (base::text::endswith(name, "-primary.xml.gz"))
            primary_xml = entry.path().string();
    }
    ASSERT_FALSE(primary_db.empty());
    ASSERT_FALSE(primary_xml.empty());

    DecompressFactory::decompress(primary_db, dest.string());
    const std::string db = base::text::replace(stdfs::path(primary_db).filename().string(), ".bz2", "");
    // The answer travels in the exit status: python3 opens the database, counts its packages and
    // exits with 0 only if the number equals the rpm files copied above.
    run_ok({"python3", "-c",
            "import sqlite3, sys\n"
            "n = sqlite3.connect(sys.argv[1]).execute('select count(*) from packages').fetchone()[0]\n"
            "sys.exit(0 if n == int(sys.argv[2]) else 1)",
            (dest / db).string(), std::to_string(packages)});

    // The gzip decompressor is used directly because the factory does not accept a plain .gz file.
    GzFileDecompressor().decompress(primary_xml, dest.string());
    const std::string xml = base::text::replace(stdfs::path(primary_xml).filename().string(), ".gz", "");
    EXPECT_EQ(read_text(dest / xml).rfind("<?xml", 0), 0u);
    EXPECT_TRUE(stdfs::exists(primary_xml));
}

TEST_F(DecompressTest, TarBz2GoesToBzip2AndGivesATar) {
    write_text(src / "t/x", "x");
    run_ok({"tar", "cjf", (src / "a.tar.bz2").string(), "-C", (src / "t").string(), "x"});
    // Only the last suffix counts: a.tar.bz2 loses .bz2 and the tar inside is left packed.
    DecompressFactory::decompress((src / "a.tar.bz2").string(), dest.string());
    EXPECT_EQ(tree(dest), (Names{"a.tar", "a.tar.bz2"}));
}

TEST_F(DecompressTest, GzipFileReplacesItsCopy) {
    write_text(src / "repomd.xml", "<repomd/>");
    const std::string gz = compress(src / "repomd.xml", "gzip");
    stdfs::create_directories(dest);
    GzFileDecompressor().decompress(gz, dest.string());
    // Unlike with bzip2, no compressed copy stays in the destination; the original in the source
    // folder is kept.
    EXPECT_EQ(tree(dest), Names{"repomd.xml"});
    EXPECT_EQ(read_text(dest / "repomd.xml"), "<repomd/>");
    EXPECT_TRUE(stdfs::exists(gz));
}

TEST_F(DecompressTest, SourceNamedDifferentlyButInTheDestinationIsNotLost) {
    stdfs::create_directories(dest);
    write_text(dest / "f", "content");
    const std::string gz = compress(dest / "f", "gzip");
    stdfs::remove(dest / "f");
    // "dest/../dest" is another text for the same folder.
    const std::string other = (tmp / "dest/../dest").string();
    // The archive lies in dest while the destination is given as dest/../dest. Comparing the two
    // texts would take them for different folders, and the copy would then have the source itself
    // as its target.
    GzFileDecompressor().decompress(gz, other);
    EXPECT_EQ(read_text(dest / "f"), "content");
}

// Overrides the free-space query so that a full disk can be simulated by setting a number. The
// default is the largest value, which means no shortage.
class SizedBz2 : public Bz2FileDecompressor {
  public:
    std::uint64_t free = UINT64_MAX;
    mutable int runs = 0;

  protected:
    std::uint64_t free_space(const std::string&) const override { return free; }
};

TEST_F(DecompressTest, SingleFileLimitsCountWholePieces) {
    struct Case {
        std::size_t content;
        std::int64_t max_size;
        std::uint64_t free;
        const char* message;
    };
    // An empty message means success. A size equal to the maximum passes (4096 of 4096) and one
    // byte more is refused. 9300 bytes are refused with 10000 free because whole pieces are
    // counted; three pieces of 4096, for instance, make 12288. Where both limits are exceeded the
    // maximum is reported, so it is checked first. An empty file passes even with both limits at
    // zero.
    const Case cases[] = {
        {4096, 4096, UINT64_MAX, ""},
        {4097, 4096, UINT64_MAX, "decompress files size exceeds the maximum."},
        {9300, 100000, 10000, "decompress files size exceeds remain target disk space."},
        {9300, 9000, 9000, "decompress files size exceeds the maximum."},
        {0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        stdfs::remove_all(dest);
        // The decompressor does not make the destination itself; that is the factory's part, so a
        // direct call needs the folder to exist.
        stdfs::create_directories(dest);
        write_text(src / "blob", std::string(c.content, 'b'));
        const std::string bz2 = compress(src / "blob", "bzip2");
        SizedBz2 decompressor;
        decompressor.max_size = c.max_size;
        decompressor.free = c.free;
        if (*c.message != '\0') {
            EXPECT_EQ(message_of([&] { decompressor.decompress(bz2, dest.string()); }), c.message) << c.content;
            EXPECT_EQ(tree(dest), Names{"blob.bz2"}) << "only the copy is there";
        } else {
            decompressor.decompress(bz2, dest.string());
            EXPECT_EQ(read_text(dest / "blob"), std::string(c.content, 'b'));
        }
        // The command must be the same after the run as before it: the file name is added for the
        // call only and not stored in cmd, otherwise a second use would carry the old name along.
        EXPECT_EQ(decompressor.cmd, (Names{Bz2FileDecompressor::tool(), "-kd"}));
    }
}

TEST_F(DecompressTest, Bz2ToolIsTheFirstOfLbzip2AndBzip2AlongPath) {
    const stdfs::path both = src / "both", only_bzip2 = src / "only-bzip2", only_lbzip2 = src / "only-lbzip2";
    for (const auto& [folder, names] :
         {std::pair{both, Names{"bzip2", "lbzip2"}}, std::pair{only_bzip2, Names{"bzip2"}},
          std::pair{only_lbzip2, Names{"lbzip2"}}}) {
        for (const std::string& name : names) {
            write_text(folder / name, "#!/bin/sh\nexit 0\n");
            // The execute permission is what makes these files count as programs in the search.
            stdfs::permissions(folder / name, stdfs::perms::owner_all);
        }
    }
    // This one has the preferred name but no execute permission, so the search has to pass over
    // it.
    write_text(src / "plain" / "lbzip2", "not a program\n");
    // PATH belongs to the whole process, so it is saved here and put back at the end for later
    // tests. The loop uses EXPECT and not ASSERT, so a mismatch does not return before that.
    const std::string saved = std::getenv("PATH");
    struct Case {
        std::string path;
        const char* tool;
    };
    // The order of folders outranks the preference for lbzip2: with only-bzip2 before both, bzip2
    // wins, while inside the single folder both lbzip2 does. When nothing is found the name bzip2
    // is used all the same.
    for (const Case& c : {Case{both.string(), "lbzip2"}, Case{only_bzip2.string() + ":" + both.string(), "bzip2"},
                          Case{only_lbzip2.string() + ":" + only_bzip2.string(), "lbzip2"},
                          Case{(src / "plain").string() + ":" + only_bzip2.string(), "bzip2"},
                          Case{(src / "none").string(), "bzip2"}}) {
        ::setenv("PATH", c.path.c_str(), 1);
        EXPECT_EQ(Bz2FileDecompressor::tool(), c.tool) << c.path;
        EXPECT_EQ(Bz2FileDecompressor().cmd, (Names{c.tool, "-kd"})) << c.path;
    }
    ::setenv("PATH", saved.c_str(), 1);
}

// lbzip2, where it is installed, expands a file of several blocks byte for byte as bzip2 does.
TEST_F(DecompressTest, Lbzip2ExpandsAsBzip2Does) {
    if (!stdfs::exists("/usr/bin/lbzip2") && !stdfs::exists("/bin/lbzip2"))
        GTEST_SKIP() << "no lbzip2 (scripts/install-deps installs it)";
    std::string content;
    // The unsigned product wraps, which gives varied but repeatable numbers. Three million bytes
    // exceed the largest bzip2 block of 900 kB, so the file surely has several blocks.
    for (int i = 0; content.size() < 3'000'000; ++i)
        content += std::to_string(i * 2654435761u % 1000003) + (i % 7 ? "," : "\n");
    write_text(src / "blocks", content);
    const std::string bz2 = compress(src / "blocks", "bzip2");
    const std::string saved = std::getenv("PATH");
    ::setenv("PATH", "/usr/bin:/bin", 1);
    // The tool is chosen during construction, so PATH needs its narrowed value only around this
    // line.
    Bz2FileDecompressor decompressor;
    ::setenv("PATH", saved.c_str(), 1);
    ASSERT_EQ(decompressor.cmd.front(), "lbzip2");
    stdfs::create_directories(dest);
    decompressor.decompress(bz2, dest.string());
    EXPECT_EQ(read_text(dest / "blocks"), content);
}

TEST_F(DecompressTest, CompressedContentIsMeasuredOneLevelDeep) {
    // A bzip2 file holding gzip data: the check measures what bzip2 gives (the
    // small gzip file), not what a second decompression would give.
    write_text(src / "zeros", std::string(100000, '\0'));
    const std::string gz = compress(src / "zeros", "gzip");
    // Renaming drops the .gz ending, so that the next step yields inner.bz2 and the expected
    // result is simply called inner.
    stdfs::rename(gz, src / "inner");
    const std::string bz2 = compress(src / "inner", "bzip2");
    stdfs::create_directories(dest);
    SizedBz2 decompressor;
    // The 100000 zero bytes shrink to far less than 4096 as gzip data. Measuring that passes,
    // whereas measuring two levels deep would find 100000 bytes and refuse the file.
    decompressor.max_size = 4096;
    decompressor.decompress(bz2, dest.string());
    EXPECT_EQ(read_text(dest / "inner"), read_text(src / "inner"));

    // The same for a gzip file holding bzip2 data.
    stdfs::remove_all(dest);
    stdfs::create_directories(dest);
    const std::string inner_bz2 = compress(src / "zeros", "bzip2");
    stdfs::rename(inner_bz2, src / "inner2");
    const std::string outer_gz = compress(src / "inner2", "gzip");
    GzFileDecompressor().decompress(outer_gz, dest.string());
    EXPECT_EQ(read_text(dest / "inner2"), read_text(src / "inner2"));
}

TEST_F(DecompressTest, FailingToolsAreErrors) {
    write_text(src / "f", "x");
    const std::string bz2 = compress(src / "f", "bzip2");
    stdfs::create_directories(dest);

    // Replaces the command after the base constructor has chosen one, which lets a shell script
    // play the part of bzip2.
    class Failing : public Bz2FileDecompressor {
      public:
        explicit Failing(Names command) { cmd = std::move(command); }
    };
    EXPECT_EQ(message_of([&] {
                  // For sh -c the argument after the script becomes $0, so the extra "sh" takes
                  // that place and the appended file name becomes $1. The message shows that name
                  // as ./f.bz2, relative to the folder the tool runs in.
                  Failing({"sh", "-c", "exit 3", "sh"}).decompress(bz2, dest.string());
              }),
              "Decompress " + bz2 + " failed, command ['sh', '-c', 'exit 3', 'sh', './f.bz2'] ended with status 3");
    EXPECT_THROW(Failing({"/nonexistent/bzip2"}).decompress(bz2, dest.string()), base::process::StartError);

    // A tool that fails half-way leaves no partial output.
    EXPECT_EQ(message_of([&] {
                  // The script writes to f, the very name of the expected result, before failing.
                  // Only the compressed copy may remain afterwards.
                  Failing({"sh", "-c", "printf part > f; exit 2", "sh"}).decompress(bz2, dest.string());
              }).rfind("Decompress " + bz2 + " failed", 0),
              0u);
    EXPECT_EQ(tree(dest), Names{"f.bz2"});
    write_text(src / "g", std::string(100000, 'g'));
    const std::string gz = compress(src / "g", "gzip");
    std::string cut = read_text(gz);
    // Half of the file still begins with a valid gzip header, so the error appears only while
    // reading, when output may already have been written.
    cut.resize(cut.size() / 2);
    write_text(src / "cut.gz", cut);
    EXPECT_ANY_THROW(GzFileDecompressor().decompress((src / "cut.gz").string(), dest.string()));
    EXPECT_FALSE(stdfs::exists(dest / "cut"));

    // A copy that fails.
    EXPECT_THROW(Bz2FileDecompressor().decompress(bz2, (tmp / "no-such-folder").string()), BaseCustomException);

    // Not a bzip2 stream.
    write_text(src / "fake.bz2", "plain text");
    EXPECT_THROW(Bz2FileDecompressor().decompress((src / "fake.bz2").string(), dest.string()), ArchiveError);
    write_text(src / "fake.gz", "plain text");
    EXPECT_THROW(GzFileDecompressor().decompress((src / "fake.gz").string(), dest.string()), ArchiveError);
}

// A tool stopped half-way, by its own failure or by an interrupt of the process: nothing lies
// under the result's name, no work folder is left, and the compressed file is back in place.
TEST_F(DecompressTest, ExpansionStoppedHalfWayLeavesNoResultUnderItsName) {
    write_text(src / "f", std::string(5000, 'f'));
    const std::string bz2 = compress(src / "f", "bzip2");
    // The script creates this marker once its partial output exists, which tells the test when to
    // send the signal. It lies outside dest so that it does not disturb the listing checked below.
    const stdfs::path reached = tmp / "reached";
    struct Case {
        const char* name;
        std::string script;
        bool interrupt;
    };
    // Both scripts write a partial f first. The second then signals its progress and uses exec, so
    // that sleep takes the place of the shell as the running tool until it is interrupted.
    const Case cases[] = {
        {"failure", "printf part > f; exit 2", false},
        {"interrupt", fmt::format("printf part > f; touch '{}'; exec sleep 60", reached.string()), true},
    };
    class Scripted : public Bz2FileDecompressor {
      public:
        explicit Scripted(const std::string& script) { cmd = {"sh", "-c", script, "sh"}; }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stdfs::remove_all(dest);
        stdfs::create_directories(dest);
        if (!c.interrupt) {
            EXPECT_ANY_THROW(Scripted(c.script).decompress(bz2, dest.string()));
        } else {
            // The interrupt is tried in a child process, because a SIGTERM sent to the test
            // program would end the whole test run.
            const pid_t child = ::fork();
            if (child == 0) {
                base::interrupt::install("decompress-test");
                // No exception may leave this block, or the child would go on running the parent's
                // test code. If decompress returns or throws, the child exits with 0, which the
                // status check below then reports as a failure.
                try {
                    Scripted(c.script).decompress(bz2, dest.string());
                } catch (...) {
                }
                ::_exit(0);
            }
            // Waits up to 400 times 50 ms, about 20 seconds, for the marker. Sending the signal
            // earlier could hit the child before the tool has written its partial output.
            for (int i = 0; i < 400 && !stdfs::exists(reached); ++i)
                ::usleep(50 * 1000);
            ASSERT_TRUE(stdfs::exists(reached));
            ::kill(child, SIGTERM);
            int status = 0;
            ::waitpid(child, &status, 0);
            // The child must exit by itself with 128 + 15 = 143 and not be killed by the signal,
            // since a process that dies at once could not have tidied up its work folder.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
        }
        EXPECT_EQ(tree(dest), Names{"f.bz2"});
        // The compressed copy must be whole as well as present, since the next expansion reads it.
        EXPECT_EQ(read_text(dest / "f.bz2"), read_text(bz2));
    }
    // and the next expansion succeeds
    Bz2FileDecompressor().decompress(bz2, dest.string());
    EXPECT_EQ(read_text(dest / "f"), std::string(5000, 'f'));
    EXPECT_EQ(tree(dest), (Names{"f", "f.bz2"}));
}

// ---- the base and the factory ----

TEST_F(DecompressTest, BaseCheckLogsTheLimitsAndRefuses) {
    stdfs::create_directories(dest);
    LogCapture log;
    BaseDecompressor base;
    // The file src/x is never created: the base logs its limits and then refuses, without looking
    // at the source.
    EXPECT_EQ(message_of([&] { base.decompress((src / "x").string(), dest.string()); }),
              "This function must be overridden");
    // The default size limit is 5 × 1024 × 1024 × 1024 = 5368709120 bytes.
    EXPECT_EQ(log.lines(), Names{"INFO:max file size: 5368709120, max file count: 500000"});
}

TEST_F(DecompressTest, FactoryChecksTheSourceFirst) {
    const std::string missing = (src / "a.tar.gz").string();
    EXPECT_EQ(message_of([&] { DecompressFactory::decompress(missing, dest.string()); }),
              "File " + missing + " not exists");
    // The source is checked before the destination is made, so a wrong path leaves no empty folder
    // behind.
    EXPECT_FALSE(stdfs::exists(dest));

    // The ending is matched by exact case, and neither .tgz nor a plain .gz is accepted. The
    // destination has already been made by then, with mode 0750, and it stays after the failure.
    for (const char* name : {"a.TAR.GZ", "a.tgz", "a.gz"}) {
        stdfs::remove_all(dest);
        write_text(src / name, "x");
        const std::string path = (src / name).string();
        EXPECT_EQ(message_of([&] { DecompressFactory::decompress(path, dest.string()); }),
                  "Decompress " + path + " failed");
        EXPECT_EQ(mode_of(dest), 0750u);
    }

    stdfs::remove_all(dest);
    stdfs::create_directories(dest);
    ::chmod(dest.c_str(), 0700);
    write_text(dest / "old", "o");
    EXPECT_ANY_THROW(DecompressFactory::decompress((src / "a.gz").string(), dest.string()));
    // A destination that already exists keeps its own mode and content; 0750 is applied only to
    // one the factory makes.
    EXPECT_EQ(mode_of(dest), 0700u);
    EXPECT_EQ(read_text(dest / "old"), "o");

    write_text(tmp / "file-in-the-way", "");
    // A plain file where the folder should be gives OsError and not the factory's own failure
    // message.
    EXPECT_THROW(DecompressFactory::decompress((src / "a.gz").string(), (tmp / "file-in-the-way").string()),
                 base::fs::OsError);
}

TEST_F(DecompressTest, FactoryRefusesAnUnreadableSource) {
    write_text(src / "a.tar.gz", "x");
    ::chmod((src / "a.tar.gz").c_str(), 0);
    ::chmod(tmp.path().c_str(), 0777);  // so that a missing destination could be made
    const std::string path = (src / "a.tar.gz").string();
    // Root can read a file of mode 0, so the call has to run without privileges to meet the
    // refusal. The message is compared inside the callback, which passes on only the yes or no.
    EXPECT_TRUE(testing::as_unprivileged(tmp.path(), [&] {
        return message_of([&] { DecompressFactory::decompress(path, dest.string()); }) ==
               "Read " + path + " failed, permission denied";
    }));
    // The folder could have been made here, since tmp is open to everyone, so its absence shows
    // that the read check comes first.
    EXPECT_FALSE(stdfs::exists(dest));
}

}  // namespace
}  // namespace vx::probe

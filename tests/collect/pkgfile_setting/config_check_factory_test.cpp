// The check factory's levels, and the failures that end rpm-config-collect before anything is
// written: a query that fails, is killed or times out, a missing or empty package folder, an
// unreadable software check result, an unknown level.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "collect/collect_tool/command.hpp"
#include "collect/pkgfile_setting/config_check_factory.hpp"
#include "collect/pkgfile_setting/config_check_file.hpp"
#include "collect/pkgfile_setting/config_check_package.hpp"
#include "collect/pkgfile_setting/pkgfile_setting_test_support.hpp"

namespace vx::collect::pkgfile_setting {
namespace {

namespace stdfs = std::filesystem;
using testing::file_line;
using testing::ScriptedHost;

class Factory : public ::testing::Test {
  protected:
    void SetUp() override {
        host_.installed = "######p-1-1.noarch\n" + file_line(1, "", "/etc/p.conf");
        host_.target = "######p-2-1.noarch\n" + file_line(1, "", "/etc/p.conf");
        host_.write_listings();
    }
    bool result_written() const { return stdfs::exists(host_.file("out/config_result.json")); }
    // The message of the ConfigCheckError that `run` ends with, "" when it ends normally.
    std::string failure(const std::string& level, const std::string& pkg_dir) const {
        try {
            ConfigCheckFactory(host_.check_result(), pkg_dir, level, host_.places()).run();
        } catch (const ConfigCheckError& e) {
            return e.message();
        }
        return "";
    }

    ScriptedHost host_;
};

TEST_F(Factory, LevelsAreExactTexts) {
    const struct {
        const char* level;
        bool builds;
    } cases[] = {{"file", true}, {"File", false}, {" file", false}, {"file ", false}, {"", false}, {"files", false}};
    for (const auto& c : cases) {
        const auto check =
            ConfigCheckFactory(host_.check_result(), host_.pkg_dir(), c.level, host_.places()).create_setting_probe();
        EXPECT_EQ(check != nullptr, c.builds) << "'" << c.level << "'";
        if (c.builds) {
            EXPECT_NE(dynamic_cast<ConfigCheckFile*>(check.get()), nullptr);
        }
    }
    const auto package =
        ConfigCheckFactory(host_.check_result(), host_.pkg_dir(), "package", host_.places()).create_setting_probe();
    EXPECT_NE(dynamic_cast<ConfigCheckPackage*>(package.get()), nullptr);
}

TEST_F(Factory, FileLevelRunWritesTheResultOnce) {
    EXPECT_EQ(failure("file", host_.pkg_dir()), "");
    EXPECT_TRUE(result_written());
    // One installed-package query and one target query.
    EXPECT_EQ(collect::testing::read_text(host_.file("calls.txt")).find("-qp --nosignature --qf"),
              collect::testing::read_text(host_.file("calls.txt")).rfind("-qp --nosignature --qf"));
}

TEST_F(Factory, LargeFolderIsQueriedInBatches) {
    for (int i = 0; i < 1030; ++i)
        collect::testing::write_text(host_.pkg_dir() + "/x" + std::to_string(i) + ".rpm", "");
    EXPECT_EQ(failure("file", host_.pkg_dir()), "");
    // The calls as the scripted rpm recorded them (the query format holds line breaks): the package
    // files that follow each target query.
    const std::string calls = collect::testing::read_text(host_.file("calls.txt"));
    std::vector<std::size_t> batches;
    for (std::size_t at = calls.find("-qp "); at != std::string::npos;) {
        const std::size_t next = calls.find("-qp ", at + 1);
        const std::string call = calls.substr(at, next == std::string::npos ? std::string::npos : next - at);
        std::size_t files = 0;
        for (std::size_t rpm = call.find(".rpm"); rpm != std::string::npos; rpm = call.find(".rpm", rpm + 1))
            ++files;
        batches.push_back(files);
        at = next;
    }
    EXPECT_EQ(batches, (std::vector<std::size_t>{1024, 7}));
}

TEST_F(Factory, FailuresEndTheCommandWithoutAResult) {
    stdfs::create_directories(host_.file("empty"));
    collect::testing::write_text(host_.file("notes/readme.txt"), "no packages\n");
    const struct {
        const char* name;
        const char* level;
        std::string pkg_dir;
        const char* wanted;
    } cases[] = {
        {"unknown level", "files", host_.pkg_dir(), "Unknown level 'files' of rpm-config-collect (-t)"},
        {"empty level", "", host_.pkg_dir(), "Unknown level '' of rpm-config-collect (-t)"},
        {"package level, no -d", "package", "", "The folder of the target packages (-d) is not given."},
        {"no -d", "file", "", "The folder of the target packages (-d) is not given."},
        {"missing folder", "file", host_.file("none"), "does not exist."},
        {"empty folder", "file", host_.file("empty"), "holds no package files."},
        {"no package files", "file", host_.file("notes"), "holds no package files."},
    };
    for (const auto& c : cases) {
        const std::string message = failure(c.level, c.pkg_dir);
        EXPECT_NE(message.find(c.wanted), std::string::npos) << c.name << ": " << message;
        EXPECT_FALSE(result_written()) << c.name;
    }
}

TEST_F(Factory, UnreadableCheckResultEndsTheCommand) {
    const struct {
        const char* content;  // nullptr: no file
        const char* wanted;
    } cases[] = {{nullptr, "could not be read: [Errno 2] No such file or directory"},
                 {"{\"src_to_dest_pkg\": [", "could not be read"},
                 {"[]", "holds no JSON object."},
                 {"{\"src_to_dest_pkg\": [{\"src_pkg\": \"a\"}]}", "without \"src_pkg\" or \"dest_pkg\""}};
    for (const auto& c : cases) {
        stdfs::remove(host_.check_result());
        if (c.content != nullptr)
            collect::testing::write_text(host_.check_result(), c.content);
        const std::string message = failure("file", host_.pkg_dir());
        EXPECT_NE(message.find(c.wanted), std::string::npos) << message;
        EXPECT_FALSE(result_written());
    }
}

TEST_F(Factory, FailingQueriesEndTheCommand) {
    const struct {
        const char* name;
        const char* script;  // replaces the scripted rpm
        const char* wanted;
    } cases[] = {
        {"non-zero status", "echo 'error: rpmdb open failed' >&2; exit 1",
         "The rpm query of the installed packages ended with exit status 1 (error: rpmdb open failed)"},
        {"killed", "kill -KILL $$", "The rpm query of the installed packages was ended by signal 9"},
        {"target fails",
         "case \" $* \" in *' -qp '*) echo 'error: bad.rpm: not an rpm package' >&2; exit 1;; esac; exit 0",
         "The rpm query of the target packages ended with exit status 1 (error: bad.rpm: not an rpm package)"},
    };
    for (const auto& c : cases) {
        collect::testing::write_text(host_.file("rpm"), std::string("#!/bin/sh\n") + c.script + "\n", 0755);
        const std::string message = failure("file", host_.pkg_dir());
        EXPECT_NE(message.find(c.wanted), std::string::npos) << c.name << ": " << message;
        EXPECT_FALSE(result_written()) << c.name;
    }
    CheckPlaces places = host_.places();
    places.rpm = {"/nonexistent/rpm"};
    try {
        ConfigCheckFactory(host_.check_result(), host_.pkg_dir(), "file", places).run();
        ADD_FAILURE() << "no error";
    } catch (const ConfigCheckError& e) {
        EXPECT_NE(e.message().find("could not be started"), std::string::npos) << e.message();
    }
    // A query that outlives the limit.
    collect::testing::write_text(host_.file("rpm"), "#!/bin/sh\nexec sleep 30\n", 0755);
    ScopedCommandTimeLimit limit(std::chrono::milliseconds(300));
    const std::string message = failure("file", host_.pkg_dir());
    EXPECT_NE(message.find("did not end within"), std::string::npos) << message;
    EXPECT_FALSE(result_written());
}

}  // namespace
}  // namespace vx::collect::pkgfile_setting

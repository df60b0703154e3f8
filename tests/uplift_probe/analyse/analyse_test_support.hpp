#pragma once

// Helpers for the analyser tests: fake programs in front of PATH, and small
// knowledge databases (primary and filelists tables as createrepo_c writes
// them) below a temporary root, with the shared configuration and the
// registered handler pointed at it while the object lives.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "uplift_probe/component/common_attribute.hpp"
#include "uplift_probe/database/connector/sqlite_db_connector.hpp"
#include "uplift_probe/database/database_test_support.hpp"
#include "uplift_probe/database/knowledge/db_handler_proxy.hpp"
#include "uplift_probe/tool/probe_test_support.hpp"

namespace vx::probe::analyse::testing {

namespace stdfs = std::filesystem;

// A folder of fake programs put in front of PATH while the object lives.
class FakeBin {
  public:
    FakeBin() {
        const char* path = std::getenv("PATH");
        if (path)
            old_ = path;
        ::setenv("PATH", (dir_.path().string() + ":" + old_.value_or("/usr/bin:/bin")).c_str(), 1);
    }
    ~FakeBin() {
        if (old_)
            ::setenv("PATH", old_->c_str(), 1);
        else
            ::unsetenv("PATH");
    }
    FakeBin(const FakeBin&) = delete;
    FakeBin& operator=(const FakeBin&) = delete;

    // An executable shell script `name` with `body` after "#!/bin/sh".
    void add(const std::string& name, const std::string& body) {
        const stdfs::path file = dir_ / name;
        probe::testing::write_text(file, "#!/bin/sh\n" + body);
        stdfs::permissions(file, static_cast<stdfs::perms>(0755));
    }
    stdfs::path file(const std::string& name) const { return dir_ / name; }

  private:
    probe::testing::TempDir dir_;
    std::optional<std::string> old_;
};

// Knowledge databases of a source "srcos" and a target "tgtos" (x86_64).
class SmallKnowledge {
  public:
    static constexpr const char* SRC = "srcos";
    static constexpr const char* TGT = "tgtos";

    SmallKnowledge() : saved_(shared_trait()) {
        root_ = dir_.path() / "database";
        for (const char* os : {SRC, TGT}) {
            database::testing::exec_sql(primary(os), database::testing::kPrimarySchema);
            database::testing::exec_sql(filelists(os), database::testing::kFilelistsSchema);
        }
        auto& handler = knowledge::store_sink_relay().get_db_handler_obj(knowledge::DbHandlerProxy::local_db);
        saved_root_ = handler.database_dir();
        handler.set_database_dir(root_);
        shared_trait().set_config(SRC, TGT, "x86_64", false, root_);
        handler._set_db_path();
    }
    ~SmallKnowledge() {
        for (const char* os : {SRC, TGT}) {
            database::SqliteDBConnector::close(primary(os));
            database::SqliteDBConnector::close(filelists(os));
        }
        auto& handler = knowledge::store_sink_relay().get_db_handler_obj(knowledge::DbHandlerProxy::local_db);
        handler.set_database_dir(saved_root_);
        shared_trait() = saved_;
        handler._set_db_path();
    }
    SmallKnowledge(const SmallKnowledge&) = delete;
    SmallKnowledge& operator=(const SmallKnowledge&) = delete;

    std::string primary(const std::string& os) const {
        const stdfs::path path = root_ / os / "x86_64" / "primary" / "primary.sqlite";
        stdfs::create_directories(path.parent_path());
        return path.string();
    }
    std::string filelists(const std::string& os) const {
        const stdfs::path path = root_ / os / "x86_64" / "filelists" / "filelists.sqlite";
        stdfs::create_directories(path.parent_path());
        return path.string();
    }
    void sql(const std::string& os, const std::string& statements) const {
        database::testing::exec_sql(primary(os), statements);
    }

  private:
    probe::testing::TempDir dir_;
    stdfs::path root_;
    CommonAttribute saved_;
    stdfs::path saved_root_;
};

}  // namespace vx::probe::analyse::testing

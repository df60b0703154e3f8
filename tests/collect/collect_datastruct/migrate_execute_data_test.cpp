// The job record of a configuration migration: a new item's fields, the recount, and load and
// save keeping each item's own members in their order.
#include <gtest/gtest.h>

#include "collect/collect_datastruct/migrate_execute_data.hpp"
#include "collect/collect_test_support.hpp"
#include "collect/collect_tool/utils.hpp"
#include "common/exception.hpp"

namespace vx::collect {
namespace {

using testing::mode_of;
using testing::read_text;
using testing::TempDir;
using testing::write_text;
namespace json = base::json;

TEST(MigrateExecuteData, NewRecordsHoldTheirFieldsInOrder) {
    // Comparing the dumped text checks the member order as well as the values. A new item starts
    // as "failed", so an item whose result is never set is counted as a failure.
    EXPECT_EQ(json::dumps(TransferData().to_json()),
              R"({"transfer_path": "", "reload_path": "", "backup_path": "", "service_path": "", "details": "", )"
              R"("rpm_name": "", "target_rpm_name": "", "filename": "", "src_os": "", "target_os": "", )"
              R"("result": "failed", "is_running": false, "loaded": "", "active": ""})");
    EXPECT_EQ(json::dumps(MigrateExecuteData().to_json()),
              R"({"uuid": "", "data": {}, "summary": {"failed_num": 0, "success_num": 0, "migrate_num": 0}})");
}

TEST(MigrateExecuteData, SummaryIsRecountedOverEveryType) {
    MigrateExecuteData job;
    TransferData ok, other;
    ok.set_result(MigrateExecuteData::SUCCESS);
    // A result that is neither success nor failure adds to migrate_num alone.
    other.set_result("skipped");
    job.data.insert_or_assign("rpm_service", TransferItems{}).insert_or_assign("/a.service", ok);
    job.data.at("rpm_service").insert_or_assign("/b.service", TransferData());
    job.data.insert_or_assign("unknown", TransferItems{}).insert_or_assign("x", other);
    job.write_summary();
    // The second call shows that counting starts from zero again. Three items over two types give
    // 1 success, 1 failure (the untouched new item) and 3 in total; adding to the old numbers
    // would give 2, 2 and 6.
    job.write_summary();
    EXPECT_EQ(job.summary.success_num(), 1);
    EXPECT_EQ(job.summary.failed_num(), 1);
    EXPECT_EQ(job.summary.migrate_num(), 3);

    // Replacing the fields with an empty object removes "result", which the recount must read. It
    // throws instead of guessing an outcome.
    job.data.at("unknown").at("x").replace_fields(json::Value::object());
    EXPECT_THROW(job.write_summary(), MissingFieldError);
}

TEST(MigrateExecuteData, LoadKeepsEachItemsMembersAndSaveRecountsTheSummary) {
    TempDir tmp;
    const std::string in = R"({
  "data": {
    "rpm_service": {
      "/etc/systemd/system/ä.service": {
        "transfer_path": "/j/ä_transfer.sh",
        "extra": [
          1,
          2
        ],
        "result": "success",
        "is_running": true
      }
    },
    "other": {},
    "kernel_config": {
      "sysctl_a.json": {
        "result": "failed"
      }
    }
  },
  "summary": {
    "failed_num": 5
  }
})";
    write_text(tmp.file("in.json"), in);
    MigrateExecuteData job = MigrateExecuteData::load(tmp.file("in.json"));
    EXPECT_EQ(job.uuid, "");
    // The file says 5, but its summary is not taken over; the numbers stay 0 until write_summary()
    // runs.
    EXPECT_EQ(job.summary.failed_num(), 0);
    const TransferData& item = job.data.at("rpm_service").at("/etc/systemd/system/ä.service");
    // Loading adds no defaults to an item. An absent member stays absent, and its getter throws.
    EXPECT_FALSE(item.has("filename"));
    EXPECT_THROW(item.service_path(), MissingFieldError);

    job.write_summary();
    save_data_to_json_file(tmp.file("out.json"), job);
    std::string expected = in;
    // The job's uuid is written first even if the input had none. The items' own members, "extra"
    // included, must come back in their old places.
    expected.replace(0, 1, "{\n  \"uuid\": \"\",");
    const std::string stale = "\"failed_num\": 5";
    // One item succeeded and one failed, so the total is 2; the empty "other" type adds nothing
    // but is still saved.
    expected.replace(expected.find(stale), stale.size(),
                     "\"failed_num\": 1,\n    \"success_num\": 1,\n    \"migrate_num\": 2");
    EXPECT_EQ(read_text(tmp.file("out.json")), expected);
    EXPECT_EQ(mode_of(tmp.file("out.json")), 0640u);
}

TEST(MigrateExecuteData, LoadRefusesFilesOfAnotherShape) {
    TempDir tmp;
    EXPECT_THROW(MigrateExecuteData::load(tmp.file("missing.json")), common::BaseCustomException);
    // Each text is valid JSON with a wrong type at a different depth: the root, the data member, a
    // type's items, a single item, and the uuid.
    for (const char* text : {R"([])", R"({"data": []})", R"({"data": {"rpm_service": []}})",
                             R"({"data": {"rpm_service": {"a": "b"}}})", R"({"uuid": 3})"}) {
        write_text(tmp.file("bad.json"), text);
        EXPECT_THROW(MigrateExecuteData::load(tmp.file("bad.json")), RecordShapeError) << text;
    }
}

}  // namespace
}  // namespace vx::collect

// What the two reboot stages (pre-upgrade and pre-rollback) ask of the host: the firmware, the
// processor type, the backup-complete marker, the stage's opening lines and the restart.
#pragma once

#include <string>

#include "kiv/model/logger_adapter.hpp"

namespace vx::kiv {

// Whether the host booted through UEFI: "/sys/firmware/efi/efivars/" exists.
bool host_is_efi();

// What "uname -p" prints, trimmed; "" when it fails.
std::string processor_type();

// Whether COMMON_BACKUP_COMPLETE_FLAG exists (a dangling link does not count).
bool backup_complete();

// Whether the store path of kiv.conf holds a whole backup (its completion record,
// base::backup_record), asked before the stage `stage` changes anything: false after one error
// line naming what is missing: kiv.conf itself, a usable store path (get_store_path's line), a
// store that root alone can change (base::store_owner::refusal) and no other run holds
// (base::store_lock::hold; this run holds it from then on), or the record
// (base::backup_record::refusal).
bool store_holds_whole_backup(LoggerAdapter& log, std::string_view stage);

// The two marks of a whole backup that the reboot stages ask for, in this order: the flag
// COMMON_BACKUP_COMPLETE_FLAG (without it the error line "current backup data is not complete.
// Cause: ..." naming it and that nothing was changed), then store_holds_whole_backup.
bool backup_marked_whole(LoggerAdapter& log, std::string_view stage);

// The banner, then "the stage start time is:" with the UTC time "%Y-%m-%d %H:%M:%S".
void log_stage_opening(LoggerAdapter& log, std::string_view banner);

// Starts "/usr/sbin/shutdown -r now" with the command's own streams and does not wait for it.
// base::fs::OsError when it cannot be started.
void start_reboot();

}  // namespace vx::kiv

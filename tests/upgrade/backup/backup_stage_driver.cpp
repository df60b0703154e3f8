// backup_stage_driver SRC_OS_TYPE TARGET_OS_DIR: the backup stage as the `backup` sub-command
// runs it, for the sandbox tests. Exit status 0 when the stage succeeded, 1 when it failed or
// raised ("Abnormal exit, error: ..." on standard error); an interrupt ends it with 128 + N. A
// failed stage that left its store unfinished ends with that line, as the sub-command does.
#include <exception>
#include <iostream>
#include <string>

#include "base/interrupt.hpp"
#include "upgrade/backup/backup_files.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: backup_stage_driver SRC_OS_TYPE TARGET_OS_DIR\n";
        return 2;
    }
    vx::base::interrupt::install("backup_stage_driver");
    try {
        vx::upgrade::backup::BackupArgs args;
        args.target_os_dir = argv[2];
        args.src_os_type = argv[1];
        if (vx::upgrade::backup::BackupFiles(args).run())
            return 0;
        if (const std::string note = vx::base::interrupt::closing_note(); !note.empty())
            std::cerr << note << "\n";
        return 1;
    } catch (const std::exception& error) {
        std::cerr << "Abnormal exit, error: " << error.what() << "\n";
        return 1;
    }
}

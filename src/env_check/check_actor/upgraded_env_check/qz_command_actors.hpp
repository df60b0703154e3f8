// The seventeen command smoke tests, in class-name order (the order they run in).
#pragma once

#include <string>
#include <string_view>

#include "env_check/check_actor/upgraded_env_check/qz_base_actor.hpp"

namespace vx::env_check {

// The actor hands itself to its base as the template argument, and the inherited run reads sh_file
// from it. That works although the class is still incomplete at this point, because the body of
// run is only instantiated when it is used. The name and description here hide those of
// QzBaseActor; level, priority, task_type, reads and writes are inherited unchanged.
struct QzCatActor : QzScriptActor<QzCatActor> {
    // A constant expression, usable before any dynamic initialisation, whereas the std::string
    // below may be built at program start.
    static constexpr std::string_view class_name = "QzCatActor";
    static inline const std::string name = "QzCatActor";
    static inline const std::string description = "Test the cat command of the Tessarion system.";
    // Names the script and, up to the first ".", its log folder, so that part must differ between
    // actors or their logs would run together.
    static constexpr std::string_view sh_file = "qz_test_cat_001.sh";
};

struct QzChmodActor : QzScriptActor<QzChmodActor> {
    static constexpr std::string_view class_name = "QzChmodActor";
    static inline const std::string name = "QzChmodActor";
    static inline const std::string description = "Test the chmod command of the Tessarion system.";
    static constexpr std::string_view sh_file = "qz_test_chmod_001.sh";
};

// Null input also answers prompts: a cp that asks before overwriting reads end of file, which does
// not count as a yes, and goes on without waiting.
struct QzCpActor : QzScriptActor<QzCpActor> {
    static constexpr std::string_view class_name = "QzCpActor";
    static inline const std::string name = "QzCpActor";
    static inline const std::string description = "Test the cp command of the Tessarion system.";
    static constexpr std::string_view sh_file = "qz_test_cp_001.sh";
};

struct QzDfActor : QzScriptActor<QzDfActor> {
    static constexpr std::string_view class_name = "QzDfActor";
    static inline const std::string name = "QzDfActor";
    static inline const std::string description = "Test the df command of the Tessarion system.";
    // No number in this name, so the log folder is simply qz_test_df.
    static constexpr std::string_view sh_file = "qz_test_df.sh";
};

struct QzFileActor : QzScriptActor<QzFileActor> {
    static constexpr std::string_view class_name = "QzFileActor";
    static inline const std::string name = "QzFileActor";
    static inline const std::string description = "Test the file command of the Tessarion system.";
    static constexpr std::string_view sh_file = "qz_test_file_001.sh";
};

// find exits with 0 even when nothing matches, so its bare status does not show that a file was
// found.
struct QzFindActor : QzScriptActor<QzFindActor> {
    static constexpr std::string_view class_name = "QzFindActor";
    static inline const std::string name = "QzFindActor";
    static inline const std::string description = "Test the find command of the Tessarion system.";
    static constexpr std::string_view sh_file = "qz_test_find.sh";
};

// grep exits with 1 when no line matches; if that becomes the script's own status, the check
// fails.
struct QzGrepActor : QzScriptActor<QzGrepActor> {
    static constexpr std::string_view class_name = "QzGrepActor";
    static inline const std::string name = "QzGrepActor";
    static inline const std::string description = "Test the grep command of the Tessarion system.";
    static constexpr std::string_view sh_file = "qz_test_grep_001.sh";
};

// The script's output is a log file and not a terminal, so a less that inherits it copies its
// input through instead of waiting for keys.
struct QzLessOneActor : QzScriptActor<QzLessOneActor> {
    static constexpr std::string_view class_name = "QzLessOneActor";
    static inline const std::string name = "QzLessOneActor";
    static inline const std::string description = "Test the less command of the Tessarion system.";
    static constexpr std::string_view sh_file = "qz_test_less_001.sh";
};

// bash does not expand aliases when it runs a script, so an ls alias of a login shell has no
// effect here.
struct QzLsActor : QzScriptActor<QzLsActor> {
    static constexpr std::string_view class_name = "QzLsActor";
    static inline const std::string name = "QzLsActor";
    static inline const std::string description = "Test the ls command of the Tessarion system.";
    static constexpr std::string_view sh_file = "qz_test_ls_001.sh";
};

struct QzMvActor : QzScriptActor<QzMvActor> {
    static constexpr std::string_view class_name = "QzMvActor";
    static inline const std::string name = "QzMvActor";
    static inline const std::string description = "Test the mv command of the Tessarion system.";
    static constexpr std::string_view sh_file = "qz_test_mv_001.sh";
};

// Shares its description with QzMvActor; only the names and the script tell the two apart. The log
// goes to qz_test_mv_002, apart from qz_test_mv_001.
struct QzMvTwoActor : QzScriptActor<QzMvTwoActor> {
    static constexpr std::string_view class_name = "QzMvTwoActor";
    static inline const std::string name = "QzMvTwoActor";
    static inline const std::string description = "Test the mv command of the Tessarion system.";
    static constexpr std::string_view sh_file = "qz_test_mv_002.sh";
};

// In a bash script a bare pwd is the shell's builtin, not the external program.
struct QzPwdActor : QzScriptActor<QzPwdActor> {
    static constexpr std::string_view class_name = "QzPwdActor";
    static inline const std::string name = "QzPwdActor";
    static inline const std::string description = "Test the pwd command of the Tessarion system.";
    static constexpr std::string_view sh_file = "qz_test_pwd_001.sh";
};

struct QzPwdTwoActor : QzScriptActor<QzPwdTwoActor> {
    static constexpr std::string_view class_name = "QzPwdTwoActor";
    static inline const std::string name = "QzPwdTwoActor";
    static inline const std::string description = "Test the pwd command of the Tessarion system.";
    // The number stands before the first ".", which keeps this log apart from that of
    // qz_test_pwd_001.sh. A name such as qz_test_pwd.002.sh would be cut to qz_test_pwd.
    static constexpr std::string_view sh_file = "qz_test_pwd_002.sh";
};

struct QzRmActor : QzScriptActor<QzRmActor> {
    static constexpr std::string_view class_name = "QzRmActor";
    static inline const std::string name = "QzRmActor";
    static inline const std::string description = "Test the rm command of the Tessarion system.";
    static constexpr std::string_view sh_file = "qz_test_rm_001.sh";
};

// rmdir refuses a directory that still has entries and exits with a non-zero status, which fails
// the check only if the script ends with it.
struct QzRmdirActor : QzScriptActor<QzRmdirActor> {
    static constexpr std::string_view class_name = "QzRmdirActor";
    static inline const std::string name = "QzRmdirActor";
    static inline const std::string description = "Test the rmdir command of the Tessarion system.";
    static constexpr std::string_view sh_file = "qz_test_rmdir_001.sh";
};

struct QzTouchActor : QzScriptActor<QzTouchActor> {
    static constexpr std::string_view class_name = "QzTouchActor";
    static inline const std::string name = "QzTouchActor";
    static inline const std::string description = "Test the touch command of the Tessarion system.";
    static constexpr std::string_view sh_file = "qz_test_touch_001.sh";
};

struct QzUnameActor : QzScriptActor<QzUnameActor> {
    static constexpr std::string_view class_name = "QzUnameActor";
    static inline const std::string name = "QzUnameActor";
    static inline const std::string description = "Test the uname command of the Tessarion system.";
    static constexpr std::string_view sh_file = "qz_test_uname.sh";
};

}  // namespace vx::env_check

/*
 * Decides whether the system offered by the configured repositories is on the white list.
 * verify_compliance first derives two dist tags from the package listing of yum, then goes through
 * the rows, downloading each row's release package into a folder of its own and reading the system
 * name from the os-release inside. Package name, system name and dist must all agree with one row,
 * and the first success ends the loop. Packages are unpacked only as far as that one file, and a
 * row that yields no name is passed over.
 */
#include "kiv/check/verify_target_os.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "base/fs.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "kiv/check/check_support.hpp"
#include "kiv/check/target_command.hpp"

namespace vx::kiv {

namespace {

// The member taken from a release package, under both spellings an archive may use.
const std::vector<std::string> kOsReleaseMembers{"./etc/os-release", "etc/os-release"};

std::string text_or_none(const MaybeText& value) {
    return value.value_or("None");
}

// Writes `content` as the new regular file etc/os-release inside `folder`, links not followed.
void write_os_release(const std::string& folder, const std::string& content) {
    // Everything below is reached through this descriptor and not by path again, and O_NOFOLLOW
    // makes the open fail when a link stands in place of the folder.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        throw base::fs::OsError(errno, folder);
    const auto fail = [&](const std::string& what) {
        // errno is saved before close can change it. The lambda always throws, so the code after
        // each call of it runs only on success.
        const int err = errno;
        ::close(dir);
        throw base::fs::OsError(err, folder + "/" + what);
    };
    // An existing "etc" is accepted here because the openat that follows still insists on a real
    // folder.
    if (::mkdirat(dir, "etc", 0700) != 0 && errno != EEXIST)
        fail("etc");
    const int etc = ::openat(dir, "etc", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (etc < 0)
        fail("etc");
    // O_EXCL makes a file that is already there an error, so nothing is overwritten.
    const int fd = ::openat(etc, "os-release", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    ::close(etc);
    if (fd < 0)
        fail("etc/os-release");
    // write_all reports through its result, 0 for success or else an error number, so both
    // descriptors can be closed before the throw.
    const int written = base::fs::write_all(fd, content);
    ::close(fd);
    ::close(dir);
    if (written != 0)
        throw base::fs::OsError(written, folder + "/etc/os-release");
}

}  // namespace

// Each row holds the package name, the NAME value of os-release and a dist prefix. One package may
// take several rows when its name or dist varies, as with "ctl2" and "ctl3". The order of the rows
// is the order in which packages are downloaded and tried.
const std::vector<WhiteListRow>& WHITE_LIST() {
    static const std::vector<WhiteListRow> rows{
        {"Tessarion-release", "Tessarion", "qz"},
        {"kylin-release", "KylinSec OS Linux", "ky"},
        {"kylinsec-release", "KylinSec OS", "ky"},
        {"suseorvane-release", "SUSE Orvane Linux", "se"},
        {"UnionTech-release", "UnionTech OS Server 20", "uel20"},
        {"turbolinux-release", "turbolinux", "tles"},
        {"bclinux-release", "RizIradi Enterprise Linux", "qz"},
        {"FusionOS-release", "FusionOS", "fos"},
        {"ctyunos-release", "ctyunos", "ctl2"},
        {"ctyunos-release", "CTyunOS", "ctl2"},
        {"ctyunos-release", "ctyunos", "ctl3"},
        {"isoft-release", "iSoft Server OS", "qz1.isoft"},
        {"isoft-release", "iSoft Server OS", "qz1"},
        {"culinux-release", "CULinux Enterprise Edition", "ule2_1"},
        {"culinux-release", "CULinux Enterprise Edition", "ule3"},
        {"CULinux-release", "CULinux", "ule2_2"},
        {"kylin-release", "Kylin Linux Advanced Server", "ky10"},
        {"H3Linux-release", "H3Linux", "hl202"},
        {"ISSEOS-release", "ISSEOS", "iss22"},
        {"linxos-release", "LinxOS-EL", "qz1"},
        {"HopeStage-release", "HopeStage", "hs1"},
        {"HopeStage-release", "HopeStage", "hs2"},
    };
    return rows;
}

AccessControl::AccessControl(const std::vector<WhiteListRow>& white_list) : AccessControl(white_list, Places()) {}

// The places supply the downloader, the yum command and the root for temporary folders, so a
// caller can point the check at others.
AccessControl::AccessControl(const std::vector<WhiteListRow>& white_list, Places places)
    : white_list(white_list), places_(std::move(places)) {}

MaybeText AccessControl::get_release_name(const std::string& os_release_path) {
    if (!base::fs::exists(os_release_path))
        return std::nullopt;
    const std::string content = base::process::normalize_newlines(base::fs::read_file(os_release_path));
    for (std::string line : base::text::readlines(content)) {
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        // The match is anchored at the start of the line, so PRETTY_NAME is not taken for NAME,
        // and a value without double quotes is passed over.
        if (!base::text::startswith(line, "NAME=\""))
            continue;
        const std::string rest = line.substr(6);
        const auto last = rest.rfind('"');
        // For NAME="Foo OS" the rest is Foo OS", its last quote is at index 6 and the result is
        // Foo OS. The test for last > 0 rejects an empty name, and the search goes on with the
        // next line.
        if (last != std::string::npos && last > 0)
            return rest.substr(0, last);
    }
    return std::nullopt;
}

// The pair tells how far the row got: two empty values when the downloader has nothing to offer,
// the package name alone when no file arrived or no system name was found, and both on success.
std::pair<MaybeText, MaybeText> AccessControl::get_release_pkg_name(const WhiteListRow& white_ele,
                                                                    const std::string& rpm_download_dir) const {
    const std::string& pkg_name = white_ele.rpm_name;
    const std::string output =
        target::Command(target::Command::Argv{places_.downloader, pkg_name, "--destdir=" + rpm_download_dir}).run();
    // This also works when the downloader ends with a non-zero status, because run() keeps the
    // output behind its marker.
    if (output.find("Nothing to download") != std::string::npos)
        return {std::nullopt, std::nullopt};
    const std::vector<std::string> entries = base::fs::listdir(rpm_download_dir);
    if (entries.empty())
        return {pkg_name, std::nullopt};
    // Only the first entry is used. It belongs to this row because the caller passes a new folder
    // for each one.
    const std::string pkg_file = base::fs::join(rpm_download_dir, entries.front());
    // rpm2cpio turns the package into a cpio archive, and cpio writes just the wanted member to
    // standard output. Both spellings are passed because cpio matches names as they are stored in
    // the archive.
    std::vector<target::Command::Argv> pipeline{{"rpm2cpio", pkg_file}, {"cpio", "-i", "--quiet", "--to-stdout"}};
    pipeline.back().insert(pipeline.back().end(), kOsReleaseMembers.begin(), kOsReleaseMembers.end());
    const std::string member = target::Command::run_mult_cmd(pipeline, std::nullopt, false, true, rpm_download_dir);
    // With no member text no file is written, and get_release_name then returns nothing for the
    // missing path.
    if (!member.empty())
        write_os_release(rpm_download_dir, member);
    return {pkg_name, get_release_name(base::fs::join(rpm_download_dir, "etc/os-release"))};
}

// Takes the last two dot-separated fields of the version column. "bash.x86_64 5.1.8-6.qz1 @base"
// has "5.1.8-6.qz1" at index 1, which gives "qz1" as the dist and "8-6" as the standby. For a
// release ending in "qz1.isoft" the pair is "isoft" and "qz1", which is why the standby is kept.
std::pair<MaybeText, MaybeText> AccessControl::get_pkg_dist(const std::string& pkg_line) {
    std::vector<std::string> pkg_list;
    for (const std::string& piece : base::text::split(pkg_line, " "))
        if (!piece.empty())
            pkg_list.push_back(piece);
    // A long package name can push its version onto a continuation line; such a line begins with a
    // blank and has the version at index 0.
    const std::size_t dist_index = !pkg_line.empty() && pkg_line.front() == ' ' ? 0 : 1;
    // A name standing alone on its line carries no version, so it yields nothing.
    if (pkg_list.size() == 1 && (pkg_line.empty() || pkg_line.front() != '.'))
        return {std::nullopt, std::nullopt};
    if (dist_index >= pkg_list.size()) {
        check_log().debug("get dist error=%s, line = %s", std::string("list index out of range"), pkg_line);
        return {std::nullopt, std::nullopt};
    }
    const std::vector<std::string> pieces = base::text::split(pkg_list[dist_index], ".");
    // Heading lines end up here: "Installed Packages" has "Packages" at index 1, without a dot.
    // get_dist_by_list catches the exception and skips the line.
    if (pieces.size() < 2)
        throw std::out_of_range("list index out of range");
    return {pieces[pieces.size() - 1], pieces[pieces.size() - 2]};
}

// Every usable line casts one vote for a dist and one for a standby, and the most frequent of each
// wins. If yum fails, results() is empty and so are both texts.
std::pair<std::string, std::string> AccessControl::get_dist_by_list() const {
    std::vector<std::string> dists;
    std::vector<std::string> standbys;
    for (const std::string& line : target::Command(target::Command::Argv{places_.yum, "list"}).results()) {
        MaybeText dist;
        MaybeText standby;
        try {
            std::tie(dist, standby) = get_pkg_dist(line);
        } catch (const std::exception&) {
            check_log().debug("get dist error %s", line);
        }
        if (dist && !dist->empty())
            dists.push_back(*dist);
        if (standby && !standby->empty())
            standbys.push_back(*standby);
    }
    return {get_largest_dist(dists), get_largest_dist(standbys)};
}

// Largest means most frequent, not last in sorting order. For "qz1", "el8", "qz1" the counts are 2
// and 1, so "qz1" is returned. The strict comparison leaves a tie with the value seen first, and
// an empty list gives an empty text.
std::string AccessControl::get_largest_dist(const std::vector<std::string>& dists) {
    std::vector<std::string> distinct;
    for (const std::string& dist : dists)
        if (std::find(distinct.begin(), distinct.end(), dist) == distinct.end())
            distinct.push_back(dist);
    std::string largest = distinct.empty() ? std::string() : distinct.front();
    for (const std::string& dist : distinct)
        if (std::count(dists.begin(), dists.end(), dist) > std::count(dists.begin(), dists.end(), largest))
            largest = dist;
    return largest;
}

bool AccessControl::verify_compliance() const {
    const auto [dist, dist_standby] = get_dist_by_list();
    bool result = false;
    MaybeText release_pkg;
    MaybeText release_name;
    for (const WhiteListRow& white_ele : white_list) {
        // Created inside the loop so that every row starts with an empty folder; a shared one
        // could hand get_release_pkg_name the package of an earlier row.
        const PrivateFolder rpm_download_dir("rpm-pkg", places_.temp_root);
        std::tie(release_pkg, release_name) = get_release_pkg_name(white_ele, rpm_download_dir.path());
        if (!release_name || release_name->empty())
            continue;
        // The comparison covers the whole list and not just this row, so a package with several
        // rows passes at the first of them if any of them fits.
        result = is_compliance(release_pkg, release_name, dist, dist_standby);
        if (result)
            break;
    }
    if (!result) {
        // The two release values are those of the last row tried, "None" where that row gave
        // nothing.
        check_log().info("target os info is:" + text_or_none(release_pkg) + "\xe3\x80\x81" +
                         text_or_none(release_name) + "," + dist + "," + dist_standby);
        check_log().error("The target os is not in the whitelist");
        return false;
    }
    check_log().info("complete check target os");
    return true;
}

bool AccessControl::is_compliance(const MaybeText& release_pkg, const MaybeText& release_name, const std::string& dist,
                                  const std::string& dist_standby) const {
    for (const WhiteListRow& row : white_list) {
        const bool is_pkg_eq = release_pkg && row.rpm_name == *release_pkg;
        const bool is_name_eq = release_name && row.name == *release_name;
        // The row's dist is a prefix: "ky" accepts "ky10". Either tag may satisfy it, so a dist of
        // "isoft" with the standby "qz1" fits a row with "qz1".
        const bool is_dist_compliant =
            base::text::startswith(dist, row.dist) || base::text::startswith(dist_standby, row.dist);
        if (is_pkg_eq && is_name_eq && is_dist_compliant)
            return true;
    }
    return false;
}

bool verify_target_os() {
    return AccessControl(WHITE_LIST()).verify_compliance();
}

}  // namespace vx::kiv

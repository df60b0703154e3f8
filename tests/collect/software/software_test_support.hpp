#pragma once

// Helpers of the software collection tests: collector locations under a temporary folder, a
// collector that exposes the protected parts, and a scripted stand-in for rpm.

#include <string>
#include <vector>

#include "base/json.hpp"
#include "collect/collect_test_support.hpp"
#include "collect/software/compat_collect.hpp"
#include "collect/software/upgrade_check_collect.hpp"

namespace vx::collect::testing {

inline CollectLocations locations_under(const TempDir& tmp, const std::string& os_release_text = "") {
    CollectLocations locations;
    locations.output_dir = tmp.file("output");
    locations.redhat_release = tmp.file("redhat-release");
    locations.os_release = tmp.file("os-release");
    if (os_release_text.empty()) {
        write_text(locations.redhat_release, "CentOS Linux release 7.9.2009 (Core)\n");
    } else {
        write_text(locations.os_release, os_release_text);
    }
    return locations;
}

// An upgrade-check collector whose package list can be set as a test needs it.
class TestUpgradeCollect : public UpgradeCheckCollect {
  public:
    using UpgradeCheckCollect::UpgradeCheckCollect;
    void set_list(std::vector<std::string> labels, bool whole_host) {
        rpm_list = std::move(labels);
        whole_host_list = whole_host;
        for (const auto& label : rpm_list)
            package_gather_result.insert_or_assign(label, SoftwareCollectData(label));
    }
};

// A stand-in for rpm (python3) answering the collection's queries from files in `dir`:
//   --eval ...            prints "%{nvra}"
//   a query               prints, for each requested label (the words after "--", or the lines
//                         of dir/all with -qa), the block marker (the --qf text before
//                         "%{nvra}") with the label, then the lines of dir/<label>; labels
//                         listed in dir/skip get no block; dir/extra (a label) gets a block
//                         printed first; dir/status is the exit status; dir/stderr is written
//                         to standard error; dir/raw, when present, is printed with each
//                         "<MARK>" in it replaced by the marker
// Every call appends its arguments as one JSON line to dir/calls.
inline std::string fake_rpm_script(const std::string& dir) {
    return "#!/usr/bin/python3\n"
           "import json, os, sys\n"
           "d = " +
           base::json::dumps(base::json::Value(dir)) +
           "\n"
           "args = sys.argv[1:]\n"
           "open(os.path.join(d, 'calls'), 'a').write(json.dumps(args) + '\\n')\n"
           "def read(name, default=''):\n"
           "    p = os.path.join(d, name)\n"
           "    return open(p, 'rb').read() if os.path.exists(p) else default.encode()\n"
           "if args and args[0] == '--eval':\n"
           "    print('%{nvra}'); sys.exit(0)\n"
           "mark = args[args.index('--qf') + 1].split('%{')[0].encode() if '--qf' in args else b''\n"
           "if os.path.exists(os.path.join(d, 'raw')):\n"
           "    sys.stdout.buffer.write(read('raw').replace(b'<MARK>', mark)); sys.exit(int(read('status', '0')))\n"
           "labels = args[args.index('--') + 1:] if '--' in args else read('all').decode().split()\n"
           "skip = read('skip').decode().split()\n"
           "out = sys.stdout.buffer\n"
           "extra = read('extra').decode().strip()\n"
           "if extra: out.write(mark + extra.encode() + b'\\n  stray line\\n')\n"
           "for label in labels:\n"
           "    if label in skip: continue\n"
           "    out.write(mark + label.encode() + b'\\n')\n"
           "    out.write(read(label))\n"
           "sys.stderr.buffer.write(read('stderr'))\n"
           "sys.exit(int(read('status', '0')))\n";
}

// The argument vectors of the fake's calls, in order.
inline std::vector<std::vector<std::string>> fake_calls(const std::string& dir) {
    std::vector<std::vector<std::string>> calls;
    const std::string text = read_text(dir + "/calls");
    for (const std::string& line : base::text::split(text, "\n")) {
        if (line.empty())
            continue;
        calls.push_back(base::json::loads(line).get<std::vector<std::string>>());
    }
    return calls;
}

}  // namespace vx::collect::testing

namespace vx::collect::testing {

// A stand-in for rpm (python3) over a small package database in the JSON file `state`:
//   {"installed": [labels], "owners": {path: [labels]}, "repo": {name: [labels]}}
//   -qa                 the installed labels
//   -q -- X             X itself when X is an installed label, else the installed labels whose
//                       name is X, else "package X is not installed" (exit status 1)
//   -qf -- PATH         the owners of PATH, else "file PATH is not owned by any package" (1)
//   -e -- LABEL         removes an installed label (1 when it is not installed)
//   --eval ...          "%{nvra}"
// and, with the program name "yum", `yum install -y NAME` adds the labels repo[NAME].
inline std::string fake_package_db_script(const std::string& state) {
    return "#!/usr/bin/python3\n"
           "import json, os, sys\n"
           "path = " +
           base::json::dumps(base::json::Value(state)) +
           "\n"
           "s = json.load(open(path))\n"
           "a = sys.argv[1:]\n"
           "def save():\n"
           "    json.dump(s, open(path, 'w'))\n"
           "def name(label):\n"
           "    return '-'.join(label.split('-')[:-2])\n"
           "if os.path.basename(sys.argv[0]) == 'yum':\n"
           "    if a[:2] != ['install', '-y']: sys.exit(1)\n"
           "    new = s.get('repo', {}).get(a[2])\n"
           "    if not new: print('No package %s available.' % a[2], file=sys.stderr); sys.exit(1)\n"
           "    s['installed'] += [l for l in new if l not in s['installed']]; save(); sys.exit(0)\n"
           "if a[:1] == ['--eval']: print('%{nvra}'); sys.exit(0)\n"
           "if a == ['-qa']: print('\\n'.join(s['installed'])); sys.exit(0)\n"
           "arg = a[-1]\n"
           "if a[:2] == ['-q', '--']:\n"
           "    hits = [arg] if arg in s['installed'] else [l for l in s['installed'] if name(l) == arg]\n"
           "    if hits: print('\\n'.join(hits)); sys.exit(0)\n"
           "    print('package %s is not installed' % arg); sys.exit(1)\n"
           "if a[:2] == ['-qf', '--']:\n"
           "    owners = s.get('owners', {}).get(arg)\n"
           "    if owners: print('\\n'.join(owners)); sys.exit(0)\n"
           "    print('file %s is not owned by any package' % arg); sys.exit(1)\n"
           "if a[:2] == ['-e', '--']:\n"
           "    if arg not in s['installed']: sys.exit(1)\n"
           "    s['installed'].remove(arg); save(); sys.exit(0)\n"
           "if a[:2] == ['-ql', '--']:\n"
           "    print('\\n'.join(s.get('files', {}).get(arg, ['(contains no files)']))); sys.exit(0)\n"
           "print('unexpected: %r' % a, file=sys.stderr); sys.exit(2)\n";
}

}  // namespace vx::collect::testing

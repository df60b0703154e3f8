"""Checks a migrate_result.json of conf_migrate_sandbox_test.sh: its text is CPython's
json.dumps(indent=2, ensure_ascii=False) of its content, and every item holds the expected
members in their order. Kinds and items may come in any order (the listing order of the job
folder). Usage: expected_result.py FILE STAGE UUID, STAGE "first" or "retried"."""
import json
import sys

OUT = "/opt/Velantrimox-client/output"
SYS = "/usr/lib/systemd/system"


def service(job, name, result, details):
    unit = name + ".service"
    script = f"{job}/rpm_service/{unit}"
    return [("transfer_path", script + "_transfer.sh"), ("reload_path", script + "_reload.sh"),
            ("backup_path", f"/var/lib/vx-saved/{unit}"), ("service_path", f"{SYS}/{unit}"),
            ("details", details), ("rpm_name", name), ("target_rpm_name", name), ("filename", unit),
            ("src_os", "centos7"), ("target_os", "tessarion1"), ("result", result), ("is_running", True),
            ("loaded", f"Loaded: loaded ({SYS}/{unit}; enabled; vendor preset: disabled)"),
            ("active", "Active: active (running)")]


def kernel(job):
    return [("transfer_path", f"{job}/kernel_config/sysctl_a.json"), ("reload_path", ""),
            ("backup_path", f"{OUT}/backup/kernel_config/sysctl.conf"), ("service_path", ""), ("details", ""),
            ("rpm_name", "procps-ng"), ("target_rpm_name", "procps-ng"), ("filename", "sysctl.conf"),
            ("src_os", "centos7"), ("target_os", "tessarion1"), ("result", "success"), ("is_running", False),
            ("loaded", ""), ("active", "")]


def main(path, stage, uuid):
    job = f"{OUT}/cfgfile_transfer/{uuid}"
    httpd = ("failed", "httpd: ExecStart path not found") if stage == "first" else ("success", "")
    want = {
        "rpm_service": {f"{SYS}/mysqld.service": service(job, "mysqld", "success", ""),
                        f"{SYS}/httpd.service": service(job, "httpd", *httpd)},
        "kernel_config": {"sysctl_a.json": kernel(job)},
    }
    failed = 1 if stage == "first" else 0
    text = open(path, encoding="utf-8").read()
    got = json.loads(text, object_pairs_hook=list)
    problems = []
    if json.dumps(json.loads(text), indent=2, ensure_ascii=False) != text:
        problems.append("not in the writer's form")
    if [key for key, _ in got] != ["uuid", "data", "summary"]:
        problems.append(f"top-level members {[key for key, _ in got]}")
    top = dict(got)
    if top.get("uuid") != uuid:
        problems.append(f"uuid {top.get('uuid')}")
    data = {kind: dict(items) for kind, items in top.get("data", [])}
    if data != want:
        problems.append(f"data {json.dumps(data, indent=1)}")
    if top.get("summary") != [("failed_num", failed), ("success_num", 3 - failed), ("migrate_num", 3)]:
        problems.append(f"summary {top.get('summary')}")
    for problem in problems:
        print(f"{path}: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))

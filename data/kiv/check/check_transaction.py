"""The test transaction of an upgrade, through the package manager's own library.

Run by the host's system Python (the one the library is installed for) as

    check_transaction.py ARG...

where the ARGs are the package manager's command line ("upgrade", "--allowerasing", ...,
"-x", NAME, ...), each one as it reaches the library. It configures the command line, fills
the sack, runs the command, resolves with erasing allowed, downloads what the transaction
installs, and runs the rpm check and a test run of the rpm transaction under the rpm database
lock. Nothing is installed or removed.

What the library prints goes to standard error. Standard output carries one JSON object:
{"outcome": "passed" | "failed" | "error", "messages": [[LEVEL, TEXT], ...], "error": TEXT}:
"failed" for a refusal the check reports (the messages say why, in order), "error" for a
failure it does not handle (the library missing, a failed download, ...), described by
"error".
"""

import json
import os
import sys
import traceback

DEBUG, INFO, ERROR = "debug", "info", "error"


def main(args, messages):
    def log(level, text):
        messages.append([level, str(text)])

    import dnf
    import dnf.cli.progress  # noqa: F401  (loads the command-line layer)
    import dnf.cli.cli
    import dnf.cli.output
    import dnf.conf
    import dnf.exceptions
    import dnf.lock
    import dnf.yum.rpmtrans
    from dnf.i18n import _, ucd

    def write_error_info(testcb):
        if hasattr(testcb, "messages"):
            for message in testcb.messages():
                log(INFO, message)
            return
        output = testcb._scriptOutput()
        if output:
            for line in output.splitlines():
                log(INFO, ucd(line))

    def transaction_test(base, conf):
        with dnf.lock.build_rpmdb_lock(conf.persistdir, conf.exit_on_lock):
            base.transaction._populate_rpm_ts(base._ts)
            check_messages = base._run_rpm_check()
            if check_messages:
                for message in check_messages:
                    log(ERROR, message)
                raise dnf.exceptions.TransactionCheckError()
            base._ts.order()
            base._ts.clean()
            testcb = dnf.yum.rpmtrans.RPMTransaction(base, test=True)
            tserrors = base._ts.test(testcb)
            if tserrors:
                write_error_info(testcb)
                errstring = _("Transaction test error:") + "\n"
                for descr in tserrors:
                    errstring += "  %s\n" % ucd(descr)
                summary = base._trans_error_summary(errstring)
                if summary:
                    errstring += "\n" + summary
                raise dnf.exceptions.Error(errstring)
        log(INFO, "Running transaction success")
        return True

    conf = dnf.conf.Conf()
    base = dnf.cli.cli.BaseCli(conf)
    base.output = dnf.cli.output.Output(base, base.conf)
    cli = dnf.cli.cli.Cli(base)
    try:
        cli.configure(list(args))
    except dnf.cli.CliError as e:
        log(ERROR, e)
        return "failed"
    base.fill_sack()
    cli.run()
    try:
        base.resolve(allow_erasing=True)
    except dnf.exceptions.DepsolveError as e:
        log(ERROR, e)
        return "failed"
    trans = base.transaction
    base.download_packages(list(trans.install_set))
    try:
        transaction_test(base, base.conf)
    except dnf.exceptions.TransactionCheckError as e:
        log(ERROR, e)
        return "failed"
    except dnf.exceptions.Error as e:
        log(ERROR, e)
        return "failed"
    return "passed"


if __name__ == "__main__":
    # The library's own output goes to standard error; standard output keeps the result alone.
    result_fd = os.dup(1)
    os.dup2(2, 1)
    sys.stdout = sys.stderr
    messages = []
    result = {"outcome": "error", "messages": messages, "error": ""}
    try:
        result["outcome"] = main(sys.argv[1:], messages)
    except SystemExit as e:
        result["error"] = "exit %s" % (e.code,)
    except BaseException as e:  # noqa: B902  (every failure is handed back)
        result["error"] = "".join(traceback.format_exception_only(type(e), e)).strip()
        traceback.print_exc()
    with os.fdopen(result_fd, "w", encoding="utf-8") as out:
        json.dump(result, out)
    sys.exit(0)

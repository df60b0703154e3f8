"""Reference results for the argparse comparison test.

Reads a JSON list of cases (parser description, argv, terminal width) and
writes, for each case, what CPython's argparse prints and returns.

    argparse_reference.py CASES.json RESULTS.json
"""
import argparse
import contextlib
import io
import json
import os
import sys

TYPES = {"int": int, "float": float, "str": str}
FORMATTERS = {
    "Default": argparse.HelpFormatter,
    "RawDescription": argparse.RawDescriptionHelpFormatter,
    "RawText": argparse.RawTextHelpFormatter,
    "ArgumentDefaults": argparse.ArgumentDefaultsHelpFormatter,
}


def parser_kwargs(raw):
    kwargs = dict(raw)
    if "formatter_class" in kwargs:
        kwargs["formatter_class"] = FORMATTERS[kwargs["formatter_class"]]
    if "parents" in kwargs:
        kwargs["parents"] = [build(p) for p in kwargs["parents"]]
    return kwargs


def argument_kwargs(raw):
    kwargs = dict(raw)
    kwargs.pop("names", None)
    if "type" in kwargs:
        kwargs["type"] = TYPES[kwargs["type"]]
    if "const" in kwargs:
        kwargs["const"] = kwargs.pop("const")
    return kwargs


def apply_steps(parser, steps):
    for step in steps:
        op = step["op"]
        if op == "arg":
            parser.add_argument(*step.get("names", []), **argument_kwargs(step["kwargs"]))
        elif op == "group":
            group = parser.add_argument_group(step.get("title"), step.get("description"))
            for arg in step.get("arguments", []):
                group.add_argument(*arg.get("names", []), **argument_kwargs(arg["kwargs"]))
        elif op == "defaults":
            parser.set_defaults(**dict(step["values"]))
        elif op == "subparsers":
            subparsers = parser.add_subparsers(**step.get("kwargs", {}))
            for sub in step.get("parsers", []):
                kwargs = parser_kwargs(sub.get("kwargs", {}))
                if "aliases" in sub:
                    kwargs["aliases"] = sub["aliases"]
                if "help" in sub:
                    kwargs["help"] = sub["help"]
                child = subparsers.add_parser(sub["name"], **kwargs)
                apply_steps(child, sub.get("steps", []))
        else:
            raise ValueError(op)


def build(definition):
    parser = argparse.ArgumentParser(**parser_kwargs(definition.get("kwargs", {})))
    apply_steps(parser, definition.get("steps", []))
    return parser


def run(case):
    os.environ["COLUMNS"] = str(case.get("columns", 80))
    out, err = io.StringIO(), io.StringIO()
    result = {"stdout": "", "stderr": "", "code": None, "items": None, "exception": None}
    try:
        parser = build(case["parser"])
    except Exception as exc:  # a definition error
        result["exception"] = "%s: %s" % (type(exc).__name__, exc)
        return result
    try:
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            if case.get("help"):
                sys.stdout.write(parser.format_help())
            else:
                ns = parser.parse_args(case["argv"])
                result["items"] = repr(list(vars(ns).items()))
    except SystemExit as exc:
        result["code"] = exc.code
    except Exception as exc:
        result["exception"] = "%s: %s" % (type(exc).__name__, exc)
    result["stdout"] = out.getvalue()
    result["stderr"] = err.getvalue()
    return result


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        cases = json.load(f)
    results = [run(case) for case in cases]
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        json.dump(results, f)


if __name__ == "__main__":
    main()

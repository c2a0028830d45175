#!/usr/bin/env python3
"""Reads a report folder's report.json and junit.xml as other programs would: validates
report.json against the schema (python3-jsonschema) and parses junit.xml with Python's
own XML parser. Prints what they hold as tab-separated lines for the test to compare
with kit-check's printed summary:
  check <id> <program> <name> <result> <judged_by>   for each check in report.json, in order
  figure <id: figure> <value> <unit>       for each figure a check measured
  program <name> <exit_status> <stderr's first line>
  verdict <verdict>
  interrupted <program> <signal>           of report.json's interrupted, or nothing
  note <id>                                for each note
  suite <name> <tests> <failures> <skipped> <errors> <testcases> <failure elements> <skipped elements> <error elements>
  error <classname> <name> <message>       for each test case in error (a run cut short)
  case <classname> <name> passed|failed|skipped|not run <check>
                                           for each other test case in junit.xml (not run:
                                           skipped, its message beginning "not run: "; check:
                                           its property "check", the check's sentence)
  stderr <suite> <system-err's first line> for each suite with such test cases
  total <tests> <failures> <errors>        from the testsuites element
Exits 1 with the validator's or the parser's message when either file is not right.

usage: read_report_files.py REPORT_DIR SCHEMA"""
import json
import sys
import xml.etree.ElementTree as ET

import jsonschema


def main():
    folder, schema_file = sys.argv[1], sys.argv[2]
    with open(schema_file, encoding="utf-8") as f:
        schema = json.load(f)
    with open(folder + "/report.json", encoding="utf-8") as f:
        report = json.load(f)
    try:
        jsonschema.Draft202012Validator.check_schema(schema)
        jsonschema.Draft202012Validator(schema).validate(report)
    except jsonschema.exceptions.ValidationError as e:
        print("report.json does not follow the schema:", e.message, "at", list(e.absolute_path))
        return 1
    for c in report["checks"]:
        print("\t".join(["check", c["id"], c["program"], c["name"], c["result"], c["judged_by"]]))
        for f in c["figures"]:
            print("\t".join(["figure", c["id"] + ": " + f["name"], repr(f["value"]), f["unit"]]))
    for p in report["programs"]:
        print("\t".join(["program", p["name"], str(p["exit_status"]), p["stderr"].split("\n")[0]]))
    print("\t".join(["verdict", report["verdict"]]))
    cut = report["interrupted"]
    print("\t".join(["interrupted"] + ([cut["program"], cut["signal"]] if cut else [])))
    for n in report["notes"]:
        print("\t".join(["note", n["id"]]))

    try:
        root = ET.parse(folder + "/junit.xml").getroot()
    except ET.ParseError as e:
        print("junit.xml does not parse:", e)
        return 1
    for suite in root.findall("testsuite"):
        cases = suite.findall("testcase")
        failures = [c for c in cases if c.find("failure") is not None]
        skipped = [c for c in cases if c.find("skipped") is not None]
        errors = [c for c in cases if c.find("error") is not None]
        print("\t".join(["suite", suite.get("name"), suite.get("tests"), suite.get("failures"), suite.get("skipped"),
                         suite.get("errors"), str(len(cases)), str(len(failures)), str(len(skipped)), str(len(errors))]))
        for c in errors:
            print("\t".join(["error", c.get("classname"), c.get("name"), c.find("error").get("message", "")]))
        cases = [c for c in cases if c.find("error") is None]
        if not cases:
            continue
        for c in cases:
            skip = c.find("skipped")
            result = ("failed" if c.find("failure") is not None
                      else ("not run" if skip.get("message", "").startswith("not run: ") else "skipped") if skip is not None
                      else "passed")
            props = {p.get("name"): p.get("value", "") for p in c.findall("properties/property")}
            print("\t".join(["case", c.get("classname"), c.get("name"), result, props.get("check", "")]))
        err = suite.find("system-err")
        print("\t".join(["stderr", suite.get("name"), (err.text or "") if err is not None else "(none)"]).split("\n")[0])
    print("\t".join(["total", root.get("tests"), root.get("failures"), root.get("errors")]))
    return 0


if __name__ == "__main__":
    sys.exit(main())

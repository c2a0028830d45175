# An action of the fleet playbook: brings a host's kit-check reports back from its spool
# (fleet/kit-start, fleet/kit-collect) into the results folder, and writes the host's
# record of the run. It runs in ansible-playbook itself and talks to the host with plain
# commands over the task's connection (no module run: each poll costs one round trip),
# polling until the run's kit-check has ended and its report is held here, or the
# deadline passes. A connection that fails is tried again until then: the time it was
# lost is measured and recorded. A report is removed from the host only by the poll
# after the one that brought it, once unpack-report has written and synced it here; a
# poll whose answer is lost removes nothing the controller does not hold. A report that
# came back twice (its removal's answer lost) is written once: its folder is its id's.
#   kit_collect: {collect: SCRIPT, unpack: PROGRAM, results: FOLDER, host: NAME,
#                 spool: FOLDER, run_id: ID, record: JSON, deadline: SECONDS}
# This run's report goes into RESULTS/hosts/NAME/ (fleet-run.json beside it); reports an
# earlier run left on the host into RESULTS/earlier/NAME/ID/. kit-collect's JSON is read
# as it is; the record holds ids and figures (docs/fleet.md), never words: kit-fleet
# words them.
import json
import os
import shlex
import subprocess
import time

from ansible.errors import AnsibleConnectionFailure
from ansible.plugins.action import ActionBase

POLL_WAIT_S = 10   # a poll waits on the host at most this long for kit-check to end
RETRY_S = 2        # a connection that failed is tried again after this long


def write_record(dest, record):
    """fleet-run.json in DEST, replaced whole and synced."""
    part = os.path.join(dest, "fleet-run.json.part")
    with open(part, "w", encoding="utf-8") as out:
        out.write(json.dumps(record, indent=4, sort_keys=True) + "\n")
        out.flush()
        os.fsync(out.fileno())
    os.replace(part, os.path.join(dest, "fleet-run.json"))
    fd = os.open(dest, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


RECORD_VERSION = 2  # fleet-run.json's version: stages and faults as ids


def run_entry(run):
    """The record's fields for a run kit-collect listed."""
    status = run.get("status")
    return {"report_id": run["id"], "state": run["state"], "at": run.get("at") or "starting",
            "kit_check_status": status if isinstance(status, int) else None}


class Collection:
    """One host's collection: the polls' state, from the first to the record."""

    def __init__(self, action, args):
        self.action = action
        self.args = args
        self.host, self.spool, self.run_id = args["host"], args["spool"], args["run_id"]
        self.record = dict(json.loads(args["record"]), version=RECORD_VERSION)
        self.dest = os.path.join(args["results"], "hosts", self.host)
        self.earlier_dir = os.path.join(args["results"], "earlier", self.host)
        self.started = time.monotonic()
        self.deadline = self.started + float(args["deadline"])
        # A kit-check an earlier run started and this one took over (fleet/kit-start).
        self.faults = {"from_earlier_run": {}} if self.record.get("taken_over") else {}
        self.lost_at = None          # when the connection failed, until it answers again
        self.last_error = ""         # the connection's last failure, as it said it
        self.collect_failed = None   # kit-collect's status and errors, when it failed
        self.held = []               # runs written here, to remove from the host
        self.still_running = False   # this run's kit-check, at the last answer
        self.not_written = ""        # why this run's report could not be written here
        self.written_this = False
        self.this_run = None         # this run's entry once it has ended
        self.this_full_at = None     # what its kit-check was at when its disk was full

    def unpack(self, dest, record, archive):
        done = subprocess.run([self.args["unpack"], dest, json.dumps(record), "-"], input=archive.encode(),
                              capture_output=True, check=False)
        return done.returncode, done.stderr.decode(errors="replace")

    def lost_for(self):
        self.faults.setdefault("connection_lost", {"seconds": []})["seconds"].append(
            round(time.monotonic() - self.lost_at, 1))
        self.lost_at = None

    def poll(self):
        """kit-collect's answer, or None when the connection failed (and is tried again)."""
        now = time.monotonic()
        wait = max(0, min(POLL_WAIT_S, int(self.deadline - now)))
        command = "bash -s -- " + " ".join(shlex.quote(a) for a in [self.spool, self.run_id, str(wait)] + self.held)
        try:
            # Bytes: the local connection hands in_data to the process as it is given.
            answer = self.action._low_level_execute_command(command, in_data=self.args["collect"].encode())
            if answer.get("rc") == 255:
                raise AnsibleConnectionFailure(answer.get("stderr", "") or "ssh ended with status 255")
        except AnsibleConnectionFailure as error:
            self.last_error = str(error).strip()
            if self.lost_at is None:
                self.lost_at = now
            if time.monotonic() + RETRY_S <= self.deadline:
                time.sleep(RETRY_S)
                try:
                    self.action._connection.reset()
                except Exception:  # a connection that cannot even be reset is tried anew
                    pass
            return None
        if self.lost_at is not None:
            self.lost_for()
        self.held = []
        return answer

    def take_this(self, entry, full_at, archive):
        """This run's report, written here once: held (to remove from the host) once it is."""
        if self.this_run is None and entry["state"] == "ended" and "connection_lost" in self.faults:
            self.faults["collected_late"] = {}
        self.this_run, self.this_full_at = entry, full_at
        if not self.written_this:
            status, said = self.unpack(self.dest, dict(self.record, **entry, stage="unpack"), archive)
            self.written_this = status == 0
            if not self.written_this:
                self.not_written = said.strip()[-500:] or f"unpack-report ended with status {status}"
        if self.written_this:
            self.held.append(entry["report_id"])

    def take_earlier(self, entry, full_at, archive):
        """A report an earlier run left: held once its folder is written; one that cannot
        be stays on the host."""
        rid = entry["report_id"]
        folder = os.path.join(self.earlier_dir, rid)
        if not os.path.isdir(folder):
            earlier = dict(version=RECORD_VERSION, host=self.host, from_earlier_run=True, **entry)
            if full_at is not None:
                earlier.update(stage="collect", faults={"spool_full": {"during": full_at}})
            elif entry["state"] == "stopped":
                earlier.update(stage="collect", faults={"restarted": {"during": entry["at"]}})
            try:
                os.makedirs(self.earlier_dir, exist_ok=True)
                status, said = self.unpack(folder, earlier, archive)
            except OSError as error:
                status, said = 1, str(error)
            if status != 0:
                self.faults.setdefault("earlier_not_collected", {"reports": {}})["reports"][rid] = said.strip()[-500:]
                return
        ids = self.faults.setdefault("earlier_reports", {"ids": []})["ids"]
        if rid not in ids:
            ids.append(rid)
        self.held.append(rid)

    def take(self, answer):
        """One answer of kit-collect; whether the collection is over."""
        listed = json.loads(answer.get("stdout", ""))
        free = listed.get("free")
        runs = {run["id"]: run for run in listed.get("runs", [])}
        self.still_running = runs.get(self.run_id, {}).get("state") == "running"
        if free == 0:
            self.faults["spool_full"] = {"during": None}
        for rid, run in runs.items():
            if run["state"] == "running" or run.get("archive") is None:
                continue
            entry = run_entry(run)
            # A run whose disk filled, or one that stopped on a full disk without its
            # status (a kit-start that kept no room for it), was not cut by a restart.
            full_at = run.get("full_at")
            if full_at is None and run["state"] == "stopped" and free == 0:
                full_at = entry["at"]
            if rid == self.run_id:
                self.take_this(entry, full_at, run["archive"])
            else:
                self.take_earlier(entry, full_at, run["archive"])
        return bool(self.this_run or self.run_id not in runs) and not self.held

    def collect(self):
        """Polls until this run's report is held here, or the deadline passes."""
        while True:
            answer = self.poll()
            if answer is None:
                if time.monotonic() + RETRY_S > self.deadline:
                    return
                continue
            if answer.get("rc") != 0:
                self.collect_failed = answer.get("rc"), answer.get("stderr", "").strip()[-500:]
                return
            try:
                over = self.take(answer)
            except (ValueError, KeyError, TypeError, AttributeError) as error:
                self.collect_failed = answer.get("rc"), f"kit-collect's answer cannot be read: {error}"
                return
            if over or time.monotonic() > self.deadline:
                return

    def final_record(self):
        """The host's record of the run: the stage reached and the faults, as ids."""
        lost_now = self.lost_at is not None
        if lost_now:
            self.lost_for()
        faults = self.faults
        final = dict(self.record, faults=faults, collect_s=round(time.monotonic() - self.started, 1))
        reported = os.path.isfile(os.path.join(self.dest, "report.json"))
        run = self.this_run
        if run:
            final.update(run)
            full_at = self.this_full_at
            whole = run["state"] == "ended" and reported and (full_at is None or run["kit_check_status"] == 0)
            final["stage"] = "done" if whole else "collect"
            if full_at is not None:
                faults["spool_full"] = {"during": full_at}
            elif run["state"] == "stopped":
                faults["restarted"] = {"during": run["at"]}
            elif self.not_written:
                faults["report_not_written"] = {}
                final["detail"] = self.not_written
            elif not reported and "spool_full" not in faults:
                faults["no_report"] = {"kit_check_status": run["kit_check_status"]}
        else:
            final.update(report_id=self.run_id, stage="collect")
            if lost_now:
                faults["connection_not_back"] = {}
                final.update(detail=self.last_error, reached=True)
            elif self.still_running:
                faults["still_running_at_deadline"] = {}
            elif self.collect_failed:
                faults["collect_failed"] = {"status": self.collect_failed[0]}
                final["detail"] = self.collect_failed[1]
            else:
                faults["run_not_found"] = {}
        return final


class ActionModule(ActionBase):
    TRANSFERS_FILES = False
    _VALID_ARGS = frozenset(("collect", "unpack", "results", "host", "spool", "run_id", "record", "deadline"))

    def run(self, tmp=None, task_vars=None):
        result = super().run(tmp, task_vars)
        collection = Collection(self, self._task.args)
        collection.collect()
        final = collection.final_record()
        if not collection.written_this:
            collection.unpack(collection.dest, final, "")
        write_record(collection.dest, final)
        result.update(changed=False, recorded=True, faults=final["faults"], report_id=final["report_id"],
                      ended=bool(collection.this_run), kit_check_status=final.get("kit_check_status"))
        if final["stage"] != "done":
            result.update(failed=True, msg="no whole report: " + ", ".join(sorted(final["faults"])) +
                          (f" ({final['detail']})" if final.get("detail") else ""))
        return result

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
# earlier run left on the host into RESULTS/earlier/NAME/ID/.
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


def parse(stdout):
    """The spool's free blocks, and its runs: {id: (state, status, at, archive or None,
    what kit-check was at when its disk was full or None)}."""
    free, runs = None, {}
    for line in stdout.splitlines():
        words = line.split(" ", 4)
        if words[0] == "free" and len(words) == 2:
            free = words[1]
        elif words[0] == "run" and len(words) >= 4:
            runs[words[1]] = [words[2], words[3], words[4] if len(words) > 4 else "", None, None]
        elif words[0] == "archive" and len(words) >= 2 and words[1] in runs:
            runs[words[1]][3] = line.split(" ", 2)[2] if len(words) > 2 else ""
        elif words[0] == "full" and len(words) >= 2 and words[1] in runs:
            runs[words[1]][4] = line.split(" ", 2)[2] if len(words) > 2 else "starting"
    return free, runs


def full_words(during):
    return "the host's report folder is full" + (f" (it filled during {during})" if during else "")


class ActionModule(ActionBase):
    TRANSFERS_FILES = False
    _VALID_ARGS = frozenset(("collect", "unpack", "results", "host", "spool", "run_id", "record", "deadline"))

    def unpack(self, dest, record, archive):
        done = subprocess.run([self._task.args["unpack"], dest, json.dumps(record), "-"], input=archive.encode(),
                              capture_output=True, check=False)
        return done.returncode, done.stderr.decode(errors="replace")

    def run(self, tmp=None, task_vars=None):
        result = super().run(tmp, task_vars)
        args = self._task.args
        host, spool, run_id = args["host"], args["spool"], args["run_id"]
        record = json.loads(args["record"])
        dest = os.path.join(args["results"], "hosts", host)
        earlier_dir = os.path.join(args["results"], "earlier", host)
        started = time.monotonic()
        deadline = started + float(args["deadline"])
        # A kit-check an earlier run started and this one took over (fleet/kit-start).
        faults = {"from_earlier_run": True} if record.get("taken_over") else {}
        lost_at = None          # when the connection failed, until it answers again
        last_error = ""
        held = []               # runs written here, to remove from the host
        still_running = False   # this run's kit-check, at the last answer
        not_written = ""        # why this run's report could not be written here
        written_this = False
        this_run = None         # this run's (state, status, at) once it has ended
        this_full_at = None     # what its kit-check was at when its disk was full
        while True:
            now = time.monotonic()
            wait = max(0, min(POLL_WAIT_S, int(deadline - now)))
            command = "bash -s -- " + " ".join(shlex.quote(a) for a in [spool, run_id, str(wait)] + held)
            try:
                # Bytes: the local connection hands in_data to the process as it is given.
                answer = self._low_level_execute_command(command, in_data=args["collect"].encode())
                if answer.get("rc") == 255:
                    raise AnsibleConnectionFailure(answer.get("stderr", "") or "ssh ended with status 255")
            except AnsibleConnectionFailure as error:
                last_error = str(error).strip()
                if lost_at is None:
                    lost_at = now
                if time.monotonic() + RETRY_S > deadline:
                    break
                time.sleep(RETRY_S)
                try:
                    self._connection.reset()
                except Exception:  # a connection that cannot even be reset is tried anew
                    pass
                continue
            if lost_at is not None:
                faults.setdefault("connection_lost_s", []).append(round(time.monotonic() - lost_at, 1))
                lost_at = None
            held = []
            if answer.get("rc") != 0:
                last_error = f"kit-collect ended with status {answer.get('rc')}: {answer.get('stderr', '').strip()[-500:]}"
                break
            free, runs = parse(answer.get("stdout", ""))
            still_running = runs.get(run_id, ["ended"])[0] == "running"
            if free == "0":
                faults["spool_full"] = True
            for rid, (state, status, at, archive, full_at) in runs.items():
                if state == "running" or archive is None:
                    continue
                entry = {"report_id": rid, "state": state, "at": at,
                         "kit_check_status": int(status) if status.lstrip("-").isdigit() else None}
                # A run whose disk filled, or one that stopped on a full disk without its
                # status (a kit-start that kept no room for it), was not cut by a restart.
                if full_at is None and state == "stopped" and free == "0":
                    full_at = at
                if rid == run_id:
                    if this_run is None and state == "ended" and faults.get("connection_lost_s"):
                        faults["collected_late"] = True
                    this_run, this_full_at = entry, full_at
                    if not written_this:
                        status_of, said = self.unpack(dest, dict(record, **entry, stage="collecting the report"), archive)
                        written_this = status_of == 0
                        if not written_this:
                            not_written = said.strip()[-500:] or f"unpack-report ended with status {status_of}"
                    if written_this:
                        held.append(rid)
                else:
                    # Held here once its folder is written; one that cannot be stays on the host.
                    folder = os.path.join(earlier_dir, rid)
                    if not os.path.isdir(folder):
                        try:
                            os.makedirs(earlier_dir, exist_ok=True)
                            earlier = dict(host=host, from_earlier_run=True, **entry)
                            if full_at is not None:
                                earlier.update(stage="running kit-check",
                                               faults={"spool_full": True, "spool_full_during": full_at},
                                               message=full_words(full_at))
                            elif state == "stopped":
                                earlier.update(stage="running kit-check", faults={"restarted_during": at},
                                               message=f"cut short: the host restarted during {at}")
                            status_of, said = self.unpack(folder, earlier, archive)
                        except OSError as error:
                            status_of, said = 1, str(error)
                        if status_of != 0:
                            faults.setdefault("earlier_not_collected", {})[rid] = said.strip()[-500:]
                            continue
                    faults.setdefault("earlier_reports", [])
                    if rid not in faults["earlier_reports"]:
                        faults["earlier_reports"].append(rid)
                    held.append(rid)
            if (this_run or run_id not in runs) and not held:
                break
            if time.monotonic() > deadline:
                break
        lost_now = lost_at is not None
        if lost_now:
            faults.setdefault("connection_lost_s", []).append(round(time.monotonic() - lost_at, 1))
        full_at = this_full_at
        if full_at is not None:
            faults.update(spool_full=True, spool_full_during=full_at)
        elif this_run and this_run["state"] == "stopped":
            faults["restarted_during"] = this_run["at"]
        final = dict(record, faults=faults, collect_s=round(time.monotonic() - started, 1))
        reported = os.path.isfile(os.path.join(dest, "report.json"))
        if this_run:
            final.update(this_run)
            whole = this_run["state"] == "ended" and reported and (full_at is None or this_run["kit_check_status"] == 0)
            final["stage"] = "done" if whole else "running kit-check"
            if full_at is not None:
                final["message"] = full_words(full_at)
            elif this_run["state"] == "stopped":
                final["message"] = f"cut short: the host restarted during {this_run['at']}"
            elif not_written:
                final["message"] = f"the report could not be written here ({not_written}); it stays on the host"
            elif not reported:
                final["message"] = ("the host's report folder is full" if faults.get("spool_full") else
                                    f"kit-check ended with status {this_run['kit_check_status']} and wrote no report "
                                    "(its lines are in kit-check.log)")
        else:
            final.update(report_id=run_id, stage="running kit-check")
            stays = "; its report stays on the host for the next run"
            final["message"] = (f"the connection was lost and did not come back by the deadline ({last_error})" + stays
                                if lost_now else "kit-check was still running at the deadline" + stays if still_running
                                else last_error or "kit-check's run was not found in the host's spool")
            if lost_now:
                final["reached"] = True
        if not written_this:
            self.unpack(dest, final, "")
        write_record(dest, final)
        result.update(changed=False, recorded=True, faults=faults, report_id=run_id,
                      ended=bool(this_run), kit_check_status=final.get("kit_check_status"))
        if final["stage"] != "done":
            result.update(failed=True, msg=final.get("message", "no report"))
        return result

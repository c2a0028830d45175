# An action of the fleet playbook that runs on this machine, in ansible-playbook itself:
# fleet/unpack-report with the report's archive on its standard input. A module run here
# would cost a Python start of its own for every host (about a second on a busy machine),
# and the archive, megabytes of base64, passed through the module's arguments.
#   kit_unpack_report: {unpack: PROGRAM, dest: FOLDER, record: JSON, archive: BASE64}
import subprocess

from ansible.plugins.action import ActionBase


class ActionModule(ActionBase):
    TRANSFERS_FILES = False
    _VALID_ARGS = frozenset(("unpack", "dest", "record", "archive"))

    def run(self, tmp=None, task_vars=None):
        result = super().run(tmp, task_vars)
        args = self._task.args
        done = subprocess.run([args["unpack"], args["dest"], args["record"], "-"], input=args.get("archive", "").encode(),
                              capture_output=True, check=False)
        result.update(changed=True, rc=done.returncode, stdout=done.stdout.decode(errors="replace"),
                      stderr=done.stderr.decode(errors="replace"))
        if done.returncode != 0:
            result.update(failed=True, msg=f"unpack-report ended with status {done.returncode}")
        return result

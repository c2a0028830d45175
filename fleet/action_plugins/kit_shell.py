# An action of the fleet playbook: a shell script run on the host with a plain command
# over the task's connection, as the collection polls (no module run: no Python starts
# on the host for it, and the controller builds no module). With the task's become, the
# command runs as that user.
#   kit_shell: {script: TEXT, stdin: TEXT (a newline is added), env: {NAME: VALUE},
#               executable: SHELL, stdin_file: PATH}
# stdin_file, instead of stdin: a file on this machine, sent as the command's input byte
# for byte (a file copied in the same round trip as the command that takes it).
# Returns rc, stdout, stdout_lines, stderr and stderr_lines, and fails on a status other
# than 0 ("non-zero return code", as the shell module says). A connection that fails
# makes the host unreachable, as a module run's would.
import shlex

from ansible.errors import AnsibleConnectionFailure
from ansible.plugins.action import ActionBase


class ActionModule(ActionBase):
    TRANSFERS_FILES = False
    _VALID_ARGS = frozenset(("script", "stdin", "env", "executable", "stdin_file"))

    def run(self, tmp=None, task_vars=None):
        result = super().run(tmp, task_vars)
        args = self._task.args
        env = [shlex.quote(f"{name}={value}") for name, value in (args.get("env") or {}).items()]
        shell = args.get("executable") or "/bin/sh"
        command = " ".join(["env"] + env + [shlex.quote(shell), "-c", shlex.quote(args["script"]), "kit-shell"])
        # Ending with a newline, as the shell module's stdin does (a last line without one
        # is not read by `read`); bytes: the local connection hands in_data on as it is.
        # None at all: the script's standard input is empty, not the connection's, which
        # no one closes.
        stdin = args.get("stdin") or ""
        in_data = (stdin + "\n").encode()
        if args.get("stdin_file"):
            with open(args["stdin_file"], "rb") as f:
                in_data = f.read()
        if args.get("stdin_file") and not in_data:
            # An empty file: the same as no input at all.
            in_data = b"\n"
            command += " </dev/null"
        elif not stdin and not args.get("stdin_file"):
            # Given no input, the command reads none; SSH is still sent a line, since with
            # no input and become it would run the command on a terminal, which merges
            # the command's errors into its output.
            command += " </dev/null"
        answer = self._low_level_execute_command(command, in_data=in_data)
        if answer.get("rc") == 255:
            raise AnsibleConnectionFailure(answer.get("stderr", "").strip() or "ssh ended with status 255")
        stdout, stderr = answer.get("stdout", ""), answer.get("stderr", "")
        result.update(changed=False, rc=answer.get("rc"), stdout=stdout, stdout_lines=stdout.splitlines(),
                      stderr=stderr, stderr_lines=stderr.splitlines())
        if answer.get("rc") != 0:
            result.update(failed=True, msg="non-zero return code")
        return result

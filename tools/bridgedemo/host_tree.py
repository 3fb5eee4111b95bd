"""An install tree for the service host on Linux, and the host started on it.

The tree: ORX/Launcher/launcher.jar (empty), ORX/StreamingServer/OrxStreamingServer,
ORX/SystemAdvisor/OrxSystemAdvisor (the real one with its shared libraries
beside it when given, else the Java stand-in as an idle "system_advisor"),
ORX/WebServer/, and a JAVA_HOME whose bin/java is
the Java stand-in. The settings go to ORX/Config/orxconfig.xml under the
program data folder. The host reports its state on a notification socket
(READY=1 once RUNNING).
"""
import csv
import os
import re
import signal
import shutil
import socket
import subprocess
import time


def place(program, target):
    """Puts a program under its name in the tree. A hard link, not a symbolic
    one: the host finds the web server's child by the name of its program
    file. A copy where no link can be made (another file system); the
    sanitizer builds' programs are large, and every test lays out a tree."""
    try:
        os.link(program, target)
    except OSError:
        shutil.copy2(program, target)


def lay_out(work, streaming_server, java_standin, settings_text, system_advisor=None, advisor_libraries=(),
            receiver_site_id=None):
    """Builds the tree under `work` and returns the host's environment. With
    a receiver site id, the gateway file that the system advisor reads it
    from is laid out too."""
    work = os.path.abspath(work)
    install = os.path.join(work, "ORX")
    for folder in ("Launcher", "StreamingServer", "SystemAdvisor", "WebServer"):
        os.makedirs(os.path.join(install, folder), exist_ok=True)
    open(os.path.join(install, "Launcher", "launcher.jar"), "wb").close()
    java_home = os.path.join(work, "jdk")
    os.makedirs(os.path.join(java_home, "bin"), exist_ok=True)
    place(java_standin, os.path.join(java_home, "bin", "java"))
    place(streaming_server, os.path.join(install, "StreamingServer", "OrxStreamingServer"))
    place(system_advisor or java_standin, os.path.join(install, "SystemAdvisor", "OrxSystemAdvisor"))
    # The shared libraries the advisor loads from its own folder (zylapi).
    for library in advisor_libraries:
        place(library, os.path.join(install, "SystemAdvisor", os.path.basename(library)))
    program_data = os.path.join(work, "programdata")
    config = os.path.join(program_data, "ORX", "Config")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "orxconfig.xml"), "w") as f:
        f.write(settings_text)
    if receiver_site_id is not None:
        write_gateway_file(program_data, receiver_site_id)
    return dict(os.environ, ORX_INSTALL_DIR=install + os.sep, JAVA_HOME=java_home, ORX_PROGRAMDATA=program_data)


def write_gateway_file(program_data, receiver_site_id):
    """The configuration file of the gateway installed beside the bridge, as
    the Linux platform layer places it; the advisor reads only
    gw_user_config/vaht_server_id from it."""
    folder = os.path.join(program_data, "Corvane", "Tarnel", "Config")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "default.tnlcfx"), "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="utf-8"?>\n'
                f'<gw_user_config>\n\t<vaht_server_id value="{int(receiver_site_id)}" />\n</gw_user_config>\n')


def host_log(env):
    return os.path.join(env["ORX_PROGRAMDATA"], "ORX", "Logs", "orx_windows_service_log.csv")


def read_host_log(env):
    """The host's disk log as (epoch ms, level, message) rows, read as CSV."""
    path = host_log(env)
    if not os.path.exists(path):
        return []
    with open(path, newline="") as f:
        return [(int(r["EpochTime"]), r["Log Level"], r["Message"]) for r in csv.DictReader(f)]


def child_ids(env):
    """The ids of the processes the host started or found, from its log."""
    found = []
    for _, _, message in read_host_log(env):
        m = re.match(r"(?:Process Created|Website Process Found)\. Process ID: (\d+)", message)
        if m:
            found.append(int(m.group(1)))
    return found


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class Host:
    """OrxWindowsService as a child process, its output in a file."""

    def __init__(self, program, env, work):
        work = os.path.abspath(work)
        self.notify_path = os.path.join(work, "notify.sock")
        if os.path.exists(self.notify_path):
            os.unlink(self.notify_path)
        self.notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.notify.bind(self.notify_path)
        self.notices = []
        self.output_path = os.path.join(work, "host.out")
        self.output = open(self.output_path, "wb")
        self.t0 = time.monotonic()
        self.p = subprocess.Popen([os.path.abspath(program)], env=dict(env, NOTIFY_SOCKET=self.notify_path), cwd=work,
                                  stdin=subprocess.DEVNULL, stdout=self.output, stderr=subprocess.STDOUT)

    def wait_notice(self, text, timeout):
        """Seconds until a notification holding `text` arrived, or None."""
        deadline = self.t0 + timeout
        while not any(text in n for _, n in self.notices):
            left = deadline - time.monotonic()
            if left <= 0 or self.p.poll() is not None:
                return None
            self.notify.settimeout(min(left, 0.5))
            try:
                self.notices.append((time.monotonic() - self.t0, self.notify.recv(4096).decode()))
            except socket.timeout:
                pass
        return next(t for t, n in self.notices if text in n)

    def lines(self):
        with open(self.output_path, "rb") as f:
            return f.read().decode(errors="replace").splitlines()

    def stop(self, timeout=60):
        """SIGTERM, then the exit status."""
        if self.p.poll() is None:
            self.p.terminate()
        try:
            return self.p.wait(timeout)
        finally:
            self.close()

    def close(self, env=None):
        if self.p.poll() is None:
            self.p.kill()
            self.p.wait()
        # Children live in sessions of their own: none may outlive a failed run.
        for pid in child_ids(env) if env else []:
            if alive(pid):
                os.kill(pid, signal.SIGKILL)
        self.output.close()
        self.notify.close()

#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A Slurm cluster of one node, this host, that lives in one folder.

Starts munged and Slurm's two daemons in the foreground with a key, a configuration, spool,
state, logs and sockets of their own in FOLDER, on spare ports of the loopback, and stops them
again: nothing of the host's own Slurm or munge is read or touched. Runs as root (the daemons
switch to the job's user); needs Debian's slurm-wlm and munge.

As a program: slurm_local.py FOLDER -- COMMAND [ARG...] runs COMMAND with SLURM_CONF set while
the cluster stands, and exits with its status; 77 when the cluster cannot stand here.
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

SKIP_STATUS = 77
START_SECONDS = 90


class Unavailable(Exception):
    """The cluster cannot stand on this host; the message says why."""


def spare_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(('127.0.0.1', 0))
        return probe.getsockname()[1]


def poll(deadline, what, ready, failed=lambda: None):
    """Calls ready() until it is true; failed() returns a reason to stop waiting, or None."""
    while True:
        if ready():
            return
        reason = failed()
        if reason:
            raise RuntimeError(f'{what}: {reason}')
        if time.monotonic() > deadline:
            raise RuntimeError(f'{what}: not within {START_SECONDS} seconds')
        time.sleep(0.1)


class LocalSlurm:
    def __init__(self, folder):
        self.folder = os.path.abspath(folder)
        self.node = socket.gethostname().split('.')[0]
        self.conf = os.path.join(self.folder, 'slurm.conf')
        self.env = dict(os.environ, SLURM_CONF=self.conf)
        for name in list(self.env):
            if name.startswith('SLURM_') and name != 'SLURM_CONF':
                del self.env[name]
        self.processes = []

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()

    def path(self, *parts):
        return os.path.join(self.folder, *parts)

    def log(self, name):
        try:
            with open(self.path(name), errors='replace') as stream:
                return stream.read()[-4000:]
        except OSError as error:
            return str(error)

    def run(self, *args, check=True):
        done = subprocess.run(args, env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=120)
        if check and done.returncode != 0:
            raise RuntimeError(f'{" ".join(args)}: exit {done.returncode}\n'
                               f'{done.stdout}{done.stderr}')
        return done.stdout

    def start(self):
        if os.geteuid() != 0:
            raise Unavailable('Slurm\'s daemons run as root and start jobs as their user; '
                              'this is not root (CI is)')
        missing = [tool for tool in ('munged', 'slurmctld', 'slurmd', 'sbatch', 'sinfo')
                   if not shutil.which(tool, path=os.environ.get('PATH', '') +
                                       ':/usr/sbin:/sbin')]
        if missing:
            raise Unavailable(f'{", ".join(missing)} not installed: apt-get install slurm-wlm '
                              'munge (scripts/setup.sh --tests does)')
        os.makedirs(self.folder, mode=0o700, exist_ok=True)
        for sub in ('munge', 'state', 'spool'):
            os.makedirs(self.path(sub), mode=0o700, exist_ok=True)
        self.start_munge()
        self.write_conf()
        for daemon in ('slurmctld', 'slurmd'):
            self.spawn(daemon, [shutil.which(daemon, path='/usr/sbin:/sbin:/usr/bin'), '-D'])
        deadline = time.monotonic() + START_SECONDS
        poll(deadline, f'node {self.node} idle in sinfo',
             lambda: self.run('sinfo', '-h', '-N', '-o', '%T', check=False).strip() == 'idle',
             self.exited)

    def start_munge(self):
        key = self.path('munge', 'munge.key')
        with open(os.open(key, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), 'wb') as out:
            out.write(os.urandom(1024))
        self.socket = self.path('munge', 'munge.socket')
        # --force: munged refuses root, and a key in a folder it did not make, without it.
        self.spawn('munged', [shutil.which('munged', path='/usr/sbin:/sbin'), '--foreground',
                              '--force', f'--socket={self.socket}', f'--key-file={key}',
                              f'--pid-file={self.path("munge", "munged.pid")}',
                              f'--log-file={self.path("munge", "munged.log")}',
                              f'--seed-file={self.path("munge", "munged.seed")}'])
        poll(time.monotonic() + START_SECONDS, 'munged\'s socket',
             lambda: os.path.exists(self.socket), self.exited)

    def write_conf(self):
        lines = [
            'ClusterName=pwlocal',
            f'SlurmctldHost={self.node}(127.0.0.1)',
            f'SlurmctldPort={spare_port()}',
            f'SlurmdPort={spare_port()}',
            'SlurmUser=root',
            'SlurmdUser=root',
            'AuthType=auth/munge',
            'CredType=cred/munge',
            f'AuthInfo=socket={self.socket}',
            f'StateSaveLocation={self.path("state")}',
            f'SlurmdSpoolDir={self.path("spool")}',
            f'SlurmctldPidFile={self.path("slurmctld.pid")}',
            f'SlurmdPidFile={self.path("slurmd.pid")}',
            f'SlurmctldLogFile={self.path("slurmctld.log")}',
            f'SlurmdLogFile={self.path("slurmd.log")}',
            'ProctrackType=proctrack/linuxproc',
            'TaskPlugin=task/none',
            'SelectType=select/cons_tres',
            'SelectTypeParameters=CR_Core',
            # A task whose CPU is freed while the main scheduler looks elsewhere waits for the
            # backfill pass: every second here, not every 30.
            'SchedulerParameters=bf_interval=1',
            'ReturnToService=2',
            'MpiDefault=none',
            'AccountingStorageType=accounting_storage/none',
            'JobAcctGatherType=jobacct_gather/none',
            'JobCompType=jobcomp/none',
            'MailProg=/bin/true',
            'KillWait=2',
            'MinJobAge=300',
            f'NodeName={self.node} NodeAddr=127.0.0.1 CPUs=2 State=UNKNOWN',
            f'PartitionName=local Nodes={self.node} Default=YES MaxTime=INFINITE State=UP',
        ]
        with open(self.conf, 'w') as out:
            out.write('\n'.join(lines) + '\n')

    def spawn(self, name, command):
        output = open(self.path(f'{name}.out'), 'w')
        process = subprocess.Popen(command, env=self.env, stdin=subprocess.DEVNULL,
                                   stdout=output, stderr=subprocess.STDOUT)
        output.close()
        self.processes.append((name, process))

    def exited(self):
        for name, process in self.processes:
            if process.poll() is not None:
                return (f'{name} ended with {process.returncode}:\n'
                        f'{self.log(name + ".out")}{self.log(name + ".log")}')
        return None

    def stop(self):
        """Cancels every job, so that no job step outlives its daemon, then ends the daemons."""
        if any(name == 'slurmctld' and p.poll() is None for name, p in self.processes):
            self.run('scancel', '--full', '--signal=KILL', '--user=root', check=False)
            self.run('scancel', '--user=root', check=False)
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline and self.run('squeue', '-h', check=False).strip():
                time.sleep(0.2)
        for name, process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.processes = []


def main(argv):
    if len(argv) < 4 or argv[2] != '--':
        print(__doc__, file=sys.stderr)
        return 2
    try:
        with LocalSlurm(argv[1]) as cluster:
            return subprocess.run(argv[3:], env=cluster.env).returncode
    except Unavailable as why:
        print(f'slurm_local: no local Slurm: {why}', file=sys.stderr)
        return SKIP_STATUS


if __name__ == '__main__':
    sys.exit(main(sys.argv))

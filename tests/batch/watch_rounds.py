#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""parcelwright-batch --watch on real folders, one case per run: watch_rounds.py CASE.

Every case starts the built program on a spool in a temporary folder, brings files in as its
writer does, waits (with a deadline, never a fixed time) for their archives, and checks with
bytes_survive.py that every byte written is still there, as a file or inside an archive.
"""
import hashlib
import json
import os
import pathlib
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = pathlib.Path(__file__).resolve().parent
SURVIVE = HERE / 'bytes_survive.py'
PROGRAM = pathlib.Path(os.environ.get('PW_BIN_DIR', '.')) / 'parcelwright-batch'
SETTLE = 0.3
DEADLINE = 120


def fail(why):
    sys.exit('FAILED: ' + why)


def wait_for(what, test, deadline=DEADLINE):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        if test():
            return
        time.sleep(0.02)
    fail('gave up waiting for ' + what)


def content(name, size):
    seed = name.encode()
    block = (seed * (1 + 4096 // len(seed)))[:4096]
    return (block * (size // 4096 + 1))[:size]


class Watcher:
    def __init__(self, root, options, name='w', user=None, env=None):
        self.log = root / (name + '.log')
        self.err = open(root / (name + '.err'), 'w+')
        prefix = ['setpriv', '--reuid=65534', '--regid=65534', '--clear-groups'] if user else []
        self.process = subprocess.Popen(
            prefix + [str(PROGRAM), '--watch', '--settle', str(SETTLE), '--log', str(self.log),
                      '-o', str(root / 'out')] + options + [str(root / 'spool')],
            stdout=subprocess.DEVNULL, stderr=self.err, env=env)
        # Ready once the first scan is done: it says so on standard error.
        wait_for('the watcher to start', lambda: 'Watching' in self.stderr() or self.ended())

    def ended(self):
        return self.process.poll() is not None

    def stderr(self):
        self.err.flush()
        return pathlib.Path(self.err.name).read_text(errors='replace')

    def rows(self):
        if not self.log.exists():
            return []
        return [json.loads(line) for line in self.log.read_text().splitlines() if line]

    def row_count(self):
        return self.log.read_bytes().count(b'\n') if self.log.exists() else 0

    def stop(self, sig=signal.SIGTERM):
        self.process.send_signal(sig)
        status = self.process.wait(timeout=DEADLINE)
        return status


def archives(root):
    return sorted(p.name for p in (root / 'out').rglob('*') if p.is_file())


def survive(root, state):
    checked = subprocess.run([sys.executable, str(SURVIVE), 'check', str(root), str(state)],
                             capture_output=True, text=True)
    if checked.returncode != 0:
        fail('bytes lost:\n' + checked.stdout)


def staged(root, files):
    """Writes the case's files apart and takes their snapshot: what must survive."""
    stage = root.parent / (root.name + '.stage')
    stage.mkdir()
    for name, size in files.items():
        (stage / name).parent.mkdir(parents=True, exist_ok=True)
        (stage / name).write_bytes(content(name, size))
    state = root.parent / (root.name + '.state')
    subprocess.run([sys.executable, str(SURVIVE), 'snapshot', str(stage), str(state)], check=True)
    shutil.rmtree(stage)
    return state


# How a file comes into the spool; each takes the spool, its name and its bytes.
def arrive_written(spool, name, data):
    path = spool / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)


def arrive_in_pieces(spool, name, data):
    # Pauses shorter than the settle time, and the file kept open past it: only its close counts.
    with open(spool / name, 'wb') as stream:
        for at in range(0, len(data), len(data) // 4 + 1):
            stream.write(data[at:at + len(data) // 4 + 1])
            stream.flush()
            time.sleep(SETTLE / 3)
        time.sleep(SETTLE * 3)


def arrive_renamed_in(spool, name, data):
    outside = spool.parent / ('outside-' + name)
    outside.write_bytes(data)
    os.rename(outside, spool / name)


def arrive_as_part(spool, name, data):
    part = spool / (name + '.part')
    with open(part, 'wb') as stream:
        stream.write(data[:len(data) // 2])
        stream.flush()
        os.fsync(stream.fileno())
    # Closed half-written, as a download pausing: its name keeps it from being taken.
    time.sleep(SETTLE * 3)
    with open(part, 'ab') as stream:
        stream.write(data[len(data) // 2:])
    os.rename(part, spool / name)


def arrive_in_new_folder(spool, name, data):
    arrive_written(spool, 'new/deeper/' + name, data)


ARRIVALS = {
    'written': (arrive_written, []),
    'pieces': (arrive_in_pieces, []),
    'renamed_in': (arrive_renamed_in, []),
    'part_renamed': (arrive_as_part, []),
    'new_subfolder': (arrive_in_new_folder, ['--keep-tree']),
}


def case_arrival(root, kind):
    arrive, options = ARRIVALS[kind]
    files = {'report.doc': 200_000, 'notes.txt': 3_000}
    state = staged(root, files)
    watcher = Watcher(root, ['--move'] + options)
    for name, size in files.items():
        arrive(root / 'spool', name, content(name, size))
    wait_for('every archive', lambda: watcher.row_count() >= len(files))
    if watcher.stop() != 128 + signal.SIGTERM:
        fail('exit status on SIGTERM:\n' + watcher.stderr())
    rows = watcher.rows()
    taken = sorted(os.path.basename(row['source']) for row in rows)
    if taken != sorted(files) or any(r['status'] != 'written' or r['move'] != 'removed'
                                      for r in rows):
        fail('each file once, written and removed: %s\n%s' % (rows, watcher.stderr()))
    for name, size in files.items():
        archive = root / 'out' / os.path.dirname(name if kind != 'new_subfolder' else
                                                 'new/deeper/' + name) / (
            os.path.splitext(name)[0] + '.ZIP')
        with zipfile.ZipFile(archive) as opened:
            if opened.read(opened.infolist()[0]) != content(name, size):
                fail(archive.name + ' does not hold the whole file')
    survive(root, state)


def case_stopped(root, sig):
    state = root.parent / (root.name + '.state')
    notify = None
    env = dict(os.environ)
    if sig == signal.SIGTERM:
        # Type=notify: READY=1 after the first scan, STOPPING=1 as it stops, on an abstract socket.
        notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        name = '@pw-watch-test-%d' % os.getpid()
        notify.bind('\0' + name[1:])
        env['NOTIFY_SOCKET'] = name
    watcher = Watcher(root, ['--move', '-l', '9'], env=env)
    if notify:
        notify.settimeout(DEADLINE)
        if notify.recv(64) != b'READY=1':
            fail('no READY=1')
    data = os.urandom(1 << 20) * 64
    (root / 'spool' / 'big.bin').write_bytes(data)
    state.write_text(json.dumps({'big.bin': hashlib.sha256(data).hexdigest()}))
    source = str(root / 'spool' / 'big.bin')

    def reading():
        fds = pathlib.Path('/proc/%d/fd' % watcher.process.pid)
        try:
            return any(os.readlink(fd) == source for fd in fds.iterdir())
        except OSError:
            return False
    wait_for('the build to begin', reading)
    status = watcher.stop(sig)
    if sig == signal.SIGTERM and status != 128 + signal.SIGTERM:
        fail('exit status %d on SIGTERM:\n%s' % (status, watcher.stderr()))
    if notify and notify.recv(64) != b'STOPPING=1':
        fail('no STOPPING=1')
    if sig == signal.SIGTERM and archives(root):
        fail('a stop mid-file leaves no archive behind: %s' % archives(root))
    survive(root, state)
    again = Watcher(root, ['--move'], name='again')
    wait_for('the restart to zip what stayed', lambda: again.rows())
    again.stop()
    if archives(root) != ['big.ZIP'] or (root / 'spool' / 'big.bin').exists():
        fail('after the restart: %s\n%s' % (archives(root), again.stderr()))
    survive(root, state)


def case_failed(root):
    files = {'good.txt': 1000, 'locked.txt': 1000}
    state = staged(root, files)
    for folder in (root, root / 'spool', root / 'out'):
        folder.chmod(0o777)
    root.parent.chmod(0o755)
    (root / 'failed').mkdir(mode=0o777)
    (root / 'failed').chmod(0o777)
    # Root reads everything: the watcher runs as nobody then, as the file's owner otherwise.
    user = os.geteuid() == 0
    locked = root / 'spool' / 'locked.txt'
    locked.write_bytes(content('locked.txt', 1000))
    locked.chmod(0)
    watcher = Watcher(root, ['--move', '--failed', str(root / 'failed'), '--tries', '3'],
                      user=user)
    arrive_written(root / 'spool', 'good.txt', content('good.txt', 1000))
    wait_for('the file that fails to go to --failed',
             lambda: (root / 'failed' / 'locked.txt').exists())
    watcher.stop()
    rows = watcher.rows()
    tried = [r for r in rows if r['source'].endswith('locked.txt')]
    if len(tried) != 3 or not tried[-1]['move'].startswith('moved to ') or \
            any(r['status'] != 'failed' for r in tried):
        fail('three tries, then moved: %s' % tried)
    if 'failed 3 times, moved to' not in watcher.stderr():
        fail('no line says why it moved:\n' + watcher.stderr())
    # Root's processes' descriptors are closed to nobody: said once.
    if user and watcher.stderr().count('cannot see every process') != 1:
        fail('the blind /proc said not once:\n' + watcher.stderr())
    if archives(root) != ['good.ZIP']:
        fail('the good file: %s' % archives(root))
    locked = root / 'failed' / 'locked.txt'
    locked.chmod(0o644)
    survive(root, state)


def case_side_by_side(root):
    files = {'f%03d.txt' % i: 500 + i for i in range(300)}
    state = staged(root, files)
    first = Watcher(root, ['--move'], name='first')
    second = Watcher(root, ['--move'], name='second')
    for name, size in files.items():
        arrive_written(root / 'spool', name, content(name, size))
    # A cron run beside them, over the same spool.
    cron = subprocess.run([str(PROGRAM), '--move', '-q', '-o', str(root / 'out'),
                           str(root / 'spool')], capture_output=True, text=True)
    if cron.returncode not in (0, 1, 75):
        fail('the cron run: %d %s' % (cron.returncode, cron.stderr))
    wait_for('the spool to empty', lambda: not any((root / 'spool').iterdir()))
    first.stop()
    second.stop()
    removed = [r['source'] for w in (first, second) for r in w.rows() if r['move'] == 'removed']
    if len(removed) != len(set(removed)):
        fail('a file removed twice')
    if len(archives(root)) != len(files):
        fail('%d archives for %d files' % (len(archives(root)), len(files)))
    survive(root, state)


def case_overflow(root):
    # More files than the kernel's queue holds events for, all dropped while the watcher is
    # stopped: the queue overflows for sure, and the scan after it must find every one.
    queued = int(pathlib.Path('/proc/sys/fs/inotify/max_queued_events').read_text())
    count = queued + 500
    if count > 40000:
        print('SKIP: the event queue holds %d events' % queued)
        return
    state = root.parent / (root.name + '.state')
    watcher = Watcher(root, ['--move', '-l', '0'])
    watcher.process.send_signal(signal.SIGSTOP)
    digests = {}
    for i in range(count):
        data = b'%d\n' % i
        (root / 'spool' / ('f%05d.txt' % i)).write_bytes(data)
        digests['f%05d.txt' % i] = hashlib.sha256(data).hexdigest()
    state.write_text(json.dumps(digests))
    watcher.process.send_signal(signal.SIGCONT)
    wait_for('every file zipped', lambda: watcher.row_count() >= count, deadline=300)
    watcher.stop()
    if 'event queue' not in watcher.stderr():
        fail('the overflow went unsaid:\n' + watcher.stderr()[-2000:])
    rows = watcher.rows()
    sources = [r['source'] for r in rows]
    if len(sources) != count or len(set(sources)) != count or any(
            r['status'] != 'written' for r in rows):
        fail('%d rows for %d files' % (len(sources), count))
    survive(root, state)


def case_open_at_start(root):
    # Found by the start scan while its writer still holds it open and pauses longer than the
    # settle time: only /proc tells it is not complete.
    name, size = 'slow.doc', 300_000
    state = staged(root, {name: size})
    data = content(name, size)
    with open(root / 'spool' / name, 'wb') as stream:
        stream.write(data[:size // 2])
        stream.flush()
        watcher = Watcher(root, ['--move'])
        if '1 file waiting' not in watcher.stderr():
            fail('the start scan did not find it:\n' + watcher.stderr())
        time.sleep(SETTLE * 4)
        stream.write(data[size // 2:])
    wait_for('its archive', lambda: watcher.row_count() >= 1)
    watcher.stop()
    rows = watcher.rows()
    if len(rows) != 1 or rows[0]['move'] != 'removed':
        fail('taken once, after its close: %s' % rows)
    with zipfile.ZipFile(root / 'out' / 'slow.ZIP') as opened:
        if opened.read(opened.infolist()[0]) != data:
            fail('the archive does not hold the whole file')
    survive(root, state)


def case_polled(root):
    # A spool on a FUSE mount (sshfs of a folder here, through sftp-server on a pipe), written
    # on the other side, as another host would: no event comes, only polling finds the files.
    server = next((p for p in ('/usr/lib/openssh/sftp-server', '/usr/lib/sftp-server')
                   if os.access(p, os.X_OK)), None)
    if os.geteuid() != 0 or not shutil.which('sshfs') or not server:
        print('SKIP: needs root, sshfs and sftp-server')
        sys.exit(77)
    remote = root / 'remote'
    mount = root / 'mount'
    remote.mkdir()
    mount.mkdir()
    ssh = root.parent / 'ssh'
    ssh.write_text('#!/bin/sh\nexec %s\n' % server)
    ssh.chmod(0o755)
    if subprocess.run(['sshfs', '-o', 'dir_cache=no', '-o', 'ssh_command=' + str(ssh),
                       'localhost:' + str(remote), str(mount)]).returncode != 0:
        print('SKIP: sshfs cannot mount here')
        sys.exit(77)
    try:
        files = {'far.doc': 5000, 'away.txt': 300}
        state = staged(root, files)
        (root / 'spool').rmdir()
        (root / 'spool').symlink_to(mount)
        watcher = Watcher(root, ['--move'])
        if 'looked through every' not in watcher.stderr():
            fail('polling went unsaid:\n' + watcher.stderr())
        for name, size in files.items():
            arrive_renamed_in(remote, name, content(name, size))
        wait_for('every archive', lambda: watcher.row_count() >= len(files))
        watcher.stop()
        rows = watcher.rows()
        if any(r['status'] != 'written' or r['move'] != 'removed' for r in rows):
            fail('written and removed: %s' % rows)
    finally:
        subprocess.run(['fusermount', '-u', str(mount)])
    (root / 'spool').unlink()
    survive(root, state)


def case_logrotate(root):
    state = staged(root, {'a.txt': 100, 'b.txt': 100})
    watcher = Watcher(root, ['--move'])
    arrive_written(root / 'spool', 'a.txt', content('a.txt', 100))
    wait_for('a.txt', lambda: len(watcher.rows()) == 1)
    os.rename(watcher.log, root / 'w.log.1')
    watcher.process.send_signal(signal.SIGHUP)
    wait_for('the log opened anew', lambda: watcher.log.exists())
    arrive_written(root / 'spool', 'b.txt', content('b.txt', 100))
    wait_for('b.txt', lambda: len(watcher.rows()) == 1)
    watcher.stop()
    if not watcher.rows()[0]['source'].endswith('b.txt'):
        fail('the new log: %s' % watcher.rows())
    survive(root, state)


CASES = {
    'stopped_sigterm': lambda root: case_stopped(root, signal.SIGTERM),
    'stopped_kill9': lambda root: case_stopped(root, signal.SIGKILL),
    'failed': case_failed,
    'side_by_side': case_side_by_side,
    'overflow': case_overflow,
    'logrotate': case_logrotate,
    'open_at_start': case_open_at_start,
    'polled': case_polled,
}
for kind in ARRIVALS:
    CASES['arrival_' + kind] = lambda root, kind=kind: case_arrival(root, kind)


def main():
    if len(sys.argv) != 2 or sys.argv[1] not in CASES:
        sys.exit('usage: watch_rounds.py ' + '|'.join(CASES))
    top = pathlib.Path(tempfile.mkdtemp(prefix='pw-watch-'))
    try:
        root = top / 'case'
        (root / 'spool').mkdir(parents=True)
        (root / 'out').mkdir()
        CASES[sys.argv[1]](root)
    finally:
        subprocess.run(['chmod', '-R', 'u+rwx', str(top)])
        shutil.rmtree(top, ignore_errors=True)
    print('PASS: ' + sys.argv[1])


if __name__ == '__main__':
    main()

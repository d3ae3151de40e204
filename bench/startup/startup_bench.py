#!/usr/bin/env python3
"""Start-up time and idle memory of the windowed launcher, beside Debian's Chromium showing
the same page in the same run.

Each round starts the launcher (a build with test hooks, which writes a timestamped trace
when HALVENROD_TEST_TRACE is set) from a fresh portable folder, and reads from its trace when
the window was shown, when the page asked for its script, and when the page called its
first and its last start-up command ("auth_capabilities"); after the idle time it sums the
proportional set size (PSS) of the whole process tree (launcher, WebKit web and network
processes) from /proc/<pid>/smaps_rollup. Then Chromium opens the built page (app/web/dist,
served from 127.0.0.1) as an app window; its figures are the moment the page asked for its
script and its tree's PSS after the same idle time. Medians over the rounds are printed with
the ratios. Needs a display and a Secret Service: run it through run.sh.
"""
import argparse
import http.server
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

START_SEQUENCE_END = 'auth_capabilities'
# What the launcher should reach: the page's first command and the idle whole-tree memory.
TARGET_FIRST_COMMAND_S = 0.6
TARGET_PSS_MIB = 200


def tree_pss_kib(root_pid):
    """Sums Pss over root_pid and all its descendants."""
    children = {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open(f'/proc/{entry}/stat') as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(')') + 2:].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    total, pending, names = 0, [root_pid], []
    while pending:
        pid = pending.pop()
        pending.extend(children.get(pid, []))
        try:
            with open(f'/proc/{pid}/smaps_rollup') as f:
                for line in f:
                    if line.startswith('Pss:'):
                        total += int(line.split()[1])
            with open(f'/proc/{pid}/comm') as f:
                names.append(f.read().strip())
        except OSError:
            pass
    return total, names


def stop(process):
    if process.poll() is None:
        os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()


def read_trace(path):
    events = []
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                stamp, _, what = line.strip().partition(' ')
                events.append((int(stamp) / 1e6, what))
    return events


def wait_until(condition, deadline_s):
    end = time.monotonic() + deadline_s
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.02)
    return False


def launcher_round(launcher, idle_s):
    with tempfile.TemporaryDirectory(prefix='halv-startup-') as work:
        folder = os.path.join(work, 'launcher')
        os.mkdir(folder)
        exe = os.path.join(folder, 'halvenrod')
        shutil.copy2(launcher, exe)
        trace = os.path.join(work, 'trace.log')
        # The window tests' configuration: nothing outside the machine is looked up or reached.
        env = dict(os.environ, HALVENROD_TEST_TRACE=trace, HALVENROD_TEST_GAME_SERVER='127.0.0.1',
                   HALVENROD_TEST_CONFIG=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                      '../../app/tests/window-config.json'))
        start = time.time()
        process = subprocess.Popen([exe], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
        try:
            done = lambda: any(w == f'command {START_SEQUENCE_END}' for _, w in read_trace(trace))
            if not wait_until(done, 60):
                raise RuntimeError('the page never finished its start-up sequence')
            wait_until(lambda: process.poll() is not None, max(0.0, start + idle_s - time.time()))
            pss, names = tree_pss_kib(process.pid)
        finally:
            stop(process)
        events = read_trace(trace)

    def first(prefix):
        times = [t for t, w in events if w.startswith(prefix)]
        return times[0] - start if times else float('nan')

    return {
        'window': first('window-shown'),
        'script': first('page-script'),
        'first': first('command '),
        'last': first(f'command {START_SEQUENCE_END}'),
        'pss': pss / 1024,
        'processes': len(names),
    }


class PageServer(http.server.SimpleHTTPRequestHandler):
    script_requested = None

    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path.startswith('/assets/index-') and self.path.endswith('.js') and PageServer.script_requested is None:
            PageServer.script_requested = time.time()
        super().do_GET()


def chromium_round(chromium, url, idle_s):
    PageServer.script_requested = None
    with tempfile.TemporaryDirectory(prefix='halv-chromium-') as profile:
        start = time.time()
        process = subprocess.Popen(
            [chromium, f'--user-data-dir={profile}', f'--app={url}', '--window-size=1080,640', '--no-first-run',
             '--no-default-browser-check', '--disable-background-networking', '--disable-component-update',
             '--disable-sync', '--password-store=basic'] + (['--no-sandbox'] if os.geteuid() == 0 else []),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            if not wait_until(lambda: PageServer.script_requested is not None, 60):
                raise RuntimeError('Chromium never asked for the page script')
            wait_until(lambda: process.poll() is not None, max(0.0, start + idle_s - time.time()))
            pss, names = tree_pss_kib(process.pid)
        finally:
            stop(process)
    return {'script': PageServer.script_requested - start, 'pss': pss / 1024, 'processes': len(names)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('launcher', help='the halvenrod executable of a build with test hooks')
    parser.add_argument('--page', default=os.path.join(os.path.dirname(__file__), '../../app/web/dist'),
                        help='the built page for the Chromium reference')
    parser.add_argument('--rounds', type=int, default=5)
    parser.add_argument('--idle', type=float, default=10.0, help='seconds after the start at which memory is read')
    parser.add_argument('--chromium', default=shutil.which('chromium') or '/usr/bin/chromium')
    args = parser.parse_args()

    page = os.path.abspath(args.page)
    handler = lambda *a, **k: PageServer(*a, directory=page, **k)
    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f'http://127.0.0.1:{server.server_address[1]}/index.html'

    # One round of each first, not counted: it warms the file cache.
    launcher_round(args.launcher, 2)
    chromium_round(args.chromium, url, 2)
    launcher, chromium = [], []
    for n in range(args.rounds):
        launcher.append(launcher_round(args.launcher, args.idle))
        chromium.append(chromium_round(args.chromium, url, args.idle))
        l, c = launcher[-1], chromium[-1]
        print(f'round {n + 1}: launcher window {l["window"]:.2f} s, script {l["script"]:.2f} s, first command '
              f'{l["first"]:.2f} s, last start-up command {l["last"]:.2f} s, PSS {l["pss"]:.1f} MiB '
              f'({l["processes"]} processes) | chromium script {c["script"]:.2f} s, PSS {c["pss"]:.0f} MiB '
              f'({c["processes"]} processes)', flush=True)
    server.shutdown()

    med = lambda rows, key: statistics.median(r[key] for r in rows)
    print(f'\nmedians over {args.rounds} rounds (idle {args.idle:.0f} s):')
    print(f'  launcher: window shown {med(launcher, "window"):.2f} s, page script {med(launcher, "script"):.2f} s, '
          f'first command {med(launcher, "first"):.2f} s, last start-up command {med(launcher, "last"):.2f} s, '
          f'whole-tree PSS {med(launcher, "pss"):.1f} MiB')
    print(f'  chromium: page script {med(chromium, "script"):.2f} s, whole-tree PSS {med(chromium, "pss"):.0f} MiB')
    print(f'  ratios launcher/chromium: page script {med(launcher, "script") / med(chromium, "script"):.2f}, '
          f'PSS {med(launcher, "pss") / med(chromium, "pss"):.2f}')
    verdict = lambda ok: 'met' if ok else 'not met'
    print(f'  targets: first command <= {TARGET_FIRST_COMMAND_S:.2f} s '
          f'{verdict(med(launcher, "first") <= TARGET_FIRST_COMMAND_S)}, whole-tree PSS <= {TARGET_PSS_MIB} MiB '
          f'{verdict(med(launcher, "pss") <= TARGET_PSS_MIB)}')
    return 0


if __name__ == '__main__':
    sys.exit(main())

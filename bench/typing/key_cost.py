#!/usr/bin/env python3
"""What a keystroke costs the page in the launcher's window, beside a bare page.

Each run starts the launcher (a build with test hooks) from a fresh portable folder, showing
either its own page or a bare document with the same kinds of fields (served in place of the
page's start document, so the window, web view and engine settings are the same), with the
script engine's JIT off (the launcher's setting) or on. Two fields are measured: the password
field of the account tab's sign-in form and the mod search of the about dialog. A driver
inside the page reports where the field is; xdotool clicks it and types the keys back to back,
so the engine hands them over one after another as fast as the page takes them. The gap
between successive "input" events is the cost of one key. Runs of all variants alternate
round by round; the mean and median gap are printed, with the ratio of the means to the bare
page's same field, and the median over the rounds of each round's ratio. Needs a display and
a Secret Service: run it through run.sh.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# The page-side helpers the typing window test's driver uses too.
PAGE_DRIVER = os.path.join(HERE, '..', '..', 'app', 'tests', 'typing', 'page_driver.js')
WARM_UP = 5  # the first gaps include the engine settling on the new focus
# The community's hosts go to a closed loopback port: nothing outside is looked up or reached,
# and the account tab shows its sign-in form.
CONFIG = {'catalogUrl': 'https://files.halvenrod.test/catalog.json', 'authBaseUrl': 'https://id.halvenrod.test/',
          'publicKey': 'nJCJrUZYGla2N1HOjAjQueR7NZaAJ531G+COW2oK52s=',
          'downloadOrigins': ['https://files.halvenrod.test/'], 'development': False, 'portableData': True,
          'localClient': True}
UPDATER_TRUST = {'metadataUrl': 'https://files.halvenrod.test/launcher/latest.json',
                 'publicKey': '1Uf6Sx8j8Yr1ka2mnQWwp3lmttUcpLngc5y94stP/0A=', 'installedSequence': 20}


def wait_for(what, condition, deadline_s, proc):
    end = time.monotonic() + deadline_s
    while True:
        value = condition()
        if value:
            return value
        if proc.poll() is not None:
            raise RuntimeError(f'the launcher ended while waiting for {what}')
        if time.monotonic() > end:
            raise RuntimeError(f'timed out waiting for {what}')
        time.sleep(0.05)


def read(path):
    try:
        with open(path, encoding='utf-8') as f:
            return f.read()
    except OSError:
        return ''


def one_run(launcher, page, field, jit, keys):
    work = tempfile.mkdtemp(prefix='key-cost-')
    try:
        os.makedirs(f'{work}/launcher')
        os.makedirs(f'{work}/driver')
        shutil.copy(launcher, f'{work}/launcher/halvenrod')
        with open(f'{work}/driver.js', 'w', encoding='utf-8') as f:
            f.write(f'const KEYS = {keys};\nconst FIELD = {json.dumps(field)};\n' + read(PAGE_DRIVER) + read(f'{HERE}/driver.js'))
        for name, record in (('launcher-config.json', CONFIG), ('updater-trust.json', UPDATER_TRUST)):
            with open(f'{work}/{name}', 'w', encoding='utf-8') as f:
                json.dump(record, f)
        env = dict(os.environ)
        for name in ('HALVENROD_TEST_AUTH_AGENT', 'HALV_TEST_CA_FILE', 'HALVENROD_VERIFY_DIR', 'HALVENROD_TEST_REPORT'):
            env.pop(name, None)
        env.update({
            'HALVENROD_TEST_CONFIG': f'{work}/launcher-config.json',
            'HALVENROD_TEST_UPDATER_TRUST': f'{work}/updater-trust.json',
            'HALV_TEST_CONNECT_TO': 'files.halvenrod.test:443:127.0.0.1:1,id.halvenrod.test:443:127.0.0.1:1',
            'HALVENROD_TEST_GAME_SERVER': '127.0.0.1',
            'HALVENROD_TEST_DRIVER': f'{work}/driver.js',
            'HALVENROD_TEST_DRIVER_DIR': f'{work}/driver',
            'ASAN_OPTIONS': 'detect_leaks=0',
        })
        env.pop('JSC_useJIT', None)
        if jit:
            env['JSC_useJIT'] = '1'
        if page == 'bare':
            env['HALVENROD_TEST_START_DOCUMENT'] = f'{HERE}/bare.html'
        steps = f'{work}/driver/steps.log'
        with open(f'{work}/launcher.err', 'wb') as err:
            proc = subprocess.Popen([f'{work}/launcher/halvenrod'], env=env, stdout=subprocess.DEVNULL, stderr=err)
        try:
            wait_for('the page', lambda: 'ready' in read(steps).split(), 120, proc)
            x, y = next(line.split()[1:3] for line in read(f'{work}/driver/driver.log').splitlines()
                        if line.startswith('field '))
            window = wait_for('the window', lambda: subprocess.run(
                ['xdotool', 'search', '--onlyvisible', '--name', '^HALVENROD$'],
                capture_output=True, text=True).stdout.split(), 30, proc)[0]
            subprocess.run(['xdotool', 'mousemove', '--window', window, x, y, 'click', '1'], check=True)
            wait_for('the field to take the focus', lambda: 'focused' in read(steps).split(), 60, proc)
            # In the mod search, words that keep finding mods, as a player's query does.
            word = 'create ' if field == 'modQuery' else 'abcdefghij'
            text = (word * (keys // len(word) + 1))[:keys]
            subprocess.run(['xdotool', 'type', '--delay', '0', text], check=True)
            result = json.loads(wait_for('the keys', lambda: read(f'{work}/driver/result.txt'), 300, proc))
        finally:
            proc.kill()
            proc.wait()
        if 'error' in result:
            raise RuntimeError(f'{page} {field}: {result["error"]}\n{read(f"{work}/launcher.err")[-2000:]}')
        return result['gaps'][WARM_UP:]
    finally:
        shutil.rmtree(work, ignore_errors=True)


FIELDS = {'password': 'password', 'search': 'modQuery'}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('launchers', nargs='+')
    parser.add_argument('--rounds', type=int, default=5)
    parser.add_argument('--keys', type=int, default=60)
    parser.add_argument('--fields', default=','.join(FIELDS), help='which fields: ' + ', '.join(FIELDS))
    args = parser.parse_args()
    fields = [f for f in args.fields.split(',') if f]
    unknown = [f for f in fields if f not in FIELDS]
    if unknown:
        parser.error(f'unknown field {unknown[0]}')
    variants = [(launcher, jit, field, page) for launcher in args.launchers for jit in (False, True)
                for field in fields for page in ('bare', 'ours')]
    gaps = {v: [] for v in variants}
    # The mean gap of each variant in each round: the machine's load changes from round to
    # round, and the runs of one round are close together in time.
    rounds = {v: [] for v in variants}
    for round_no in range(args.rounds):
        for v in variants:
            g = one_run(v[0], v[3], FIELDS[v[2]], v[1], args.keys)
            gaps[v].extend(g)
            rounds[v].append(statistics.mean(g))
        print(f'round {round_no + 1}/{args.rounds} done', file=sys.stderr)
    # The page's clock is coarse (a millisecond): the mean over many keys is the finer figure.
    print(f'{"launcher":<40} {"JIT":<4} {"field":<8} {"page":<5} {"ms a key":>9} {"median":>7} {"p90":>6} '
          f'{"ratio":>6} {"rounds":>7}')
    for launcher in args.launchers:
        for jit in (False, True):
            for field in fields:
                bare_v = (launcher, jit, field, 'bare')
                bare = statistics.mean(gaps[bare_v])
                for page in ('bare', 'ours'):
                    v = (launcher, jit, field, page)
                    g = sorted(gaps[v])
                    mean = statistics.mean(g)
                    by_round = statistics.median(o / b for o, b in zip(rounds[v], rounds[bare_v]))
                    print(f'{launcher[-40:]:<40} {"on" if jit else "off":<4} {field:<8} {page:<5} {mean:>9.2f} '
                          f'{statistics.median(g):>7.1f} {g[int(len(g) * 0.9)]:>6.1f} {mean / bare:>6.2f} {by_round:>7.2f}')


if __name__ == '__main__':
    main()

#!/usr/bin/env python3
"""Times the tool against the floor (and installed peers) side by side over the same corpus.

Usage: run_bench.py --build DIR [--corpus DIR ...] [--rounds N] [--size h:600] [--peers]
                    [--before DIR] [--windows DIR] [--progressive]

Every round runs each program once over a fresh copy of the corpus, in alternating order, so
that a slow moment of the machine hits both. The corpus tables keep every program on one
processor; the cores table then shows the tool's speed-up over one worker. Reported are medians over the rounds: wall time
per file, peak resident memory, the ratio to the tool, and milliseconds per megapixel of input.
The tool's and the floor's outputs are compared byte for byte in every round, and so are the
tool's outputs with those of the same tool with every decode a full one (BILDGROESSE_FULL_DECODE);
each corpus table ends with the stage profile of its files on both paths.

With --progressive, each corpus is also timed as a copy of its photos made progressive without
loss (jpegtran -progressive -copy all), as web services and sharing save them, and the tool's
time on the copy is set beside its time on the originals in the same run.

With --windows, the corpus tables also time the Windows build's bildgroesse.exe under Wine over
the same copies, for information: its outputs are compared with the tool's, and the cost of
starting it under Wine is reported on its own.
"""
import argparse
import contextlib
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def jpeg_size(path):
    """Width and height from the first frame header."""
    with open(path, 'rb') as f:
        data = f.read()
    at = 2
    while at + 4 <= len(data):
        if data[at] != 0xFF:
            at += 1
            continue
        marker = data[at + 1]
        if marker in (0xD8, 0x01) or 0xD0 <= marker <= 0xD7 or marker == 0xFF:
            at += 1 if marker == 0xFF else 2
            continue
        length = struct.unpack('>H', data[at + 2:at + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            height, width = struct.unpack('>HH', data[at + 5:at + 9])
            return width, height
        at += 2 + length
    return 0, 0


def list_jpgs(folder):
    names = [n for n in os.listdir(folder) if n.lower().endswith('.jpg')]
    return sorted(names, key=lambda n: (n.upper().encode(), n.encode()))


MEASURE = None  # the measure helper of the build


ONE_CPU = []  # taskset prefix that keeps a program on one processor


def run(argv, cwd):
    """Wall seconds and peak resident kilobytes of one process."""
    done = subprocess.run([MEASURE, cwd] + ONE_CPU + argv, capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f'{argv[0]} failed with {done.returncode} in {cwd}')
    seconds, kilobytes = done.stdout.split()
    return float(seconds), int(kilobytes)


class Program:
    def __init__(self, name, make_commands):
        self.name = name
        self.make_commands = make_commands  # (input dir, output dir, files) -> [(argv, cwd)]
        self.walls, self.rss = [], []

    def time_once(self, corpus, work):
        out = os.path.join(work, 'out-' + ''.join(c if c.isalnum() or c == '.' else '-' for c in self.name))
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        total_wall, peak = 0.0, 0
        for argv, cwd in self.make_commands(corpus, out):
            wall, rss = run(argv, cwd)
            total_wall += wall
            peak = max(peak, rss)
        self.walls.append(total_wall)
        self.rss.append(peak)
        return out


class Wine:
    """The Windows build's bildgroesse.exe under Wine, in the prefix of its build folder.

    The Wine server is started before the first run and kept until the last, so that each run
    pays only for starting the .exe, not for bringing Wine up."""
    NAME = 'tool.exe (Wine)'

    def __init__(self, folder):
        self.folder = folder
        self.exe = os.path.join(folder, 'bildgroesse.exe')
        if not os.path.isfile(self.exe):
            raise SystemExit(f'no bildgroesse.exe in {folder} (make windows WINDOWS={folder})')
        self.wine = [os.path.join(ROOT, 'windows', 'wine.sh'), os.path.join(folder, 'wine')]
        self.start_ms = 0.0

    def __enter__(self):
        subprocess.run(self.wine + ['start'], check=True)
        return self

    def __exit__(self, *exc):
        subprocess.run(self.wine + ['stop'])

    def argv(self, src, out, tag, side):
        # The target relative to the working folder, as a Windows path; Wine shows the working
        # folder itself on its drive Z:.
        target = os.path.relpath(out, src).replace('/', '\\')
        return self.wine + ['run', self.exe, 'd:' + target, f'{tag}:{side}', 'n:Bild']

    def program(self, tag, side):
        return Program(self.NAME, lambda src, out: [(self.argv(src, out, tag, side), src)])

    def start_cost(self, rounds):
        """Median milliseconds of one run over a folder without photos: Wine's part of a run."""
        with tempfile.TemporaryDirectory(prefix='bg-wine-') as empty:
            run(self.argv(empty, empty, 'h', 600), empty)  # the first run after the prefix came up
            walls = [run(self.argv(empty, empty, 'h', 600), empty)[0] for _ in range(rounds)]
        self.start_ms = statistics.median(walls) * 1000
        return self.start_ms


WINDOWS = None  # the Wine runner of --windows

FULL = 'tool, full decode'


def differing_files(a, b):
    """Names of the files of folder a that folder b lacks or holds with other bytes."""
    names = sorted(set(os.listdir(a)) | set(os.listdir(b)))
    differ = []
    for name in names:
        pa, pb = os.path.join(a, name), os.path.join(b, name)
        if not (os.path.isfile(pa) and os.path.isfile(pb)):
            differ.append(name)
            continue
        with open(pa, 'rb') as fa, open(pb, 'rb') as fb:
            if fa.read() != fb.read():
                differ.append(name)
    return differ


def make_programs(build, tag, side, with_peers, before=None, windows=None, with_full=True):
    tool = os.path.join(build, 'bildgroesse')
    floor = os.path.join(build, 'bench', 'floor')
    programs = [
        Program('tool', lambda src, out: [([tool, 'd:' + out, f'{tag}:{side}', 'n:Bild'], src)]),
        Program('floor', lambda src, out: [([floor, src, out, tag, str(side), 'Bild'], src)]),
    ]
    if with_full:
        # The same tool with every decode a full one (the switch of the tests and benchmarks).
        programs.append(Program(FULL, lambda src, out: [(['env', 'BILDGROESSE_FULL_DECODE=1', tool,
                                                          'd:' + out, f'{tag}:{side}', 'n:Bild'], src)]))
    if before:
        # Another build of the tool, to compare a change with what came before it.
        earlier = os.path.join(before, 'bildgroesse')
        programs.append(Program('tool before', lambda src, out: [(
            [earlier, 'd:' + out, f'{tag}:{side}', 'n:Bild'], src)]))
    if windows:
        programs.append(windows.program(tag, side))
    if not with_peers:
        return programs
    if shutil.which('mogrify'):
        geometry = f'x{side}' if tag == 'h' else f'{side}'
        programs.append(Program('imagemagick', lambda src, out: [(
            ['mogrify', '-path', out, '-sample', geometry, '-quality', '90', '-sampling-factor', '2x2',
             '-strip'] + list_jpgs(src), src)]))
    if shutil.which('gm'):
        geometry = f'x{side}' if tag == 'h' else f'{side}'
        programs.append(Program('graphicsmagick', lambda src, out: [(
            ['gm', 'mogrify', '-output-directory', out, '-sample', geometry, '-quality', '90',
             '-sampling-factor', '2x2', '+profile', '*'] + list_jpgs(src), src)]))
    if shutil.which('vips'):
        def vips_commands(src, out):
            commands = []
            for name in list_jpgs(src):
                width, height = jpeg_size(os.path.join(src, name))
                scale = side / height if tag == 'h' else side / width
                commands.append((['vips', 'resize', name, os.path.join(out, name) + '[Q=90,strip]',
                                  repr(scale), '--kernel', 'nearest'], src))
            return commands
        programs.append(Program('libvips', vips_commands))
    # Pillow from Debian belongs to the system's python3, which need not be the one running this.
    for python in ('/usr/bin/python3', sys.executable):
        if subprocess.run([python, '-c', 'import PIL'], capture_output=True).returncode == 0:
            script = os.path.join(HERE, 'pillow_resize.py')
            programs.append(Program('pillow', lambda src, out, python=python: [(
                [python, script, src, out, tag, str(side)], src)]))
            break
    return programs


def compare_outputs(a, b):
    names = sorted(os.listdir(a))
    if names != sorted(os.listdir(b)):
        raise SystemExit(f'{a} and {b} hold different files')
    differ = differing_files(a, b)
    if differ:
        raise SystemExit(f'{differ[0]}: the tool and the floor wrote different bytes')
    return len(names)


def check_sizes(reference, other, program):
    mismatches = 0
    ref_sizes = sorted(jpeg_size(os.path.join(reference, n)) for n in os.listdir(reference))
    other_sizes = sorted(jpeg_size(os.path.join(other, n)) for n in os.listdir(other))
    if ref_sizes != other_sizes:
        mismatches = sum(1 for a, b in zip(ref_sizes, other_sizes) if a != b) + abs(len(ref_sizes) - len(other_sizes))
        print(f'  note: {program} wrote {mismatches} file(s) of another pixel size than the tool')
    return mismatches


def bench_corpus(label, corpus, args, with_peers, print_table=True):
    files = list_jpgs(corpus)
    megapixels = sum(w * h for w, h in (jpeg_size(os.path.join(corpus, f)) for f in files)) / 1e6
    tag, side = args.size.split(':')
    side = int(side)
    with tempfile.TemporaryDirectory(prefix='bg-bench-') as work:
        src = os.path.join(work, 'in')
        shutil.copytree(corpus, src, ignore=shutil.ignore_patterns('*.md', 'READY'))
        programs = make_programs(args.build, tag, side, with_peers, args.before if print_table else None,
                                 WINDOWS if print_table else None, with_full=print_table)
        outputs = {}
        windows_differ = set()
        for round_index in range(args.rounds):
            order = programs if round_index % 2 == 0 else list(reversed(programs))
            for program in order:
                outputs[program.name] = program.time_once(src, work)
            compare_outputs(outputs['tool'], outputs['floor'])
            if FULL in outputs and differing_files(outputs['tool'], outputs[FULL]):
                raise SystemExit('the sampled and the full decode wrote different bytes')
            if Wine.NAME in outputs:
                windows_differ.update(differing_files(outputs['tool'], outputs[Wine.NAME]))
        for program in programs[2:]:
            if program.name not in (Wine.NAME, FULL):
                check_sizes(outputs['tool'], outputs[program.name], program.name)
    n = len(files)
    tool_wall = statistics.median(programs[0].walls)
    result = []
    if print_table:
        print(f'\n{label}: {n} files, {megapixels:.1f} megapixels, {args.size}, {args.rounds} rounds')
        print(f'  {"program":<16}{"ms/file":>10}{"ms/MP":>9}{"peak MB":>10}{"vs tool":>9}')
    for program in programs:
        wall = statistics.median(program.walls)
        rss = statistics.median(program.rss) / 1024
        result.append((program.name, wall / n * 1000, rss))
        if print_table:
            print(f'  {program.name:<16}{wall / n * 1000:>10.1f}{wall * 1000 / megapixels:>9.2f}'
                  f'{rss:>10.1f}{wall / tool_wall:>9.3f}')
    if print_table:
        floor_wall = statistics.median(programs[1].walls)
        paired = statistics.median(t / f for t, f in zip(programs[0].walls, programs[1].walls))
        print(f'  tool / floor: {tool_wall / floor_wall:.3f} of the medians, {paired:.3f} as the median of'
              f' the rounds\' own ratios (outputs byte-identical in every round)')
        full_wall = statistics.median(programs[2].walls)
        paired = statistics.median(t / f for t, f in zip(programs[0].walls, programs[2].walls))
        print(f'  tool / {FULL}: {tool_wall / full_wall:.3f} of the medians, {paired:.3f} as the median'
              f' of the rounds\' own ratios (outputs byte-identical in every round)')
        stage_split(corpus, files, args)
        for program in programs:
            if program.name == 'tool before':
                before_wall = statistics.median(program.walls)
                paired = statistics.median(t / b for t, b in zip(programs[0].walls, program.walls))
                print(f'  tool / tool before: {tool_wall / before_wall:.3f} of the medians, {paired:.3f} as'
                      f' the median of the rounds\' own ratios')
            if program.name == Wine.NAME:
                wine_wall = statistics.median(program.walls)
                paired = statistics.median(w / t for w, t in zip(program.walls, programs[0].walls))
                same = ('outputs byte-identical to the tool\'s in every round' if not windows_differ else
                        f'{len(windows_differ)} of {n} outputs differ from the tool\'s: '
                        + ', '.join(sorted(windows_differ)[:5]))
                print(f'  {Wine.NAME} / tool: {wine_wall / tool_wall:.3f} of the medians, {paired:.3f} as the'
                      f' median of the rounds\' own ratios ({same}); without its start under Wine'
                      f' {max(wine_wall * 1000 - WINDOWS.start_ms, 0) / n:.1f} ms/file')
    return result


SPLIT = ('entropy decoding', 'reconstruction', 'resize', 'encode')


def stage_split(corpus, files, args):
    """Where a file's time goes, from the stage profile of every file (3 rounds each), in
    milliseconds per file: the tool as it decodes, and with every decode a full one."""
    stages = os.path.join(args.build, 'bench', 'stages')
    tag, side = args.size.split(':')
    lines = []
    for variable in (None, 'BILDGROESSE_LIBRARY_ENTROPY', 'BILDGROESSE_FULL_DECODE'):
        env = dict(os.environ)
        env.pop('BILDGROESSE_FULL_DECODE', None)
        env.pop('BILDGROESSE_LIBRARY_ENTROPY', None)
        if variable:
            env[variable] = '1'
        sums = dict.fromkeys(SPLIT, 0.0)
        sampled = own = 0
        for name in files:
            done = subprocess.run(ONE_CPU + [stages, os.path.join(corpus, name), tag, side, '3'],
                                  capture_output=True, text=True, env=env)
            if done.returncode != 0:
                continue
            for line in done.stdout.splitlines():
                if line.startswith('decode path: sampled'):
                    sampled += 1
                    own += 'entropy decoding: own' in line
                for stage in SPLIT:
                    if line.startswith(stage):
                        sums[stage] += float(line[len(stage):].split()[0])
        n = max(len(files), 1)
        if variable == 'BILDGROESSE_FULL_DECODE':
            label = FULL
        elif variable:
            label = 'tool, libjpeg entropy'
        else:
            label = f'tool ({sampled} sampled, {own} own)'
        lines.append(f'    {label:<28}' + ''.join(f'{sums[s] / n:>16.2f}' for s in SPLIT))
    print(f'  stage profile, ms/file (3 rounds per file; {len(files)} files):')
    print(f'    {"":<28}' + ''.join(f'{s:>16}' for s in SPLIT))
    for line in lines:
        print(line)


def make_variant(tool, photo, width, folder, name):
    """A copy of `photo` scaled to `width` by the tool itself (quality 90)."""
    os.makedirs(folder, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        shutil.copy(photo, os.path.join(work, 'x.jpg'))
        subprocess.run([tool, 'd:', f'b:{width}', 'n:v'], cwd=work, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, check=True)
        shutil.move(os.path.join(work, 'v1.jpg'), os.path.join(folder, name))


def growth(args, corpus_dirs):
    """Per-file cost at about 1, 4, 12 and 24 megapixels, and for 10 versus 100 files."""
    photos = [os.path.join(d, f) for d in corpus_dirs for f in list_jpgs(d)]
    if not photos:
        return
    largest = max(photos, key=lambda p: jpeg_size(p)[0] * jpeg_size(p)[1])
    width, height = jpeg_size(largest)
    tool = os.path.join(args.build, 'bildgroesse')
    print(f'\nGrowth, from {os.path.basename(largest)} ({width}x{height}) scaled by the tool:')
    print(f'  {"megapixels":>10}{"tool ms":>10}{"floor ms":>10}{"ratio":>8}{"tool MB":>9}{"floor MB":>10}')
    with tempfile.TemporaryDirectory(prefix='bg-growth-') as work:
        for target_mp in (1, 4, 12, 24):
            new_width = int(width * (target_mp * 1e6 / (width * height)) ** 0.5)
            folder = os.path.join(work, f'{target_mp}mp')
            make_variant(tool, largest, new_width, folder, 'a.jpg')
            w, h = jpeg_size(os.path.join(folder, 'a.jpg'))
            rows = bench_corpus('', folder, args, False, print_table=False)
            print(f'  {w * h / 1e6:>10.1f}{rows[0][1]:>10.1f}{rows[1][1]:>10.1f}{rows[0][1] / rows[1][1]:>8.3f}'
                  f'{rows[0][2]:>9.1f}{rows[1][2]:>10.1f}')
        source = os.path.join(work, '4mp', 'a.jpg')
        print(f'  files of {jpeg_size(source)[0]}x{jpeg_size(source)[1]}:')
        for count in (10, 100):
            folder = os.path.join(work, f'n{count}')
            os.makedirs(folder)
            for i in range(count):
                shutil.copy(source, os.path.join(folder, f'f{i:03d}.jpg'))
            rows = bench_corpus('', folder, args, False, print_table=False)
            print(f'  {count:>4} files: tool {rows[0][1]:.1f} ms/file, floor {rows[1][1]:.1f} ms/file, '
                  f'ratio {rows[0][1] / rows[1][1]:.3f}, tool peak {rows[0][2]:.1f} MB')


def side_by_side(argv_of_share, shares, cpus, rounds):
    """Median wall seconds of one process per share, each on its own processor, all at once."""
    walls = []
    for _ in range(rounds):
        start = time.perf_counter()
        procs = [subprocess.Popen(['taskset', '-c', str(cpu)] + argv_of_share(share), cwd=share,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
                 for share, cpu in zip(shares, cpus)]
        for proc in procs:
            proc.wait()
        walls.append(time.perf_counter() - start)
    return statistics.median(walls)


def cores(args, corpus_dirs):
    """Speed-up over one worker on a folder of twice as many ~12-megapixel photos as cores.

    The tool takes its worker count from its affinity mask, so taskset chooses it. Beside it
    stands what the machine gives when the same work is split into independent one-thread
    processes side by side (the tool with one worker, and the floor): the ceiling of any
    speed-up inside one process on this machine."""
    photos = [os.path.join(d, f) for d in corpus_dirs for f in list_jpgs(d)]
    twelve = [p for p in photos if 10e6 <= jpeg_size(p)[0] * jpeg_size(p)[1] <= 14e6]
    if not twelve or not shutil.which('taskset'):
        print('\nCores: no photos of 10 to 14 megapixels in the corpus (or no taskset); skipped')
        return
    allowed = sorted(os.sched_getaffinity(0))
    usable = len(allowed)
    counts = sorted({1, 2, 4, 8, usable} & set(range(1, usable + 1)))
    tool = os.path.join(args.build, 'bildgroesse')
    floor = os.path.join(args.build, 'bench', 'floor')
    tag, side = args.size.split(':')
    with tempfile.TemporaryDirectory(prefix='bg-cores-') as work:
        src = os.path.join(work, 'in')
        os.makedirs(src)
        for i in range(2 * usable):
            shutil.copy(twelve[i % len(twelve)], os.path.join(src, f'p{i:03d}.jpg'))
        names = sorted(os.listdir(src))
        print(f'\nCores: {2 * usable} photos of 10 to 14 megapixels, {args.size}, {args.rounds} rounds')
        before = os.path.join(args.before, 'bildgroesse') if args.before else None
        print(f'  {"workers":>8}{"s/run":>9}{"speed-up":>10}{"per core":>10}{"peak MB":>9}'
              f'{"ceiling tool":>14}{"ceiling floor":>15}'
              + (f'{"before s/run":>14}{"before MB":>11}{"vs before":>11}' if before else ''))

        def time_tool(program, cpus):
            out = os.path.join(work, 'out')
            shutil.rmtree(out, ignore_errors=True)
            done = subprocess.run([MEASURE, src, 'taskset', '-c', cpus, program, 'd:' + out,
                                   f'{tag}:{side}', 'n:p'], capture_output=True, text=True, check=True)
            return float(done.stdout.split()[0]), int(done.stdout.split()[1])

        base = floor_base = None
        for count in counts:
            cpus = ','.join(str(c) for c in allowed[:count])
            walls, peaks, before_walls, before_peaks = [], [], [], []
            for round_index in range(args.rounds):
                # The before build, if any, runs in the same rounds, first in every other one.
                order = [tool, before] if round_index % 2 == 0 else [before, tool]
                for program in order:
                    if program is None:
                        continue
                    wall_once, peak_once = time_tool(program, cpus)
                    (walls if program == tool else before_walls).append(wall_once)
                    (peaks if program == tool else before_peaks).append(peak_once)
            wall = statistics.median(walls)
            shares = []
            for c in range(count):
                share = os.path.join(work, f'share{count}-{c}')
                os.makedirs(share)
                for name in names[c::count]:
                    os.link(os.path.join(src, name), os.path.join(share, name))
                shares.append(share)
            tool_side = side_by_side(lambda share: [tool, 'd:out', f'{tag}:{side}', 'n:p'],
                                     shares, allowed, args.rounds)
            floor_side = side_by_side(lambda share: [floor, share, os.path.join(share, 'out'), tag, side, 'p'],
                                      shares, allowed, args.rounds)
            base = base or wall
            floor_base = floor_base or floor_side
            line = (f'  {count:>8}{wall:>9.2f}{base / wall:>10.2f}{base / wall / count:>10.2f}'
                    f'{statistics.median(peaks) / 1024:>9.1f}{base / tool_side:>14.2f}{floor_base / floor_side:>15.2f}')
            if before:
                before_wall = statistics.median(before_walls)
                line += (f'{before_wall:>14.2f}{statistics.median(before_peaks) / 1024:>11.1f}'
                         f'{wall / before_wall:>11.3f}')
            print(line)
        print('  ceiling: the same photos split into one independent one-thread process per core, side'
              ' by side; its speed-up over one such process')
        if before:
            print('  before: the other build\'s tool in the same rounds; vs before: s/run over its s/run')


def progressive_copy(corpus, copy):
    """The corpus's photos made progressive without loss, every marker kept, under the same names."""
    if not shutil.which('jpegtran'):
        raise SystemExit('run_bench.py: --progressive needs jpegtran (libjpeg-turbo-progs)')
    os.makedirs(copy)
    for name in list_jpgs(corpus):
        subprocess.run(['jpegtran', '-progressive', '-copy', 'all', '-outfile',
                        os.path.join(copy, name), os.path.join(corpus, name)], check=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--build', required=True)
    parser.add_argument('--corpus', action='append', default=[])
    parser.add_argument('--rounds', type=int, default=5)
    parser.add_argument('--size', default='h:600')
    parser.add_argument('--peers', action='store_true')
    parser.add_argument('--before', help='another build folder whose tool is timed beside this one')
    parser.add_argument('--windows', help='a Windows build folder whose bildgroesse.exe is timed under Wine')
    parser.add_argument('--progressive', action='store_true',
                        help='also time each corpus made progressive, beside its originals')
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    args.before = os.path.abspath(args.before) if args.before else None
    global MEASURE, WINDOWS
    MEASURE = os.path.join(args.build, 'bench', 'measure')
    # The corpus tables compare one thread with one thread: every program is kept on one
    # processor (the tool then runs with one worker). The cores table lifts that.
    if shutil.which('taskset'):
        ONE_CPU[:] = ['taskset', '-c', str(min(os.sched_getaffinity(0)))]
    corpora = [os.path.join(ROOT, 'samples')] + [os.path.abspath(c) for c in args.corpus if c]
    for corpus in corpora:
        if not os.path.isdir(corpus) or not list_jpgs(corpus):
            raise SystemExit(f'run_bench.py: CORPUS {corpus} is no folder with *.jpg photos in it')
    if args.windows:
        WINDOWS = Wine(os.path.abspath(args.windows))
    with WINDOWS or contextlib.nullcontext():
        if WINDOWS:
            print(f'\n{Wine.NAME}: {WINDOWS.start_cost(args.rounds):.1f} ms for one run over a folder'
                  ' without photos (starting and ending the .exe under Wine; in each corpus once per round)')
        for corpus in corpora:
            # Named by its folder's own name, so that no figure carries a path of this machine.
            label = os.path.basename(corpus)
            originals = bench_corpus(label, corpus, args, args.peers)
            if not args.progressive or corpus == corpora[0]:
                continue
            with tempfile.TemporaryDirectory(prefix='bg-progressive-') as work:
                copy = os.path.join(work, label + '-progressive')
                progressive_copy(corpus, copy)
                made = bench_corpus(label + ' made progressive', copy, args, args.peers)
            print(f'\n{label} made progressive against its originals, the tool on one processor:'
                  f' {made[0][1]:.1f} against {originals[0][1]:.1f} ms/file,'
                  f' {made[0][1] / originals[0][1]:.2f} times; peak {made[0][2]:.1f} against'
                  f' {originals[0][2]:.1f} MB')
    growth(args, corpora)
    cores(args, corpora)


if __name__ == '__main__':
    main()

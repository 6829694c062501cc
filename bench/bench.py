#!/usr/bin/env python3
"""Speed of a backup by kestrel (through doscmd and pkzip) against the same
backup by bench/infozip_backup.sh, Info-ZIP zip from a shell script, on
seeded boards (bench/board.py), or with --baseline against the programs of
an earlier build. Each case runs in pairs, on fresh copies of its board, the
side going first alternating, each timed run starting with nothing left
unwritten; a ratio is the median over the pairs of kestrel's wall time
divided by the other side's in the same pair. The machine drifts between
runs by more than the few per cent a change of the code makes, so an earlier
build is measured pair by pair beside the new one, never from figures of
another day. After every timed step both sides' archives must hold the same
members with the same CRCs (against a baseline, the same bytes are noted
too). Figures go to standard output as `name: value` lines, progress to
standard error.

The cases: backups of the mixed board (first, nothing changed, 1 % changed),
the first backup on more cores or one, one big file, the DIR-file phase, and
many small files in one board directory (first and nothing changed).

    bench/bench.py [--cores 0,1] [--wide-cores 0-7] [--size 200] [--pairs 3]
                   [--small-files 100000] [--baseline BIN]

Run by `make bench`, which builds Release first (BENCH_ARGS passes options).
"""

import argparse
import os
import platform
import random
import shutil
import statistics
import subprocess
import sys
import time
import zipfile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import board  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SCRIPT = os.path.join(HERE, "infozip_backup.sh")


def log(*words):
    print(*words, file=sys.stderr, flush=True)


def figure(name, value):
    print("%s: %s" % (name, value), flush=True)


def cores_name(text):
    n = len(cpu_list(text))
    return "%dcore%s" % (n, "" if n == 1 else "s")


def cpu_list(text):
    """A taskset-style list ("0,1", "0-7", "0-3,8") as a sorted list of ints."""
    cpus = set()
    for part in text.split(","):
        if "-" in part:
            a, b = part.split("-")
            cpus.update(range(int(a), int(b) + 1))
        elif part:
            cpus.add(int(part))
    return sorted(cpus)


class Bench:
    def __init__(self, opts):
        self.opts = opts
        self.bin = os.path.join(opts.build, "bin")
        self.work = opts.work
        # The side kestrel is measured against, and the programs of each side
        # that runs the built programs.
        self.other = "baseline" if opts.baseline else "infozip"
        self.sides = ("kestrel", self.other)
        self.bins = {"kestrel": self.bin}
        if opts.baseline:
            self.bins["baseline"] = os.path.abspath(opts.baseline)
        for side, folder in self.bins.items():
            for program in ("kestrel", "doscmd", "pkzip"):
                if not os.access(os.path.join(folder, program), os.X_OK):
                    sys.exit("%s/%s is missing: %s" % (folder, program,
                             "build first (make bench does)" if side == "kestrel"
                             else "--baseline names a folder holding an earlier build's programs"))
        if not shutil.which("zip"):
            sys.exit("Info-ZIP zip is missing")
        self.ratios_seen = []  # (case, ratio) of every report, for the closing figures

    # --- running one side -------------------------------------------------

    def timed(self, argv, cwd, env, cores):
        """Runs ARGV under `taskset -c CORES`, its output thrown away;
        returns the wall time in seconds. A failure stops the benchmark."""
        errors = os.path.join(self.work, "stderr")
        # What the copies and the other side's run left unwritten goes to the
        # disk first: each side's flushes would otherwise wait behind
        # another's writes, which no night's backup has to.
        os.sync()
        with open(errors, "wb") as err:
            start = time.perf_counter()
            code = subprocess.call(["taskset", "-c", cores] + argv, cwd=cwd, env=env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=err)
            seconds = time.perf_counter() - start
        if code != 0:
            with open(errors, errors="replace") as err:
                sys.exit("%s ended with exit code %d\n%s" % (argv[0], code, err.read()[-2000:]))
        return seconds

    def env(self, extra, side="kestrel"):
        env = dict(os.environ)
        env["PATH"] = self.bins.get(side, self.bin) + os.pathsep + env.get("PATH", "/usr/bin:/bin")
        env.pop("KESTREL_THREADS", None)
        env.update(extra)
        return env

    def kestrel_run(self, side, copy):
        """The argv, folder and environment of a backup by SIDE's kestrel."""
        c, b = os.path.join(copy, "c"), os.path.join(copy, "b")
        folder = self.bins[side]
        return ([os.path.join(folder, "kestrel"), "C:\\BBS\\GFILES"], os.path.join(c, "BBS"),
                self.env({"KESTREL_DRIVES": "C=%s;B=%s" % (c, b), "KESTREL_FAST": "1",
                          "COMSPEC": os.path.join(folder, "doscmd")}, side))

    def run_side(self, side, copy, cores):
        if side in self.bins:
            argv, cwd, env = self.kestrel_run(side, copy)
            return self.timed(argv, cwd, env, cores)
        c, b = os.path.join(copy, "c"), os.path.join(copy, "b")
        return self.timed([SCRIPT, c, b], c, self.env({}), cores)

    def peak_rss_mb(self, side, copy, cores):
        """The peak resident memory of one backup by SIDE's kestrel, in MB.
        GNU time forks itself before it starts kestrel, so the figure is of
        kestrel and the largest of the programs it waited for, not of this
        script."""
        if not os.access("/usr/bin/time", os.X_OK):
            sys.exit("/usr/bin/time is missing (Debian package time)")
        argv, cwd, env = self.kestrel_run(side, copy)
        report = os.path.join(self.work, "time.out")
        os.sync()
        subprocess.run(["/usr/bin/time", "-o", report, "-f", "%M", "taskset", "-c", cores] + argv,
                       cwd=cwd, env=env, check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(report) as f:
            return int(f.read().split()[-1]) / 1024

    # --- boards and copies ------------------------------------------------

    def board(self, kind, arg):
        path = os.path.join(self.work, "boards", "%s-%s" % (kind, arg))
        if not os.path.isdir(path):
            log("generating the %s board (%s)..." % (kind, arg))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            {"full": board.make_full, "dirs": board.make_dirs, "bigfile": board.make_bigfile,
             "small": board.make_small}[kind](path + ".part", arg)
            os.rename(path + ".part", path)
        return path

    def fresh(self, src):
        """Fresh copies of SRC for both sides: {side: copy}, each holding c/
        (the board, times kept) and an empty b/."""
        copies = {}
        for side in self.sides:
            copy = os.path.join(self.work, "run", side)
            shutil.rmtree(copy, ignore_errors=True)
            os.makedirs(copy)
            subprocess.run(["cp", "-a", src, os.path.join(copy, "c")], check=True)
            os.makedirs(os.path.join(copy, "b"))
            copies[side] = copy
        return copies

    def pair(self, i, copies, cores):
        """Both sides once, the first alternating with I: {side: seconds}."""
        order = self.sides if i % 2 == 0 else self.sides[::-1]
        return {side: self.run_side(side, copies[side], cores) for side in order}

    # --- checks -----------------------------------------------------------

    @staticmethod
    def archives(copy):
        b = os.path.join(copy, "b")
        return sorted(n for n in os.listdir(b) if n.upper().endswith(".ZIP"))

    def same_members(self, copies, what, test=False):
        k, z = copies["kestrel"], copies[self.other]
        names = self.archives(k)
        if names != self.archives(z):
            sys.exit("%s: the archives differ: %s against %s" % (what, names, self.archives(z)))
        if not names:
            sys.exit("%s: no archive was made" % what)
        for name in names:
            members = []
            for copy in (k, z):
                with zipfile.ZipFile(os.path.join(copy, "b", name)) as zf:
                    members.append({i.filename: i.CRC for i in zf.infolist()})
                    if test and copy == k and zf.testzip() is not None:
                        sys.exit("%s: %s fails its CRC test" % (what, name))
            if members[0] != members[1]:
                odd = sorted(set(members[0].items()) ^ set(members[1].items()))[:5]
                sys.exit("%s: %s differs between the sides, for example %s" % (what, name, odd))
            if test and self.opts.baseline:
                # Two builds of one program: the archives are expected to
                # be the same bytes, and a difference is worth a look.
                same = subprocess.call(["cmp", "-s", os.path.join(k, "b", name),
                                        os.path.join(z, "b", name)]) == 0
                figure("same_bytes_as_baseline_%s_%s" % (what.replace(" ", "_"), name),
                       "yes" if same else "no")

    def sizes(self, copies):
        return {side: sum(os.path.getsize(os.path.join(copy, "b", n))
                          for n in self.archives(copy))
                for side, copy in copies.items()}

    # --- the cases --------------------------------------------------------

    def ratios(self, results):
        return statistics.median(r["kestrel"] / r[self.other] for r in results)

    def report(self, name, results, per=1.0, base=None):
        """The median per-pair ratio and both median times (in ms, less the
        fixed part BASE and divided by PER when given)."""
        base = base or {side: 0.0 for side in self.sides}
        scaled = [{s: (r[s] - base[s]) / per for s in r} for r in results]
        unit = "ms_per_dir_file" if per != 1.0 else "s"
        factor = 1000.0 if per != 1.0 else 1.0
        for side in self.sides:
            figure("%s_%s_%s" % (name, side, unit),
                   "%.3f" % (factor * statistics.median(r[side] for r in scaled)))
        ratio = self.ratios(scaled)
        figure("%s_ratio" % name, "%.3f" % ratio)
        each = sorted(r["kestrel"] / r[self.other] for r in scaled)
        figure("%s_ratio_range" % name, "%.3f-%.3f" % (each[0], each[-1]))
        self.ratios_seen.append((name, ratio))

    def change_one_percent(self, copies):
        """Changes the same 1 % of the files on both sides: new bytes at the
        start and a time a day later, still an odd second."""
        c = os.path.join(copies["kestrel"], "c")
        files = sorted(os.path.relpath(os.path.join(d, n), c)
                       for d, _, ns in os.walk(c) for n in ns
                       if n not in ("Kestrel.Cfg", "FBOARDS.DAT"))
        rng = random.Random(board.SEED + 100)
        picked = rng.sample(files, max(1, len(files) // 100))
        for rel in picked:
            patch = rng.randbytes(64)
            for copy in copies.values():
                path = os.path.join(copy, "c", rel)
                st = os.stat(path)
                with open(path, "r+b") as f:
                    f.write(patch[:st.st_size])
                os.utime(path, (st.st_mtime + 86400, st.st_mtime + 86400))
        return len(picked)

    def backups(self):
        opts = self.opts
        src = self.board("full", opts.size)
        count = sum(len(ns) for _, _, ns in os.walk(src))
        mb = sum(os.path.getsize(os.path.join(d, n)) for d, _, ns in os.walk(src) for n in ns)
        figure("board_files", count)
        figure("board_mb", "%.1f" % (mb / (1 << 20)))
        first, same, changed = [], [], []
        for i in range(opts.pairs):
            log("backups, pair %d of %d..." % (i + 1, opts.pairs))
            copies = self.fresh(src)
            first.append(self.pair(i, copies, opts.cores))
            self.same_members(copies, "first backup", test=(i == 0))
            if i == 0:
                size = self.sizes(copies)
            same.append(self.pair(i, copies, opts.cores))
            self.same_members(copies, "second backup, nothing changed")
            n = self.change_one_percent(copies)
            changed.append(self.pair(i, copies, opts.cores))
            self.same_members(copies, "second backup, 1 % changed")
        self.report("first_backup_" + cores_name(opts.cores), first)
        self.report("unchanged_backup", same)
        figure("changed_files", n)
        self.report("changed_1pct_backup", changed)
        figure("compressed_size_ratio", "%.4f" % (size["kestrel"] / size[self.other]))
        figure("compressed_kestrel_bytes", size["kestrel"])
        figure("compressed_%s_bytes" % self.other, size[self.other])
        return first

    def wide(self, first_narrow):
        opts = self.opts
        src = self.board("full", opts.size)
        if opts.wide_cores:
            cores, name = opts.wide_cores, "first_backup_" + cores_name(opts.wide_cores)
        else:
            cores, name = str(cpu_list(opts.cores)[0]), "first_backup_1core"
        results = []
        for i in range(opts.pairs):
            log("first backup on cores %s, pair %d of %d..." % (cores, i + 1, opts.pairs))
            copies = self.fresh(src)
            results.append(self.pair(i, copies, cores))
            self.same_members(copies, "first backup on cores " + cores)
        self.report(name, results)
        # Peak memory of a whole first backup at the default thread count:
        # the budget a sysop's machine must have free.
        for side in self.bins:
            self.empty_backup(copies[side])
            figure("%s_peak_rss_%s_mb" % (name, side),
                   "%.1f" % self.peak_rss_mb(side, copies[side], cores))
        if not opts.wide_cores:
            figure("kestrel_speedup_1core_to_" + cores_name(opts.cores), "%.3f" % (
                statistics.median(r["kestrel"] for r in results)
                / statistics.median(r["kestrel"] for r in first_narrow)))

    def bigfile(self):
        opts = self.opts
        src = self.board("bigfile", opts.bigfile)
        results = []
        for i in range(opts.pairs):
            log("one %d MB file, pair %d of %d..." % (opts.bigfile, i + 1, opts.pairs))
            copies = self.fresh(src)
            results.append(self.pair(i, copies, opts.cores))
            self.same_members(copies, "one big file", test=(i == 0))
        self.report("bigfile_%dmb_%s" % (opts.bigfile, cores_name(opts.cores)), results)
        size = self.sizes(copies)
        figure("bigfile_compressed_size_ratio", "%.4f" % (size["kestrel"] / size[self.other]))
        # Peak memory of pkzip alone on the same file, by the thread count
        # it is told. GNU time forks itself before it starts pkzip, so the
        # figure is pkzip's own, not this script's.
        if not os.access("/usr/bin/time", os.X_OK):
            sys.exit("/usr/bin/time is missing (Debian package time)")
        c = os.path.join(copies["kestrel"], "c")
        b = os.path.join(copies["kestrel"], "b")
        report = os.path.join(self.work, "time.out")
        for side, folder in self.bins.items():
            for threads, cores in ((2, opts.cores), (8, opts.wide_cores or opts.cores)):
                target = os.path.join(b, "BIG.ZIP")
                if os.path.exists(target):
                    os.remove(target)
                env = self.env({"KESTREL_DRIVES": "C=%s;B=%s" % (c, b),
                                "KESTREL_THREADS": str(threads)}, side)
                subprocess.run(["/usr/bin/time", "-o", report, "-f", "%M", "taskset", "-c", cores,
                                os.path.join(folder, "pkzip"), "-u", "-b", "B:\\BIG.ZIP",
                                "BIGMIX.DAT"], cwd=os.path.join(c, "BBS"), env=env, check=True,
                               stdout=subprocess.DEVNULL)
                if not os.path.exists(target):
                    sys.exit("pkzip did not make BIG.ZIP")
                with open(report) as f:
                    kb = int(f.read().split()[-1])
                figure("%spkzip_peak_rss_%dthreads_mb" % ("" if side == "kestrel" else side + "_",
                                                          threads), "%.1f" % (kb / 1024))

    def small_files(self):
        """Many small files in one board directory: what each file costs
        beside its bytes, in a first backup and one with nothing changed, on
        the wide cores (the two-core list when there are none)."""
        opts = self.opts
        src = self.board("small", opts.small_files)
        cores = opts.wide_cores or opts.cores
        name = "small_files_%d" % opts.small_files
        mb = sum(os.path.getsize(os.path.join(d, n)) for d, _, ns in os.walk(src) for n in ns)
        figure(name + "_mb", "%.1f" % (mb / (1 << 20)))
        first, same = [], []
        for i in range(opts.pairs):
            log("%d small files on cores %s, pair %d of %d..." % (opts.small_files, cores, i + 1,
                                                                  opts.pairs))
            copies = self.fresh(src)
            first.append(self.pair(i, copies, cores))
            self.same_members(copies, "small files", test=(i == 0))
            same.append(self.pair(i, copies, cores))
            self.same_members(copies, "small files, nothing changed")
        self.report("%s_first_%s" % (name, cores_name(cores)), first)
        self.report("%s_unchanged_%s" % (name, cores_name(cores)), same)
        for side in self.bins:
            self.empty_backup(copies[side])
            figure("%s_first_peak_rss_%s_mb" % (name, side),
                   "%.1f" % self.peak_rss_mb(side, copies[side], cores))

    def history(self):
        """What history costs on the bench board, kestrel alone: making a
        generation against a first backup's time, --verify against `unzip
        -tq` over the same archives (in pairs), --find over 30 generations,
        --restore of one file, and the space seven nights with 1 % of the
        files changed take against the archives' own size."""
        opts = self.opts
        src = self.board("full", opts.size)
        copy = os.path.join(self.work, "run", "history")
        shutil.rmtree(copy, ignore_errors=True)
        os.makedirs(copy)
        subprocess.run(["cp", "-a", src, os.path.join(copy, "c")], check=True)
        os.makedirs(os.path.join(copy, "b"))
        argv, cwd, env = self.kestrel_run("kestrel", copy)
        env.pop("KESTREL_KEEP", None)
        keep = dict(env, KESTREL_KEEP="last=100")
        kestrel = os.path.join(self.bin, "kestrel")
        log("history: a first backup...")
        first = self.timed(argv, cwd, env, opts.cores)
        # A generation's cost: a run that changes nothing, with history on
        # and off, in pairs; the difference is the generation.
        made = []
        for i in range(opts.pairs):
            log("history: a generation, pair %d of %d..." % (i + 1, opts.pairs))
            off = self.timed(argv, cwd, env, opts.cores)
            on = self.timed(argv, cwd, keep, opts.cores)
            made.append(on - off)
        generation = statistics.median(made)
        figure("history_generation_ms", "%.1f" % (generation * 1000))
        figure("history_generation_share_of_first_backup", "%.4f" % (generation / first))

        b = os.path.join(copy, "b")
        unzip_all = ["sh", "-c", 'for z in "$0"/*.ZIP "$0"/*.zip; do unzip -tq "$z" >/dev/null || exit 1; done', b]
        for cores in (opts.cores, opts.wide_cores or opts.cores):
            results = []
            for i in range(opts.pairs):
                log("history: --verify against unzip -tq on cores %s, pair %d of %d..." % (cores, i + 1, opts.pairs))
                order = ("kestrel", "unzip") if i % 2 == 0 else ("unzip", "kestrel")
                pair = {}
                for side in order:
                    pair[side] = (self.timed([kestrel, "--verify"], cwd, env, cores) if side == "kestrel"
                                  else self.timed(unzip_all, cwd, env, cores))
                results.append(pair)
            ratios = sorted(r["kestrel"] / r["unzip"] for r in results)
            name = "history_verify_%s" % cores_name(cores)
            figure(name + "_kestrel_s", "%.3f" % statistics.median(r["kestrel"] for r in results))
            figure(name + "_unzip_s", "%.3f" % statistics.median(r["unzip"] for r in results))
            figure(name + "_ratio", "%.3f" % statistics.median(ratios))
            figure(name + "_ratio_range", "%.3f-%.3f" % (ratios[0], ratios[-1]))

        history = os.path.join(b, "HISTORY")
        while len([n for n in os.listdir(history) if not n.startswith(".")]) < 30:
            self.timed(argv, cwd, keep, opts.cores)
        finds = [self.timed([kestrel, "--find", "B00000.DAT"], cwd, env, opts.cores) for _ in range(opts.pairs)]
        figure("history_find_30_generations_s", "%.3f" % statistics.median(finds))
        to = os.path.join(self.work, "restored")
        restores = []
        for _ in range(opts.pairs):
            shutil.rmtree(to, ignore_errors=True)
            restores.append(self.timed([kestrel, "--restore", "current", "B00000.DAT", "--to", to],
                                       cwd, env, opts.cores))
        figure("history_restore_one_file_ms", "%.1f" % (statistics.median(restores) * 1000))

        # Seven nights, 1 % of the files changed before each, all kept.
        shutil.rmtree(b)
        os.makedirs(b)
        c = os.path.join(copy, "c")
        files = sorted(os.path.relpath(os.path.join(d, n), c) for d, _, ns in os.walk(c) for n in ns
                       if n not in ("Kestrel.Cfg", "FBOARDS.DAT"))
        for night in range(7):
            log("history: night %d of 7..." % (night + 1))
            if night > 0:
                rng = random.Random(board.SEED + 200 + night)
                for rel in rng.sample(files, max(1, len(files) // 100)):
                    path = os.path.join(c, rel)
                    st = os.stat(path)
                    with open(path, "r+b") as f:
                        f.write(rng.randbytes(64)[:st.st_size])
                    os.utime(path, (st.st_mtime + 86400, st.st_mtime + 86400))
            self.timed(argv, cwd, dict(env, KESTREL_KEEP="last=7"), opts.cores)
        archives = sum(os.path.getsize(os.path.join(b, n)) for n in os.listdir(b) if n.upper().endswith(".ZIP"))
        seen, used = set(), 0
        for d, _, ns in os.walk(b):
            for n in ns:
                st = os.lstat(os.path.join(d, n))
                if st.st_ino not in seen:
                    seen.add(st.st_ino)
                    used += st.st_blocks * 512
        figure("history_seven_nights_bytes", used)
        figure("history_archives_bytes", archives)
        figure("history_seven_nights_over_archives", "%.2f" % (used / archives))

    @staticmethod
    def empty_backup(copy):
        """The copy's backup folder emptied, for another first backup."""
        b = os.path.join(copy, "b")
        shutil.rmtree(b)
        os.makedirs(b)

    def dirs(self, n):
        opts = self.opts
        src = self.board("dirs", n)
        empty = self.board("dirs", 0)
        # The fixed part of a run (banner, configuration, log, trailer, the
        # script's own start): runs over an empty FBOARDS.DAT.
        fixed = []
        for i in range(5):
            fixed.append(self.pair(i, self.fresh(empty), opts.cores))
        base = {s: statistics.median(r[s] for r in fixed) for s in self.sides}
        first, again = [], []
        for i in range(opts.pairs):
            log("DIR phase at %d DIR files, pair %d of %d..." % (n, i + 1, opts.pairs))
            copies = self.fresh(src)
            first.append(self.pair(i, copies, opts.cores))
            self.same_members(copies, "DIR phase at %d" % n, test=(i == 0))
            again.append(self.pair(i, copies, opts.cores))
            self.same_members(copies, "DIR phase at %d, rerun" % n)
        self.report("dir_%d_first" % n, first, per=n, base=base)
        self.report("dir_%d_rerun" % n, again, per=n, base=base)


def machine():
    model = "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    figure("machine_cpu", model)
    figure("machine_cores", "%d (%d usable)" % (os.cpu_count(), len(os.sched_getaffinity(0))))
    figure("machine_kernel", platform.release())
    with open("/proc/meminfo") as f:
        figure("machine_memory_gb", "%.1f" % (int(f.readline().split()[1]) / (1 << 20)))


def main():
    usable = sorted(os.sched_getaffinity(0))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cores", default=",".join(map(str, usable[:2])),
                        help="taskset list for the 2-core cases (default: the first two usable)")
    parser.add_argument("--wide-cores",
                        default="%d-%d" % (usable[0], usable[7]) if len(usable) >= 8
                        and usable[7] - usable[0] == 7 else "",
                        help="taskset list for the wide first backup (default 8 cores when "
                             "there are; empty: 1 core, and the speed-up from 1 core)")
    parser.add_argument("--size", type=int, default=200,
                        help="board size in MB (about 15 files a MB; default 200)")
    parser.add_argument("--bigfile", type=int, default=200, help="size of the one file in MB")
    parser.add_argument("--dir-counts", default="1000,100", help="DIR-file counts")
    parser.add_argument("--small-files", type=int, default=100_000,
                        help="files in the many-small-files board (about 1.2 KB each; "
                             "default 100000, 118 MB)")
    parser.add_argument("--pairs", type=int, default=3, help="pairs per case (at least 3)")
    parser.add_argument("--cases", default="backups,wide,bigfile,dirs,small,history")
    parser.add_argument("--baseline", metavar="BIN",
                        help="a folder holding the kestrel, doscmd and pkzip of an earlier "
                             "build: measured against the new build in the same pairs, in place "
                             "of Info-ZIP zip")
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "bench"))
    opts = parser.parse_args()
    if opts.pairs < 3:
        parser.error("--pairs must be at least 3")
    for cores in (opts.cores, opts.wide_cores):
        if cores and not set(cpu_list(cores)) <= set(usable):
            parser.error("cores %s are not all usable here" % cores)

    bench = Bench(opts)
    # Boards are regenerated on every run: they are cheap and always the same.
    shutil.rmtree(opts.work, ignore_errors=True)
    os.makedirs(opts.work)
    machine()
    figure("pairs", opts.pairs)
    figure("cores", opts.cores)
    figure("against", bench.other)
    cases = opts.cases.split(",")
    first = None
    if "backups" in cases or "wide" in cases:
        first = bench.backups()
    if "wide" in cases:
        bench.wide(first)
    if "bigfile" in cases:
        bench.bigfile()
    if "dirs" in cases:
        for n in map(int, opts.dir_counts.split(",")):
            bench.dirs(n)
    if "small" in cases:
        bench.small_files()
    if "history" in cases:
        bench.history()
    if opts.baseline and bench.ratios_seen:
        # The goal of a change that is not about speed: no case more than
        # 5 % slower than the build before it.
        figure("slowest_against_baseline", "%s %.3f" % max(bench.ratios_seen, key=lambda x: x[1]))
        figure("cases_over_5pct_slower",
               ",".join(n for n, r in bench.ratios_seen if r > 1.05) or "none")
    shutil.rmtree(opts.work, ignore_errors=True)


if __name__ == "__main__":
    main()

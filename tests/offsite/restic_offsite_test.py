#!/usr/bin/env python3
"""The copy away from the board, end to end: two nights of the bench board
backed up by kestrel, the backup directory sent to a local restic repository
after each (as kestrel-offsite@.service sends it), 1 % of the board's files
changed between the nights; then a changed file's first-night version got
back, byte for byte, by restic restore and kestrel --restore.

    restic_offsite_test.py SOURCE_DIR BIN_DIR

Prints what restic added on the second night beside the archives' size and
beside what it adds for the same change backed up from the board folder
itself, as `name: value` lines. Exit 77 (skipped) without restic.
"""

import json
import os
import random
import shutil
import subprocess
import sys
import tempfile

SOURCE, BIN = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
sys.path.insert(0, os.path.join(SOURCE, "bench"))
sys.dont_write_bytecode = True
import board  # noqa: E402

RESTIC = shutil.which("restic")
if RESTIC is None:
    print("skipped: restic is not installed (scripts/install-deps installs it)")
    sys.exit(77)


def fail(why):
    print("FAIL: " + why)
    sys.exit(1)


work = tempfile.mkdtemp(prefix="kestrel-offsite-")
keep = os.environ.get("KESTREL_KEEP_WORK") == "1"
try:
    c, b = os.path.join(work, "c"), os.path.join(work, "b")
    os.makedirs(b)
    board.make_full(c, 200)
    password = os.path.join(work, "password")
    with open(password, "w") as f:
        f.write("a password of the sysop's own\n")
    os.chmod(password, 0o600)

    def restic(repo, *args):
        env = dict(os.environ, RESTIC_REPOSITORY=repo, RESTIC_PASSWORD_FILE=password,
                   RESTIC_CACHE_DIR=os.path.join(work, "cache"))
        r = subprocess.run([RESTIC, *args], env=env, capture_output=True, text=True)
        if r.returncode != 0:
            fail("restic %s ended with %d: %s" % (" ".join(args), r.returncode, r.stderr.strip()))
        return r.stdout

    def sent(repo, folder):
        """`restic backup FOLDER`, as the offsite unit runs it: data_added."""
        out = restic(repo, "backup", "--json", "--host", "kestrel-bbs", "--tag", "kestrel", folder)
        summary = [json.loads(line) for line in out.splitlines() if '"message_type":"summary"' in line]
        if not summary:
            fail("restic backup gave no summary")
        return summary[-1]["data_added"], summary[-1]["snapshot_id"]

    def night():
        env = dict(os.environ, KESTREL_DRIVES="C=%s;B=%s" % (c, b), KESTREL_FAST="1",
                   COMSPEC=os.path.join(BIN, "doscmd"), PATH=BIN + os.pathsep + os.environ.get("PATH", ""))
        env.pop("KESTREL_KEEP", None)
        r = subprocess.run([os.path.join(BIN, "kestrel"), "C:\\BBS\\GFILES"], cwd=os.path.join(c, "BBS"),
                           env=env, stdin=subprocess.DEVNULL, capture_output=True)
        if r.returncode != 0:
            fail("kestrel ended with %d: %s" % (r.returncode, r.stderr.decode(errors="replace")))

    repo, board_repo = os.path.join(work, "repo"), os.path.join(work, "board-repo")
    restic(repo, "init")
    restic(board_repo, "init")

    night()
    first_added, first_snapshot = sent(repo, b)
    sent(board_repo, c)

    # The night's change: new bytes at the start of 1 % of the files, a day
    # later, as the benchmark's 1 % case makes it.
    files = sorted(os.path.relpath(os.path.join(d, n), c) for d, _, ns in os.walk(c) for n in ns
                   if n not in ("Kestrel.Cfg", "FBOARDS.DAT"))
    rng = random.Random(board.SEED + 100)
    picked = rng.sample(files, max(1, len(files) // 100))
    # The first-night bytes of a changed file that an area archive holds.
    area_files = [p for p in picked if os.path.dirname(p) == os.path.join("BBS", "GFILES")]
    if not area_files:
        fail("no changed file in C:\\BBS\\GFILES to get back")
    wanted = area_files[0]
    with open(os.path.join(c, wanted), "rb") as f:
        first_bytes = f.read()
    for rel in picked:
        patch = rng.randbytes(64)
        path = os.path.join(c, rel)
        st = os.stat(path)
        with open(path, "r+b") as f:
            f.write(patch[:st.st_size])
        os.utime(path, (st.st_mtime + 86400, st.st_mtime + 86400))

    night()
    second_added, _ = sent(repo, b)
    board_added, _ = sent(board_repo, c)
    archives = sum(os.path.getsize(os.path.join(b, n)) for n in os.listdir(b) if n.upper().endswith(".ZIP"))

    print("offsite_changed_files: %d" % len(picked))
    print("offsite_archives_bytes: %d" % archives)
    print("offsite_first_night_data_added_bytes: %d" % first_added)
    print("offsite_second_night_data_added_bytes: %d" % second_added)
    print("offsite_board_folder_second_night_data_added_bytes: %d" % board_added)
    if second_added >= archives:
        fail("the second night added %d bytes, no less than the archives' %d" % (second_added, archives))

    # The way back: the first night's backup directory out of the
    # repository, then the file out of it by kestrel --restore, with drive B:
    # on the restored folder.
    target = os.path.join(work, "restored")
    restic(repo, "restore", first_snapshot, "--target", target)
    restored_b = os.path.join(target, os.path.relpath(b, "/"))
    back = os.path.join(work, "back")
    dos_path = "C:\\" + wanted.replace(os.sep, "\\")
    env = dict(os.environ, KESTREL_DRIVES="C=%s;B=%s" % (c, restored_b),
               COMSPEC=os.path.join(BIN, "doscmd"), PATH=BIN + os.pathsep + os.environ.get("PATH", ""))
    env.pop("KESTREL_KEEP", None)
    r = subprocess.run([os.path.join(BIN, "kestrel"), "--restore", "current", dos_path, "--to", back],
                       cwd=os.path.join(c, "BBS"), env=env, stdin=subprocess.DEVNULL, capture_output=True)
    if r.returncode != 0:
        fail("kestrel --restore ended with %d: %s" % (r.returncode, r.stderr.decode(errors="replace")))
    with open(os.path.join(back, wanted), "rb") as f:
        got = f.read()
    if got != first_bytes:
        fail("%s restored from the first night is not the first night's bytes" % dos_path)
    print("offsite: %s came back as the first night had it" % dos_path)
finally:
    if not keep:
        shutil.rmtree(work, ignore_errors=True)

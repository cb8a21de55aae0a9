"""The Python module: its requests and errors, the bytes it writes against the
command line's, its transactions, its bounded reader, Ctrl-C and locks."""

import os
import signal
import subprocess
import sys
import textwrap

os.environ.setdefault("CORVANTA_LOCK_WAIT_MS", "200")

import pytest  # noqa: E402

import corvanta  # noqa: E402

CLI = os.environ.get("CORVANTA_CLI", "corvanta-cli")


def make_tree(root, files):
    for path, data in files.items():
        target = root / path
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(data)
    return root


@pytest.fixture
def src(tmp_path):
    return make_tree(tmp_path / "src", {
        "maps/level1.map": b"map one " * 2000,
        "maps/level2.map": b"map two",
        "sounds/hit.wav": os.urandom(70000),
        "readme.txt": b"hello",
    })


def child(code, env=None, **kw):
    full = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), **(env or {}))
    return subprocess.Popen([sys.executable, "-c", textwrap.dedent(code)], env=full, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, **kw)


def test_requests_do_what_they_say(tmp_path, src):
    with corvanta.create(tmp_path / "a.vfs") as a:
        a.add([src / "maps", src / "readme.txt"])
        a.write("gen/levels.txt", b"level1\nlevel2\n")
        a.mkdir("empty/inner")
        a.move("readme.txt", "maps/")
        assert {e.path for e in a.entries()} == {
            "maps", "maps/level1.map", "maps/level2.map", "maps/readme.txt", "gen", "gen/levels.txt", "empty",
            "empty/inner"}
        assert a.read("MAPS/LEVEL1.MAP") == b"map one " * 2000
        assert a["maps/level1.map"].compressed and a["maps/level1.map"].size == 16000
        assert "Maps/Level2.map" in a and "nothing" not in a
        assert sorted(e.name for e in a.glob("maps/*.map")) == ["level1.map", "level2.map"]
        a.remove(["maps/level2.map", "empty"])
        assert "maps/level2.map" not in a and "empty/inner" not in a
        plan = a.update(src, "maps", dry_run=True)
        assert ("A", "maps/sounds", True) in plan.changes and "maps/sounds" not in a
        report = a.extract(tmp_path / "out")
        assert report.done == 3
        assert (tmp_path / "out/gen/levels.txt").read_bytes() == b"level1\nlevel2\n"
        assert a.check() == []


@pytest.mark.parametrize("request_, error", [
    (lambda a, src: a.read("missing.txt"), corvanta.NotFound),
    (lambda a, src: a.remove("missing.txt"), corvanta.NotFound),
    (lambda a, src: a.mkdir("maps"), corvanta.Exists),
    (lambda a, src: a.write("r\u00e9sum\u00e9\u4e2d.txt", b"x"), corvanta.NameNotAllowed),
    (lambda a, src: a.write("n" * 70, b"x"), corvanta.NameNotAllowed),
    (lambda a, src: a.write("big.bin", os.urandom(300000)), corvanta.ArchiveFull),
    (lambda a, src: [a.write(f"f{i}", b"x") for i in range(5)], corvanta.RootTableFull),
])
def test_errors_have_their_classes(tmp_path, src, request_, error):
    with corvanta.create(tmp_path / "small.vfs", cluster_size=4096, clusters=40, root_entries=4) as a:
        a.mkdir("maps")
        with pytest.raises(error) as raised:
            request_(a, src)
        assert isinstance(raised.value, corvanta.Error)


def test_reading_only_and_missing_files(tmp_path):
    with pytest.raises(OSError):
        corvanta.open(tmp_path / "none.vfs")
    corvanta.create(tmp_path / "r.vfs").close()
    with corvanta.open(tmp_path / "r.vfs") as a:
        with pytest.raises(corvanta.ReadOnly):
            a.write("x", b"1")
    with pytest.raises(corvanta.Exists):
        corvanta.create(tmp_path / "r.vfs")


def test_bytes_match_the_command_line(tmp_path, src):
    cli, py = tmp_path / "cli.vfs", tmp_path / "py.vfs"
    subprocess.run([CLI, "new", str(cli)], check=True)
    subprocess.run([CLI, "add", str(cli), str(src / "maps"), str(src / "sounds")], check=True)
    subprocess.run([CLI, "rm", str(cli), "maps/level2.map"], check=True)
    with corvanta.create(py) as a:
        a.add([src / "maps", src / "sounds"])
        a.remove("maps/level2.map")
    assert py.read_bytes() == cli.read_bytes()
    assert (tmp_path / "py.ht").read_bytes() == (tmp_path / "cli.ht").read_bytes()


def test_a_failed_block_rolls_every_change_back(tmp_path, src):
    path = tmp_path / "t.vfs"
    corvanta.create(path).close()
    with corvanta.open(path, "a") as a:
        a.add(src / "readme.txt")
        before = path.read_bytes()
        with pytest.raises(RuntimeError):
            with a.changes():
                a.add(src / "maps")
                a.remove("readme.txt")
                assert "maps/level1.map" in a
                raise RuntimeError("the build step failed")
        assert "readme.txt" in a and "maps" not in a
    assert path.read_bytes() == before
    with corvanta.open(path, "a") as a:
        with a.changes():
            a.add(src / "maps")
            a.write("maps/level2.map", b"regenerated")
        assert a.read("maps/level2.map") == b"regenerated" and a.check() == []


def test_the_reader_decodes_in_bounded_memory(tmp_path):
    # 64 MB that compress, read in 64 KB blocks: what the process holds must
    # not grow with the file.
    block = bytes(range(256)) * 256
    with corvanta.create(tmp_path / "big.vfs", clusters=40000) as a:
        a.write("big.bin", block * 1024)
    proc = child(f"""
        import resource, corvanta
        with corvanta.open({str(tmp_path / "big.vfs")!r}) as a:
            before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
            total = 0
            with a.open_entry("big.bin") as f:
                f.seek(1 << 20)
                while chunk := f.read(65536):
                    total += len(chunk)
            grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
        print(total, grown)
    """)
    out, err = proc.communicate(timeout=120)
    assert proc.returncode == 0, err
    total, grown_kb = map(int, out.split())
    assert total == (64 << 20) - (1 << 20)
    assert grown_kb < 16 * 1024


def test_ctrl_c_stops_an_add_after_the_current_file(tmp_path):
    many = make_tree(tmp_path / "many", {f"d/f{i:04}.bin": os.urandom(20000) for i in range(1500)})
    path = tmp_path / "c.vfs"
    corvanta.create(path, clusters=40000, root_entries=16).close()
    proc = child(f"""
        import sys, time, corvanta
        told = False
        def progress(done, total):
            global told
            if not told:
                told = True
                print("progress", flush=True)
                time.sleep(2)  # Ctrl-C comes while the add waits here
        with corvanta.open({str(path)!r}, "a") as a:
            try:
                a.add([{str(many / "d")!r}], progress=progress)
                print("finished")
            except KeyboardInterrupt:
                print("interrupted", sum(1 for e in a.entries() if not e.is_dir))
    """)
    assert proc.stdout.readline().strip() == "progress"
    proc.send_signal(signal.SIGINT)
    out, err = proc.communicate(timeout=120)
    assert proc.returncode == 0, err
    assert out.split()[-2] == "interrupted", out
    stored = int(out.split()[-1])
    assert 0 < stored < 1500
    with corvanta.open(path) as a:
        assert a.check() == []
        assert sum(1 for e in a.entries() if not e.is_dir) == stored


def test_a_lock_held_by_another_process(tmp_path, src):
    path = tmp_path / "l.vfs"
    corvanta.create(path).close()
    proc = child(f"""
        import sys, corvanta
        with corvanta.open({str(path)!r}, "a") as a:
            with a.changes():
                a.write("held.txt", b"1")
                print("holding", flush=True)
                sys.stdin.readline()
    """, stdin=subprocess.PIPE)
    try:
        assert proc.stdout.readline().strip() == "holding"
        with pytest.raises(corvanta.ArchiveLocked):
            corvanta.open(path)
    finally:
        proc.communicate("go\n", timeout=60)
    assert proc.returncode == 0
    with corvanta.open(path) as a:
        assert a.read("held.txt") == b"1"


def test_diff_sees_what_the_command_line_sees(tmp_path, src):
    with corvanta.create(tmp_path / "a.vfs") as a:
        a.add([src / "maps", src / "sounds", src / "readme.txt"])
    (src / "readme.txt").write_bytes(b"hellO")
    (src / "maps" / "level3.map").write_bytes(b"new")
    (src / "sounds" / "hit.wav").unlink()
    rows = corvanta.diff(tmp_path / "a.vfs", src)
    assert rows == [("A", "maps/level3.map", 0, 3), ("M", "readme.txt", 5, 5), ("D", "sounds/hit.wav", 70000, 0)]
    printed = subprocess.run([CLI, "diff", str(tmp_path / "a.vfs"), str(src)], capture_output=True, text=True)
    assert printed.returncode == 1
    assert printed.stdout.splitlines() == [f"{s} {p}" for s, p, _, _ in rows]
    assert [(s, p) for s, p, _, _ in corvanta.diff(src, tmp_path / "a.vfs")] == [
        ("D", "maps/level3.map"), ("M", "readme.txt"), ("A", "sounds/hit.wav")]
    with pytest.raises(FileNotFoundError):
        corvanta.diff(tmp_path / "a.vfs", tmp_path / "missing")

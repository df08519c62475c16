#!/usr/bin/env python3
"""End-to-end run of the Windows program under Wine, without a display.

In a fresh Wine prefix and a scratch folder, two scenarios start lumcrest.exe in the
background, wait (bounded) until the files they expect appear, stop it and check what a user
would see: the default task file, the masked copies, the inputs' done-marker names and the
exact bytes on standard output.

  default  no "rules.txt": the program writes the default one and its task masks a log in
           today's folder under C:\\logs on the prefix's real C: drive.
  patterns a task file naming Windows-style patterns: relative and on a mapped drive L:,
           backslashes and slashes mixed, date macros, a wildcard in a folder element,
           Chinese folder and file names, a folder carrying the done marker, and a task whose
           copy cannot be created (its error names the copy's temporary path, cleaned with
           backslashes).
  writing  a log that another program (log_writer.exe, built beside the tests) keeps open,
           sharing read, write and delete, and appends to every 100 ms: it is marked done only
           after that program closed it, and its copy holds every line.
  names    paths of more than 300 characters (a relative input folder, an absolute output
           folder) and names that Win32 would take for devices or trim: "aux.log",
           "con.log", "nul.txt", "trail.", "blank ".
  console  the same program on a terminal: the banner's Chinese text and the status line
           come out right through the console API.

Usage: e2e.py LUMCREST_EXE [--writer LOG_WRITER_EXE] [--workdir DIR] [--keep]
"""

import argparse
import datetime
import functools
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

WAIT_SECONDS = 30
STATUS_WIDTH = 60

DEFAULT_RULES = (
    "# lumcrest 任务配置 | High-Performance Data Masking\n"
    "# 任务名 | 输入路径(支持*和宏) | 输出目录 | 脱敏规则(phone,email,ip,id,secret)\n"
    "日志脱敏 | C:\\logs\\{yyyymmdd}\\*.log | C:\\logs\\masked | phone,email,secret\n"
).encode()

BANNER_RE = re.compile(rb"lumcrest v1\.1\.0 \| " + "高性能日志脱敏".encode() + rb" \| [^\r\n]+\n")
SEPARATOR = b"-" * 50 + b"\n"

# An input with CR LF endings and a final line without a line feed; in every copy its lines
# end with LF alone. A task without rules copies the lines as they are; the phone rule (in the
# default task too, whose other rules find nothing here) masks the number.
LOG_IN = "第一行 plain text\r\n手机 13812345678 已登录\r\nlast line without end".encode()
LOG_COPY = "第一行 plain text\n手机 13812345678 已登录\nlast line without end\n".encode()
LOG_MASKED = "第一行 plain text\n手机 138****5678 已登录\nlast line without end\n".encode()

MARKED_RE = r"\.([01]\d|2[0-3])[0-5]\d[0-5]\d\.maskok"


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


def wine_env(prefix):
    env = dict(os.environ)
    for var in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(var, None)
    env.update(
        WINEPREFIX=prefix,
        WINEDEBUG="-all",
        WINEARCH="win64",
        # No dialogs offering to install .NET or Gecko: nothing may wait for a user.
        WINEDLLOVERRIDES="mscoree,mshtml=",
    )
    return env


def status_chunk(text):
    """The bytes the status printer writes for one status text."""
    return b"\r[Status] " + (text + " " * max(0, STATUS_WIDTH - len(text))).encode()


def parse_stdout(out):
    """Checks the banner and separator, then splits the rest into status texts."""
    m = BANNER_RE.match(out)
    check(m is not None, f"banner line: {out[:120]!r}")
    rest = out[m.end():]
    check(rest.startswith(SEPARATOR), f"separator line: {rest[:60]!r}")
    rest = rest[len(SEPARATOR):]
    check(rest.startswith(b"\r[Status] "), f"status lines begin: {rest[:40]!r}")
    texts = []
    # The program was killed, so the last write may be cut short: check whole ones only.
    chunks = rest.split(b"\r")[1:-1]
    check(chunks, "no complete status line")
    for chunk in chunks:
        text = chunk[len(b"[Status] "):].decode("utf-8").rstrip(" ")
        check(b"\r" + chunk == status_chunk(text), f"status line padding: {chunk!r}")
        texts.append(text)
    return texts


def run_until(exe, cwd, env, done, what):
    """Starts the program in `cwd`, waits until done() holds, stops it; its stdout bytes."""
    out_path = os.path.join(os.path.dirname(cwd), os.path.basename(cwd) + ".stdout")
    with open(out_path, "wb") as out:
        proc = subprocess.Popen(
            ["wine", exe], cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=out,
            stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + WAIT_SECONDS
            while not done():
                check(proc.poll() is None, f"{what}: lumcrest.exe exited ({proc.returncode})")
                check(time.monotonic() < deadline, f"{what}: not done within {WAIT_SECONDS} s")
                time.sleep(0.25)
            # Let the status printer show the final status of the pass at least once.
            time.sleep(1.2)
        finally:
            proc.kill()
            proc.wait()
    with open(out_path, "rb") as f:
        return f.read()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def names(folder):
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def marked(folder, name):
    """The done-marker names of input `name` in `folder`."""
    return [n for n in names(folder) if re.fullmatch(re.escape(name) + MARKED_RE, n)]


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def scenario_default(exe, root, prefix, env, today):
    logs = os.path.join(prefix, "drive_c", "logs")
    day = os.path.join(logs, today.strftime("%Y%m%d"))
    write(os.path.join(day, "app.log"), LOG_IN)
    write(os.path.join(day, "notes.txt"), b"not a log\n")
    work = os.path.join(root, "default")
    os.makedirs(work)
    copy = os.path.join(logs, "masked", "app.log.masked")

    out = run_until(exe, work, env, lambda: os.path.exists(copy) and marked(day, "app.log"),
                    "default task")

    check(read(os.path.join(work, "rules.txt")) == DEFAULT_RULES, "default rules.txt bytes")
    check(read(copy) == LOG_MASKED, f"masked copy: {read(copy)!r}")
    check(names(os.path.join(logs, "masked")) == ["app.log.masked"], "only the copy is written")
    check(len(marked(day, "app.log")) == 1 and "app.log" not in names(day),
          f"input renamed with the done marker: {names(day)}")
    check("notes.txt" in names(day), "a file the pattern does not name is left alone")
    texts = parse_stdout(out)
    check(texts[-1] == "Success [日志脱敏]: app.log Done", f"final status: {texts[-1]!r}")
    check(set(texts) <= {"", "Processing [日志脱敏]: app.log", "Success [日志脱敏]: app.log Done"},
          f"status texts: {texts}")


def scenario_patterns(exe, root, prefix, env, today):
    ymd, y, m = today.strftime("%Y%m%d"), today.strftime("%Y"), today.strftime("%m")
    work = os.path.join(root, "patterns")
    drive_l = os.path.join(root, "drive-l")
    os.makedirs(drive_l)
    os.symlink(drive_l, os.path.join(prefix, "dosdevices", "l:"))

    month = os.path.join(work, "日志", f"{y}-{m}")
    inputs = {  # file -> True when the pattern names it and it must be masked
        os.path.join(month, "服务器1", "a.log"): True,
        os.path.join(month, "服务器2", "订单.log"): True,
        os.path.join(month, "服务器2", "readme.txt"): False,
        os.path.join(month, "服务器.maskok", "c.log"): False,  # the marker in a folder name
        os.path.join(month, "其他", "d.log"): False,
        os.path.join(drive_l, "logs", ymd, "订单1.txt"): True,
        os.path.join(drive_l, "logs", ymd, "订单12.txt"): False,
        os.path.join(work, "blocked-in", "e.log"): False,  # its copy cannot be created
    }
    for path in inputs:
        write(path, LOG_IN)
    write(os.path.join(work, "out", "blocked"), b"a file where a folder should be\n")
    write(os.path.join(work, "rules.txt"), (
        "\ufeff# a comment after a byte-order mark is still a task line and is skipped\r\n"
        "本地 | 日志\\{yyyy}-{mm}/服务器*\\*.log | out\\.\\{yyyymmdd}//masked\\ | none\r\n"
        "mapped | L:/logs\\{yyyymmdd}\\订单?.txt | L:\\copies\\..\\masked | phone\r\n"
        "blocked | blocked-in\\*.log | out/./blocked// | none\r\n").encode())

    copies = {
        os.path.join(work, "out", ymd, "masked", "a.log.masked"): LOG_COPY,
        os.path.join(work, "out", ymd, "masked", "订单.log.masked"): LOG_COPY,
        os.path.join(drive_l, "masked", "订单1.txt.masked"): LOG_MASKED,
    }
    error = ("Error [blocked]: open out\\blocked\\.e.log.mask~: ")

    def done():
        if not all(os.path.exists(c) for c in copies):
            return False
        if not all(marked(os.path.dirname(p), os.path.basename(p)) for p, m in inputs.items()
                   if m):
            return False
        # The last task's outcome ends every pass and stays until the next one.
        return error.encode() in read(work + ".stdout")

    out = run_until(exe, work, env, done, "pattern tasks")

    for c, want in copies.items():
        check(read(c) == want, f"masked copy {c}: {read(c)!r}")
    check(names(os.path.join(work, "out", ymd, "masked")) == ["a.log.masked", "订单.log.masked"],
          "copies of the relative task")
    check(names(os.path.join(drive_l, "masked")) == ["订单1.txt.masked"], "copies on drive L:")
    for path, must in inputs.items():
        folder, name = os.path.split(path)
        if must:
            check(name not in names(folder) and len(marked(folder, name)) == 1,
                  f"{name} renamed with the done marker: {names(folder)}")
        else:
            check(name in names(folder) and not marked(folder, name), f"{path} left alone")
    check(not os.path.exists(os.path.join(work, "blocked-in", "e.log.masked")),
          "no copy beside the input that failed")

    texts = parse_stdout(out)
    check(texts[-1].startswith(error) and len(texts[-1]) > len(error),
          f"final status names the cleaned copy path and the system's reason: {texts[-1]!r}")
    check("\r" not in texts[-1] and "\n" not in texts[-1], "reason without a line break")


def scenario_writing(exe, root, prefix, env, today, writer_exe):
    work = os.path.join(root, "writing")
    logs = os.path.join(work, "logs")
    write(os.path.join(logs, "app.log"), b"")
    write(os.path.join(work, "rules.txt"), "app | logs\\*.log | out | phone\r\n".encode())
    lines = 60
    writer = subprocess.Popen(
        ["wine", writer_exe, "logs\\app.log", str(lines), "100"], cwd=work, env=env,
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        # The service starts once the writer is at work, so its first pass finds it writing.
        deadline = time.monotonic() + WAIT_SECONDS
        while not read(os.path.join(logs, "app.log")):
            check(writer.poll() is None, f"log_writer.exe exited ({writer.returncode})")
            check(time.monotonic() < deadline, "log_writer.exe wrote nothing")
            time.sleep(0.05)
        copy = os.path.join(work, "out", "app.log.masked")
        out = run_until(exe, work, env, lambda: marked(logs, "app.log"), "log being written")
        check(writer.wait(timeout=WAIT_SECONDS) == 0, f"log_writer.exe failed ({writer.returncode})")
    finally:
        if writer.poll() is None:
            writer.kill()
            writer.wait()

    written = b"".join(b"line %02d phone 13812345678\n" % i for i in range(lines))
    check(read(copy) == written.replace(b"13812345678", b"138****5678"),
          f"the copy holds every line, masked: {read(copy)!r}")
    check(names(os.path.join(work, "out")) == ["app.log.masked"], "only the copy is written")
    done = marked(logs, "app.log")
    check(len(done) == 1 and names(logs) == done, f"marked done once: {names(logs)}")
    check(read(os.path.join(logs, done[0])) == written, "nothing written after the marking")
    texts = parse_stdout(out)
    busy = [t for t in texts if t.startswith("Error [app]: ")]
    check(busy and all(t == "Error [app]: mask logs\\app.log: still being written; masked again "
                           "on a later pass" for t in busy), f"status while written: {texts}")
    check(texts[-1] == "Success [app]: app.log Done", f"final status: {texts[-1]!r}")


def scenario_names(exe, root, prefix, env, today):
    work = os.path.join(root, "names")
    folder = "d" * 150 + "\\" + "e" * 150
    out = "o" * 150 + "\\" + "p" * 150
    # Z: is the Linux root in a Wine prefix: an absolute path of more than 300 characters.
    out_abs = "Z:" + os.path.join(work, out).replace("/", "\\")
    inputs = ["f" * 200 + ".log", "aux.log", "con.log", "nul.txt", "trail.", "blank "]
    in_dir = os.path.join(work, *folder.split("\\"))
    out_dir = os.path.join(work, *out.split("\\"))
    for name in inputs:
        write(os.path.join(in_dir, name), LOG_IN)
    write(os.path.join(work, "rules.txt"),
          f"long | {folder}\\* | {out_abs} | phone\n".encode())

    def done():
        return all(marked(in_dir, n) for n in inputs) and len(names(out_dir)) == len(inputs)

    stdout = run_until(exe, work, env, done, "long paths and odd names")
    check(names(out_dir) == sorted(n + ".masked" for n in inputs), f"copies: {names(out_dir)}")
    for name in inputs:
        check(read(os.path.join(out_dir, name + ".masked")) == LOG_MASKED, f"copy of {name!r}")
        check(name not in names(in_dir) and len(marked(in_dir, name)) == 1,
              f"{name!r} renamed with the done marker: {names(in_dir)}")
    texts = parse_stdout(stdout)
    check(not any(t.startswith("Error") for t in texts), f"no error: {texts}")
    check(texts[-1].startswith("Success [long]: "), f"final status: {texts[-1]!r}")


def scenario_console(exe, root, prefix, env, today):
    """On a console (a terminal, here a pseudo-terminal made by script(1)) the program writes
    UTF-16 through the console API; what reaches the terminal must be the same text."""
    work = os.path.join(root, "console")
    os.makedirs(work)
    typescript = os.path.join(root, "console.typescript")
    # script(1) runs the command on a new terminal and copies everything it shows to a file.
    subprocess.run(
        ["timeout", "-s", "KILL", "5", "script", "-qfec", f"wine '{exe}'", typescript],
        cwd=work, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL)
    shown = read(typescript)
    # The console adds cursor and line-clearing escapes of its own; the texts stay whole.
    check("lumcrest v1.1.0 | 高性能日志脱敏 | ".encode() in shown, f"banner on the console: "
          f"{shown[:200]!r}")
    check(shown.count(b"\r[Status] ") >= 2, "status line rewritten in place on the console")
    check(b"Scanning logs... Waiting for new files." in shown, "status text on the console")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("exe")
    ap.add_argument("--writer", default=None,
                    help="log_writer.exe (default: tests/log_writer.exe beside LUMCREST_EXE)")
    ap.add_argument("--workdir", default=None, help="where the scratch folder is made")
    ap.add_argument("--keep", action="store_true", help="keep the scratch folder")
    args = ap.parse_args()
    exe = os.path.abspath(args.exe)
    writer_exe = os.path.abspath(
        args.writer or os.path.join(os.path.dirname(exe), "tests", "log_writer.exe"))

    root = os.path.abspath(tempfile.mkdtemp(prefix="lumcrest-e2e-", dir=args.workdir))
    prefix = os.path.join(root, "wineprefix")
    env = wine_env(prefix)
    passed = failed = 0
    try:
        started = time.monotonic()
        subprocess.run(["wineboot", "-i"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300,
                       check=True)
        print(f"e2e: fresh Wine prefix in {time.monotonic() - started:.1f} s", flush=True)
        for scenario in (scenario_default, scenario_patterns,
                         functools.partial(scenario_writing, writer_exe=writer_exe),
                         scenario_names, scenario_console):
            name = getattr(scenario, "func", scenario).__name__
            today = datetime.date.today()
            started = time.monotonic()
            try:
                scenario(exe, root, prefix, env, today)
            except Failure as e:
                if datetime.date.today() != today:
                    print(f"e2e: note: the date changed during {name}")
                print(f"e2e: FAIL {name}: {e}", flush=True)
                failed += 1
            else:
                print(f"e2e: ok   {name} ({time.monotonic() - started:.1f} s)",
                      flush=True)
                passed += 1
    finally:
        subprocess.run(["wineserver", "-k"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if args.keep or failed:
            print(f"e2e: scratch folder kept: {root}")
        else:
            shutil.rmtree(root, ignore_errors=True)
    print(f"e2e: {passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

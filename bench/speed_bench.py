#!/usr/bin/python3
"""Speed against tesseract, side by side in one run.

Renders the documents bench's receipts and forms (and with --pages the page
bench's eight A4 pages) and, for each set, times one `lexiren --img-dir`
against one `tesseract LIST - -l eng` (OMP_THREAD_LIMIT=1), the runs taking
turns, --repeat times; it prints each one's median wall and CPU time, the
system time's share of the CPU, the peak memory, and the ratios to
tesseract. With --before BUILD, that build's lexiren takes its turn too:
before and after in one run, on the same images. With --machine, it also
reads each set with the whole machine: `lexiren-shard` over one folder per
core against GNU parallel running one tesseract per core. With --load, all
of it runs again with one busy process per core. With --one-core, each
engine also reads each batch held to one core (taskset): the CPU a page
costs without the threads' own overhead, and without the lower clock a
processor may run at with every core busy.

usage: speed_bench.py BUILD [--before BUILD] [--receipts N] [--forms N]
                      [--pages] [--repeat R] [--machine] [--load] [--one-core]
                      [--keep DIR]
"""

import argparse, multiprocessing, os, random, shutil, statistics, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from documents_bench import busy, make_sets  # noqa: E402

IMAGE_EXTENSIONS = (".png", ".jpg")


def run(cmd, env=None):
    """Wall seconds, user and system CPU seconds (waited-for children
    included) and peak RSS (KiB) of one command."""
    start = time.perf_counter()
    with tempfile.TemporaryFile() as err:
        process = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=err, env=env)
        _, status, usage = os.wait4(process.pid, 0)
        wall = time.perf_counter() - start
        if os.waitstatus_to_exitcode(status) != 0:
            err.seek(0)
            sys.exit(f"{cmd[0]} failed: {err.read().decode(errors='replace')[:500]}")
    return wall, usage.ru_utime, usage.ru_stime, usage.ru_maxrss


def render_pages(folder, seed):
    from page_bench import make_pages

    os.makedirs(folder, exist_ok=True)
    for name, build in make_pages(random.Random(seed)).items():
        page = build()
        extension = "jpg" if name == "scanned" else "png"
        page.image.save(os.path.join(folder, f"{name}.{extension}"), **({"quality": 80} if extension == "jpg" else {}))


def images_in(folder):
    return sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(IMAGE_EXTENSIONS))


def batch_commands(builds, folder, work, code_files):
    """Each engine's command for one batch over the folder."""
    listing = os.path.join(work, os.path.basename(folder) + ".list")
    with open(listing, "w") as f:
        f.write("".join(p + "\n" for p in images_in(folder)))
    commands = {}
    for label, build in builds.items():
        out = os.path.join(work, f"out-{label}-{os.path.basename(folder)}")
        os.makedirs(out, exist_ok=True)
        code = open(code_files[label]).read().strip()
        commands[label] = [os.path.join(build, "bin", "lexiren"), "--code", code, "--img-dir", folder, "--output-dir", out]
    commands["tesseract"] = ["tesseract", listing, "-", "-l", "eng"]
    return commands


def one_core_commands(builds, folder, work, code_files):
    """The batch commands, each held to the same one core."""
    return {label: ["taskset", "-c", "0"] + cmd for label, cmd in batch_commands(builds, folder, work, code_files).items()}


def machine_commands(builds, folder, work, code_files, cores):
    """Each engine's command for the whole machine: a tree of one folder per
    core for lexiren-shard, and one tesseract per image, a core each."""
    tree = os.path.join(work, "shards-" + os.path.basename(folder))
    if not os.path.isdir(tree):
        images = images_in(folder)
        for i, image in enumerate(images):
            shard = os.path.join(tree, f"shard{i % cores:02d}")
            os.makedirs(shard, exist_ok=True)
            os.symlink(image, os.path.join(shard, os.path.basename(image)))
    commands = {}
    for label, build in builds.items():
        out = os.path.join(work, f"machine-{label}-{os.path.basename(folder)}")
        shutil.rmtree(out, ignore_errors=True)
        commands[label] = [os.path.join(build, "bin", "lexiren-shard"), "--code-file", code_files[label], tree, out]
    commands["tesseract"] = ["parallel", "--will-cite", "-j", str(cores), "tesseract", "{}", "-", "-l", "eng", ":::"] + images_in(folder)
    return commands


def measure(commands, repeat, env):
    """Each engine's runs, taking turns: the medians of wall, CPU, system
    share and peak memory."""
    runs = {label: [] for label in commands}
    for _ in range(repeat):
        for label, cmd in commands.items():
            if "lexiren-shard" in cmd[0]:
                shutil.rmtree(cmd[-1], ignore_errors=True)
            runs[label].append(run(cmd, env=env))
    medians = {}
    for label, measured in runs.items():
        wall = statistics.median(r[0] for r in measured)
        cpu = statistics.median(r[1] + r[2] for r in measured)
        system = statistics.median(r[2] / max(r[1] + r[2], 1e-9) for r in measured)
        peak = max(r[3] for r in measured) / 1024
        medians[label] = (wall, cpu, system, peak)
    return medians


def report(title, rows):
    print(title)
    print(f"  {'set':10} {'engine':10} | {'wall s':>7} {'CPU s':>7} {'sys':>5} {'MB':>6} | {'wall/tess':>9} {'CPU/tess':>8}")
    for name, medians in rows.items():
        tw, tc, _, _ = medians["tesseract"]
        for label, (wall, cpu, system, peak) in medians.items():
            ratios = f"{wall / tw:9.2f} {cpu / tc:8.2f}" if label != "tesseract" else f"{'':9} {'':8}"
            print(f"  {name:10} {label:10} | {wall:7.2f} {cpu:7.2f} {100 * system:4.1f}% {peak:6.0f} | {ratios}")
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--before", help="another build, timed in turn with BUILD")
    parser.add_argument("--receipts", type=int, default=10)
    parser.add_argument("--forms", type=int, default=10)
    parser.add_argument("--pages", action="store_true", help="also the page bench's eight A4 pages")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--machine", action="store_true", help="also the whole machine: shards against parallel")
    parser.add_argument("--load", action="store_true", help="all again with one busy process per core")
    parser.add_argument("--one-core", action="store_true", help="also each batch held to one core")
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--keep")
    args = parser.parse_args()
    for tool in ("tesseract",) + (("parallel",) if args.machine else ()) + (("taskset",) if args.one_core else ()):
        if not shutil.which(tool):
            sys.exit(f"{tool} not found: apt-get install tesseract-ocr parallel")
    builds = {"before": args.before} if args.before else {}
    builds["lexiren"] = args.build
    work = args.keep or tempfile.mkdtemp(prefix="lexiren-speed-")
    os.makedirs(work, exist_ok=True)
    code_files = {label: os.path.join(build, "etc/lexiren/access-code") for label, build in builds.items()}
    sets = []
    if not os.path.isdir(os.path.join(work, "forms")):
        make_sets(work, args.receipts, args.forms, random.Random(args.seed))
    sets += [os.path.join(work, "receipts"), os.path.join(work, "forms")]
    if args.pages:
        if not os.path.isdir(os.path.join(work, "pages")):
            render_pages(os.path.join(work, "pages"), 5)
        sets.append(os.path.join(work, "pages"))
    cores = os.cpu_count() or 1
    print(f"{cores} cores; {' '.join(f'{label} = {build}' for label, build in builds.items())}; "
          f"medians of {args.repeat} runs taking turns")
    env = dict(os.environ, OMP_THREAD_LIMIT="1")

    def everything(title):
        rows = {os.path.basename(s): measure(batch_commands(builds, s, work, code_files), args.repeat, env) for s in sets}
        report(f"{title}: one batch", rows)
        if args.one_core:
            rows = {os.path.basename(s): measure(one_core_commands(builds, s, work, code_files), args.repeat, env)
                    for s in sets}
            report(f"{title}: one batch on one core", rows)
        if args.machine:
            rows = {os.path.basename(s): measure(machine_commands(builds, s, work, code_files, cores), args.repeat, env)
                    for s in sets}
            report(f"{title}: the whole machine ({cores} jobs)", rows)

    everything("quiet")
    if args.load:
        workers = [multiprocessing.Process(target=busy, daemon=True) for _ in range(cores)]
        for w in workers:
            w.start()
        try:
            everything(f"with {cores} busy processes")
        finally:
            for w in workers:
                w.terminate()
    if not args.keep:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()

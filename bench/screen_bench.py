#!/usr/bin/python3
"""Screens as people capture them, rendered at run time by headless
Chromium from pages this bench writes itself, filled with real text
(Debian's licence texts, fortunes, the output of real commands): a
documentation page with a sidebar, a code block and a table; a chat; a mail
inbox; a settings dialog; a spreadsheet; a terminal of command output in
monospace on a dark background; and crops of one element, such as a wide,
short code block. Light, dark and sepia themes, at 1280 x 800 and 1920 x
1080, some at device scale 2.

The truth comes from the browser's own layout, not from OCR: every word's
box, as the page's script measures it, grouped into one line per visual
line of each block. Each screen is read with one `lexiren --img-dir` and
with `tesseract IMG - -l eng` (OMP_THREAD_LIMIT=1); it prints per kind of
screen both engines' order-free error (each true line against its closest
stretch of the output; spaces folded to one), mean and median, the screens
lexiren read as nothing, and the times.

With --chinese, the screens are filled with simplified Chinese instead: the
zh_CN message translations that Debian's packages install under
/usr/share/locale (written by the translation teams), read by tesseract with
chi_sim, and scored with spaces ignored. Terminals and code crops, which
hold English command output, are left out.

usage: bench/screen_bench.py BUILD_DIR [--seed S] [--keep DIR] [--kinds K,...] [--chinese]
Needs chromium, python3-numpy, fonts-dejavu-core, fonts-liberation2,
fortunes-min and tesseract-ocr; with --chinese, fonts-noto-cjk and
tesseract-ocr-chi-sim.
"""
import argparse, html, json, os, random, re, shutil, statistics, subprocess, sys, tempfile, time

from page_bench import fortunes, order_free_error, translated_pieces, words_of

LICENCES = "/usr/share/common-licenses"
THEMES = {
    "light": {"bg": "#ffffff", "fg": "#1f2328", "muted": "#59636e", "panel": "#f6f8fa", "code_bg": "#f6f8fa",
              "code_fg": "#1f2328", "accent": "#0969da", "line": "#d1d9e0"},
    "dark": {"bg": "#0d1117", "fg": "#e6edf3", "muted": "#9198a1", "panel": "#151b23", "code_bg": "#161b22",
             "code_fg": "#e6edf3", "accent": "#4493f8", "line": "#3d444d"},
    "sepia": {"bg": "#f4ecd8", "fg": "#5b4636", "muted": "#7d6a58", "panel": "#ebe0c8", "code_bg": "#e9dfc7",
              "code_fg": "#433422", "accent": "#8a4b08", "line": "#cbbd9c"},
}
SANS = "'DejaVu Sans', 'Liberation Sans', 'Noto Sans CJK SC', sans-serif"
MONO = "'DejaVu Sans Mono', 'Liberation Mono', monospace"

# Each word's box, grouped into lines per block (the nearest ancestor that is
# not inline): what a reader sees as one line. Only words wholly on the
# screen count. The result goes into the page, for --dump-dom.
TRUTH_SCRIPT = """
<script>
(function () {
  const W = %(width)d, H = %(height)d;
  function blockOf(el) {
    while (el && getComputedStyle(el).display.startsWith('inline')) el = el.parentElement;
    return el;
  }
  const ids = new Map();
  const words = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  while (walker.nextNode()) {
    const node = walker.currentNode;
    if (node.parentElement.closest('script,style')) continue;
    const block = blockOf(node.parentElement);
    if (!ids.has(block)) ids.set(block, ids.size);
    // A Chinese character is a word of its own: a run of them wraps.
    const re = /[\\u3000-\\u303f\\u4e00-\\u9fff\\uff00-\\uffef]|[^\\s\\u3000-\\u303f\\u4e00-\\u9fff\\uff00-\\uffef]+/g;
    let m;
    while ((m = re.exec(node.textContent))) {
      const range = document.createRange();
      range.setStart(node, m.index);
      range.setEnd(node, m.index + m[0].length);
      const r = range.getClientRects()[0];
      if (!r || r.width == 0 || r.top < 0 || r.bottom > H || r.left < 0 || r.right > W) continue;
      words.push({b: ids.get(block), x: r.left, y: (r.top + r.bottom) / 2, h: r.height, t: m[0]});
    }
  }
  words.sort((a, b) => a.b - b.b || a.y - b.y || a.x - b.x);
  const lines = [];
  for (const w of words) {
    const last = lines[lines.length - 1];
    if (last && last.b == w.b && Math.abs(last.y - w.y) < w.h / 2) last.words.push(w);
    else lines.push({b: w.b, y: w.y, words: [w]});
  }
  const text = lines.map(l => l.words.sort((a, b) => a.x - b.x).map(w => w.t).join(' '));
  const out = document.createElement('script');
  out.type = 'application/json';
  out.id = 'truth';
  out.textContent = JSON.stringify(text);
  document.body.appendChild(out);
})();
</script>
"""


def page(width, height, theme, body, style=""):
    t = THEMES[theme]
    return f"""<!DOCTYPE html><html><head><meta charset="utf-8"><style>
html, body {{ margin: 0; width: {width}px; height: {height}px; overflow: hidden; background: {t['bg']};
  color: {t['fg']}; font: 14px/1.45 {SANS}; }}
pre, code {{ font-family: {MONO}; }}
pre {{ background: {t['code_bg']}; color: {t['code_fg']}; padding: 10px 14px; border-radius: 6px; font-size: 13px;
  line-height: 1.4; margin: 10px 0; white-space: pre; overflow: hidden; }}
a {{ color: {t['accent']}; text-decoration: none; }}
.muted {{ color: {t['muted']}; }}
table {{ border-collapse: collapse; }}
td, th {{ border: 1px solid {t['line']}; padding: 3px 8px; text-align: left; }}
{style}
</style></head><body>{body}{TRUTH_SCRIPT % {'width': width, 'height': height}}</body></html>"""


class Text:
    """Words and sentences of real text, taken in turn."""

    def __init__(self, rng):
        self.rng = rng
        self.words = []
        for name in ("GPL-3", "Apache-2.0", "LGPL-2.1", "MPL-2.0", "Artistic"):
            path = os.path.join(LICENCES, name)
            if os.path.exists(path):
                self.words += [w for w in words_of(path) if re.fullmatch(r"[\w.,;:()'\"/-]+", w)]
        self.sayings = fortunes()

    def words_from(self, count):
        start = self.rng.randrange(len(self.words) - count)
        return " ".join(self.words[start:start + count])

    def saying(self):
        return self.rng.choice(self.sayings)

    def title(self, count=3):
        return " ".join(w.capitalize() for w in self.words_from(count).split())


class ChineseText:
    """Simplified Chinese of the same shapes: the zh_CN translations'
    messages, cut at line breaks and format directives, where they are
    mostly Chinese characters."""

    CJK = re.compile(r"[\u4e00-\u9fff]")

    def __init__(self, rng):
        self.rng = rng
        pieces = set()
        for piece in translated_pieces("zh_CN"):
            piece = " ".join(piece.split())
            if len(piece) >= 2 and len(self.CJK.findall(piece)) >= 0.7 * len(piece) and \
                    not re.search(r"[%\\@_&]", piece):
                pieces.add(piece)
        self.pieces = sorted(pieces)
        if len(self.pieces) < 500:
            sys.exit("not enough zh_CN translations under /usr/share/locale")
        self.short = [p for p in self.pieces if len(p) <= 8]
        self.sentences = [p for p in self.pieces if 10 <= len(p) <= 60]

    def words_from(self, count):
        """About two characters for each English word asked for."""
        text = ""
        while len(text) < 2 * count:
            text += self.rng.choice(self.sentences if count > 4 else self.short)
        return text

    def saying(self):
        return self.rng.choice(self.sentences)

    def title(self, count=3):
        return self.rng.choice(self.short)


def command_output():
    """Lines of real command output, as a terminal shows them."""
    outputs = []
    for command in (["ls", "-l", "/usr/bin"], ["df", "-h"], ["ls", "-la", "/etc"], ["dpkg", "-l"],
                    ["ps", "aux"], ["cat", "/etc/os-release"]):
        try:
            text = subprocess.run(command, capture_output=True, text=True, timeout=10).stdout
        except (OSError, subprocess.SubprocessError):
            continue
        if text:
            outputs.append((" ".join(command), [line.expandtabs() for line in text.splitlines()]))
    return outputs


CODE = [">>> 4**3  # the cube of 4 is 64, not 65!", "64", ">>> [n ** 3 for n in range(1, 6)]",
        "[1, 8, 27, 64, 125]", "$ ls -l /usr/lib/x86_64-linux-gnu | wc -l", "2317",
        "def parse(line: str) -> dict[str, int]:", "    key, _, value = line.partition('=')",
        "    return {key.strip(): int(value or 0)}", "if (count > 10 && flags & O_RDONLY) { return -1; }",
        "for (int i = 0; i < n; ++i) total += values[i];", "git log --oneline --graph | head -n 20"]


def docs(rng, text, width, height, theme):
    nav = "".join(f'<div style="padding:3px 0"><a href="#">{html.escape(text.title(2))}</a></div>' for _ in range(18))
    paragraphs = [f"<p>{html.escape(text.words_from(rng.randint(40, 80)))}</p>" for _ in range(3)]
    code = "\n".join(html.escape(line) for line in rng.sample(CODE, 6))
    rows = "".join("<tr>" + "".join(f"<td>{html.escape(text.words_from(rng.randint(1, 3)))}</td>" for _ in range(3)) +
                   "</tr>" for _ in range(5))
    body = f"""<div style="display:flex">
<div style="width:230px; padding:16px; border-right:1px solid {THEMES[theme]['line']}; font-size:13px">
<div style="font-weight:bold; margin-bottom:8px">{html.escape(text.title(2))}</div>{nav}</div>
<div style="flex:1; padding:16px 32px; max-width:900px">
<h1 style="font-size:26px; margin:4px 0 10px">{html.escape(text.title(4))}</h1>
{"".join(paragraphs[:2])}<pre>{code}</pre>
<h2 style="font-size:19px">{html.escape(text.title(3))}</h2>
<table><tr><th>Name</th><th>Value</th><th>Notes</th></tr>{rows}</table>{paragraphs[2]}
</div></div>"""
    return page(width, height, theme, body)


def chat(rng, text, width, height, theme):
    people = ["Alice Chen", "Bob Martin", "Chandra Rao", "Dmitri Ivanov", "Eva Novak"]
    t = THEMES[theme]
    messages = ""
    for i in range(14):
        who = rng.choice(people)
        messages += (f'<div style="margin:8px 0; max-width:560px; {"margin-left:auto;" if i % 3 == 2 else ""}">'
                     f'<div class="muted" style="font-size:12px">{who} &nbsp; {rng.randint(8, 18)}:{rng.randint(0, 59):02d}</div>'
                     f'<div style="background:{t["panel"]}; border-radius:10px; padding:6px 10px">'
                     f'{html.escape(text.saying())}</div></div>')
    side = "".join(f'<div style="padding:6px 0">{p}<div class="muted" style="font-size:12px">'
                   f'{html.escape(text.words_from(4))}</div></div>' for p in people)
    body = (f'<div style="display:flex"><div style="width:260px; padding:12px; background:{t["panel"]}">{side}</div>'
            f'<div style="flex:1; padding:12px 24px">{messages}</div></div>')
    return page(width, height, theme, body)


def mail(rng, text, width, height, theme):
    rows = ""
    for _ in range(26):
        rows += (f'<tr><td style="width:180px">{html.escape(text.title(2))}</td>'
                 f'<td><b>{html.escape(text.words_from(rng.randint(3, 7)))}</b> '
                 f'<span class="muted">- {html.escape(text.words_from(rng.randint(6, 12)))}</span></td>'
                 f'<td style="width:90px">{rng.choice(["Mon", "Tue", "Wed", "Thu", "Fri"])} {rng.randint(1, 28)}</td></tr>')
    folders = "".join(f'<div style="padding:4px 0">{f} <span class="muted">{rng.randint(0, 400)}</span></div>'
                      for f in ("Inbox", "Starred", "Sent", "Drafts", "Archive", "Spam", "Trash"))
    body = (f'<div style="display:flex; font-size:13px"><div style="width:170px; padding:14px">{folders}</div>'
            f'<div style="flex:1; padding:8px"><table style="width:100%" class="mail">{rows}</table></div></div>')
    return page(width, height, theme, body, "table.mail td { border: none; border-bottom: 1px solid %s; padding: 5px 8px; }"
                % THEMES[theme]["line"])


def settings(rng, text, width, height, theme):
    t = THEMES[theme]
    rows = ""
    for _ in range(16):
        value = rng.choice([text.words_from(rng.randint(1, 3)), str(rng.randint(1, 9999)), "On", "Off",
                            f"{rng.randint(1, 99)} %", "Automatic"])
        rows += (f'<div style="display:flex; padding:7px 0; border-bottom:1px solid {t["line"]}">'
                 f'<div style="width:280px">{html.escape(text.title(rng.randint(1, 3)))} :</div>'
                 f'<div style="border:1px solid {t["line"]}; border-radius:4px; padding:1px 8px; min-width:160px">'
                 f'{html.escape(value)}</div></div>')
    body = (f'<div style="margin:40px auto; width:720px; padding:20px 28px; background:{t["panel"]}; border-radius:8px">'
            f'<div style="font-size:20px; margin-bottom:10px">{html.escape(text.title(2))}</div>{rows}'
            f'<div style="margin-top:14px"><span style="border:1px solid {t["line"]}; padding:4px 14px">Cancel</span> '
            f'<span style="border:1px solid {t["line"]}; padding:4px 14px">Apply</span></div></div>')
    return page(width, height, theme, body)


def spreadsheet(rng, text, width, height, theme):
    columns = 9
    header = "<tr><th></th>" + "".join(f"<th>{chr(65 + c)}</th>" for c in range(columns)) + "</tr>"
    rows = ""
    for r in range(1, 31):
        cells = [html.escape(text.title(1))] + [
            rng.choice([f"{rng.uniform(0, 9999):.2f}", str(rng.randint(0, 500)), f"{rng.randint(1, 99)}%",
                        f"2026-{rng.randint(1, 12):02d}-{rng.randint(1, 28):02d}"]) for _ in range(columns - 1)]
        rows += f"<tr><th>{r}</th>" + "".join(f"<td>{c}</td>" for c in cells) + "</tr>"
    body = f'<table style="font-size:12px; margin:6px">{header}{rows}</table>'
    return page(width, height, theme, body, "td, th { padding: 1px 10px; }")


def terminal(rng, outputs, width, height, theme):
    prompt = "user@host:~$ "
    lines = []
    for command, output in rng.sample(outputs, min(3, len(outputs))):
        lines.append(prompt + command)
        lines += output[:rng.randint(8, 30)]
    body = f"<pre>{html.escape(chr(10).join(lines))}</pre>"
    fg = {"light": "#1f2328", "dark": "#d0d0d0", "sepia": "#433422"}[theme]
    bg = {"light": "#ffffff", "dark": "#1e1e1e", "sepia": "#f4ecd8"}[theme]
    return page(width, height, theme, body, f"pre {{ margin: 0; border-radius: 0; background: {bg}; color: {fg};"
                f" font-size: 14px; line-height: 1.25; height: {height}px; padding: 6px; }}")


def crop(rng, text, width, height, theme):
    code = "\n".join(html.escape(line) for line in rng.sample(CODE, 3))
    return page(width, height, theme, f"<pre style='margin:0; border-radius:0; height:{height}px'>{code}</pre>")


KINDS = {"docs": docs, "chat": chat, "mail": mail, "settings": settings, "spreadsheet": spreadsheet,
         "terminal": terminal, "crop": crop}
SIZES = [(1280, 800, 1), (1920, 1080, 1), (1280, 800, 2)]


def chromium(*arguments):
    command = ["chromium", "--headless=new", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
               "--disable-dev-shm-usage", *arguments]
    return subprocess.run(command, capture_output=True, text=True, timeout=120)


def render(html_path, png_path, width, height, scale):
    """The screenshot, and the truth lines from the same layout."""
    url = "file://" + html_path
    shot = chromium(f"--window-size={width},{height}", f"--force-device-scale-factor={scale}",
                    f"--screenshot={png_path}", url)
    if not os.path.exists(png_path):
        sys.exit(f"chromium made no screenshot of {html_path}: {shot.stderr[-500:]}")
    dom = chromium(f"--window-size={width},{height}", "--dump-dom", url).stdout
    found = re.search(r'<script type="application/json" id="truth">(.*?)</script>', dom, re.S)
    if not found:
        sys.exit(f"no truth in the page {html_path}")
    return json.loads(found.group(1))


def make_screens(folder, rng, kinds, chinese):
    text, outputs = (ChineseText(rng) if chinese else Text(rng)), command_output()
    screens = []
    for kind in kinds:
        for i, theme in enumerate(("light", "dark", "sepia", "dark")):
            if kind == "crop":
                width, height, scale = rng.choice([(1201, 104), (900, 90), (1400, 120), (760, 80)]) + (1,)
            else:
                width, height, scale = SIZES[i % len(SIZES)]
            make = KINDS[kind]
            source = make(rng, outputs if kind == "terminal" else text, width, height, theme)
            name = ("zh-" if chinese else "") + f"{kind}-{i}-{theme}-{width}x{height}{'@2' if scale == 2 else ''}"
            html_path = os.path.join(folder, "html", name + ".html")
            with open(html_path, "w") as f:
                f.write(source)
            png_path = os.path.join(folder, "screens", name + ".png")
            lines = render(html_path, png_path, width, height, scale)
            with open(os.path.join(folder, "screens", name + ".truth.txt"), "w") as f:
                f.write("\n".join(lines) + "\n")
            screens.append((kind, name, lines))
    return screens


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--seed", type=int, default=35)
    parser.add_argument("--keep")
    parser.add_argument("--kinds")
    parser.add_argument("--chinese", action="store_true")
    args = parser.parse_args()
    kinds = (args.kinds or ",".join(k for k in KINDS if not (args.chinese and k in ("terminal", "crop")))).split(",")
    if not shutil.which("chromium"):
        sys.exit("needs Debian's chromium (apt-get install chromium)")
    build = os.path.abspath(args.build)
    binary = os.path.join(build, "bin", "lexiren")
    with open(os.path.join(build, "etc/lexiren/access-code")) as f:
        code = f.read().strip()
    work = args.keep or tempfile.mkdtemp(prefix="lexiren-screens-")
    for sub in ("html", "screens", "out"):
        os.makedirs(os.path.join(work, sub), exist_ok=True)
    rng = random.Random(args.seed)
    screens = make_screens(work, rng, kinds, args.chinese)
    language = "chi_sim" if args.chinese else "eng"
    start = time.perf_counter()
    subprocess.run([binary, "--code", code, "--img-dir", os.path.join(work, "screens"), "--output-dir",
                    os.path.join(work, "out")], check=True, stdout=subprocess.DEVNULL)
    lexiren_seconds = time.perf_counter() - start
    env = dict(os.environ, OMP_THREAD_LIMIT="1")
    tesseract_seconds = 0.0
    per_kind = {}
    for kind, name, lines in screens:
        with open(os.path.join(work, "out", name + ".png.json")) as f:
            lexiren_text = json.load(f)["texts"]
        start = time.perf_counter()
        tesseract_text = subprocess.run(["tesseract", os.path.join(work, "screens", name + ".png"), "-", "-l", language],
                                        capture_output=True, text=True, env=env).stdout
        tesseract_seconds += time.perf_counter() - start
        if args.chinese:  # Chinese is written without spaces; engines put them anywhere
            lines = ["".join(line.split()) for line in lines]
            lexiren_text, tesseract_text = ("".join(t.split()) for t in (lexiren_text, tesseract_text))
        le, n = order_free_error(lines, lexiren_text)
        te, _ = order_free_error(lines, tesseract_text)
        per_kind.setdefault(kind, []).append((name, le / max(n, 1), te / max(n, 1), not lexiren_text.strip()))
    print(f"{'screens':12} {'n':>3} | {'lexiren mean':>12} {'median':>7} | {'tesseract mean':>14} {'median':>7} | nothing read")
    everything = []
    for kind, rows in per_kind.items():
        everything += rows
        lex, tes = [r[1] for r in rows], [r[2] for r in rows]
        print(f"{kind:12} {len(rows):3} | {statistics.mean(lex):12.3f} {statistics.median(lex):7.3f} | "
              f"{statistics.mean(tes):14.3f} {statistics.median(tes):7.3f} | {sum(r[3] for r in rows)}")
    lex, tes = [r[1] for r in everything], [r[2] for r in everything]
    print(f"{'all':12} {len(everything):3} | {statistics.mean(lex):12.3f} {statistics.median(lex):7.3f} | "
          f"{statistics.mean(tes):14.3f} {statistics.median(tes):7.3f} | {sum(r[3] for r in everything)}")
    print(f"time per screen: lexiren {lexiren_seconds / len(everything):.2f} s (one --img-dir), "
          f"tesseract {tesseract_seconds / len(everything):.2f} s")
    print("worst for lexiren:")
    for name, le, te, _ in sorted(everything, key=lambda r: -r[1])[:6]:
        print(f"  {name:40} {le:.3f} (tesseract {te:.3f})")
    if not args.keep:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()

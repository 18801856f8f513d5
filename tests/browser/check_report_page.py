#!/usr/bin/env python3
"""kelvane-tune --report's page opened in headless Chromium, as a person opens it.

    check_report_page.py KELVANE_TUNE SOURCE_DIR

Writes the report of the shipped example into a temporary folder, then loads
  - the page itself: Chromium's log must hold no console message (the page
    has no script, so any message is an error: a blocked resource, bad markup
    Chromium complains about);
  - a copy of it with a check script at the top of its head, which waits for
    the load event and writes into the DOM, for every image, its natural and
    rendered size, and every error event (a picture that did not load).
Every image must be shown at its size: its natural size is the size its
width and height attributes give, and it is rendered at that size.
Exits 77 (skipped) without Chromium, 1 on a failed check, 0 when all hold.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIPPED = 77
FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--enable-logging=stderr", "--v=0", "--virtual-time-budget=10000", "--window-size=1400,1000"]
CHECK = """<script>
window.kelvaneErrors = [];
window.addEventListener("error", function (event) {
  var target = event.target && event.target.src ? event.target.src : event.message;
  window.kelvaneErrors.push(String(target));
}, true);
window.addEventListener("load", function () {
  var images = Array.prototype.map.call(document.images, function (image) {
    var box = image.getBoundingClientRect();
    return {src: image.getAttribute("src"), complete: image.complete,
            natural: [image.naturalWidth, image.naturalHeight],
            attributes: [Number(image.getAttribute("width")), Number(image.getAttribute("height"))],
            rendered: [box.width, box.height]};
  });
  var out = document.createElement("pre");
  out.id = "kelvane-check";
  out.textContent = JSON.stringify({images: images, errors: window.kelvaneErrors,
                                    svgs: document.querySelectorAll("svg polyline").length});
  document.body.appendChild(out);
});
</script>
"""


def chromium():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


def open_page(browser, page, profile):
    """The page's DOM after load, and Chromium's console lines."""
    run = subprocess.run([browser, *FLAGS, f"--user-data-dir={profile}", "--dump-dom", f"file://{page}"],
                         capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        sys.exit(f"FAIL: chromium exited with {run.returncode} on {page}:\n{run.stderr}")
    console = [line for line in run.stderr.splitlines() if ":CONSOLE" in line]
    return run.stdout, console


def main():
    tune, source = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    browser = chromium()
    if browser is None:
        print("SKIPPED: no chromium on PATH (apt-get install chromium)")
        return SKIPPED
    failures = []
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(source, "examples", "example.cfg")) as text:
            config = text.read().replace("examples/", os.path.join(source, "examples") + "/")
        config = re.sub(r"OUTPUT_FOLDER=.*", "OUTPUT_FOLDER=" + work + "/", config)
        with open(os.path.join(work, "run.cfg"), "w") as text:
            text.write(config)
        report = os.path.join(work, "report")
        run = subprocess.run([tune, "run.cfg", "--ceilings", "1,0.35", "--descents", "0,0.1", "--noise",
                              "none,0.05", "--report", report], cwd=work, capture_output=True, text=True)
        if run.returncode != 0:
            sys.exit(f"FAIL: kelvane-tune exited with {run.returncode}:\n{run.stdout}{run.stderr}")
        page = os.path.join(report, "index.html")

        _, console = open_page(browser, page, os.path.join(work, "profile-page"))
        failures += [f"console of the page: {line}" for line in console]

        with open(page) as text:
            html = text.read()
        checked = os.path.join(report, "checked.html")
        with open(checked, "w") as text:
            text.write(html.replace("<head>\n", "<head>\n" + CHECK, 1))
        dom, console = open_page(browser, checked, os.path.join(work, "profile-check"))
        failures += [f"console of the checked copy: {line}" for line in console]
        found = re.search(r'<pre id="kelvane-check">(.*?)</pre>', dom, re.S)
        if not found:
            failures.append("the check script wrote no result: the load event never came")
        else:
            result = json.loads(found.group(1).replace("&quot;", '"').replace("&amp;", "&"))
            failures += [f"error event: {error}" for error in result["errors"]]
            shown = int(re.search(r"index\.html with (\d+) pictures", run.stdout).group(1))
            if len(result["images"]) != shown or shown == 0:
                failures.append(f"{len(result['images'])} images on the page, kelvane-tune wrote {shown}")
            for image in result["images"]:
                if not (image["complete"] and image["natural"][0] > 0 and image["natural"] == image["attributes"]
                        and image["rendered"] == image["attributes"]):
                    failures.append(f"image not shown at its size: {image}")
            if result["svgs"] != 1:
                failures.append(f"{result['svgs']} k-distance curves drawn, not 1")
            print(f"checked {len(result['images'])} images and {result['svgs']} curve")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

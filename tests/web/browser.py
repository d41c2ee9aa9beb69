#!/usr/bin/python3
"""A caller in a real browser: headless Chromium driven through chromedriver
opens the BBS's web page and follows a script of steps, reading the screen
through the page's xterm.js Terminal (window.term).

usage: browser.py URL SCREENSHOT STEP...
  type:TEXT     type TEXT and Enter into the terminal
  key:TEXT      type TEXT alone
  wait:TEXT     wait until TEXT shows more often than when the last typing began
  regex:RE      wait until the screen matches RE (multi-line)
  resize:W,H    set the window's size in pixels, and wait until the terminal
                has fitted itself to it
  lose          wait until the page shows its lost-connection notice
  again         press the page's connect-again button
  shot          take the screenshot now

The run fails when the page's console shows an error (a script's, or a
refusal by the page's Content-Security-Policy). On success it prints "terminal: COLSxROWS" and then the screen (the
terminal's buffer, one line each) and exits 0; on a failure it prints what went wrong and the screen, and exits 1.
"""
import os
import re
import shutil
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

STEP_TIMEOUT = 40.0

SCREEN_JS = """
const b = window.term.buffer.active;
const out = [];
for (let i = 0; i < b.length; i++) {
    const line = b.getLine(i);
    out.push(line ? line.translateToString(true) : '');
}
return out.join('\\n');
"""


def start_browser(profile, url):
    opts = webdriver.ChromeOptions()
    opts.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--window-size=1000,700",
                 "--user-data-dir=" + profile):
        opts.add_argument(flag)
    if os.geteuid() == 0:
        opts.add_argument("--no-sandbox")
    # The page's console: a script error or a policy violation fails the run.
    opts.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    if url.startswith("https:"):
        # The tests' server has a certificate of its own making.
        opts.add_argument("--ignore-certificate-errors")
    return webdriver.Chrome(service=Service(executable_path="/usr/bin/chromedriver"), options=opts)


def screen(driver):
    return driver.execute_script(SCREEN_JS)


def until(what, check, timeout=STEP_TIMEOUT):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if check():
            return
        time.sleep(0.05)
    raise RuntimeError("timed out waiting for " + what)


def page_errors(driver):
    """The page's console errors, but for the favicon the page does not have."""
    return [e["message"] for e in driver.get_log("browser")
            if e["level"] == "SEVERE" and "favicon.ico" not in e["message"]]


def run(driver, url, shot, steps):
    driver.get(url)
    until("the terminal", lambda: driver.execute_script("return !!(window.term && window.term.buffer)"))
    keys = driver.find_element(By.CSS_SELECTOR, ".xterm-helper-textarea")
    before = ""
    for step in steps:
        kind, _, arg = step.partition(":")
        if kind in ("type", "key"):
            before = screen(driver)
            if kind == "type":
                keys.send_keys(arg, Keys.ENTER)
            else:
                keys.send_keys(arg)
        elif kind == "wait":
            seen = before.count(arg)
            until(repr(arg), lambda: screen(driver).count(arg) > seen)
        elif kind == "regex":
            pattern = re.compile(arg, re.M)
            until(repr(arg), lambda: pattern.search(screen(driver)) is not None)
        elif kind == "resize":
            w, h = (int(v) for v in arg.split(","))
            size = "return [window.term.cols, window.term.rows]"
            was = driver.execute_script(size)
            driver.set_window_size(w, h)
            until("the terminal to fit the window", lambda: driver.execute_script(size) != was)
        elif kind == "lose":
            until("the lost-connection notice",
                  lambda: driver.find_element(By.ID, "lost").is_displayed())
        elif kind == "again":
            driver.find_element(By.ID, "reconnect").click()
            before = ""
            keys = driver.find_element(By.CSS_SELECTOR, ".xterm-helper-textarea")
        elif kind == "shot":
            driver.save_screenshot(shot)
        else:
            raise RuntimeError("unknown step " + step)


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    url, shot, steps = sys.argv[1], sys.argv[2], sys.argv[3:]
    profile = tempfile.mkdtemp(prefix="vantor-browser-")
    driver = None
    try:
        driver = start_browser(profile, url)
        run(driver, url, shot, steps)
        errors = page_errors(driver)
        if errors:
            raise RuntimeError("the page reported errors: " + " | ".join(errors))
        print("terminal: %dx%d" % tuple(driver.execute_script("return [window.term.cols, window.term.rows]")))
        print(screen(driver))
        return 0
    except Exception as e:  # the test reads the reason with the screen
        print("browser: %s" % e)
        if driver is not None:
            try:
                print(screen(driver))
                driver.save_screenshot(shot)
            except Exception:
                pass
        return 1
    finally:
        if driver is not None:
            driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

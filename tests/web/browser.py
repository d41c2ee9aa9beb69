#!/usr/bin/python3
"""A caller in a real browser: headless Chromium driven through chromedriver
opens one of the BBS's web pages and follows a script of steps: on the
terminal page it reads the screen through the page's xterm.js Terminal
(window.term), on the room's page (/stats) the page's elements.

usage: browser.py URL SCREENSHOT STEP...
  type:TEXT     type TEXT and Enter into the terminal
  key:TEXT      type TEXT alone
  wait:TEXT     wait until TEXT shows more often than when the last typing began
  regex:RE      wait until the screen matches RE (multi-line)
  resize:W,H    set the window's size in pixels, and wait until the terminal
                has fitted itself to it
  window:W,H    set the window's size in pixels (a page without a terminal)
  lose          wait until the page shows its lost-connection notice
  again         press the page's connect-again button
  see:CSS=TEXT  wait until an element that CSS selects holds TEXT
  count:CSS=N   fail unless CSS selects exactly N elements
  rows:ID       print each row of the body of table ID as "row ID", then its
                cells' texts, all separated by tabs
  loads:N       wait until the room's page has read its data N times
  click:CSS     click the element CSS selects, and wait for the page it opens
  touch:FILE    make FILE (the test learns the steps before it are done)
  until:FILE    wait until FILE exists (the test holds the page open)
  shot          take the screenshot now

The run fails when the page's console shows an error (a script's, or a
refusal by the page's Content-Security-Policy), or when a script opened a
dialog. On success it prints what the steps printed, then, on the terminal
page, "terminal: COLSxROWS" and the screen (the terminal's buffer, one line
each), and exits 0; on a failure it prints what went wrong and the screen,
and exits 1.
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


def on_terminal(driver):
    return driver.execute_script("return !!(window.term && window.term.buffer)")


def terminal_keys(driver):
    """The terminal's input, once the page has made its terminal."""
    until("the terminal", lambda: on_terminal(driver))
    return driver.find_element(By.CSS_SELECTOR, ".xterm-helper-textarea")


def loaded(driver):
    return driver.execute_script("return document.readyState") == "complete"


def holds(driver, css, text):
    return any(text in (e.get_attribute("textContent") or "") for e in driver.find_elements(By.CSS_SELECTOR, css))


def print_rows(driver, table):
    for row in driver.find_elements(By.CSS_SELECTOR, "#%s tbody tr" % table):
        cells = [c.get_attribute("textContent") for c in row.find_elements(By.CSS_SELECTOR, "td")]
        print("\t".join(["row " + table] + cells))


def run(driver, url, shot, steps):
    driver.get(url)
    until("the page", lambda: loaded(driver))
    keys = None
    before = ""
    for step in steps:
        kind, _, arg = step.partition(":")
        if kind in ("type", "key", "wait", "regex", "resize", "lose") and keys is None:
            keys = terminal_keys(driver)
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
        elif kind == "window":
            w, h = (int(v) for v in arg.split(","))
            driver.set_window_size(w, h)
        elif kind == "lose":
            until("the lost-connection notice",
                  lambda: driver.find_element(By.ID, "lost").is_displayed())
        elif kind == "again":
            driver.find_element(By.ID, "reconnect").click()
            before = ""
            keys = driver.find_element(By.CSS_SELECTOR, ".xterm-helper-textarea")
        elif kind == "see":
            css, _, text = arg.partition("=")
            until("%s to hold %r" % (css, text), lambda: holds(driver, css, text))
        elif kind == "count":
            css, _, n = arg.rpartition("=")
            found = len(driver.find_elements(By.CSS_SELECTOR, css))
            if found != int(n):
                raise RuntimeError("%s selects %d elements, not %s" % (css, found, n))
        elif kind == "rows":
            print_rows(driver, arg)
        elif kind == "loads":
            until("%s readings of the room's data" % arg,
                  lambda: driver.execute_script("return window.statsLoads || 0") >= int(arg))
        elif kind == "click":
            was = driver.current_url
            driver.find_element(By.CSS_SELECTOR, arg).click()
            until("the page the link opens", lambda: driver.current_url != was and loaded(driver))
            keys = None
            before = ""
        elif kind == "touch":
            open(arg, "w").close()
        elif kind == "until":
            until("the file " + arg, lambda: os.path.exists(arg), timeout=120.0)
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
        if on_terminal(driver):
            print("terminal: %dx%d" % tuple(driver.execute_script("return [window.term.cols, window.term.rows]")))
            print(screen(driver))
        return 0
    except Exception as e:  # the test reads the reason with the screen
        print("browser: %s" % e)
        if driver is not None:
            try:
                print(screen(driver) if on_terminal(driver) else
                      driver.execute_script("return document.body.innerText"))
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

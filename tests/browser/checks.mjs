// What the browser scripts share: one line per check, a summary line
// "N passed, N failed" at the end, and Debian's Chromium started for them.
import { chromium } from "playwright-core";

let passed = 0;
let failed = 0;

export function check(what, ok, detail = "") {
  if (ok) passed++;
  else failed++;
  console.log(`${ok ? "ok" : "FAILED"}: ${what}${ok || !detail ? "" : " -- " + detail}`);
}

// Waits for a page or an element this long before counting it as a hang.
export const slowMachineTimeout = 180000;

export function launchChromium() {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--no-proxy-server"],
  });
}

// Prints the summary and ends the process, failing when a check failed.
export function finish() {
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}

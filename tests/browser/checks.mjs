// What the browser scripts share: one line per check, a summary line
// "N passed, N failed" at the end, and Debian's Chromium started for them.
import { chromium } from "playwright-core";
import os from "node:os";

let passed = 0;
let failed = 0;

export function check(what, ok, detail = "") {
  if (ok) passed++;
  else failed++;
  console.log(`${ok ? "ok" : "FAILED"}: ${what}${ok || !detail ? "" : " -- " + detail}`);
}

// Waits for a page or an element this long before counting it as a hang.
export const slowMachineTimeout = 180000;

// The browser reaches the server by this machine's host name, as it would
// from another machine of the network: unlike localhost and 127.x, such a
// name is not trusted, so no fetch metadata is sent to it. Another site's
// page is served from a name of its own. Both lead to loopback only, and no
// other name resolves but localhost.
export const serverName = os.hostname();
export const otherSiteName = "other-site.test";
// The names a home router and mDNS give the machine, and a name a user made
// up for it on the router: all lead to loopback here.
export const serverShortName = serverName.split(".")[0];
export const routerName = `${serverShortName}.lan`;
export const localName = `${serverShortName}.local`;
export const madeUpName = "musicbox.lan";

function launchChromium() {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync", "--no-proxy-server",
           `--host-resolver-rules=MAP ${serverName} 127.0.0.1, MAP ${otherSiteName} 127.0.0.1, ` +
           `MAP ${routerName} 127.0.0.1, MAP ${localName} 127.0.0.1, MAP ${madeUpName} 127.0.0.1, ` +
           "EXCLUDE localhost, MAP * ~NOTFOUND"],
  });
}

// Starts Chromium and runs drive(context, problems) in a new context made
// with these options; then closes the browser and the servers given, checks
// that no problem (a script error) was noted, prints the summary and ends
// the process, failing when a check failed.
export async function driveChromium(contextOptions, drive, ...servers) {
  const browser = await launchChromium();
  const problems = [];
  try {
    const context = await browser.newContext(contextOptions);
    // A sanitizer build on a busy machine answers slowly; only a hang should fail.
    context.setDefaultTimeout(slowMachineTimeout);
    await drive(context, problems);
  } catch (error) {
    problems.push("run: " + (error?.stack ?? error));
  } finally {
    await browser.close();
    for (const server of servers) server.close();
  }
  check("no script errors", problems.length === 0, problems.join("; "));
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}

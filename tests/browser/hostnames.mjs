// The server in Chromium on a phone-sized screen, at the names a home
// network gives the machine: at a name the user made up for it on the
// router the server stays refused, and its page says why and links the
// same page at the names that work; the router's name for the machine
// itself is one of them, and the server's pages there work, changes too.
// Prints one line per check and ends with "N passed, N failed".
// Usage: node hostnames.mjs PORT [SCREENSHOT.png]
import { check, driveChromium, localName, madeUpName, routerName, serverName } from "./checks.mjs";

const port = process.argv[2];
const screenshot = process.argv[3];
const phone = { viewport: { width: 390, height: 844 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true };

await driveChromium(phone, async (context, problems) => {
  const page = await context.newPage();
  page.on("pageerror", (error) => problems.push("page error: " + error.message));

  let response = await page.goto(`http://${madeUpName}:${port}/server`);
  const text = await page.evaluate(() => document.body.innerText);
  check("a made-up name is refused", response.status() === 403, `${response.status()}`);
  check("the refusal names the refused name", text.includes(`\u201c${madeUpName}\u201d is not one of them`), text);
  const links = await page.$$eval("a", (anchors) => anchors.map((anchor) => anchor.href));
  for (const name of [localName, serverName]) {
    const wanted = `http://${name}:${port}/server`;
    check(`the refusal links ${wanted}`, links.includes(wanted), links.join(" "));
  }
  check("the refusal links the address the request came in on", links.includes(`http://127.0.0.1:${port}/server`),
        links.join(" "));
  check("the refusal fits a phone's width",
        await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth),
        `${await page.evaluate(() => document.documentElement.scrollWidth)}`);
  check("the refusal is written large enough to read on a phone",
        await page.evaluate(() => parseFloat(getComputedStyle(document.body).fontSize) >= 14));
  if (screenshot) await page.screenshot({ path: screenshot, fullPage: true });

  for (const name of [serverName, localName]) {
    await page.goto(`http://${madeUpName}:${port}/server`);
    const [followed] = await Promise.all([page.waitForNavigation({ waitUntil: "load" }),
                                          page.click(`a[href='http://${name}:${port}/server']`)]);
    const landed = await page.evaluate(() => document.body.innerText);
    check(`its link to ${name} opens the server's page`, followed.status() === 200 && landed.includes("Add music"),
          `${followed.status()} ${landed.slice(0, 200)}`);
  }

  response = await page.goto(`http://${routerName}:${port}/server`);
  check(`the router's name ${routerName} is the machine's own`,
        response.status() === 200 && (await page.evaluate(() => document.body.innerText)).includes("Add music"),
        `${response.status()}`);
  // A change sent by the server's own page at that name is honoured.
  const flushed = await page.evaluate(async () => {
    const answer = await fetch("/api/flush");
    return `${answer.status} ${await answer.text()}`;
  });
  check(`a change from the server's page at ${routerName} is honoured`, flushed.startsWith("200 "), flushed);
});

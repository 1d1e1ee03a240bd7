// The server in Chromium on a phone-sized screen, at the names a home
// network gives the machine: at a name the user made up for it on the
// router the server stays refused, and its page says why and links the
// same page at the names that work; the router's name for the machine
// itself is one of them, and the server's pages there work, changes too,
// and a change typed into the address bar there is carried out once the
// user confirms it on the page the server shows.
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

  // A change typed into the address bar: at the router's name the browser
  // vouches for nothing, so it is carried out only once confirmed on the
  // page the server shows; at localhost the browser vouches for it.
  const sizeShown = async () => page.evaluate(async () => {
    const settings = await (await fetch("/server")).text();
    return /id="size" name="size" value="([0-9]+)"/.exec(settings)?.[1];
  });
  const typed = (host, size) => `http://${host}:${port}/server/updateMixSettings?style=3&variety=4&size=${size}&type=0`;
  response = await page.goto(typed(routerName, 17));
  const asked = await page.evaluate(() => document.body.innerText);
  check(`a change typed at ${routerName} is shown to confirm first`,
        response.status() === 403 && asked.includes("Carry out this change?") && asked.includes("Nothing has changed"),
        `${response.status()} ${asked}`);
  check("the confirming page fits a phone's width",
        await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth));
  check("nothing changed before the confirmation", (await sizeShown()) !== "17", await sizeShown());
  const [confirmed] = await Promise.all([page.waitForNavigation({ waitUntil: "load" }), page.click("#confirm")]);
  check("confirmed, the change is carried out", confirmed.status() === 200 && (await sizeShown()) === "17",
        `${confirmed.status()} ${await sizeShown()}`);
  response = await page.goto(typed("localhost", 18));
  check("a change typed at localhost is carried out at once",
        response.status() === 200 && (await sizeShown()) === "18", `${response.status()} ${await sizeShown()}`);
  // Another site cannot show the confirming page in a frame of its own.
  response = await page.goto(typed(routerName, 19));
  const headers = response.headers();
  check("the confirming page may not be framed", headers["x-frame-options"] === "DENY" &&
        headers["content-security-policy"] === "frame-ancestors 'none'", JSON.stringify(headers));
  check("unconfirmed, the change did nothing", (await sizeShown()) === "18", await sizeShown());
});

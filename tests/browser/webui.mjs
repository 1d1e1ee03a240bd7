// Drives the web remote's start page in Debian's Chromium: navigates the
// menu, mixes and plays, and checks that no script error happens and that a
// title holding markup is shown as text. Prints one line per check and ends
// with "N passed, N failed".
// Usage: node webui.mjs BASE_URL [SCREENSHOT_FOLDER]
import { check, finish, launchChromium } from "./checks.mjs";

const base = process.argv[2];
const shots = process.argv[3];

const browser = await launchChromium();
const problems = [];
try {
  const context = await browser.newContext({ viewport: { width: 390, height: 780 } });
  // Nothing but the server under test may be reached.
  await context.route("**/*", (route) =>
    route.request().url().startsWith(base) ? route.continue() : route.abort());
  const page = await context.newPage();
  page.on("pageerror", (error) => problems.push("page error: " + error.message));
  page.on("console", (message) => {
    if (message.type() === "error") problems.push("console error: " + message.text());
  });
  page.on("dialog", async (dialog) => {
    problems.push("dialog: " + dialog.message());
    await dialog.dismiss();
  });

  const frameOf = () => page.frame({ name: "menu" });
  const rows = () =>
    frameOf().evaluate(() =>
      [...document.querySelectorAll("td[align=left]")].map((cell) => ({
        selected: cell.className === "selected",
        text: cell.textContent,
      })));
  const selected = async () => (await rows()).find((row) => row.selected)?.text ?? "<none>";
  const title = () => frameOf().evaluate(() => document.querySelector("td.title")?.textContent ?? "");
  async function press(label) {
    await Promise.all([
      frameOf().waitForNavigation({ waitUntil: "load" }),
      page.getByRole("button", { name: label, exact: true }).click(),
    ]);
  }
  async function downTo(text) {
    for (let step = 0; step < 30 && !(await selected()).startsWith(text); step++) await press("Down");
    return selected();
  }

  const response = await page.goto(base + "/webui/src/blue/index.html");
  check("start page served", response.ok(), String(response.status()));
  await page.waitForFunction(() => {
    const frame = document.querySelector("iframe");
    return frame?.contentDocument?.querySelector("td.selected") != null;
  });
  check("Home menu shown", (await title()) === "Home", await title());
  check("cursor on Instant Mix", (await selected()) === "Instant Mix", await selected());
  const sheet = await frameOf().evaluate(() => getComputedStyle(document.querySelector("td.selected")).fontWeight);
  check("skin style sheet applied", sheet === "600", sheet);
  if (shots) await page.screenshot({ path: `${shots}/webui-phone.png` });

  check("down reaches Albums", (await downTo("Albums")) === "Albums", await selected());
  await press("Open");
  check("albums listed", (await title()) === "Albums", await title());
  check("cursor on the strange album", (await downTo("Strange Songs")).startsWith("Strange Songs"),
        await selected());
  await press("Open");
  const songs = (await rows()).map((row) => row.text);
  const markup = songs.find((text) => text.includes("<img"));
  check("markup title shown as text", markup !== undefined &&
        markup.includes("<img src=x onerror=alert(1)>") && markup.includes("<script>"), songs.join(" | "));
  const planted = await frameOf().evaluate(() => document.querySelectorAll("img, script, b").length);
  check("no element made from a title", planted === 0, String(planted));
  if (shots) await page.screenshot({ path: `${shots}/webui-album.png` });

  await press("Back");
  check("back to the albums", (await selected()).startsWith("Strange Songs"), await selected());
  await press("Songs");
  const before = (await rows()).map((row) => row.text);
  check("songs of the album listed", before.length === 2, before.join(" | "));
  await press("Down");
  const seed = await selected();
  await press("Mix");
  const mixed = (await rows()).map((row) => row.text);
  check("mix starts with its seed", mixed.length > 1 && mixed[0] === seed, mixed.join(" | "));
  await press("Down");
  await press("Play");
  check("page still shown after play", (await selected()) === mixed[1], await selected());

  await page.keyboard.press("Home");
  await frameOf().waitForLoadState("load");
  await page.waitForFunction(() =>
    document.querySelector("iframe").contentDocument?.querySelector("td.title")?.textContent === "Home");
  check("Home key returns to the top", (await title()) === "Home", await title());

  await page.setViewportSize({ width: 1280, height: 800 });
  if (shots) await page.screenshot({ path: `${shots}/webui-desktop.png` });
} catch (error) {
  problems.push("run: " + (error?.stack ?? error));
} finally {
  await browser.close();
}
check("no script errors", problems.length === 0, problems.join("; "));
finish();

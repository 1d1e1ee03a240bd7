// The server's own pages in Chromium, reached by this machine's host name
// (no fetch metadata is sent there): the forms and links of /server, /api
// and /api/analysis and the buttons of the web remote change what they
// should, each request carrying the Referer of the page that sent it. What
// changed is checked by the caller. Prints one line per check and ends with
// "N passed, N failed".
// Usage: node serverpages.mjs BASE_URL FOLDER_TO_ADD
import { check, driveChromium } from "./checks.mjs";

const base = process.argv[2];
const folder = process.argv[3];

await driveChromium({}, async (context, problems) => {
  // Every request a page of the server sends to it, with its Referer; not
  // the pages this script opens itself.
  const sent = [];
  const opened = new Set();
  context.on("request", async (request) => {
    if (!request.url().startsWith(base) || opened.has(request.url())) return;
    const headers = await request.allHeaders();
    sent.push({ path: new URL(request.url()).pathname, referer: headers.referer ?? "",
                fetchSite: headers["sec-fetch-site"] });
  });
  const page = await context.newPage();
  const open = (path) => {
    opened.add(base + path);
    return page.goto(base + path);
  };
  page.on("pageerror", (error) => problems.push("page error: " + error.message));

  // The page a click leads to, with its status.
  async function answerTo(click) {
    const [response] = await Promise.all([page.waitForNavigation({ waitUntil: "load" }), click()]);
    return { status: response.status(), path: new URL(page.url()).pathname, text: await page.evaluate(() => document.body.innerText) };
  }
  const landsOnStatusPage = (answer) => answer.status === 200 && answer.path === "/server";

  await open("/server");
  await page.fill("input[name=root]", folder);
  let answer = await answerTo(() => page.click("form[action='/server/add'] button"));
  check("Add", landsOnStatusPage(answer), `${answer.status} ${answer.path} ${answer.text.slice(0, 200)}`);
  // The page tells the add's end once it has ended (the add of one song
  // takes a moment), well before its fallback reload 15 seconds on.
  let shown = "";
  for (const deadline = Date.now() + 10000; Date.now() < deadline; await page.waitForTimeout(100)) {
    shown = await page.innerText("body").catch(() => "tracks...");
    if (!shown.includes("tracks...")) break;
  }
  check("the page shows the add's end when it ends", !shown.includes("tracks...") && shown.includes("Added 1 song"),
        shown.slice(0, 300));

  await page.fill("input[name=size]", "17");
  answer = await answerTo(() => page.click("form[action='/server/updateMixSettings'] button"));
  check("Save mix settings", landsOnStatusPage(answer), `${answer.status} ${answer.path} ${answer.text.slice(0, 200)}`);

  // A typo in the size field is refused on the page, naming the field; the
  // caller finds the size saved above still in the settings file.
  await open("/server");
  await page.fill("input[name=size]", "abc");
  answer = await answerTo(() => page.click("form[action='/server/updateMixSettings'] button"));
  check("A mix size that is no number is refused", answer.status === 400 && answer.text.includes("size"),
        `${answer.status} ${answer.path} ${answer.text.slice(0, 200)}`);
  await open("/server");

  // Posted: the browser sends its Origin too.
  await page.fill("input[name=user]", "pageuser");
  answer = await answerTo(() => page.click("form[action='/server/updateServerSettings'] button"));
  check("Save proxy settings", landsOnStatusPage(answer), `${answer.status} ${answer.path} ${answer.text.slice(0, 200)}`);

  answer = await answerTo(() => page.click("a[href='/server/refresh']"));
  check("Refresh library", landsOnStatusPage(answer), `${answer.status} ${answer.path} ${answer.text.slice(0, 200)}`);

  await open("/api");
  answer = await answerTo(() => page.click("a[href='/api/duplicates']"));
  check("the API page's duplicates link", answer.status === 200, `${answer.status} ${answer.text.slice(0, 200)}`);

  await open("/api/analysis");
  await page.selectOption("select[name=threads]", "2");
  answer = await answerTo(() => page.click("input[name=start]"));
  check("the analysis page's start", answer.status === 200 && answer.path === "/api/analysis",
        `${answer.status} ${answer.text.slice(0, 200)}`);

  // The remote: its buttons load the menu frame.
  await open("/webui/src/blue/index.html");
  const menu = () => page.frame({ name: "menu" });
  const selected = () => menu().evaluate(() =>
    [...document.querySelectorAll("td[align=left]")].find((cell) => cell.className === "selected")?.textContent ??
    "<none>");
  await page.waitForFunction(() =>
    document.querySelector("iframe").contentDocument?.querySelector("td.selected") != null);
  for (const [label, expected] of [["Down", "Playlists"], ["Down", "Filters"], ["Up", "Playlists"]]) {
    const [response] = await Promise.all([menu().waitForNavigation({ waitUntil: "load" }),
                                          page.getByRole("button", { name: label, exact: true }).click()]);
    check(`remote ${label}`, response.status() === 200 && (await selected()) === expected,
          `${response.status()} ${await selected()}`);
  }

  // Each change went out with the Referer of the page that sent it.
  const changes = sent.filter((request) => /^\/(server\/|api\/|webui\/(?!src\/))/.test(request.path) &&
                                           !request.path.startsWith("/server/search"));
  const bare = changes.filter((request) => !request.referer.startsWith(base + "/"));
  check(`the pages' changes carry their Referer (${changes.length})`, changes.length >= 10 && bare.length === 0,
        JSON.stringify(bare));
  const vouched = changes.filter((request) => request.fetchSite !== undefined);
  check("no fetch metadata is sent to this name", vouched.length === 0, JSON.stringify(vouched));
});

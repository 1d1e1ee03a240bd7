// The /server page on a phone while a task runs: once the page's watcher has
// asked the server again and shown what it answered, the task box still
// reads the task's own line, and the page is no wider than the phone.
// Prints one line per check and ends with "N passed, N failed".
// Usage: node servertask.mjs BASE_URL TASK_LINE [SCREENSHOT]
import { check, driveChromium } from "./checks.mjs";

const base = process.argv[2];
const taskLine = process.argv[3];
const shot = process.argv[4];
const phoneWidth = 390;

await driveChromium({ viewport: { width: phoneWidth, height: 844 }, isMobile: true, hasTouch: true },
                    async (context, problems) => {
  const page = await context.newPage();
  page.on("pageerror", (error) => problems.push("page error: " + error.message));
  // A file the page asks for and does not get is an error too; the
  // browser's own ask for an icon is not the page's.
  page.on("response", (reply) => {
    if (reply.status() >= 400 && !reply.url().endsWith("/favicon.ico"))
      problems.push(`${reply.status()} for ${reply.url()}`);
  });
  // The watcher's own requests for the page, after the page itself.
  let asked = 0;
  let answered;
  const secondAnswer = new Promise((resolve) => { answered = resolve; });
  page.on("requestfinished", (request) => {
    if (request.resourceType() === "fetch" && new URL(request.url()).pathname === "/server" && ++asked === 2)
      answered();
  });
  const response = await page.goto(base + "/server");
  check("the status page is served", response.status() === 200, String(response.status()));
  const box = () => page.evaluate(() => document.querySelector("p.task").innerText.trim());
  const width = () => page.evaluate(() => document.documentElement.scrollWidth);
  check("the task box shows the task", (await box()) === taskLine, await box());
  // The watcher asks again only once it has shown the first answer.
  await secondAnswer;
  check("after the watcher's answer the box shows the task alone", (await box()) === taskLine, await box());
  const script = await page.evaluate(() => document.getElementById("task").innerHTML.includes("getElementById"));
  check("no script text in the task box", !script);
  check(`the page stays within ${phoneWidth} px`, (await width()) <= phoneWidth, String(await width()));
  if (shot) await page.screenshot({ path: shot, fullPage: true });
});

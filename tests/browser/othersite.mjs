// A page of another site, in Chromium, tries every change the server offers
// by every means a page has, each with no referrer: an image, a fetch, a
// frame, a plain image in a sandboxed frame, a form posted into a frame, and
// a navigation of a new tab. The browser reaches the server by this
// machine's host name: it sends no fetch metadata there, so the requests
// carry nothing but the browser's User-Agent. Each must be answered 403.
// Prints one line per check and ends with "N passed, N failed".
// Usage: node othersite.mjs BASE_URL TARGETS_FILE (one path with its query a line)
import { check, driveChromium, otherSiteName, serverName, slowMachineTimeout } from "./checks.mjs";
import fs from "node:fs";
import http from "node:http";

const base = process.argv[2];
const targets = fs.readFileSync(process.argv[3], "utf8").split("\n").filter((line) => line !== "");
const urls = targets.map((target) => new URL(base + target).href);

const quoted = (text) => text.replaceAll("&", "&amp;").replaceAll('"', "&quot;").replaceAll("<", "&lt;");
const posted = (url) => `POST ${new URL(url).origin}${new URL(url).pathname}`;
// Each means: the body of the other site's page, and the request that
// reaches the server for a target.
const means = {
  image: {
    page: (urls) => urls.map((url) => `<img referrerpolicy="no-referrer" src="${quoted(url)}">`).join("\n"),
  },
  fetch: {
    page: (urls) => `<script>for (const url of ${JSON.stringify(urls)}) ` +
                'fetch(url, { mode: "no-cors", referrerPolicy: "no-referrer" }).catch(() => {});</script>',
  },
  frame: {
    page: (urls) => urls.map((url) => `<iframe referrerpolicy="no-referrer" src="${quoted(url)}"></iframe>`).join("\n"),
  },
  // A sandboxed frame's page has no origin: its plain images go out with no
  // Referer whatever its policy.
  "image in a sandboxed frame": {
    page: () => '<iframe sandbox src="/?sandboxed"></iframe>',
  },
  "form posted into a frame": {
    page: (urls) => urls.map((url, which) => {
      const target = new URL(url);
      const fields = [...target.searchParams].map(([key, value]) =>
        `<input type="hidden" name="${quoted(key)}" value="${quoted(value)}">`).join("");
      return `<iframe name="f${which}"></iframe><form method="post" target="f${which}" ` +
             `action="${quoted(target.origin + target.pathname)}">${fields}</form>`;
    }).join("\n") + "<script>for (const form of document.forms) form.submit();</script>",
    request: posted,
  },
  "navigation of a new tab": {
    page: (urls) => `<script>for (const url of ${JSON.stringify(urls)}) window.open(url, "_blank");</script>`,
  },
};

const other = http.createServer((request, response) => {
  const address = new URL(request.url, "http://any");
  response.writeHead(200, { "Content-Type": "text/html" });
  if (address.searchParams.has("sandboxed")) {
    response.end("<!DOCTYPE html><html><body>" + urls.map((url) => `<img src="${quoted(url)}">`).join("\n") +
                 "</body></html>");
  } else if (address.searchParams.get("means") in means) {
    // Only the targets listed, when a list is given.
    const only = address.searchParams.get("only");
    const listed = only === null ? urls : only.split(",").map((at) => urls[Number(at)]);
    response.end('<!DOCTYPE html><html><head><meta name="referrer" content="no-referrer"></head><body>' +
                 means[address.searchParams.get("means")].page(listed) + "</body></html>");
  } else {
    response.end();
  }
});
await new Promise((ok) => other.listen(0, "127.0.0.1", ok));
const otherBase = `http://${otherSiteName}:${other.address().port}/`;

check("the server is reached by a name the browser does not trust",
      !/^(localhost|.*\.localhost|127\.[0-9.]+|\[::1\])$/i.test(new URL(base).hostname) &&
      new URL(base).hostname === serverName.toLowerCase(), base);

await driveChromium({}, async (context, problems) => {
  // What reached the server: the request, its answer and what the browser
  // told with it.
  let answers = [];
  context.on("response", async (response) => {
    if (!response.url().startsWith(base)) return;
    // A tab closed meanwhile leaves only the headers known when it was sent.
    const headers = await response.request().allHeaders().catch(() => response.request().headers());
    const told = ["origin", "referer", "sec-fetch-site"].filter((name) => name in headers && headers[name] !== "null")
      .map((name) => `${name}: ${headers[name]}`);
    answers.push({ request: `${response.request().method()} ${response.url()}`, status: response.status(), told,
                   agent: headers["user-agent"] ?? "" });
  });
  // A request that got no answer at all (the server stopped) counts as one.
  // One answered that the browser then would not show (a page that may not
  // be framed) is counted by its answer.
  context.on("requestfailed", async (failed) => {
    if (!failed.url().startsWith(base)) return;
    const answered = await failed.response().catch(() => null);
    answers.push({ request: `${failed.method()} ${failed.url()}`,
                   status: answered?.status() ?? failed.failure()?.errorText });
  });
  const page = await context.newPage();
  page.on("pageerror", (error) => problems.push("page error: " + error.message));
  // The tabs a page opens are closed once the test has seen their answer.
  const tabs = [];
  context.on("page", (tab) => tabs.push(tab));

  // The answer to each expected request, matched one by one (several forms
  // post to the same path); undefined while it has not come.
  function answersTo(expected) {
    const left = [...answers];
    return expected.map((key) => {
      const at = left.findIndex((answer) => answer.request === key);
      return at < 0 ? undefined : left.splice(at, 1)[0];
    });
  }

  // The page of one means with the targets at the places given, and what
  // the server answered to each.
  async function attempt(name, request, places) {
    answers = [];
    const expected = places.map((at) => request(urls[at]));
    const only = places.length === urls.length ? "" : `&only=${places.join(",")}`;
    await page.goto(`${otherBase}?means=${encodeURIComponent(name)}${only}`);
    for (const until = Date.now() + slowMachineTimeout;
      answersTo(expected).includes(undefined) && Date.now() < until;)
      await new Promise((ok) => setTimeout(ok, 50));
    const got = answersTo(expected);
    for (const tab of tabs.splice(0)) await tab.close();
    return got;
  }

  for (const [name, { request = (url) => `GET ${url}` }] of Object.entries(means)) {
    const expected = urls.map(request);
    const all = urls.map((url, at) => at);
    const got = (await attempt(name, request, all)).map((answer, at) => ({ key: expected[at], ...answer }));
    // A busy browser gives up some of many frames loading at once before
    // they are sent or answered (net::ERR_ABORTED, its own cancel): those
    // are tried again by themselves, and must be refused then.
    for (let round = 0; round < 3; ++round) {
      const again = all.filter((at) => got[at].status === "net::ERR_ABORTED");
      if (again.length === 0) break;
      const retried = await attempt(name, request, again);
      again.forEach((at, which) => { got[at] = { key: expected[at], ...retried[which] }; });
    }
    const wrong = got.filter((answer) => answer.status !== 403)
      .map((answer) => `${answer.status ?? "no answer"} ${answer.key}`);
    check(`${name}: every change refused (${expected.length})`, wrong.length === 0, wrong.join("; "));
    const named = got.filter((answer) => answer.told !== undefined &&
                                         (answer.told.length > 0 || !answer.agent.startsWith("Mozilla/")))
      .map((answer) => `${answer.key} (${answer.agent}; ${answer.told.join(", ")})`);
    check(`${name}: sent with a browser's User-Agent and no page named`, named.length === 0, named.join("; "));
  }
}, other);

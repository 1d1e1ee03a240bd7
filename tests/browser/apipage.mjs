// Drives the /api page in Debian's Chromium, which reaches the server by
// this machine's host name: its Status and Playlist buttons and its links
// answer, with and without a song. Then a page of another site tries to
// change the library through the API (an image, a form posted into a frame,
// a fetch) and every such request must be refused with 403.
// Prints one line per check and ends with "N passed, N failed".
// Usage: node apipage.mjs BASE_URL SONG_PATH
import { check, driveChromium, otherSiteName, slowMachineTimeout } from "./checks.mjs";
import http from "node:http";

const base = process.argv[2];
const song = process.argv[3];

// A page of another site.
const q = encodeURIComponent(song);
// Each element is made by the script, its handler set before its request
// starts, so no answer can arrive before the page listens for it.
const evilPage = `<!DOCTYPE html><html><body>
<form id="form" method="POST" action="${base}/api/setSongField" target="sink">
<input name="key" value="evil"><input name="value" value="1"><input name="song" value="${song.replace(/"/g, "&quot;")}">
</form>
<script>
  const done = [];
  const image = new Image();
  done.push(new Promise((ok) => { image.onload = image.onerror = ok; }));
  image.src = "${base}/api/setRating?rating=5&song=${q}";
  done.push(fetch("${base}/api/incrementPlayCount?song=${q}", { mode: "no-cors" }).catch(() => {}));
  // An iframe without a source has loaded about:blank once it is inserted;
  // the next load is the form's answer.
  const sink = document.createElement("iframe");
  sink.name = "sink";
  document.body.appendChild(sink);
  done.push(new Promise((ok) => { sink.onload = ok; }));
  document.getElementById("form").submit();
  Promise.all(done).then(() => { document.title = "done"; });
</script></body></html>`;
const evil = http.createServer((request, response) => {
  response.writeHead(200, { "Content-Type": "text/html" });
  response.end(evilPage);
});
await new Promise((ok) => evil.listen(0, "127.0.0.1", ok));
const evilBase = `http://${otherSiteName}:${evil.address().port}`;

await driveChromium({}, async (context, problems) => {
  // Nothing but the server under test and the other site may be reached.
  await context.route("**/*", (route) => {
    const url = route.request().url();
    return url.startsWith(base) || url.startsWith(evilBase) ? route.continue() : route.abort();
  });
  const page = await context.newPage();
  page.on("pageerror", (error) => problems.push("page error: " + error.message));

  // The page a click leads to; a failed load counts as its answer.
  async function answerTo(click) {
    try {
      const [response] = await Promise.all([page.waitForNavigation({ waitUntil: "load" }), click()]);
      return { status: response.status(), text: await page.evaluate(() => document.body.innerText) };
    } catch (error) {
      return { status: 0, text: error.message };
    }
  }
  async function onApiPage(songText, button) {
    await page.goto(base + "/api");
    await page.fill("input[name=song]", songText);
    return answerTo(() => page.click(`input[value=${button}]`));
  }

  let answer = await onApiPage("", "Status");
  check("Status without a song", answer.status === 200 && answer.text.trim() === "idle",
        `${answer.status} ${answer.text}`);
  answer = await onApiPage(song, "Status");
  check("Status of a song", answer.status === 200 && answer.text.trim() === `1 ${song}`,
        `${answer.status} ${answer.text}`);
  answer = await onApiPage("", "Playlist");
  check("Playlist without a song", answer.status === 200 && answer.text.trim().startsWith("/"),
        `${answer.status} ${answer.text}`);
  answer = await onApiPage(song, "Playlist");
  check("Playlist of a song", answer.status === 200 && answer.text.split("\n")[0] === song,
        `${answer.status} ${answer.text}`);
  await page.goto(base + "/api");
  const links = await page.evaluate(() =>
    [...document.querySelectorAll("a")].map((a) => a.href).filter((href) => href.startsWith(location.origin)));
  check("the page links its commands", links.length === 2, links.join(" "));
  for (const link of links) {
    await page.goto(base + "/api");
    answer = await answerTo(() => page.click(`a[href="${new URL(link).pathname}"]`));
    check(`link ${link}`, answer.status === 200, `${answer.status} ${answer.text}`);
  }

  const refused = [];
  page.on("response", (response) => {
    if (response.url().startsWith(base + "/api/")) refused.push(`${response.status()} ${new URL(response.url()).pathname}`);
  });
  await page.goto(evilBase + "/");
  await page.waitForFunction(() => document.title === "done");
  // The page's events and the browser's response events are not ordered.
  for (const until = Date.now() + slowMachineTimeout; refused.length < 3 && Date.now() < until;)
    await new Promise((ok) => setTimeout(ok, 50));
  refused.sort();
  check("the other site's requests are refused",
        refused.join(", ") === "403 /api/incrementPlayCount, 403 /api/setRating, 403 /api/setSongField",
        refused.join(", "));
}, evil);

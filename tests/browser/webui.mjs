// Drives the web remote's start page in Debian's Chromium: navigates the
// menu, mixes and plays, and checks that no script error happens and that a
// title holding markup is shown as text. Prints one line per check and ends
// with "N passed, N failed".
// Usage: node webui.mjs BASE_URL [SCREENSHOT_FOLDER]
import { check, driveChromium } from "./checks.mjs";

const base = process.argv[2];
const shots = process.argv[3];

await driveChromium({ viewport: { width: 390, height: 780 } }, async (context, problems) => {
  // Nothing but the server under test may be reached.
  await context.route("**/*", (route) =>
    route.request().url().startsWith(base) ? route.continue() : route.abort());
  const page = await context.newPage();
  page.on("pageerror", (error) => problems.push("page error: " + error.message));
  page.on("console", (message) => {
    if (message.type() === "error") problems.push("console error: " + message.text());
  });
  // A file the page asks for that the server fails on shows as an error too.
  context.on("response", (reply) => {
    if (reply.status() >= 500) problems.push(`${reply.status()} for ${reply.url()}`);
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
  // The containers a UPnP control point sees in a folder, with their ids.
  async function browse(id) {
    const body = '<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/">' +
      '<s:Body><u:Browse xmlns:u="urn:schemas-upnp-org:service:ContentDirectory:1">' +
      `<ObjectID>${id}</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</Filter>` +
      "<StartingIndex>0</StartingIndex><RequestedCount>0</RequestedCount><SortCriteria></SortCriteria>" +
      "</u:Browse></s:Body></s:Envelope>";
    const reply = await fetch(base + "/upnp/upnp/ContentDirectory.xml", {
      method: "POST",
      headers: { "Content-Type": 'text/xml; charset="utf-8"',
                 SOAPACTION: '"urn:schemas-upnp-org:service:ContentDirectory:1#Browse"' },
      body,
    });
    const soap = await reply.text();
    // The DIDL document stands escaped inside Result.
    const didl = soap.slice(soap.indexOf("<Result>") + 8, soap.indexOf("</Result>"))
      .replaceAll("&lt;", "<").replaceAll("&gt;", ">").replaceAll("&quot;", '"').replaceAll("&amp;", "&");
    return [...didl.matchAll(/<container id="(-?\d+)"[^>]*>\s*<dc:title>([^<]*)<\/dc:title>/g)]
      .map((match) => ({ id: match[1], title: match[2] }));
  }
  const named = (entries, name) => entries.find((entry) => entry.title === name)?.id ?? "none";
  const labels = async () => (await rows()).map((row) => row.text).join(" | ");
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
  // Mix on Home makes nothing: the menu stays and says where the mix is, on
  // the phone's width.
  await press("Mix");
  const notice = await frameOf().evaluate(() => document.querySelector("p.notice")?.textContent ?? "<none>");
  check("Mix on Home keeps the menu", (await selected()) === "Instant Mix", await selected());
  check("Mix on Home says where the mix is", notice.includes('"Instant Mix" is a mix of its own: open it with \u25B6.'),
        notice);
  const frameWidth = await frameOf().evaluate(() => document.documentElement.scrollWidth);
  check("the notice keeps the phone's width", frameWidth <= 390, String(frameWidth));

  // What a UPnP control point browsed first changes nothing of the remote's
  // tree: each path shows its own children and leads back the way it came.
  const upnpTop = await browse(0);
  const folk = named(await browse(named(upnpTop, "Genres")), "Folk");
  const folkArtist = named(await browse(folk), "Aurora Lane");
  const folkAlbums = (await browse(folkArtist)).map((entry) => entry.title).join(" | ");
  check("UPnP genre shows the artist's album of that genre", folkAlbums === "Mix | Night Drive by Aurora Lane",
        folkAlbums);
  const upnpArtists = await browse(named(upnpTop, "Artists"));
  check("UPnP lists the artists", upnpArtists.length === 3, JSON.stringify(upnpArtists));
  check("down reaches Artists", (await downTo("Artists")) === "Artists", await selected());
  await press("Open");
  check("remote lists the artists", (await title()) === "Artists", await title());
  check("cursor on the artist", (await downTo("Aurora Lane")) === "Aurora Lane", await selected());
  await press("Open");
  check("artist shows all its albums",
        (await labels()) === "Mix | First Light by Aurora Lane | Night Drive by Aurora Lane", await labels());
  await press("Back");
  check("back to the artists", (await title()) === "Artists" && (await selected()) === "Aurora Lane",
        `${await title()} / ${await selected()}`);
  await press("Back");
  check("back to Home", (await title()) === "Home" && (await selected()) === "Artists",
        `${await title()} / ${await selected()}`);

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
});

package music.cpp.client;

import java.io.File;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.util.Vector;

/**
 * Drives the engine library's natives as the desktop client does and prints
 * "N passed, N failed". Arguments: library path, mode, cache file, scratch folder.
 */
public class Harness {
    private static int passed = 0;
    private static int failed = 0;

    static void check(String what, boolean ok) {
        if (ok) {
            ++passed;
        } else {
            ++failed;
            System.out.println("FAILED: " + what);
        }
    }

    static void report() {
        System.out.println(passed + " passed, " + failed + " failed");
        System.out.flush();
        System.exit(failed == 0 ? 0 : 2);
    }

    // A call that answers nothing refuses by throwing IllegalArgumentException.
    static boolean refused(Runnable call) { return refused(call, IllegalArgumentException.class); }

    // Or the exception given (IllegalStateException for a call made where it cannot run).
    static boolean refused(Runnable call, Class<? extends RuntimeException> kind) {
        try {
            call.run();
            return false;
        } catch (RuntimeException thrown) {
            if (kind.isInstance(thrown)) return true;
            throw thrown;
        }
    }

    private static String nameOf(Object peer) { return ((Peer) peer).getName(); }

    private static Object byName(Vector list, String name) {
        for (Object peer : list) if (name.equals(nameOf(peer))) return peer;
        return null;
    }

    private static boolean sameObjects(Vector a, Vector b) {
        if (a == null || b == null || a.size() != b.size()) return false;
        for (int i = 0; i < a.size(); ++i) if (a.get(i) != b.get(i)) return false;
        return true;
    }

    // The settings every harness starts from: its scratch folder as home and
    // for the log, and no online service.
    static void useScratch(String scratch) {
        NativeEngine.setOption("home", scratch);
        NativeEngine.setOption("server", "false");
        NativeEngine.setOption("logFile", scratch + "/log.txt");
    }

    // What the engine logged in the scratch folder; empty when it logged nothing.
    static String logOf(String scratch) throws java.io.IOException {
        File file = new File(scratch + "/log.txt");
        return file.exists() ? new String(java.nio.file.Files.readAllBytes(file.toPath()), StandardCharsets.UTF_8) : "";
    }

    // Every object a native handed out was numbered as its library's: none
    // slips past the checks that refuse another library's objects.
    static void checkHandedOutInLibraries(String log) {
        check("every object was handed out in its library", !log.contains("handed out outside any library"));
    }

    static boolean allSongs(Vector list) {
        if (list == null) return false;
        for (Object o : list) if (!(o instanceof NativeSong)) return false;
        return true;
    }

    public static void main(String[] args) throws Exception {
        System.load(args[0]);
        String mode = args[1];
        String cache = args[2];
        String scratch = args[3];
        RecordingListener listener = new RecordingListener();
        if (mode.equals("refuse-newer")) {
            NativeEngine.initEngine(listener, cache);
            System.out.println("engine started");
            System.exit(0);
        }
        if (mode.equals("allow-newer")) {
            listener.allowOverwrite = true;
            long engine = NativeEngine.initEngine(listener, cache);
            check("an engine over a newer cache the client gave up", engine != 0);
            check("the client was asked once", listener.count("overwriteNewerCache") == 1);
            check("the new library is empty", NativeEngine.size(engine) == 0);
            check("and bound to the same cache", cache.equals(NativeEngine.getFile(engine)));
            report();
        }
        if (mode.equals("no-constructor")) {
            // A client whose song class lacks the (J)V constructor.
            RecordingListener odd = new RecordingListener() {
                public Class getNativeSongClass() { return Seed.class; }
            };
            long engine = NativeEngine.initEngine(odd, cache);
            Vector songs = NativeEngine.getSongs(engine);
            check("songs without peers are left out", songs != null && songs.isEmpty());
            check("the other peers still come", NativeEngine.getArtists(engine, null, false).size() == 3);
            report();
        }
        if (mode.equals("unreadable")) {
            long engine = NativeEngine.initEngine(listener, cache);
            check("an empty library over an unreadable cache", engine != 0 && NativeEngine.size(engine) == 0);
            check("still bound to the cache path", cache.equals(NativeEngine.getFile(engine)));
            NativeEngine.setDirty(engine, false);
            NativeEngine.flush(true, engine);
            report();
        }
        if (mode.equals("large")) {
            long engine = NativeEngine.initEngine(listener, cache);
            int count = Integer.parseInt(args[4]);
            check("every song of a large library", NativeEngine.getSongs(engine).size() == count);
            check("its artists", NativeEngine.getArtists(engine, null, false).size() == count);
            check("its albums", NativeEngine.getAlbums(engine, null, false).size() == count);
            Vector artists = NativeEngine.getArtists(engine, null, false);
            check("the albums of all artists at once",
                  NativeEngine.getAlbums(engine, artists.toArray(), false).size() == count);
            check("a mix from many seeds",
                  allSongs(NativeEngine.getPlaylist(engine, NativeEngine.getSongs(engine).toArray(), 20, 0, 5, 0, 0, 0)));
            report();
        }
        check("no HTTP listener before the first start", !NativeEngine.isQWServerRunning());
        String log = scratch + "/log.txt";
        NativeEngine.setOption("logFile", log);
        long engine = NativeEngine.initEngine(listener, cache);
        check("initEngine gives a handle", engine != 0);
        check("the cache's six songs", NativeEngine.size(engine) == 6);
        check("the cache path", cache.equals(NativeEngine.getFile(engine)));

        settings();
        services(engine);
        queries(engine, scratch);
        status(engine, log);
        mixes(engine);
        shuffles(engine);
        patterns(engine);
        control(engine, listener);
        httpServer(engine);

        Thread main = Thread.currentThread();
        boolean sameThread = true;
        for (RecordingListener.Call call : listener.calls) sameThread &= call.thread == main;
        check("every callback came on the calling thread", sameThread);
        RecordingListener later = new RecordingListener();
        long second = NativeEngine.initEngine(later, cache);
        check("a second start-up gives an engine", second != 0 && NativeEngine.size(second) == 4);
        check("and keeps the first listener", later.calls.isEmpty());
        check("and registers the services once", NativeEngine.getServers().size() == 2);
        NativeEngine.shutdown(engine);
        report();
    }

    private static void settings() {
        check("getMaxPath", NativeEngine.getMaxPath() == 4096);
        check("ID3v2.3 at load", !NativeEngine.getID3V24());
        NativeEngine.setOption("id3v2.4", "TRUE");
        check("only the exact text true counts", !NativeEngine.getID3V24());
        NativeEngine.setOption("id3v2.4", "true");
        check("setOption id3v2.4 true", NativeEngine.getID3V24());
        NativeEngine.setID3V24(false);
        check("setID3V24 false", !NativeEngine.getID3V24());
        NativeEngine.setScanVBR(true);
        check("setScanVBR", NativeEngine.getScanVBR());
        NativeEngine.setScanVBR(false);
        NativeEngine.setOption("no such key", "true");
        NativeEngine.setOption("mixsize", "x");
        check("showInArtistList at load", NativeEngine.getShowInArtistList() == 1);
        check("no proxy at start", NativeEngine.getProxy() == null);
        NativeEngine.setProxy("proxy.invalid", 3128);
        check("proxy host and port", "proxy.invalid:3128".equals(NativeEngine.getProxy()));
        NativeEngine.setProxy(null, 0);
        check("no proxy again", NativeEngine.getProxy() == null);
    }

    private static void services(long engine) {
        Vector servers = NativeEngine.getServers();
        check("two services", servers != null && servers.size() == 2);
        if (servers == null || servers.size() != 2) return;
        check("API first", "API".equals(nameOf(servers.get(0))));
        check("TiVo second", "TiVo".equals(nameOf(servers.get(1))));
        check("the same service peers every time", sameObjects(servers, NativeEngine.getServers()));
        ServerImplementation api = (ServerImplementation) servers.get(0);
        check("API on at start", NativeEngine.isAPIEnabled() && api.isActive(api.getID()));
        api.setActive(api.getID(), false);
        check("setActive off reaches isAPIEnabled", !NativeEngine.isAPIEnabled());
        NativeEngine.enableAPI(engine, true);
        check("enableAPI reaches isActive", api.isActive(api.getID()));
        NativeEngine.enableTiVo(engine, false);
        check("enableTiVo off", !NativeEngine.isTiVoEnabled());
        NativeEngine.enableTiVo(engine, true);
    }

    private static void queries(long engine, String scratch) {
        Vector songs = NativeEngine.getSongs(engine);
        check("getSongs lists every song", allSongs(songs) && songs.size() == 6);
        check("the same song peers on every call", sameObjects(songs, NativeEngine.getSongs(engine)));
        String music = scratch + "/music";
        Song first = NativeEngine.getSong(engine, music + "/shared/a1.mp3");
        check("getSong by full path", first != null && songs.contains(first));
        check("and it is the listed peer", first != null && songs.indexOf(first) >= 0
                                               && songs.get(songs.indexOf(first)) == first);
        check("getSong keeps case", NativeEngine.getSong(engine, scratch + "/Music/shared/a1.mp3") == null);
        check("text search ignores case",
              NativeEngine.getSongs(engine, "morning", false).size() == 2);
        check("an empty text lists every song", NativeEngine.getSongs(engine, "", false).size() == 6);

        Vector genres = NativeEngine.getGenres(engine);
        check("two genres", genres != null && genres.size() == 2);
        check("the same genre peers", sameObjects(genres, NativeEngine.getGenres(engine)));
        Object rock = byName(genres, "Rock");
        Object jazz = byName(genres, "Jazz");
        check("Rock and Jazz", rock instanceof NativeGenreInfo && jazz instanceof NativeGenreInfo);

        Vector artists = NativeEngine.getArtists(engine, null, false);
        check("three artists", artists != null && artists.size() == 3);
        check("the same artist peers", sameObjects(artists, NativeEngine.getArtists(engine, null, false)));
        Artist ann = (Artist) byName(artists, "Ann");
        Artist bob = (Artist) byName(artists, "Bob");
        Vector rockArtists = NativeEngine.getArtists(engine, new Object[] {rock}, false);
        check("artists of a genre", rockArtists.size() == 1 && rockArtists.get(0) == ann);
        check("an empty genre set lists none", NativeEngine.getArtists(engine, new Object[0], false).size() == 0);

        Vector albums = NativeEngine.getAlbums(engine, null, false);
        check("four albums", albums != null && albums.size() == 4);
        check("the same album peers", sameObjects(albums, NativeEngine.getAlbums(engine, null, false)));
        check("an artist's albums", NativeEngine.getAlbums(engine, new Object[] {ann}, false).size() == 2);
        Vector both = NativeEngine.getAlbums(engine, new Object[] {ann, bob}, false);
        int shared = 0;
        for (Object album : both) if ("Shared".equals(nameOf(album))) ++shared;
        check("two artists' albums list a shared one once", both.size() == 3 && shared == 1);
        Album sharedAlbum = (Album) byName(albums, "Shared");
        check("an album's songs", NativeEngine.getSongs(engine, sharedAlbum, false).size() == 2);
        check("an artist's songs", NativeEngine.getSongs(engine, ann, false).size() == 3);

        Vector duplicates = NativeEngine.getDuplicates(engine);
        check("the duplicates, as their peers", allSongs(duplicates) && duplicates.size() == 2
                  && duplicates.contains(first) && duplicates.contains(NativeEngine.getSong(engine, music + "/bob/b2.mp3")));
        NativeEngine.setGenres(engine, new Object[] {rock});
        check("duplicates through the genre choice", NativeEngine.getDuplicates(engine).size() == 1
                  && NativeEngine.getDuplicates(engine).get(0) == first);
        check("filtered to Rock", NativeEngine.getSongs(engine, "", true).size() == 3);
        check("unfiltered still all", NativeEngine.getSongs(engine, "", false).size() == 6);
        Song bobSong = NativeEngine.getSong(engine, music + "/bob/b2.mp3");
        check("a Jazz song fails the Rock filter", !NativeEngine.checkSong(engine, bobSong));
        check("a Rock song passes", NativeEngine.checkSong(engine, first));
        check("an album's songs filtered", NativeEngine.getSongs(engine, sharedAlbum, true).size() == 1);
        NativeEngine.setGenres(engine, null);
        check("setGenres null accepts all again", NativeEngine.getSongs(engine, "", true).size() == 6);
        check("every song passes an empty filter", NativeEngine.checkSong(engine, bobSong));
        check("no song is unanalyzable", NativeEngine.getUnanalyzable(engine).size() == 0);
        check("no current filter", NativeEngine.getFilter(engine) == null);
    }

    private static String read(String path) {
        try {
            return new String(java.nio.file.Files.readAllBytes(new File(path).toPath()), StandardCharsets.UTF_8);
        } catch (java.io.IOException e) {
            return "";
        }
    }

    private static void status(long engine, String log) {
        Object object = NativeEngine.getStatus(Status.class, engine);
        check("a status object", object instanceof Status);
        if (!(object instanceof Status)) return;
        Status status = (Status) object;
        check("status counts " + status,
              status.unanalyzable == 0 && status.pending == 1 && status.processed == 5 && status.data == 5
                  && status.unprocessedData == 0);
        // A record the reader refuses changes nothing, and a length past the array is not read.
        byte[] bad = new byte[] {99, 1, 2};
        check("a length past the array is refused", refused(() -> NativeEngine.setExclusion(1, bad, 1000)));
        check("an unknown type is refused", refused(() -> NativeEngine.setExclusion(3, bad, bad.length)));
        check("an unreadable record is refused", refused(() -> NativeEngine.setExclusion(1, bad, bad.length)));
        Status again = (Status) NativeEngine.getStatus(Status.class, engine);
        check("a refused exclusion leaves the pending count", again.pending == 1);
        check("year tags count as equal", !NativeEngine.tagsDiffer(engine, 0, 5, "1999", "2000"));
        check("two null values are equal", !NativeEngine.tagsDiffer(engine, 0, 8, null, null));
        check("a new value over none differs", NativeEngine.tagsDiffer(engine, 0, 8, "Rock", null));
        check("genres compared", NativeEngine.tagsDiffer(engine, 0, 8, "Rock", "Jazz")
                                     && !NativeEngine.tagsDiffer(engine, 0, 8, "Rock", "Rock"));
    }

    private static void mixes(long engine) {
        Vector songs = NativeEngine.getSongs(engine);
        Object seed = songs.get(0);
        Vector mix = NativeEngine.getPlaylist(engine, new Object[] {seed}, 20, 0, 3, 0, 0, 0);
        check("a mix of song peers", allSongs(mix) && mix.size() > 0 && mix.size() <= 3);
        boolean known = mix != null;
        if (mix != null) for (Object song : mix) known &= songs.contains(song);
        check("the mix hands out the library's peers", known);
        check("no seeds, no mix", NativeEngine.getPlaylist(engine, new Object[0], 20, 0, 3, 0, 0, 0) == null);
        Vector remix = NativeEngine.getRemix(engine, new Object[] {seed}, null, null, null, null, 20, 0, 3, 0, 0, 0);
        check("a remix from seeds alone", allSongs(remix));
        Vector current = new Vector();
        current.add(songs.get(0));
        current.add(songs.get(1));
        Vector positives = new Vector();
        positives.add(songs.get(2));
        Vector steered = NativeEngine.getRemix(engine, new Object[] {seed}, current, positives, new Vector(), null,
                                               20, 0, 3, 0, 0, 0);
        check("a steered remix", allSongs(steered));
        Vector morphed = NativeEngine.morphPlaylist(engine, current, 20, false, 0, 0);
        check("a morph of song peers", allSongs(morphed) && morphed.getClass() == current.getClass());
        Vector artists = NativeEngine.getArtists(engine, null, false);
        Artist ann = (Artist) byName(artists, "Ann");
        Vector near = NativeEngine.nearestArtists(engine, ann);
        check("nearest artists never list the artist", near != null && !near.contains(ann));
        Vector albums = NativeEngine.getAlbums(engine, null, false);
        Album solo = (Album) byName(albums, "Solo");
        Vector nearAlbums = NativeEngine.nearestAlbums(engine, solo);
        check("nearest albums never list the album", nearAlbums != null && !nearAlbums.contains(solo));
    }

    private static Object songNamed(long engine, String title) {
        Vector found = NativeEngine.getSongs(engine, title, false);
        return found != null && found.size() == 1 ? found.get(0) : null;
    }

    private static Vector songsNamed(long engine, String... titles) {
        Vector list = new Vector();
        for (String title : titles) list.add(songNamed(engine, title));
        return list;
    }

    private static boolean oneOf(Object song, Vector songs) { return song != null && songs.contains(song); }

    private static void shuffles(long engine) {
        // Sawtooth: the two most energetic songs first and third, the two least second and fourth.
        Vector high = songsNamed(engine, "Evening Blue", "Late Night");
        Vector low = songsNamed(engine, "Morning Light", "Morning Rain");
        check("the songs to shuffle", !high.contains(null) && !low.contains(null));
        Vector list = new Vector();
        list.addAll(low);
        list.addAll(high);
        for (int round = 0; round < 5; ++round) {
            NativeEngine.shuffle(engine, list, 1);
            boolean sawtooth = list.size() == 4 && oneOf(list.get(0), high) && oneOf(list.get(1), low)
                               && oneOf(list.get(2), high) && oneOf(list.get(3), low);
            check("a sawtooth shuffle alternates high and low energy", sawtooth);
        }
        Object unheard = songNamed(engine, "Unheard");
        Vector scan = NativeEngine.getSongs(engine);
        scan.remove(unheard);
        scan.add(0, unheard);
        NativeEngine.shuffle(engine, scan, 5);
        check("a scan shuffle puts the unanalysed song last", scan.size() == 6 && scan.get(5) == unheard);
        final int[] clears = {0};
        Vector counted = new Vector() {
            public void clear() { ++clears[0]; super.clear(); }
        };
        counted.addAll(songsNamed(engine, "Noon", "Morning Light", "Late Night"));
        Vector before = new Vector(counted);
        NativeEngine.shuffle(engine, counted, 4);
        check("mode 4 leaves the vector untouched", clears[0] == 0 && sameObjects(before, counted));
        NativeEngine.shuffle(engine, counted, 9);
        check("an unknown mode keeps the order", clears[0] == 1 && sameObjects(before, counted));
        NativeEngine.shuffle(engine, new Vector(), 1);
        // Two songs are put in random order whatever the mode, mode 4 too:
        // forty calls that all keep the order would be a one in 2^40 chance.
        Vector two = songsNamed(engine, "Noon", "Late Night");
        Object first = two.get(0);
        boolean swapped = false;
        for (int round = 0; round < 40 && !swapped; ++round) {
            NativeEngine.shuffle(engine, two, 4);
            swapped = two.size() == 2 && two.get(0) != first;
        }
        check("mode 4 puts two songs in random order", swapped);
    }

    private static void patterns(long engine) {
        long song = ((Song) NativeEngine.getSongs(engine).get(0)).getID();
        check("a pattern the song fills", NativeEngine.validatePattern("Music/%artist/%name", song) == 0);
        check("a lone % is refused", NativeEngine.validatePattern("Music/%artist/%", song) == -1);
        check("a broken expression is refused without a song", NativeEngine.validatePattern("%{(}", 0) == -1);
        check("an escaped % without a song", NativeEngine.validatePattern("100%%", 0) == 0);
        check("no pattern is refused", NativeEngine.validatePattern(null, song) == -1);
    }

    private static void control(long engine, RecordingListener listener) {
        NativeEngine.lock();
        NativeEngine.lock();
        NativeEngine.unlock();
        NativeEngine.unlock();
        check("no workers", !NativeEngine.areWorkersRunning());
        check("a worker status text", NativeEngine.getWorkerStatus() != null);

        Song unheard = NativeEngine.getSongs(engine, "Unheard", false).isEmpty()
                           ? null
                           : (Song) NativeEngine.getSongs(engine, "Unheard", false).get(0);
        check("the unanalysed song", unheard != null);
        if (unheard == null) return;
        // Its file is gone: a refresh drops it, and the client hears of it even when it throws.
        listener.throwInCallbacks = true;
        boolean changed = NativeEngine.refresh(engine, unheard.getID(), true, false);
        listener.throwInCallbacks = false;
        check("a refresh of a missing file changes the library", changed);
        check("one song fewer", NativeEngine.size(engine) == 5);
        boolean told = false;
        for (RecordingListener.Call call : listener.calls) {
            if (call.name.equals("removeSong") && call.subject == unheard) {
                told = call.engine instanceof NativeEngine && ((NativeEngine) call.engine).getID() == engine;
            }
        }
        check("removeSong with the song's and the engine's peers", told);
        check("its artist went too", listener.count("removeArtist") == 1);

        Song late = NativeEngine.getSong(engine, null);
        check("getSong of null", late == null);
        Vector songs = NativeEngine.getSongs(engine, "Late Night", false);
        Song lateNight = (Song) songs.get(0);
        check("delete answers true", NativeEngine.delete(engine, lateNight.getID(), true));
        check("four songs left", NativeEngine.size(engine) == 4);
        check("removeSong twice now", listener.count("removeSong") == 2);

        NativeEngine.setDirty(engine, false);
        File cacheFile = new File(NativeEngine.getFile(engine));
        cacheFile.delete();
        NativeEngine.flush(true, engine);
        check("a forced flush writes the cache", cacheFile.length() > 0);
    }

    private static void httpServer(final long engine) throws Exception {
        int port;
        try (ServerSocket probe = new ServerSocket(0, 1, InetAddress.getLoopbackAddress())) {
            port = probe.getLocalPort();
        }
        final int chosen = port;
        Thread serving = new Thread(() -> NativeEngine.startQWServer(engine, chosen));
        serving.start();
        for (int i = 0; i < 600 && !NativeEngine.isQWServerRunning() && serving.isAlive(); ++i) Thread.sleep(50);
        check("the HTTP listener runs", NativeEngine.isQWServerRunning());
        String reply = "";
        try (Socket socket = new Socket(InetAddress.getLoopbackAddress(), chosen)) {
            OutputStream out = socket.getOutputStream();
            out.write("GET /api/version HTTP/1.0\r\n\r\n".getBytes(StandardCharsets.US_ASCII));
            out.flush();
            InputStream in = socket.getInputStream();
            byte[] buffer = new byte[4096];
            int n;
            StringBuilder text = new StringBuilder();
            while ((n = in.read(buffer)) > 0) text.append(new String(buffer, 0, n, StandardCharsets.ISO_8859_1));
            reply = text.toString();
        } catch (Exception e) {
            reply = e.toString();
        }
        check("the API answers on loopback: " + reply, reply.startsWith("HTTP/1.0 200"));
        NativeEngine.stopQWServer();
        serving.join(120000);
        check("startQWServer returns after stopQWServer", !serving.isAlive());
        check("not running after the stop", !NativeEngine.isQWServerRunning());
    }
}

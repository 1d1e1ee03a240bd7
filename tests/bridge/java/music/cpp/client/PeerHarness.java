package music.cpp.client;

import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Vector;

/**
 * Edits songs, albums, artists, genres, playlists and filters through their
 * peers, as the desktop client does, and prints "N passed, N failed".
 * Arguments: library path, cache file, scratch folder (holding music/,
 * lists/mix.m3u and doomed/gone.m3u), folder of the analysis program.
 */
public class PeerHarness {
    private static void check(String what, boolean ok) { Harness.check(what, ok); }

    // A name with a character beyond the 16-bit range: a surrogate pair in Java.
    static final String clef = "Zo\u00eb \uD834\uDD1E";

    private static long engine;
    private static File cacheFile;

    public static void main(String[] args) throws Exception {
        System.load(args[0]);
        String cache = args[1];
        String scratch = args[2];
        String music = scratch + "/music";
        cacheFile = new File(cache);
        NativeEngine.setOption("root", args[3]);
        NativeEngine.setOption("home", scratch);
        NativeEngine.setOption("server", "false");
        NativeEngine.setOption("logFile", scratch + "/log.txt");
        RecordingListener listener = new RecordingListener();
        engine = NativeEngine.initEngine(listener, cache);
        NativeEngine.lock();
        Vector added = NativeEngine.addMusic(engine, music, false);
        NativeEngine.unlock();
        check("eleven songs added", added != null && added.size() == 11 && NativeEngine.size(engine) == 11);
        changed();

        songs(music);
        processing(music);
        albums(music);
        renames(music);
        playlists(music, scratch);
        filters();
        reopened(listener, cache);

        String log = new String(Files.readAllBytes(new File(scratch + "/log.txt").toPath()), StandardCharsets.UTF_8);
        check("nothing was trapped: " + log, !log.contains("Trapped exception"));
        Harness.checkHandedOutInLibraries(log);
        Harness.report();
    }

    // Whether the library was marked changed: an unforced save writes the
    // cache only then. It leaves the library unchanged again.
    private static boolean changed() {
        cacheFile.delete();
        NativeEngine.flush(false, engine);
        return cacheFile.exists();
    }

    private static long id(Object peer) { return peer == null ? 0 : ((Peer) peer).getID(); }

    private static long song(String path) { return id(NativeEngine.getSong(engine, path)); }

    private static Object named(Vector peers, String name) {
        if (peers != null)
            for (Object peer : peers) if (name.equals(((Peer) peer).getName())) return peer;
        return null;
    }

    private static List<String> namesOf(Vector peers) {
        List<String> names = new ArrayList<>();
        if (peers != null) for (Object peer : peers) names.add(((Peer) peer).getName());
        return names;
    }

    // The very peers, in this order.
    private static boolean samePeers(Vector list, Object... expected) {
        if (list == null || list.size() != expected.length) return false;
        for (int i = 0; i < expected.length; ++i) if (list.get(i) != expected[i]) return false;
        return true;
    }

    private static Vector artists() { return NativeEngine.getArtists(engine, null, false); }
    private static Vector albumList() { return NativeEngine.getAlbums(engine, null, false); }

    private static void songs(String music) {
        String path = music + "/ann/one.mp3";
        long one = song(path);
        long three = song(music + "/bob/three.flac");
        check("the songs by path", one != 0 && three != 0);
        check("name", "One".equals(NativeSong.getName(one)));
        check("file: " + NativeSong.getFile(one), path.equals(NativeSong.getFile(one)));
        check("year and track", NativeSong.year(one) == 1999 && NativeSong.track(one) == 3);
        check("seconds: " + NativeSong.seconds(one), NativeSong.seconds(one) == 1);
        check("bytes", NativeSong.bytes(one) == new File(path).length());
        check("bit rate: " + NativeSong.getBitrate(one), NativeSong.getBitrate(one) == 128);
        check("last modified", NativeSong.getLastModified(one) == new File(path).lastModified() / 1000);
        long now = System.currentTimeMillis() / 1000;
        check("date added", NativeSong.getDateAdded(one) > now - 600 && NativeSong.getDateAdded(one) <= now + 1);
        String[][] fields = {{"0", "Alpha"}, {"1", "Ann"}, {"3", "One"}, {"5", "1999"}, {"8", "Rock"}, {"99", ""}};
        for (String[] field : fields) {
            String text = NativeSong.getField(one, Integer.parseInt(field[0]));
            check("field " + field[0] + ": " + text, field[1].equals(text));
        }

        Object album = NativeSong.getAlbum(one);
        check("the album's peer is the listed one", album != null && album == named(albumList(), "Alpha")
                                                        && NativeSong.getAlbum(one) == album);
        check("the artist's peer is the listed one", NativeSong.getArtist(one) == named(artists(), "Ann"));
        check("the genre's peer is the listed one",
              NativeSong.getGenre(one) == named(NativeEngine.getGenres(engine), "Rock"));
        Object composer = NativeSong.getComposer(one);
        check("the composer", composer instanceof NativeArtist && "Carl".equals(((Peer) composer).getName()));
        check("no other contributors", NativeSong.getOrchestra(one) == null && NativeSong.getLyricist(one) == null
                                           && NativeSong.getConductor(one) == null
                                           && NativeSong.getComposer(three) == null);
        check("no publisher is null, not empty", NativeSong.getPublisher(one) == null);

        short[] raw = NativeSong.getRawValues(one);
        boolean zeros = raw != null && raw.length == 35;
        if (zeros) for (short value : raw) zeros &= value == 0;
        check("35 raw values before analysis, all zero", zeros);
        check("no analysis yet", !NativeSong.hasData(one) && !NativeSong.hasAnalysis(one)
                                     && !NativeSong.isProcessed(one) && !NativeSong.hasPrint(one));
        check("no profile yet", NativeSong.getProfile(one) == null);

        check("enabled at first", NativeSong.isEnabled(one));
        NativeSong.setEnabled(one, false);
        check("disabled", !NativeSong.isEnabled(one));
        NativeSong.setEnabled(one, true);
        check("enabled again", NativeSong.isEnabled(one));
        flags(one);
        check("flag setters leave the library unchanged", !changed());

        check("no rating", NativeSong.getRating(one) == 0);
        NativeSong.setRating(one, 4);
        check("rated", NativeSong.getRating(one) == 4 && NativeSong.getRating(three) == 0);
    }

    interface Getter { boolean get(long song); }
    interface Setter { void set(long song, boolean on); }

    // Each switch moves its own flag only.
    private static void flags(long song) {
        Getter[] getters = {NativeSong::hasImage, NativeSong::isLocked, NativeSong::getCheckName,
                            NativeSong::ignoreDuplicate};
        Setter[] setters = {NativeSong::setImage, NativeSong::setLocked, NativeSong::setCheckName,
                            NativeSong::setIgnoreDuplicate};
        for (int i = 0; i < getters.length; ++i) {
            boolean[] before = new boolean[getters.length];
            for (int j = 0; j < getters.length; ++j) before[j] = getters[j].get(song);
            for (boolean on : new boolean[] {true, false, before[i]}) {
                setters[i].set(song, on);
                boolean alone = getters[i].get(song) == on && NativeSong.isEnabled(song) && !NativeSong.isDead(song);
                for (int j = 0; j < getters.length; ++j) if (j != i) alone &= getters[j].get(song) == before[j];
                check("flag " + i + " set to " + on + " alone", alone);
            }
        }
    }

    private static int visible() {
        Status status = (Status) NativeEngine.getStatus(Status.class, engine);
        return status == null ? -1 : status.unanalyzable + status.pending + status.processed;
    }

    // The stand-in analysis program fails on four.mp3 (the test's environment).
    private static void processing(String music) {
        NativeEngine.process(engine, null);
        NativeEngine.calibrate(engine);
        Status status = (Status) NativeEngine.getStatus(Status.class, engine);
        check("ten processed, one failed: " + status, status.processed == 10 && status.unanalyzable == 1);
        long one = song(music + "/ann/one.mp3");
        long four = song(music + "/zed/four.mp3");
        check("a failed song is dead", NativeSong.isDead(four) && !NativeSong.isDead(one));
        check("without lack of resources", !NativeSong.getInsufficientResources(four));
        check("analysed", NativeSong.isProcessed(one) && NativeSong.hasData(one) && NativeSong.hasAnalysis(one)
                              && NativeSong.hasPrint(one));
        short[] raw = NativeSong.getRawValues(one);
        boolean some = false;
        if (raw != null) for (short value : raw) some |= value != 0;
        check("the analysis values", raw != null && raw.length == 35 && some);
        changed();

        NativeSong.resetStatus(engine, one);
        check("resetting a sound song changes nothing", !changed() && !NativeSong.isDead(one));
        NativeSong.resetStatus(engine, four);
        check("resetting a failed song clears its mark", !NativeSong.isDead(four));
        check("and marks the library", changed());
    }

    private static void albums(String music) {
        Vector albums = albumList();
        Object alpha = named(albums, "Alpha");
        Object beta = named(albums, "Beta");
        Object gamma = named(albums, "Gamma");
        Object sextet = named(albums, "Sextet");
        check("four albums", albums.size() == 4 && alpha != null && beta != null && gamma != null && sextet != null);
        long rock = id(named(NativeEngine.getGenres(engine), "Rock"));
        check("Alpha: one artist, two genres", !NativeAlbum.containsMultipleArtists(id(alpha))
                                                   && NativeAlbum.containsMultipleGenres(id(alpha)));
        check("Gamma: two artists, one genre", NativeAlbum.containsMultipleArtists(id(gamma))
                                                   && !NativeAlbum.containsMultipleGenres(id(gamma)));
        check("genres of albums", NativeAlbum.contains(id(alpha), rock) && !NativeAlbum.contains(id(beta), rock));
        check("a common artist", NativeAlbum.getArtist(id(alpha)) == named(artists(), "Ann"));
        check("none for two artists", NativeAlbum.getArtist(id(gamma)) == null);
        check("no year stored for a new album", NativeAlbum.getYear(id(alpha)) == 0);

        // Profiles take six analysed songs.
        check("an analysed album of six has a profile", NativeAlbum.hasProfile(id(sextet)));
        Profile profile = NativeAlbum.getProfile(id(sextet));
        check("its peer holds 35 values", profile != null && profile.values.length == 35 && profile.samples > 0);
        check("one peer per profile", NativeAlbum.getProfile(id(sextet)) == profile);
        check("a song's profile is its album's", NativeSong.getProfile(song(music + "/six/s1.mp3")) == profile);
        Object six = named(artists(), "Six");
        check("an artist of six songs has a profile", NativeArtist.hasProfile(id(six)));
        Profile artistProfile = NativeArtist.getProfile(id(six));
        check("the artist's profile peer", artistProfile != null && artistProfile.values.length == 35
                                               && NativeArtist.getProfile(id(six)) == artistProfile);
        // A calibration frees both profiles and makes new ones, which often
        // take the freed ones' addresses: each new one is a new peer with a
        // number never given before, as a freed profile's number is forgotten.
        java.util.Set<Long> given = new java.util.HashSet<>();
        if (profile != null && artistProfile != null) {
            given.add(profile.getID());
            given.add(artistProfile.getID());
        }
        // A peer that could not be made takes its number along: the next
        // peer of the same profile gets a new one.
        NativeEngine.calibrate(engine);
        Profile.refuseNext = true;
        check("a refused profile peer comes back as none",
              NativeAlbum.getProfile(id(sextet)) == null && Profile.refusedId != 0);
        Profile remade = NativeAlbum.getProfile(id(sextet));
        check("the profile's next peer has a number never given before: " + Profile.refusedId,
              remade != null && given.add(Profile.refusedId) && given.add(remade.getID()));
        Profile lastAlbum = remade;
        Profile lastArtist = artistProfile;
        for (int round = 0; round < 4; ++round) {
            NativeEngine.calibrate(engine);
            Profile album = NativeAlbum.getProfile(id(sextet));
            Profile artist = NativeArtist.getProfile(id(six));
            check("calibration " + round + " makes new profile peers",
                  album != null && artist != null && album != lastAlbum && artist != lastArtist);
            if (album == null || artist == null) break;
            check("with numbers never given before: " + album.getID() + ", " + artist.getID() + " after " + given,
                  given.add(album.getID()) && given.add(artist.getID()));
            lastAlbum = album;
            lastArtist = artist;
        }
        Object ann = named(artists(), "Ann");
        check("fewer songs, no profiles", !NativeAlbum.hasProfile(id(alpha)) && NativeAlbum.getProfile(id(alpha)) == null
                                              && !NativeArtist.hasProfile(id(ann))
                                              && NativeArtist.getProfile(id(ann)) == null
                                              && NativeSong.getProfile(song(music + "/ann/one.mp3")) == null);
    }

    private static void renames(String music) {
        long one = song(music + "/ann/one.mp3");
        Vector before = artists();
        Object ann = named(before, "Ann");
        Object bob = named(before, "Bob");
        Object carl = named(before, "Carl");
        Object six = named(before, "Six");
        Object zed = named(before, "Zed");
        check("five artists in order", samePeers(before, ann, bob, carl, six, zed));
        NativeArtist.setName(id(ann), clef);
        check("a renamed artist moves to its place", samePeers(artists(), bob, carl, six, zed, ann));
        check("the songs show the new name whole: " + NativeSong.getField(one, 1),
              clef.equals(NativeSong.getField(one, 1)));
        check("the peer keeps the name it was made with", "Ann".equals(((Peer) ann).getName()));
        check("the artist keeps its songs", NativeEngine.getSongs(engine, (Artist) ann, false).size() == 2);
        check("renaming an artist marks the library", changed());

        Vector albums = albumList();
        Object alpha = named(albums, "Alpha");
        Object beta = named(albums, "Beta");
        Object gamma = named(albums, "Gamma");
        Object sextet = named(albums, "Sextet");
        NativeAlbum.setName(id(alpha), "The Omega");
        check("a renamed album moves by its sort name", samePeers(albumList(), beta, gamma, alpha, sextet));
        check("the song's album field", "The Omega".equals(NativeSong.getField(one, 0)));
        check("renaming an album marks the library", changed());
        check("Bob's albums", samePeers(NativeEngine.getAlbums(engine, new Object[] {bob}, false), beta, gamma));
        NativeAlbum.setName(id(beta), "Zulu");
        check("and within its artist's albums",
              samePeers(NativeEngine.getAlbums(engine, new Object[] {bob}, false), gamma, beta));

        Vector genres = NativeEngine.getGenres(engine);
        Object rock = named(genres, "Rock");
        NativeGenreInfo.setName(id(rock), "Ambient");
        check("genres keep their order", samePeers(NativeEngine.getGenres(engine), genres.toArray()));
        check("the song's genre field", "Ambient".equals(NativeSong.getField(one, 8)));
        check("renaming a genre marks the library", changed());
    }

    private static List<String> lines(String path) throws Exception {
        List<String> kept = new ArrayList<>();
        for (String line : Files.readAllLines(new File(path).toPath(), StandardCharsets.UTF_8))
            if (!line.startsWith("#")) kept.add(line);
        return kept;
    }

    private static void playlists(String music, String scratch) throws Exception {
        String file = scratch + "/lists/mix.m3u";
        Object one = NativeEngine.getSong(engine, music + "/ann/one.mp3");
        Object two = NativeEngine.getSong(engine, music + "/ann/two.ogg");
        Object three = NativeEngine.getSong(engine, music + "/bob/three.flac");
        Object five = NativeEngine.getSong(engine, music + "/zed/five.ogg");
        check("no playlists at first", NativeEngine.getPlaylists(engine).isEmpty());
        UserPlaylist mix = NativeEngine.addPlaylist(engine, file);
        check("a playlist file added", mix != null && "mix".equals(mix.getName()));
        if (mix == null) return;
        long id = mix.getID();
        check("and listed", samePeers(NativeEngine.getPlaylists(engine), mix));
        check("the same file gives the same playlist", NativeEngine.addPlaylist(engine, file) == mix);
        check("a missing file gives none", NativeEngine.addPlaylist(engine, scratch + "/lists/none.m3u") == null);
        check("adding a playlist marks the library", changed());
        check("its songs, as the library's peers", samePeers(UserPlaylist.getSongs(id, engine), one, three));
        check("clean, and not loaded until the client says so", !UserPlaylist.isLoaded(id) && !UserPlaylist.isDirty(id));
        UserPlaylist.setExtended(id, true);
        check("extended, unmarked while not loaded", UserPlaylist.isExtended(id) && !UserPlaylist.isDirty(id));
        UserPlaylist.setExtended(id, false);
        UserPlaylist.setLoaded(id, true);
        check("the loaded flag alone", UserPlaylist.isLoaded(id) && UserPlaylist.getSongs(id, engine).size() == 2);
        check("contains", UserPlaylist.contains(id, id(one)) && !UserPlaylist.contains(id, id(two)));

        UserPlaylist.add(id, id(two));
        UserPlaylist.add(id, music + "/zed/five.ogg");
        try {
            UserPlaylist.add(id, (String) null);
            check("a null path is refused", false);
        } catch (NullPointerException refused) {
            check("a null path is refused: " + refused.getMessage(), "file is null".equals(refused.getMessage()));
        }
        check("songs added by peer and by path",
              samePeers(UserPlaylist.getSongs(id, engine), one, three, two, five));
        check("adding leaves the dirty flag", !UserPlaylist.isDirty(id));
        UserPlaylist.removePointer(id, id(five));
        check("a dropped pointer", !UserPlaylist.contains(id, id(five)));
        check("is found again by its path", samePeers(UserPlaylist.getSongs(id, engine), one, three, two, five)
                                                 && UserPlaylist.contains(id, id(five)));
        UserPlaylist.removeSong(id, id(two));
        check("a removed song", !UserPlaylist.contains(id, id(two))
                                    && samePeers(UserPlaylist.getSongs(id, engine), one, three, five));

        Vector order = new Vector();
        order.add(three);
        order.add(one);
        UserPlaylist.update(id, order);
        check("updated in the vector's order", samePeers(UserPlaylist.getSongs(id, engine), three, one));
        check("an update marks the playlist", UserPlaylist.isDirty(id));
        UserPlaylist.setDirty(id, false);
        check("setDirty", !UserPlaylist.isDirty(id));
        UserPlaylist.update(id, new Object());
        UserPlaylist.update(id, null);
        check("no vector, no update", samePeers(UserPlaylist.getSongs(id, engine), three, one)
                                          && !UserPlaylist.isDirty(id));

        UserPlaylist.setExtended(id, true);
        check("extended, and marked", UserPlaylist.isExtended(id) && UserPlaylist.isDirty(id));
        UserPlaylist.setRelative(id, true);
        check("relative", UserPlaylist.isRelative(id));
        UserPlaylist.setRelative(id, false);
        check("absolute again", !UserPlaylist.isRelative(id));
        UserPlaylist.setName(id, clef);
        check("renamed, surrogate pair kept", clef.equals(UserPlaylist.getName(id)));

        String saved = NativeEngine.savePlaylist(engine, id);
        check("saved to its file: " + saved, file.equals(saved));
        check("the file lists the songs in order",
              lines(file).equals(Arrays.asList(music + "/bob/three.flac", music + "/ann/one.mp3")));
        UserPlaylist.clear(id);
        check("cleared", UserPlaylist.getSongs(id, engine).isEmpty());

        UserPlaylist doomed = NativeEngine.addPlaylist(engine, scratch + "/doomed/gone.m3u");
        check("a second playlist", doomed != null);
        if (doomed != null) {
            // Its folder becomes a plain file, so the save cannot be written.
            File folder = new File(scratch + "/doomed");
            for (File inside : folder.listFiles()) inside.delete();
            folder.delete();
            Files.write(folder.toPath(), new byte[] {1});
            check("a save that fails gives null", NativeEngine.savePlaylist(engine, doomed.getID()) == null);
        }

        changed();
        NativeEngine.deletePlaylist(engine, id);
        check("a deleted playlist is not listed", samePeers(NativeEngine.getPlaylists(engine), doomed));
        check("deleting a playlist marks the library", changed());
        check("its peer's handle still works", clef.equals(UserPlaylist.getName(id)));
        NativeEngine.deletePlaylist(engine, id);
        check("a playlist not in the library: nothing", !changed()
                                                          && NativeEngine.getPlaylists(engine).size() == 1);
    }

    private static SongFilter custom(int n, int[] fields, int[] operators, String[] first, String[] second) {
        return NativeEngine.customFilter(engine, n, fields, operators, first, second, true);
    }

    private static void filters() {
        check("no filters at first", NativeEngine.getFilters(engine).isEmpty());
        SongFilter none = custom(0, new int[0], new int[0], new String[0], new String[0]);
        check("a filter without conditions", none != null && none.count == 0 && none.fields.length == 0
                                                 && none.firstValues.length == 0 && none.secondValues.length == 0);
        check("a custom filter stays out of the library", NativeEngine.getFilters(engine).isEmpty() && !changed());

        // Counts past the arrays are held to the shortest one.
        int[] two = {8, 3};
        int[] ops = {2, 0};
        String[] first = {"Jazz", clef};
        String[] second = {"", null};
        Object[][] cases = {
            {5, two, ops, first, second, 2},
            {2, two, new int[] {2}, first, second, 1},
            {2, two, ops, new String[] {"Jazz"}, second, 1},
            {-3, two, ops, first, second, 0},
            {2, null, ops, first, second, 0},
            {2, two, ops, first, null, 0},
        };
        for (Object[] c : cases) {
            SongFilter made = custom((Integer) c[0], (int[]) c[1], (int[]) c[2], (String[]) c[3], (String[]) c[4]);
            check("conditions held to " + c[5], made != null && made.count == (Integer) c[5]
                                                    && made.fields.length == made.count);
        }
        SongFilter both = custom(2, two, ops, first, second);
        check("values come back whole", both != null && clef.equals(both.firstValues[1])
                                            && "".equals(both.secondValues[1]) && both.fields[0] == 8
                                            && both.operators[0] == 2);

        // Genre "Ambient" (once Rock) holds one, four and five.
        SongFilter rockers = NativeEngine.addFilter(engine, "Rockers", 1, new int[] {8}, new int[] {2},
                                                    new String[] {"Ambient"}, new String[] {""}, true);
        check("a filter added", rockers != null && "Rockers".equals(rockers.getName()));
        check("and listed", samePeers(NativeEngine.getFilters(engine), rockers));
        check("adding a filter marks the library", changed());
        SongFilter mixed = NativeEngine.addFilter(engine, "Mixed", 2, new int[] {12, 3}, new int[] {0, 2},
                                                  new String[] {"Rockers", "One"}, new String[] {"", ""}, true);
        SongFilter refers = NativeEngine.addFilter(engine, "Refers", 1, new int[] {12}, new int[] {0},
                                                   new String[] {"Jazzers"}, new String[] {""}, true);

        NativeEngine.setFilter(engine, rockers.getID());
        check("the current filter hides songs: " + visible(), visible() == 3);
        // The genre's peer keeps the name it was made with, Rock.
        check("and genres", samePeers(NativeEngine.getGenres(engine), named(NativeEngine.getGenres(engine), "Rock")));
        check("getFilter gives its peer", NativeEngine.getFilter(engine) == rockers);
        NativeEngine.setFilter(engine, mixed.getID());
        check("a filter naming another", visible() == 1);

        NativeEngine.updateFilter(engine, rockers.getID(), "Jazzers", 1, new int[] {8}, new int[] {2},
                                  new String[] {"Jazz"}, new String[] {""}, true);
        check("updating a filter marks the library", changed());
        NativeEngine.setFilter(engine, rockers.getID());
        check("the updated conditions apply", visible() == 2);
        NativeEngine.setFilter(engine, 0);
        check("handle 0 clears the current filter", NativeEngine.getFilter(engine) == null && visible() == 11);

        NativeEngine.deleteFilter(engine, rockers.getID());
        check("a deleted filter is not listed", samePeers(NativeEngine.getFilters(engine), mixed, refers));
        check("deleting a filter marks the library", changed());
        NativeEngine.deleteFilter(engine, rockers.getID());
        check("a filter not in the library: nothing", !changed() && NativeEngine.getFilters(engine).size() == 2);
        NativeEngine.setFilter(engine, none.getID());
        check("a filter without conditions hides nothing", visible() == 11);
        NativeEngine.setFilter(engine, 0);
    }

    // What was saved: a new library read from the cache.
    private static void reopened(RecordingListener listener, String cache) {
        // The last check left the library clean and without a cache file.
        NativeEngine.setDirty(engine, false);
        NativeEngine.flush(true, engine);
        long again = NativeEngine.initEngine(listener, cache);
        check("the cache reads back", again != 0 && again != engine && NativeEngine.size(again) == 11);
        List<String> artistNames = namesOf(NativeEngine.getArtists(again, null, false));
        check("renamed artists saved in order: " + artistNames,
              artistNames.equals(Arrays.asList("Bob", "Carl", "Six", "Zed", clef)));
        List<String> albumNames = namesOf(NativeEngine.getAlbums(again, null, false));
        check("renamed albums saved in order: " + albumNames,
              albumNames.equals(Arrays.asList("Gamma", "The Omega", "Sextet", "Zulu")));
        List<String> genreNames = namesOf(NativeEngine.getGenres(again));
        java.util.Collections.sort(genreNames);
        check("renamed genre saved: " + genreNames, genreNames.equals(Arrays.asList("Ambient", "Blues", "Jazz")));
        check("the deleted playlist stays deleted",
              namesOf(NativeEngine.getPlaylists(again)).equals(Arrays.asList("gone")));
        Vector filters = NativeEngine.getFilters(again);
        check("the deleted filter stays deleted: " + namesOf(filters),
              namesOf(filters).equals(Arrays.asList("Mixed", "Refers")));
        if (filters.size() != 2) return;
        SongFilter mixed = (SongFilter) filters.get(0);
        SongFilter refers = (SongFilter) filters.get(1);
        check("an update leaves other filters' references", "Rockers".equals(mixed.firstValues[0]));
        check("a deletion clears references to the filter", "".equals(refers.firstValues[0]) && refers.count == 1);
    }
}

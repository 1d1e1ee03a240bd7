package music.cpp.client;

import java.io.File;
import java.nio.file.Files;
import java.util.Arrays;
import java.util.List;
import java.util.Vector;
import java.util.function.BooleanSupplier;

/**
 * Every native that takes a string, given one holding a NUL where the text
 * before it would be taken for something else: each refuses the call in the
 * form its signature has and changes nothing. Prints "N passed, N failed".
 * Arguments: library path, cache file, scratch folder (holding music/ with
 * "Ann - Tone.mp3" and ogg/song.ogg, more/late.mp3, lists/list.m3u,
 * lists/other.m3u, cover.png and an empty folder device/).
 */
public class NulTextHarness {
    private static void check(String what, boolean ok) { Harness.check(what, ok); }

    /** How a native refuses: by its result, by throwing, or by a row reported as failed. */
    enum Refusal { NULL, FALSE, MINUS_ONE, NO_HANDLE, THROWS, FAILURE_ROW }

    interface Call { Object run(); }

    /** For FAILURE_ROW the call answers {result, failures} and `reported` is the file failures must hold. */
    record Case(String name, Call call, Refusal refusal, String reported, BooleanSupplier unchanged) {}

    interface Setter { boolean set(long writer, int kind, String value); }
    interface Getter { String get(long writer, int kind); }

    static long engine;

    public static void main(String[] args) throws Exception {
        System.load(args[0]);
        String cache = args[1];
        String scratch = args[2];
        String music = scratch + "/music";
        String mp3 = music + "/Ann - Tone.mp3";
        String ogg = music + "/ogg/song.ogg";
        Harness.useScratch(scratch);
        NativeEngine.setOption("devicesFolder", scratch + "/devices");
        RecordingListener listener = new RecordingListener();
        engine = NativeEngine.initEngine(listener, cache);
        NativeEngine.lock();
        Vector added = NativeEngine.addMusic(engine, music, true);
        NativeEngine.unlock();
        check("two songs", Harness.allSongs(added) && added.size() == 2);
        long song = NativeEngine.getSong(engine, mp3).getID();
        long album = idNamed(NativeEngine.getAlbums(engine, null, false), "First");
        long artist = idNamed(NativeEngine.getArtists(engine, null, false), "Ann");
        long genre = idNamed(NativeEngine.getGenres(engine), "Rock");
        UserPlaylist playlist = NativeEngine.addPlaylist(engine, scratch + "/lists/list.m3u");
        check("a playlist", playlist != null);
        long list = playlist.getID();
        int listed = UserPlaylist.getSongs(list, engine).size();
        SongFilter filter = NativeEngine.addFilter(engine, "Tones", 1, new int[] {3}, new int[] {2},
                                                   new String[] {"Tone A"}, new String[] {""}, true);
        check("a filter", filter != null);
        check("that shows one song", visibleWith(filter.getID()) == 1);
        DeviceThunk device = NativeEngine.createDiskThunk(scratch + "/device", "Device", false);
        check("a device", device != null);
        long thunk = device.getID();
        DeviceThunk.setSongPublishPattern(thunk, "%artist/%name.%ext");
        DeviceThunk.setPlaylistPublishPattern(thunk, "lists/%name.m3u");
        String root = DeviceThunk.getRoot(thunk);
        int devices = NativeEngine.getThunks().size();
        TagWriter writer = NativeEngine.getTagWriter(mp3, false);
        check("a writer", writer != null);
        long id = writer.getID();
        int kind = writer.kind;
        byte[] mp3Bytes = Files.readAllBytes(new File(mp3).toPath());
        int playlists = NativeEngine.getPlaylists(engine).size();
        int filters = NativeEngine.getFilters(engine).size();
        String dst = scratch + "/dst";

        List<Case> cases = new java.util.ArrayList<>(List.of(
            new Case("initEngine", () -> NativeEngine.initEngine(listener, scratch + "/second.qwlib\u0000.x"),
                     Refusal.NO_HANDLE, null, () -> true),
            new Case("setOption value", () -> { NativeEngine.setOption("home", scratch + "/elsewhere\u0000/x"); return null; },
                     Refusal.THROWS, null, () -> !new File(scratch + "/elsewhere").exists()),
            new Case("setOption key", () -> { NativeEngine.setOption("home\u0000x", scratch + "/other"); return null; },
                     Refusal.THROWS, null, () -> !new File(scratch + "/other").exists()),
            new Case("setHost", () -> { NativeEngine.setHost("127.0.0.1:1\u0000.example"); return null; },
                     Refusal.THROWS, null, () -> true),
            new Case("setProxy", () -> { NativeEngine.setProxy("proxy\u0000.example", 8080); return null; },
                     Refusal.THROWS, null, () -> NativeEngine.getProxy() == null),
            new Case("setProxyAuth", () -> { NativeEngine.setProxyAuth("user\u0000x", "secret"); return null; },
                     Refusal.THROWS, null, () -> NativeEngine.getProxy() == null),
            new Case("setFile", () -> { NativeEngine.setFile(engine, cache + "\u0000.moved"); return null; },
                     Refusal.THROWS, null, () -> cache.equals(NativeEngine.getFile(engine))),
            new Case("validatePattern", () -> NativeEngine.validatePattern("Music/%artist/%name\u0000%", song),
                     Refusal.MINUS_ONE, null, () -> true),
            new Case("tagsDiffer new value", () -> NativeEngine.tagsDiffer(engine, 0, 8, "Rock\u0000Jazz", "Jazz"),
                     Refusal.FALSE, null, () -> true),
            new Case("tagsDiffer old value", () -> NativeEngine.tagsDiffer(engine, 0, 8, "Rock", "Jazz\u0000"),
                     Refusal.FALSE, null, () -> true),
            new Case("getSong", () -> NativeEngine.getSong(engine, mp3 + "\u0000.other"), Refusal.NULL, null,
                     () -> true),
            new Case("getSongs by text", () -> NativeEngine.getSongs(engine, "Tone\u0000zzz", false), Refusal.NULL,
                     null, () -> true),
            new Case("addPlaylist", () -> NativeEngine.addPlaylist(engine, scratch + "/lists/other.m3u\u0000.x"),
                     Refusal.NULL, null, () -> NativeEngine.getPlaylists(engine).size() == playlists),
            new Case("UserPlaylist.add", () -> { UserPlaylist.add(list, ogg + "\u0000.x"); return null; },
                     Refusal.THROWS, null, () -> UserPlaylist.getSongs(list, engine).size() == listed),
            new Case("UserPlaylist.setName", () -> { UserPlaylist.setName(list, "Cut\u0000off"); return null; },
                     Refusal.THROWS, null, () -> "list".equals(UserPlaylist.getName(list))),
            new Case("addFilter name",
                     () -> NativeEngine.addFilter(engine, "Cut\u0000off", 1, new int[] {3}, new int[] {2},
                                                  new String[] {"Tone A"}, new String[] {""}, true),
                     Refusal.NULL, null, () -> NativeEngine.getFilters(engine).size() == filters),
            new Case("addFilter value",
                     () -> NativeEngine.addFilter(engine, "Whole", 1, new int[] {3}, new int[] {2},
                                                  new String[] {"Tone\u0000A"}, new String[] {""}, true),
                     Refusal.NULL, null, () -> NativeEngine.getFilters(engine).size() == filters),
            new Case("customFilter",
                     () -> NativeEngine.customFilter(engine, 1, new int[] {3}, new int[] {2},
                                                     new String[] {""}, new String[] {"x\u0000"}, true),
                     Refusal.NULL, null, () -> true),
            new Case("updateFilter name",
                     () -> { NativeEngine.updateFilter(engine, filter.getID(), "Cut\u0000off", 1, new int[] {3},
                                                       new int[] {2}, new String[] {"Nothing"}, new String[] {""},
                                                       true); return null; },
                     Refusal.THROWS, null, () -> visibleWith(filter.getID()) == 1),
            new Case("updateFilter value",
                     () -> { NativeEngine.updateFilter(engine, filter.getID(), "Tones", 1, new int[] {3},
                                                       new int[] {2}, new String[] {"Nothing\u0000Tone A"},
                                                       new String[] {""}, true); return null; },
                     Refusal.THROWS, null, () -> visibleWith(filter.getID()) == 1),
            new Case("NativeAlbum.setName", () -> { NativeAlbum.setName(album, "Cut\u0000off"); return null; },
                     Refusal.THROWS, null, () -> "First".equals(NativeSong.getField(song, 0))),
            new Case("NativeArtist.setName", () -> { NativeArtist.setName(artist, "Cut\u0000off"); return null; },
                     Refusal.THROWS, null, () -> "Ann".equals(NativeSong.getField(song, 1))),
            new Case("NativeGenreInfo.setName", () -> { NativeGenreInfo.setName(genre, "Cut\u0000off"); return null; },
                     Refusal.THROWS, null, () -> "Rock".equals(NativeSong.getField(song, 8))),
            new Case("addMusic", () -> locked(() -> NativeEngine.addMusic(engine, scratch + "/more\u0000/not/this", true)),
                     Refusal.NULL, null, () -> NativeEngine.size(engine) == 2),
            new Case("organizeFiles target", () -> rows(failures -> NativeEngine.organizeFiles(
                         engine, rowsOf(new AutoTagsTableRow(ogg, 0, "", dst + "/moved.ogg\u0000.ignored/x.ogg")),
                         false, false, failures)),
                     Refusal.FAILURE_ROW, ogg, () -> new File(ogg).isFile() && !new File(dst).exists()),
            new Case("organizeFiles file", () -> rows(failures -> NativeEngine.organizeFiles(
                         engine, rowsOf(new AutoTagsTableRow(ogg + "\u0000.x", 0, "", dst + "/moved.ogg")), true,
                         false, failures)),
                     Refusal.FAILURE_ROW, ogg + "\u0000.x", () -> new File(ogg).isFile() && !new File(dst).exists()),
            new Case("applyEdits new value", () -> rows(failures -> NativeEngine.applyEdits(
                         engine, rowsOf(new AutoTagsTableRow(mp3, 3, "Tone A", "Edit\u0000Cut")), failures)),
                     Refusal.FAILURE_ROW, mp3, () -> sameBytes(mp3, mp3Bytes) && "Tone A".equals(NativeSong.getField(song, 3))),
            new Case("applyEdits old value", () -> rows(failures -> NativeEngine.applyEdits(
                         engine, rowsOf(new AutoTagsTableRow(mp3, 3, "Tone\u0000A", "Edit")), failures)),
                     Refusal.FAILURE_ROW, mp3, () -> sameBytes(mp3, mp3Bytes) && "Tone A".equals(NativeSong.getField(song, 3))),
            new Case("fillInPattern", () -> NativeEngine.fillInPattern("%artist/%album\u0000x", engine, song, false),
                     Refusal.NULL, null, () -> true),
            new Case("validateFile", () -> NativeEngine.validateFile(scratch + "/made/x.mp3\u0000/y"), Refusal.FALSE,
                     null, () -> !new File(scratch + "/made").exists()),
            new Case("getAutoFixSuggestionsByFile",
                     () -> NativeEngine.getAutoFixSuggestionsByFile(engine, song, "%artist - %name\u0000x", false, false),
                     Refusal.NULL, null, () -> true),
            new Case("getAutoFixSuggestionsByPattern source",
                     () -> NativeEngine.getAutoFixSuggestionsByPattern(engine, song, "%album\u0000x", "%genre", false,
                                                                       false),
                     Refusal.NULL, null, () -> true),
            new Case("getAutoFixSuggestionsByPattern pattern",
                     () -> NativeEngine.getAutoFixSuggestionsByPattern(engine, song, "%album", "%genre\u0000x", false,
                                                                       false),
                     Refusal.NULL, null, () -> true),
            new Case("getTagWriter", () -> NativeEngine.getTagWriter(mp3 + "\u0000.other", false), Refusal.NULL, null,
                     () -> true),
            new Case("TagWriter.setImage", () -> TagWriter.setImage(id, kind, scratch + "/cover.png\u0000.x"),
                     Refusal.FALSE, null, () -> TagWriter.getImage(id, kind) == null),
            new Case("createDiskThunk root", () -> NativeEngine.createDiskThunk(scratch + "/device\u0000/elsewhere",
                                                                              "Other", false),
                     Refusal.NULL, null, () -> NativeEngine.getThunks().size() == devices),
            new Case("createDiskThunk name", () -> NativeEngine.createDiskThunk(scratch + "/more", "Cut\u0000off", false),
                     Refusal.NULL, null, () -> NativeEngine.getThunks().size() == devices),
            new Case("addDevicePlaylist", () -> NativeEngine.addDevicePlaylist(engine, "Trip\u0000x", thunk),
                     Refusal.NULL, null, () -> NativeEngine.getPlaylists(engine).size() == playlists),
            new Case("DeviceThunk.setRoot", () -> { DeviceThunk.setRoot(thunk, root + "\u0000/elsewhere"); return null; },
                     Refusal.THROWS, null, () -> root.equals(DeviceThunk.getRoot(thunk))),
            new Case("DeviceThunk.setSongPublishPattern",
                     () -> { DeviceThunk.setSongPublishPattern(thunk, "%name\u0000.%ext"); return null; },
                     Refusal.THROWS, null,
                     () -> "%artist/%name.%ext".equals(DeviceThunk.getSongPublishPattern(thunk))),
            new Case("DeviceThunk.setPlaylistPublishPattern",
                     () -> { DeviceThunk.setPlaylistPublishPattern(thunk, "%name\u0000.m3u"); return null; },
                     Refusal.THROWS, null,
                     () -> "lists/%name.m3u".equals(DeviceThunk.getPlaylistPublishPattern(thunk)))));

        // The tag writer's thirteen text setters.
        String[] names = {"setName", "setArtist", "setAlbum", "setGenre", "setTrack", "setYear", "setLyrics",
                          "setComposer", "setLyricist", "setOrchestra", "setConductor", "setPublisher", "setComments"};
        Setter[] setters = {TagWriter::setName, TagWriter::setArtist, TagWriter::setAlbum, TagWriter::setGenre,
                            TagWriter::setTrack, TagWriter::setYear, TagWriter::setLyrics, TagWriter::setComposer,
                            TagWriter::setLyricist, TagWriter::setOrchestra, TagWriter::setConductor,
                            TagWriter::setPublisher, TagWriter::setComments};
        Getter[] getters = {TagWriter::getName, TagWriter::getArtist, TagWriter::getAlbum, TagWriter::getGenre,
                            TagWriter::getTrackString, TagWriter::getYearString, TagWriter::getLyrics,
                            TagWriter::getComposer, TagWriter::getLyricist, TagWriter::getOrchestra,
                            TagWriter::getConductor, TagWriter::getPublisher, TagWriter::getComments};
        for (int i = 0; i < setters.length; ++i) {
            Setter set = setters[i];
            Getter get = getters[i];
            String before = get.get(id, kind);
            cases.add(new Case("TagWriter." + names[i], () -> set.set(id, kind, "7\u0000Cut"), Refusal.FALSE, null,
                               () -> before.equals(get.get(id, kind))));
        }

        for (Case c : cases) {
            Object result;
            try {
                result = c.call.run();
            } catch (IllegalArgumentException thrown) {
                check(c.name + " throws IllegalArgumentException naming the NUL: " + thrown.getMessage(),
                      c.refusal == Refusal.THROWS && thrown.getMessage() != null && thrown.getMessage().contains("NUL"));
                check(c.name + " changes nothing", c.unchanged.getAsBoolean());
                continue;
            }
            check(c.name + " refuses (" + c.refusal + "): " + describe(result), refused(c, result));
            check(c.name + " changes nothing", c.unchanged.getAsBoolean());
        }
        NativeEngine.deleteTagWriter(id, kind);
        check("the file as it was", sameBytes(mp3, mp3Bytes));
        String log = Harness.logOf(scratch);
        check("nothing was trapped: " + log, !log.contains("Trapped exception"));
        Harness.report();
    }

    private static boolean refused(Case c, Object result) {
        switch (c.refusal) {
        case NULL: return result == null;
        case FALSE: return Boolean.FALSE.equals(result);
        case MINUS_ONE: return Integer.valueOf(-1).equals(result);
        case NO_HANDLE: return Long.valueOf(0).equals(result);
        case FAILURE_ROW: {
            Object[] both = (Object[]) result;
            Vector changed = (Vector) both[0];
            Vector failures = (Vector) both[1];
            return changed != null && changed.isEmpty() && failures.size() == 1 && c.reported.equals(failures.get(0));
        }
        default: return false;  // THROWS: no result was expected
        }
    }

    private static String describe(Object result) {
        return result instanceof Object[] ? Arrays.deepToString((Object[]) result) : String.valueOf(result);
    }

    interface RowCall { Vector run(Vector failures); }

    // Under the engine lock, as the client organises and edits: {result, failures}.
    private static Object rows(RowCall call) {
        Vector failures = new Vector();
        return new Object[] {locked(() -> call.run(failures)), failures};
    }

    private static Object locked(Call call) {
        NativeEngine.lock();
        try {
            return call.run();
        } finally {
            NativeEngine.unlock();
        }
    }

    private static Vector rowsOf(AutoTagsTableRow... rows) { return new Vector(Arrays.asList(rows)); }

    private static boolean sameBytes(String path, byte[] bytes) {
        try {
            return Arrays.equals(bytes, Files.readAllBytes(new File(path).toPath()));
        } catch (java.io.IOException e) {
            return false;
        }
    }

    private static long idNamed(Vector peers, String name) {
        for (Object peer : peers) if (name.equals(((Peer) peer).getName())) return ((Peer) peer).getID();
        check("a peer named " + name, false);
        return 0;
    }

    // The songs the filter lets through, as the library's status counts them.
    private static int visibleWith(long filter) {
        NativeEngine.setFilter(engine, filter);
        Status status = (Status) NativeEngine.getStatus(Status.class, engine);
        NativeEngine.setFilter(engine, 0);
        return status == null ? -1 : status.unanalyzable + status.pending + status.processed;
    }
}

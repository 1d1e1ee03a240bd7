package music.cpp.client;

import java.io.File;
import java.nio.file.Files;
import java.util.Arrays;
import java.util.List;
import java.util.Vector;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.function.BooleanSupplier;
import java.util.function.Supplier;

/**
 * Every native that takes a string, given one holding a NUL, a lone
 * surrogate, or null. A NUL cuts the text short and null names nothing, so
 * each refuses the call in the form its signature has and changes nothing;
 * so does a lone surrogate where the string names a file (its U+FFFD form
 * would name another one), while in text it becomes U+FFFD. The rows are
 * checked against the natives the classes declare, so a native taking a
 * string that no row covers fails the run. Prints "N passed, N failed".
 * Arguments: library path, cache file, scratch folder (holding music/ with
 * "Ann - Tone.mp3" and ogg/song.ogg, more/late.mp3, lists/list.m3u,
 * lists/other.m3u, cover.png and an empty folder device/), and a file of the
 * library's exported symbols as nm lists them.
 */
public class StringArgumentsHarness {
    private static void check(String what, boolean ok) { Harness.check(what, ok); }

    /** How a native refuses: by its result, by throwing, or by a row reported as failed. */
    enum Refusal { NULL, FALSE, MINUS_ONE, NO_HANDLE, THROWS, FAILURE_ROW }

    interface Call { Object run(); }

    /** What a string argument stands for: a file (a path, a pattern that makes paths) or text. */
    enum Use { FILE, TEXT }

    /** The bad strings each row is given, in turn. */
    enum Bad { NUL, LONE, NULL }

    static Bad bad = Bad.NUL;

    /** The argument as the current row gives it: before and after joined by the bad character, or null. */
    static String bad(String before, String after) {
        switch (bad) {
        case NUL: return before + "\u0000" + after;
        case LONE: return before + "\uD800" + after;
        default: return null;
        }
    }

    /**
     * A row names the argument it spoils ("Class.method#index"). For
     * FAILURE_ROW the call answers {result, failures} and `reported` gives the
     * file failures must hold (null for a row without one: reported empty).
     * With nullAllowed a null argument has a meaning of its own and is taken.
     */
    record Case(String name, String argument, Use use, boolean nullAllowed, Call call, Refusal refusal,
                Supplier<String> reported, BooleanSupplier unchanged) {
        Case(String name, String argument, Use use, Call call, Refusal refusal, BooleanSupplier unchanged) {
            this(name, argument, use, false, call, refusal, null, unchanged);
        }
    }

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
        // A playlist for the device is one of the device's library.
        long deviceLibrary = DeviceThunk.getEngine(thunk).getID();
        int devicePlaylists = NativeEngine.getPlaylists(deviceLibrary).size();
        int filters = NativeEngine.getFilters(engine).size();
        String dst = scratch + "/dst";

        final Use F = Use.FILE, T = Use.TEXT;
        List<Case> cases = new java.util.ArrayList<>(List.of(
            new Case("initEngine", "NativeEngine.initEngine#1", F,
                     () -> NativeEngine.initEngine(listener, bad(scratch + "/second.qwlib", ".x")), Refusal.NO_HANDLE,
                     () -> !new File(scratch + "/second.qwlib").exists()),
            new Case("setOption value", "NativeEngine.setOption#1", F,
                     () -> { NativeEngine.setOption("home", bad(scratch + "/elsewhere", "/x")); return null; },
                     Refusal.THROWS, () -> !new File(scratch + "/elsewhere").exists()),
            new Case("setOption key", "NativeEngine.setOption#0", T,
                     () -> { NativeEngine.setOption(bad("home", "x"), scratch + "/other"); return null; },
                     Refusal.THROWS, () -> !new File(scratch + "/other").exists()),
            new Case("setHost", "NativeEngine.setHost#0", T,
                     () -> { NativeEngine.setHost(bad("127.0.0.1:1", ".example")); return null; }, Refusal.THROWS,
                     () -> true),
            new Case("setProxy", "NativeEngine.setProxy#0", T, true,
                     () -> { NativeEngine.setProxy(bad("proxy", ".example"), 8080); return null; }, Refusal.THROWS,
                     null, () -> NativeEngine.getProxy() == null),
            new Case("setProxyAuth user", "NativeEngine.setProxyAuth#0", T, true,
                     () -> { NativeEngine.setProxyAuth(bad("user", "x"), "secret"); return null; }, Refusal.THROWS,
                     null, () -> NativeEngine.getProxy() == null),
            new Case("setProxyAuth password", "NativeEngine.setProxyAuth#1", T,
                     () -> { NativeEngine.setProxyAuth("user", bad("sec", "ret")); return null; }, Refusal.THROWS,
                     () -> NativeEngine.getProxy() == null),
            new Case("setFile", "NativeEngine.setFile#1", F,
                     () -> { NativeEngine.setFile(engine, bad(cache, ".moved")); return null; }, Refusal.THROWS,
                     () -> cache.equals(NativeEngine.getFile(engine))),
            new Case("validatePattern", "NativeEngine.validatePattern#0", F,
                     () -> NativeEngine.validatePattern(bad("Music/%artist/%name", "%"), song), Refusal.MINUS_ONE,
                     () -> true),
            new Case("tagsDiffer new value", "NativeEngine.tagsDiffer#3", T, true,
                     () -> NativeEngine.tagsDiffer(engine, 0, 8, bad("Rock", "Jazz"), "Jazz"), Refusal.FALSE, null,
                     () -> true),
            new Case("tagsDiffer old value", "NativeEngine.tagsDiffer#4", T, true,
                     () -> NativeEngine.tagsDiffer(engine, 0, 8, "Rock", bad("Jazz", "")), Refusal.FALSE, null,
                     () -> true),
            new Case("getSong", "NativeEngine.getSong#1", F, () -> NativeEngine.getSong(engine, bad(mp3, ".other")),
                     Refusal.NULL, () -> true),
            new Case("getSongs by text", "NativeEngine.getSongs#1", T,
                     () -> NativeEngine.getSongs(engine, bad("Tone", "zzz"), false), Refusal.NULL, () -> true),
            new Case("addPlaylist", "NativeEngine.addPlaylist#1", F,
                     () -> NativeEngine.addPlaylist(engine, bad(scratch + "/lists/other.m3u", ".x")), Refusal.NULL,
                     () -> NativeEngine.getPlaylists(engine).size() == playlists),
            new Case("UserPlaylist.add", "UserPlaylist.add#1", F,
                     () -> { UserPlaylist.add(list, bad(ogg, ".x")); return null; }, Refusal.THROWS,
                     () -> UserPlaylist.getSongs(list, engine).size() == listed),
            new Case("UserPlaylist.setName", "UserPlaylist.setName#1", T,
                     () -> { UserPlaylist.setName(list, bad("Cut", "off")); return null; }, Refusal.THROWS,
                     () -> "list".equals(UserPlaylist.getName(list))),
            new Case("addFilter name", "NativeEngine.addFilter#1", T,
                     () -> NativeEngine.addFilter(engine, bad("Cut", "off"), 1, new int[] {3}, new int[] {2},
                                                  new String[] {"Tone A"}, new String[] {""}, true),
                     Refusal.NULL, () -> NativeEngine.getFilters(engine).size() == filters),
            new Case("addFilter first value", "NativeEngine.addFilter#5", T, true,
                     () -> NativeEngine.addFilter(engine, "Whole", 1, new int[] {3}, new int[] {2},
                                                  new String[] {bad("Tone", "A")}, new String[] {""}, true),
                     Refusal.NULL, null, () -> NativeEngine.getFilters(engine).size() == filters),
            new Case("addFilter second value", "NativeEngine.addFilter#6", T, true,
                     () -> NativeEngine.addFilter(engine, "Whole", 1, new int[] {3}, new int[] {2},
                                                  new String[] {"Tone A"}, new String[] {bad("x", "")}, true),
                     Refusal.NULL, null, () -> NativeEngine.getFilters(engine).size() == filters),
            new Case("customFilter first value", "NativeEngine.customFilter#4", T, true,
                     () -> NativeEngine.customFilter(engine, 1, new int[] {3}, new int[] {2},
                                                     new String[] {bad("x", "")}, new String[] {""}, true),
                     Refusal.NULL, null, () -> true),
            new Case("customFilter second value", "NativeEngine.customFilter#5", T, true,
                     () -> NativeEngine.customFilter(engine, 1, new int[] {3}, new int[] {2},
                                                     new String[] {""}, new String[] {bad("x", "")}, true),
                     Refusal.NULL, null, () -> true),
            new Case("updateFilter name", "NativeEngine.updateFilter#2", T,
                     () -> { NativeEngine.updateFilter(engine, filter.getID(), bad("Cut", "off"), 1, new int[] {3},
                                                       new int[] {2}, new String[] {"Nothing"}, new String[] {""},
                                                       true); return null; },
                     Refusal.THROWS, () -> visibleWith(filter.getID()) == 1),
            new Case("updateFilter first value", "NativeEngine.updateFilter#6", T, true,
                     () -> { NativeEngine.updateFilter(engine, filter.getID(), "Tones", 1, new int[] {3},
                                                       new int[] {2}, new String[] {bad("Nothing", "Tone A")},
                                                       new String[] {""}, true); return null; },
                     Refusal.THROWS, null, () -> visibleWith(filter.getID()) == 1),
            new Case("updateFilter second value", "NativeEngine.updateFilter#7", T, true,
                     () -> { NativeEngine.updateFilter(engine, filter.getID(), "Tones", 1, new int[] {3},
                                                       new int[] {2}, new String[] {"Tone A"},
                                                       new String[] {bad("x", "")}, true); return null; },
                     Refusal.THROWS, null, () -> visibleWith(filter.getID()) == 1),
            new Case("NativeAlbum.setName", "NativeAlbum.setName#1", T,
                     () -> { NativeAlbum.setName(album, bad("Cut", "off")); return null; }, Refusal.THROWS,
                     () -> "First".equals(NativeSong.getField(song, 0))),
            new Case("NativeArtist.setName", "NativeArtist.setName#1", T,
                     () -> { NativeArtist.setName(artist, bad("Cut", "off")); return null; }, Refusal.THROWS,
                     () -> "Ann".equals(NativeSong.getField(song, 1))),
            new Case("NativeGenreInfo.setName", "NativeGenreInfo.setName#1", T,
                     () -> { NativeGenreInfo.setName(genre, bad("Cut", "off")); return null; }, Refusal.THROWS,
                     () -> "Rock".equals(NativeSong.getField(song, 8))),
            new Case("addMusic", "NativeEngine.addMusic#1", F,
                     () -> locked(() -> NativeEngine.addMusic(engine, bad(scratch + "/more", "/not/this"), true)),
                     Refusal.NULL, () -> NativeEngine.size(engine) == 2),
            new Case("organizeFiles target", "NativeEngine.organizeFiles rows: new value", F, false,
                     () -> rows(failures -> NativeEngine.organizeFiles(
                         engine, rowsOf(new AutoTagsTableRow(ogg, 0, "", bad(dst + "/moved.ogg", ".ignored/x.ogg"))),
                         false, false, failures)),
                     Refusal.FAILURE_ROW, () -> ogg, () -> new File(ogg).isFile() && !new File(dst).exists()),
            new Case("organizeFiles file", "NativeEngine.organizeFiles rows: file", F, false,
                     () -> rows(failures -> NativeEngine.organizeFiles(
                         engine, rowsOf(new AutoTagsTableRow(bad(ogg, ".x"), 0, "", dst + "/moved.ogg")), true,
                         false, failures)),
                     Refusal.FAILURE_ROW, () -> bad(ogg, ".x"), () -> new File(ogg).isFile() && !new File(dst).exists()),
            new Case("applyEdits file", "NativeEngine.applyEdits rows: file", F, false,
                     () -> rows(failures -> NativeEngine.applyEdits(
                         engine, rowsOf(new AutoTagsTableRow(bad(mp3, ".x"), 3, "Tone A", "Edit")), failures)),
                     Refusal.FAILURE_ROW, () -> bad(mp3, ".x"),
                     () -> sameBytes(mp3, mp3Bytes) && "Tone A".equals(NativeSong.getField(song, 3))),
            new Case("applyEdits old value", "NativeEngine.applyEdits rows: old value", T, false,
                     () -> rows(failures -> NativeEngine.applyEdits(
                         engine, rowsOf(new AutoTagsTableRow(mp3, 3, bad("Tone", "A"), "Edit")), failures)),
                     Refusal.FAILURE_ROW, () -> mp3,
                     () -> sameBytes(mp3, mp3Bytes) && "Tone A".equals(NativeSong.getField(song, 3))),
            new Case("applyEdits new value", "NativeEngine.applyEdits rows: new value", T, false,
                     () -> rows(failures -> NativeEngine.applyEdits(
                         engine, rowsOf(new AutoTagsTableRow(mp3, 3, "Tone A", bad("Edit", "Cut"))), failures)),
                     Refusal.FAILURE_ROW, () -> mp3,
                     () -> sameBytes(mp3, mp3Bytes) && "Tone A".equals(NativeSong.getField(song, 3))),
            new Case("fillInPattern", "NativeEngine.fillInPattern#0", F,
                     () -> NativeEngine.fillInPattern(bad("%artist/%album", "x"), engine, song, false), Refusal.NULL,
                     () -> true),
            new Case("validateFile", "NativeEngine.validateFile#0", F,
                     () -> NativeEngine.validateFile(bad(scratch + "/made/x.mp3", "/y")), Refusal.FALSE,
                     () -> !new File(scratch + "/made").exists()),
            new Case("getAutoFixSuggestionsByFile", "NativeEngine.getAutoFixSuggestionsByFile#2", F,
                     () -> NativeEngine.getAutoFixSuggestionsByFile(engine, song, bad("%artist - %name", "x"), false,
                                                                    false),
                     Refusal.NULL, () -> true),
            new Case("getAutoFixSuggestionsByPattern source", "NativeEngine.getAutoFixSuggestionsByPattern#2", T,
                     () -> NativeEngine.getAutoFixSuggestionsByPattern(engine, song, bad("%album", "x"), "%genre",
                                                                       false, false),
                     Refusal.NULL, () -> true),
            new Case("getAutoFixSuggestionsByPattern pattern", "NativeEngine.getAutoFixSuggestionsByPattern#3", T,
                     () -> NativeEngine.getAutoFixSuggestionsByPattern(engine, song, "%album", bad("%genre", "x"),
                                                                       false, false),
                     Refusal.NULL, () -> true),
            new Case("getTagWriter", "NativeEngine.getTagWriter#0", F,
                     () -> NativeEngine.getTagWriter(bad(mp3, ".other"), false), Refusal.NULL, () -> true),
            new Case("TagWriter.setImage", "TagWriter.setImage#2", F,
                     () -> TagWriter.setImage(id, kind, bad(scratch + "/cover.png", ".x")), Refusal.FALSE,
                     () -> TagWriter.getImage(id, kind) == null),
            new Case("createDiskThunk root", "NativeEngine.createDiskThunk#0", F,
                     () -> NativeEngine.createDiskThunk(bad(scratch + "/device", "/elsewhere"), "Other", false),
                     Refusal.NULL, () -> NativeEngine.getThunks().size() == devices),
            new Case("createDiskThunk name", "NativeEngine.createDiskThunk#1", T,
                     () -> NativeEngine.createDiskThunk(scratch + "/more", bad("Cut", "off"), false), Refusal.NULL,
                     () -> NativeEngine.getThunks().size() == devices),
            new Case("addDevicePlaylist", "NativeEngine.addDevicePlaylist#1", T,
                     () -> NativeEngine.addDevicePlaylist(deviceLibrary, bad("Trip", "x"), thunk), Refusal.NULL,
                     () -> NativeEngine.getPlaylists(deviceLibrary).size() == devicePlaylists),
            new Case("DeviceThunk.setRoot", "DeviceThunk.setRoot#1", F,
                     () -> { DeviceThunk.setRoot(thunk, bad(root, "/elsewhere")); return null; }, Refusal.THROWS,
                     () -> root.equals(DeviceThunk.getRoot(thunk))),
            new Case("DeviceThunk.setSongPublishPattern", "DeviceThunk.setSongPublishPattern#1", F,
                     () -> { DeviceThunk.setSongPublishPattern(thunk, bad("%name", ".%ext")); return null; },
                     Refusal.THROWS, () -> "%artist/%name.%ext".equals(DeviceThunk.getSongPublishPattern(thunk))),
            new Case("DeviceThunk.setPlaylistPublishPattern", "DeviceThunk.setPlaylistPublishPattern#1", F,
                     () -> { DeviceThunk.setPlaylistPublishPattern(thunk, bad("%name", ".m3u")); return null; },
                     Refusal.THROWS,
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
            cases.add(new Case("TagWriter." + names[i], "TagWriter." + names[i] + "#2", T,
                               () -> set.set(id, kind, bad("7", "Cut")), Refusal.FALSE,
                               () -> before.equals(get.get(id, kind))));
        }

        checkEveryStringArgumentHasARow(cases);
        checkEveryExportedNativeIsDeclared(Files.readAllLines(new File(args[3]).toPath()));

        // Refused first: a NUL anywhere, null where nothing gives it a
        // meaning, a lone surrogate in a file's name. Then what is taken, last,
        // as it changes the library: a lone surrogate in text, null where it
        // has a meaning.
        for (Bad each : Bad.values()) {
            bad = each;
            for (Case c : cases) {
                boolean taken = (each == Bad.LONE && c.use == Use.TEXT) || (each == Bad.NULL && c.nullAllowed);
                if (!taken) runRefused(c);
            }
        }
        check("the file as it was", sameBytes(mp3, mp3Bytes));
        for (Bad each : new Bad[] {Bad.NULL, Bad.LONE}) {
            bad = each;
            for (Case c : cases) {
                boolean taken = (each == Bad.LONE && c.use == Use.TEXT) || (each == Bad.NULL && c.nullAllowed);
                if (!taken) continue;
                try {
                    Object result = c.call.run();
                    check(c.name + " takes " + each + ": " + describe(result), !refused(c, result));
                } catch (RuntimeException thrown) {
                    check(c.name + " takes " + each + " without throwing: " + thrown, false);
                }
            }
        }
        NativeEngine.deleteTagWriter(id, kind);
        // Text cut inside a pair became U+FFFD: the artist's new name, and the title written last.
        check("the artist renamed with U+FFFD", "Cut\uFFFDoff".equals(NativeSong.getField(song, 1)));
        TagWriter reread = NativeEngine.getTagWriter(mp3, false);
        check("the title edited with U+FFFD",
              reread != null && "Edit\uFFFDCut".equals(TagWriter.getName(reread.getID(), reread.kind)));
        if (reread != null) NativeEngine.deleteTagWriter(reread.getID(), reread.kind);
        String log = Harness.logOf(scratch);
        check("nothing was trapped: " + log, !log.contains("Trapped exception"));
        Harness.report();
    }

    private static void runRefused(Case c) {
        String label = c.name + " given " + bad;
        Object result;
        try {
            result = c.call.run();
        } catch (IllegalArgumentException | NullPointerException thrown) {
            String cause = bad == Bad.NUL ? "NUL" : bad == Bad.LONE ? "lone surrogate" : "is null";
            check(label + " throws naming the cause: " + thrown,
                  c.refusal == Refusal.THROWS && thrown.getMessage() != null && thrown.getMessage().contains(cause)
                      && (thrown instanceof NullPointerException) == (bad == Bad.NULL));
            check(label + " changes nothing", c.unchanged.getAsBoolean());
            return;
        }
        check(label + " refuses (" + c.refusal + "): " + describe(result), refused(c, result));
        check(label + " changes nothing", c.unchanged.getAsBoolean());
    }

    private static final Class<?>[] CLIENT_CLASSES = {
        NativeEngine.class, NativeSong.class, NativeAlbum.class, NativeArtist.class, NativeGenreInfo.class,
        TagWriter.class, UserPlaylist.class, DeviceThunk.class, ServerImplementation.class};

    // The sweep reads the natives from these classes: each native the library
    // exports (Java_music_cpp_client_<class>_<method>[__<signature>]) must be
    // declared by them, or a new one would escape it.
    private static void checkEveryExportedNativeIsDeclared(List<String> symbols) {
        java.util.Set<String> declared = new java.util.HashSet<>();
        for (Class<?> kind : CLIENT_CLASSES)
            for (Method method : kind.getDeclaredMethods())
                if (Modifier.isNative(method.getModifiers())) declared.add(kind.getSimpleName() + "_" + method.getName());
        String prefix = "Java_music_cpp_client_";
        int natives = 0;
        for (String line : symbols) {
            String[] fields = line.trim().split("\\s+");
            String symbol = fields[fields.length - 1];
            if (!symbol.startsWith(prefix)) continue;
            String name = symbol.substring(prefix.length());
            int overload = name.indexOf("__");
            if (overload >= 0) name = name.substring(0, overload);
            ++natives;
            check("the client declares " + symbol, declared.contains(name));
        }
        check("natives exported: " + natives, natives > 150);
    }

    // Every string or string array a native of the client's classes takes has a row.
    private static void checkEveryStringArgumentHasARow(List<Case> cases) {
        java.util.Set<String> covered = new java.util.HashSet<>();
        for (Case c : cases) covered.add(c.argument);
        int arguments = 0;
        for (Class<?> kind : CLIENT_CLASSES) {
            for (Method method : kind.getDeclaredMethods()) {
                if (!Modifier.isNative(method.getModifiers())) continue;
                Class<?>[] types = method.getParameterTypes();
                for (int i = 0; i < types.length; ++i) {
                    if (types[i] != String.class && types[i] != String[].class) continue;
                    String argument = kind.getSimpleName() + "." + method.getName() + "#" + i;
                    ++arguments;
                    check("a row for " + argument, covered.contains(argument));
                }
            }
        }
        check("string arguments found: " + arguments, arguments > 50);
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
            String reported = c.reported.get() == null ? "" : c.reported.get();
            return changed != null && changed.isEmpty() && failures.size() == 1 && reported.equals(failures.get(0));
        }
        default: return false;  // THROWS: no result was refused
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
